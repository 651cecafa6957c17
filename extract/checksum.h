// The format's checksums: CRC-32 (data of marker archives, header checks, and
// the cipher's key schedule) and the 16-bit rotate-add sum of old archives.
#pragma once
#include <stdint.h>

// The table of the standard reflected CRC-32 (polynomial 0xEDB88320), built
// once per run before anything is read: entry i is the CRC register after
// shifting the byte i through it. The cipher's key schedule reads `entries`.
struct CrcTable
{
    uint32_t entries[256];
    // slices[k][i]: the register after shifting the byte i and then k + 1
    // zero bytes through it, so that eight bytes advance the CRC with eight
    // independent table reads.
    uint32_t slices[7][256];
    // Set by BuildCrcTable where the processor multiplies without carries
    // (PCLMULQDQ): Crc32Update then folds inputs of kCarrylessFoldMinimum
    // bytes or more 64 bytes at a time and leaves only their last few bytes
    // to the tables. Tests clear it to run the tables alone.
    int32_t carrylessFolding;
};

// The shortest input that Crc32Update folds: below it the tables are as fast
// as the folding's start and final reduction.
const uint32_t kCarrylessFoldMinimum = 64;

// Which checksum an entry's data are compared with.
enum ChecksumKind
{
    kChecksumRotateAdd = 1, // archives with the old signature
    kChecksumCrc32 = 2,
};

void BuildCrcTable(CrcTable* table);
// The running value advanced over the bytes, without inversion: callers start
// from 0xFFFFFFFF, and the standard CRC-32 is the complement of the result.
uint32_t Crc32Update(const CrcTable* table, uint32_t crc, const uint8_t* bytes, uint32_t count);
// Per byte: add it modulo 65,536, then rotate the 16 bits left by one.
uint16_t RotateAddChecksum(uint16_t sum, const uint8_t* bytes, uint32_t count);
// kChecksumRotateAdd works on the low 16 bits and returns them zero-extended;
// any other kind is Crc32Update.
uint32_t UpdateChecksum(const CrcTable* table, uint32_t value, const uint8_t* bytes, uint32_t count,
                        ChecksumKind kind);
