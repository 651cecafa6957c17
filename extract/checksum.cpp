#include "extract/checksum.h"

namespace
{
const uint32_t kCrcPolynomial = 0xEDB88320u;
}

void BuildCrcTable(CrcTable* table)
{
    for (uint32_t i = 0; i < 256; ++i)
    {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ kCrcPolynomial : c >> 1;
        table->entries[i] = c;
    }
}

uint32_t Crc32Update(const CrcTable* table, uint32_t crc, const uint8_t* bytes, uint32_t count)
{
    const uint32_t* entries = table->entries;
    for (uint32_t i = 0; i < count; ++i)
        crc = entries[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

uint16_t RotateAddChecksum(uint16_t sum, const uint8_t* bytes, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        sum = (uint16_t)(sum + bytes[i]);
        sum = (uint16_t)(sum << 1 | sum >> 15);
    }
    return sum;
}

uint32_t UpdateChecksum(const CrcTable* table, uint32_t value, const uint8_t* bytes, uint32_t count,
                        ChecksumKind kind)
{
    if (kind == kChecksumRotateAdd)
        return RotateAddChecksum((uint16_t)value, bytes, count);
    return Crc32Update(table, value, bytes, count);
}
