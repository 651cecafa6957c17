// The extraction core's interface: install the archive appended to a program
// file into a target folder. The caller decides which entries are written and
// hears through callbacks what happens; the core knows nothing of dialogs,
// texts or languages.
#pragma once
#include <stdint.h>

// Result codes of ExtractPayload.
enum ExtractResult
{
    kExtractOk = 0,
    kExtractFailed = 1,    // an entry could not be written or was refused
    kExtractNoArchive = 2, // no file, no archive in it, or it continues another volume
    // A bad checksum and a damaged archive share one result on purpose: the
    // setup program's contract knows 0, 1, 2, 3, 9 and -1. The reports
    // (entryFailed with kFailureBadChecksum, archiveDamaged) tell them apart.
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

// Why an entry failed. The path reported with it is the entry's stored name
// for the reasons before kFailureLinkInTheWay and for a bad checksum, its full
// target path for the failures of its place on the disk.
enum EntryFailure
{
    kFailureRefusedName,        // CheckEntryName refuses it
    kFailurePathTooLong,        // target folder and name exceed 259 characters
    kFailureUnsupportedVersion, // a version without a decoder
    kFailureLinkInTheWay,       // a folder on its way, or its own place, is a link
    kFailureCannotCreate,       // its file or folder cannot be made: something in the way, no right
    kFailureWriteFailed,        // its file did not reach the disk whole; the file is deleted
    kFailureBadChecksum,        // damaged data or a wrong password; the file is deleted
};

// What the run will write, found before the first write by a walk over every
// header of the archive (a seek over each entry's data, nothing decoded): the
// entries the caller chose to write, with names the run does not refuse.
struct ArchiveSurvey
{
    uint32_t files;   // files to write
    uint32_t folders; // folders that directory entries make
    uint64_t bytes;   // the files' bytes
    // The longest path an entry gets (target folder, its backslash and the
    // name), in characters, and that entry's stored name.
    uint32_t longestPath;
    const char* longestName;
    // The target's disk, known when `diskKnown`: the bytes free there for
    // this process, and what the files take there (each rounded up to the
    // disk's allocation unit), less what the old files they replace and the
    // old copies deleted take.
    int32_t diskKnown;
    uint64_t bytesFree;
    uint64_t bytesNeeded;
};

// Why the target folder cannot take the archive.
enum TargetRefusal
{
    kTargetPathTooLong, // the longest path would pass 259 characters
    kTargetNoSpace,     // the disk has less free space than the files need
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

    // What the run reports, each call given `listener`; a null callback is
    // not called. In the order the run meets them:
    // an entry's data are about to run, written or run through (for an entry
    // whose file cannot be made: right after its failure);
    void (*entryStarted)(void* listener, const char* entryName);
    // an entry failed (the run ends after it);
    void (*entryFailed)(void* listener, const char* path, EntryFailure reason);
    // the archive is damaged or cut short at a block (the run ends); found
    // by the walk before the first write, nothing has been written then, and
    // damage inside an entry's data shows as its bad checksum; `archivePath`
    // is the file the archive was read from;
    void (*archiveDamaged)(void* listener, const char* archivePath);
    // the target folder cannot take the archive; nothing has been written,
    // and the run ends with kExtractFailed;
    void (*targetRefused)(void* listener, const char* targetDir, TargetRefusal reason,
                          const ArchiveSurvey* survey);
    // every header is whole and the target can take the entries: the last
    // word before anything is written, made or deleted. False ends the run
    // with kExtractFailed, nothing done.
    bool (*beforeFirstWrite)(void* listener, const ArchiveSurvey* survey);
    void* listener;
};

// Extracts the archive appended to `ownPath` into `targetDir`, a 260-byte
// buffer that gets its trailing backslash here.
int ExtractPayload(const char* ownPath, char* targetDir, const ExtractionSettings* settings);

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
