// The format's block cipher: key setup from the password, and the 16-byte
// block transform in both directions. A block is four little-endian words;
// 32 rounds, whose key words evolve with the ciphertext of every block.
#pragma once
#include <stdint.h>

#include "common/build_settings.h"
#include "extract/checksum.h"

enum
{
    kCipherBlockSize = 16,
    kCipherRounds = 32,
};

// How DecipherBlocks deciphers whole groups of blocks, slowest first. Every
// path gives the same bytes and key words as DecipherBlock block by block.
enum CipherPath
{
    // Two blocks side by side, the table spread over four lane tables.
    kCipherPathScalar,
    // 16 blocks in two sets of 32-byte registers, the table in 16-entry
    // byte shuffles (AVX2).
    kCipherPathShuffle,
    // 16 blocks in 64-byte registers, the table in 128-entry byte
    // permutations (AVX-512 F, BW and VBMI).
    kCipherPathPermute,
    kCipherPaths
};

// Whether this processor has the instructions of the path and the system
// saves the registers it uses.
bool CipherPathAvailable(int32_t path);

// The cipher state of a run. Meaningless until PrepareCipher; every encrypted
// entry starts from a fresh setup.
struct CipherState
{
    // K0..K3: the evolving key. Both directions use the words as they were
    // before a block, then mix that block's ciphertext into them.
    uint32_t key[4];
    // The working substitution table, a permutation of 0..255 that the key
    // setup derives from the standard one; fixed until the next setup.
    uint8_t substitution[256];
    // `substitution` spread over the four byte lanes of a word (lane n holds
    // substitution[i] << 8n), so that a round costs eight table reads.
    uint32_t laneTables[4][256];
    // `substitution` as 16 rows of 16 bytes for 16-entry byte shuffles: for
    // each half of the table, its last row, then the differences (XOR) of
    // neighbouring rows from the end down (see BuildShuffleRows).
    uint8_t shuffleRows[16][16];
    // The CRC-32 table whose entries the key mixing uses; set by PrepareCipher.
    const CrcTable* crc;
    // The CipherPath that DecipherBlocks takes: set by a full key setup to
    // the fastest one the processor has; tests and benchmarks may set any
    // path for which CipherPathAvailable holds.
    int32_t path;
    // The last key setup: the setup depends on the password alone, and every
    // entry of a run is prepared with the same one.
    int32_t setupKept;
    char setupPassword[kArchivePasswordBufferSize];
    uint32_t setupKey[4];
};

// The standard initial substitution table and key words, fixed by the format.
extern const uint8_t StandardSubstitutionTable[256];
extern const uint32_t kInitialCipherKey[4];

// Resets and keys the state from the password (at most 127 characters count).
void PrepareCipher(CipherState* cipher, const CrcTable* crc, const char* password);
void DecipherBlock(CipherState* cipher, uint8_t* block);
// DecipherBlock on `count` consecutive blocks, in order.
void DecipherBlocks(CipherState* cipher, uint8_t* data, uint32_t count);
// Deciphers what a reader delivered at a block's start: the blocks at 0, 16,
// 32, ... below `delivered`, a last partial one whole (the buffer must have
// room up to the next multiple of 16).
inline void DecipherDelivery(CipherState* cipher, uint8_t* buffer, int32_t delivered)
{
    if (delivered > 0)
        DecipherBlocks(cipher, buffer,
                       ((uint32_t)delivered + kCipherBlockSize - 1) / kCipherBlockSize);
}
void EncipherBlock(CipherState* cipher, uint8_t* block);
// Mixes a ciphertext block into the key words.
void MixCipherKey(CipherState* cipher, const uint8_t* block);
