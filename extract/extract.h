// The extraction core's interface: install the archive appended to a program
// file into a target folder. The caller decides which entries are written and
// which text its error box shows; the core knows nothing of dialogs or
// languages.
#pragma once
#include <stdint.h>

#include "platform/platform.h"

// Result codes of ExtractPayload.
enum ExtractResult
{
    kExtractOk = 0,
    kExtractFailed = 1,      // an entry could not be written or was refused
    kExtractNoArchive = 2,   // no file, no archive in it, or it continues another volume
    kExtractBadChecksum = 3, // an entry's data did not match its checksum
    kExtractDamaged = 3,     // the archive's blocks are damaged or cut short
    kExtractNoWindow = 9,    // the decoder's window could not be had
    kExtractNoCopyBuffer = -1,
};

// What becomes of an entry.
enum EntryChoice
{
    kEntryWrite,
    // Not written; its data still run through, so that a solid stream stays
    // intact.
    kEntrySkip,
    // As kEntrySkip, and a file of its name in the target folder is deleted
    // (an old copy of a language file that was not chosen).
    kEntryDiscard,
};

struct ExtractionSettings
{
    // The archive password, at most 127 characters; empty: nothing is
    // deciphered.
    const char* password;
    // Decides for each entry by its stored name (folders use '\'); null:
    // every entry is written.
    EntryChoice (*chooseEntry)(const char* entryName, void* chooser);
    void* chooser;
    // The text of the file error box, whose caption names the file; null:
    // no box is shown.
    const char* fileErrorText;
};

// Extracts the archive appended to `ownPath` into `targetDir`, a 260-byte
// buffer that gets its trailing backslash here. The progress line (control
// 107 of `window`) shows each entry's name; the file error box is owned by
// `window`.
int ExtractPayload(WindowHandle window, const char* ownPath, char* targetDir,
                   const ExtractionSettings* settings);

// Why an entry name may not be written below the target folder, if it may
// not. The archive writer refuses the same names.
enum EntryNameFault
{
    kNameSafe,
    kNameAbsolute, // starts with a separator
    kNameColon,    // a drive or an alternate stream
    kNameParent,   // a ".." component (dots and blanks only, two dots or more)
    kNameDevice,   // CON, PRN, AUX, NUL, COM0-9, LPT0-9, CONIN$, CONOUT$, with any extension
    kNameEmpty,    // empty, or a component that names its own folder ("", ".")
    // A character that Windows names cannot hold: < > " | ? * or a control
    // character (1-31).
    kNameInvalidCharacter,
    // A component that ends in a dot or a blank: Windows drops them and would
    // write another file than the one named.
    kNameTrailingDotOrBlank,
};
EntryNameFault CheckEntryName(const char* name);
