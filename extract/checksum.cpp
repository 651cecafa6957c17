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
    for (uint32_t i = 0; i < 256; ++i)
    {
        uint32_t c = table->entries[i];
        for (int k = 0; k < 7; ++k)
        {
            c = table->entries[c & 0xFF] ^ (c >> 8);
            table->slices[k][i] = c;
        }
    }
}

uint32_t Crc32Update(const CrcTable* table, uint32_t crc, const uint8_t* bytes, uint32_t count)
{
    const uint32_t* entries = table->entries;
    const uint32_t(*slices)[256] = table->slices;
    uint32_t i = 0;
    for (; i + 8 <= count; i += 8)
    {
        const uint8_t* p = bytes + i;
        uint32_t low = crc ^ ((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 |
                              (uint32_t)p[3] << 24);
        crc = slices[6][low & 0xFF] ^ slices[5][(low >> 8) & 0xFF] ^ slices[4][(low >> 16) & 0xFF] ^
              slices[3][low >> 24] ^ slices[2][p[4]] ^ slices[1][p[5]] ^ slices[0][p[6]] ^
              entries[p[7]];
    }
    for (; i < count; ++i)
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
