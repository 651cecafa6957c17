// Reading the list of installed files that the uninstaller carries at the end
// of its own file (layout: common/uninstall_list.h). Portable and free of
// system calls, so that damaged and hostile lists are tested on every system.
#pragma once
#include <stdint.h>

#include "common/uninstall_list.h"

// Where the records lie in the file.
struct UninstallListPlace
{
    uint32_t offset; // of the first record, from the file's start
    uint32_t size;
    uint32_t crc;
};

// From the last kUninstallTrailerSize bytes of a file of `fileSize` bytes.
// False when the file carries no list or the trailer's size cannot be right.
bool LocateUninstallList(const uint8_t* trailer, uint64_t fileSize, UninstallListPlace* place);

// CRC-32 as the list's trailer holds it.
uint32_t UninstallListCrc(const uint8_t* bytes, uint32_t count);

// True when the records match the checksum, every record is whole, of a
// known kind (a folder with no size or time), and carries a name that fits
// the list and that the extraction would write (CheckEntryName).
bool CheckUninstallRecords(const uint8_t* records, uint32_t size, uint32_t crc);

struct UninstallItem
{
    uint8_t kind;  // UninstallRecordKind
    uint8_t flags; // kUninstallInstalledReadOnly
    uint16_t nameLength;
    const char* name; // not terminated
    uint32_t size;    // a file's size as the setup wrote it
    uint32_t dosTime; // a file's time as the archive holds it (MS-DOS, local time)
};

// The record at `*offset` of checked records, and `*offset` moved past it;
// false at the end.
bool NextUninstallItem(const uint8_t* records, uint32_t size, uint32_t* offset,
                       UninstallItem* item);
