// The list of what a setup file installs, carried at the end of the
// uninstaller's own file so that nothing else has to be shipped with it:
//
//   program image | records | trailer
//
// Each record is one installed file or folder:
//   byte 0       kind (kUninstallFile or kUninstallFolder)
//   byte 1       flags (kUninstallInstalledReadOnly)
//   bytes 2-3    name length in bytes, little-endian, 1 to kUninstallNameMax
//   bytes 4-7    a file's size as the archive holds it (UNP_SIZE); 0 for a
//                folder
//   bytes 8-11   a file's time as the archive holds it (FTIME: MS-DOS date
//                and time, local time); 0 for a folder
//   bytes 12-    the name: relative to the install folder, '\' separated,
//                8-bit, no terminator
// All numbers are little-endian. Files come first, in the archive's order;
// then the folders, sorted bytewise, so that every folder follows its parent.
// A file whose size or time is not what the setup wrote is the user's.
//
// The trailer is the file's last kUninstallTrailerSize bytes:
//   bytes 0-7    kUninstallListMagic
//   bytes 8-11   size of all records in bytes, little-endian
//   bytes 12-15  CRC-32 of the records (reflected 0xEDB88320, complemented)
#pragma once
#include <stdint.h>

enum UninstallRecordKind
{
    kUninstallFile = 1,
    kUninstallFolder = 2,
};

enum
{
    // The setup gave the file the read-only attribute: the uninstaller
    // clears it. Any other read-only file was made so by the user.
    kUninstallInstalledReadOnly = 0x01,
};

// The second layout (sizes and times); the first one's magic ended in "List".
static const char kUninstallListMagic[8] = {'C', 'v', 'U', 'n', 'L', 's', 't', '2'};

enum
{
    kUninstallRecordHeaderSize = 12,
    kUninstallRecordSizeOffset = 4,
    kUninstallRecordTimeOffset = 8,
    kUninstallTrailerSize = 16,
    kUninstallTrailerSizeOffset = 8,
    kUninstallTrailerCrcOffset = 12,
    // A path below the install folder fits the 260-byte path buffers.
    kUninstallNameMax = 259,
    kUninstallListMaxBytes = 4 << 20,
};

static_assert(sizeof(kUninstallListMagic) + 2 * sizeof(uint32_t) == kUninstallTrailerSize,
              "the trailer holds the magic, the size and the checksum");
static_assert(kUninstallNameMax <= 0xFFFF, "a name length fits the record's 16 bits");

// What the list itself asks of a name: 1 to kUninstallNameMax bytes, and
// '\' as the only separator (the uninstaller joins names to the install
// folder with it). A name must also pass the extraction's CheckEntryName
// (extract/extract.h), which the writer and the reader both ask: no drive,
// no leading separator, no empty, "." or ".." component, no device name, no
// component that ends in a dot or a blank, no character that Windows names
// cannot hold. Joined to the install folder, such a name stays inside it and
// names the file the setup wrote.
inline bool UninstallNameFitsList(const char* name, uint32_t length)
{
    if (length == 0 || length > kUninstallNameMax)
        return false;
    for (uint32_t i = 0; i < length; ++i)
        if (name[i] == '/' || name[i] == 0)
            return false;
    return true;
}
