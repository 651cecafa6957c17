/*
 * Finds the list of installed items from a file's trailer, checks it, and walks its records.
 * LocateUninstallList turns the trailer into the records' place and CRC. CheckUninstallRecords
 * checks the CRC first, then walks every record with NextUninstallItem. The walk must end exactly
 * at the records' end.
 */
#include "uninstall/list_reader.h"

#include <string.h>

#include "extract/checksum.h"
#include "extract/extract.h"

namespace
{
// Little-endian: bytes 01 02 03 04 give 0x04030201.
uint32_t Read32(const uint8_t* bytes)
{
    return (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16 |
           (uint32_t)bytes[3] << 24;
}
} // namespace

bool LocateUninstallList(const uint8_t* trailer, uint64_t fileSize, UninstallListPlace* place)
{
    if (fileSize < kUninstallTrailerSize)
        return false;
    for (uint32_t i = 0; i < sizeof(kUninstallListMagic); ++i)
        if (trailer[i] != (uint8_t)kUninstallListMagic[i])
            return false;
    uint32_t size = Read32(trailer + kUninstallTrailerSizeOffset);
    // The subtraction cannot wrap, since the size check above already passed.
    if (size == 0 || size > kUninstallListMaxBytes || size > fileSize - kUninstallTrailerSize)
        return false;
    // The records end where the trailer starts; with 1000 file bytes, trailer size T and 100
    // record bytes, they begin at 900 - T.
    place->offset = (uint32_t)(fileSize - kUninstallTrailerSize - size);
    place->size = size;
    place->crc = Read32(trailer + kUninstallTrailerCrcOffset);
    return true;
}

uint32_t UninstallListCrc(const uint8_t* bytes, uint32_t count)
{
    CrcTable table;
    BuildCrcTable(&table);
    // CRC-32 as usual: start from all ones and invert the result.
    return ~Crc32Update(&table, 0xFFFFFFFFu, bytes, count);
}

bool NextUninstallItem(const uint8_t* records, uint32_t size, uint32_t* offset, UninstallItem* item)
{
    uint32_t at = *offset;
    if (at >= size || size - at < kUninstallRecordHeaderSize)
        return false;
    const uint8_t* record = records + at;
    // The name's length is a little-endian 16-bit value after the kind and flags bytes.
    uint32_t length = (uint32_t)record[2] | (uint32_t)record[3] << 8;
    // The name must lie wholly inside the remaining bytes, so a cut-short record ends the walk.
    if (length > size - at - kUninstallRecordHeaderSize)
        return false;
    item->kind = record[0];
    item->flags = record[1];
    item->nameLength = (uint16_t)length;
    item->name = (const char*)record + kUninstallRecordHeaderSize;
    item->size = Read32(record + kUninstallRecordSizeOffset);
    item->dosTime = Read32(record + kUninstallRecordTimeOffset);
    *offset = at + kUninstallRecordHeaderSize + length;
    return true;
}

bool CheckUninstallRecords(const uint8_t* records, uint32_t size, uint32_t crc)
{
    if (UninstallListCrc(records, size) != crc)
        return false;
    uint32_t offset = 0;
    UninstallItem item;
    char name[kUninstallNameMax + 1];
    while (NextUninstallItem(records, size, &offset, &item))
    {
        // Only files and folders are accepted; a folder record must carry zero size and time.
        if (item.kind != kUninstallFile &&
            (item.kind != kUninstallFolder || item.size != 0 || item.dosTime != 0))
            return false;
        if (!UninstallNameFitsList(item.name, item.nameLength))
            return false;
        // CheckEntryName takes a terminated string, so the name is copied out first.
        memcpy(name, item.name, item.nameLength);
        name[item.nameLength] = 0;
        if (CheckEntryName(name) != kNameSafe)
            return false;
    }
    // A record cut short leaves bytes behind.
    return offset == size;
}
