// The list of what a setup file installs, carried at the end of the
// uninstaller's own file so that nothing else has to be shipped with it:
//
//   program image | records | trailer
//
// Each record is one installed file or folder:
//   byte 0     kind (kUninstallFile or kUninstallFolder)
//   byte 1     flags (kUninstallInstalledReadOnly)
//   bytes 2-3  name length in bytes, little-endian, 1 to kUninstallNameMax
//   bytes 4-   the name: relative to the install folder, '\' separated,
//              8-bit, no terminator
// Files come first, in the archive's order; then the folders, sorted
// bytewise, so that every folder follows its parent.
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

static const char kUninstallListMagic[8] = {'C', 'v', 'U', 'n', 'L', 'i', 's', 't'};

enum
{
    kUninstallRecordHeaderSize = 4,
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

// A name a record may carry: relative, components separated by single '\',
// none empty or made of points and blanks only (the system drops trailing
// points and blanks, which would turn "..." into ".."), no drive, no '/' and
// no character that file names cannot hold. Joined to the install folder it
// stays inside that folder.
inline bool UninstallNameSafe(const char* name, uint32_t length)
{
    if (length == 0 || length > kUninstallNameMax)
        return false;
    uint32_t start = 0;
    bool onlyPointsAndBlanks = true;
    for (uint32_t i = 0; i <= length; ++i)
    {
        if (i == length || name[i] == '\\')
        {
            if (i == start || onlyPointsAndBlanks)
                return false;
            start = i + 1;
            onlyPointsAndBlanks = true;
            continue;
        }
        uint8_t c = (uint8_t)name[i];
        if (c < 0x20 || c == ':' || c == '/' || c == '*' || c == '?' || c == '"' || c == '<' ||
            c == '>' || c == '|')
            return false;
        if (c != '.' && c != ' ')
            onlyPointsAndBlanks = false;
    }
    return true;
}
