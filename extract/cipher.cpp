// The RAR 2.0 block cipher. SubstituteWord works through four lane tables
// (the substitution table spread over each byte lane of a word), built once
// per key setup, so that a round costs eight table reads and no shifts of bytes.
#include "extract/cipher.h"

#include <string.h>

#include "extract/substitution_table.inc"

const uint32_t kInitialCipherKey[4] = {0xD3A3B879u, 0x3F6D12F7u, 0x7515A235u, 0xA4E7F123u};

namespace
{
inline uint32_t RotateLeft(uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

inline uint32_t GetWord(const uint8_t* p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

inline void PutWord(uint8_t* p, uint32_t w)
{
    p[0] = (uint8_t)w;
    p[1] = (uint8_t)(w >> 8);
    p[2] = (uint8_t)(w >> 16);
    p[3] = (uint8_t)(w >> 24);
}

inline uint32_t Substitute(const uint32_t (*lanes)[256], uint32_t x)
{
    return lanes[0][x & 0xFF] | lanes[1][(x >> 8) & 0xFF] | lanes[2][(x >> 16) & 0xFF] |
           lanes[3][x >> 24];
}

void BuildLaneTables(ExtractionContext* context)
{
    for (int i = 0; i < 256; ++i)
    {
        uint32_t s = context->cipherSubstitution[i];
        context->cipherLaneTables[0][i] = s;
        context->cipherLaneTables[1][i] = s << 8;
        context->cipherLaneTables[2][i] = s << 16;
        context->cipherLaneTables[3][i] = s << 24;
    }
}

// One round on A, B, C, D with key word k.
inline void Round(const uint32_t (*lanes)[256], uint32_t k, uint32_t* a, uint32_t* b, uint32_t* c,
                  uint32_t* d)
{
    uint32_t t1 = (*c + RotateLeft(*d, 11)) ^ k;
    uint32_t t2 = (*d ^ RotateLeft(*c, 17)) + k;
    uint32_t newC = *a ^ Substitute(lanes, t1);
    uint32_t newD = *b ^ Substitute(lanes, t2);
    *a = *c;
    *b = *d;
    *c = newC;
    *d = newD;
}

void Transform(ExtractionContext* context, uint8_t* block, bool decipher)
{
    const uint32_t* key = context->cipherKey;
    const uint32_t(*lanes)[256] = context->cipherLaneTables;
    uint32_t a = GetWord(block) ^ key[0];
    uint32_t b = GetWord(block + 4) ^ key[1];
    uint32_t c = GetWord(block + 8) ^ key[2];
    uint32_t d = GetWord(block + 12) ^ key[3];
    if (decipher)
    {
        for (int r = 31; r >= 0; --r)
            Round(lanes, key[r & 3], &a, &b, &c, &d);
    }
    else
    {
        for (int r = 0; r < 32; ++r)
            Round(lanes, key[r & 3], &a, &b, &c, &d);
    }
    PutWord(block, c ^ key[0]);
    PutWord(block + 4, d ^ key[1]);
    PutWord(block + 8, a ^ key[2]);
    PutWord(block + 12, b ^ key[3]);
}
// Two blocks deciphered side by side, each with its own key words, so that
// the table reads of one fill the waits of the other.
void DecipherPair(const uint32_t (*lanes)[256], const uint32_t* key0, uint8_t* block0,
                  const uint32_t* key1, uint8_t* block1)
{
    uint32_t a0 = GetWord(block0) ^ key0[0], b0 = GetWord(block0 + 4) ^ key0[1];
    uint32_t c0 = GetWord(block0 + 8) ^ key0[2], d0 = GetWord(block0 + 12) ^ key0[3];
    uint32_t a1 = GetWord(block1) ^ key1[0], b1 = GetWord(block1 + 4) ^ key1[1];
    uint32_t c1 = GetWord(block1 + 8) ^ key1[2], d1 = GetWord(block1 + 12) ^ key1[3];
    for (int r = 31; r >= 0; --r)
    {
        Round(lanes, key0[r & 3], &a0, &b0, &c0, &d0);
        Round(lanes, key1[r & 3], &a1, &b1, &c1, &d1);
    }
    PutWord(block0, c0 ^ key0[0]);
    PutWord(block0 + 4, d0 ^ key0[1]);
    PutWord(block0 + 8, a0 ^ key0[2]);
    PutWord(block0 + 12, b0 ^ key0[3]);
    PutWord(block1, c1 ^ key1[0]);
    PutWord(block1 + 4, d1 ^ key1[1]);
    PutWord(block1 + 8, a1 ^ key1[2]);
    PutWord(block1 + 12, b1 ^ key1[3]);
}
} // namespace

uint32_t SubstituteWord(const ExtractionContext* context, uint32_t word)
{
    const uint8_t* s = context->cipherSubstitution;
    return (uint32_t)s[word & 0xFF] | (uint32_t)s[(word >> 8) & 0xFF] << 8 |
           (uint32_t)s[(word >> 16) & 0xFF] << 16 | (uint32_t)s[word >> 24] << 24;
}

void MixCipherKey(ExtractionContext* context, const uint8_t* block)
{
    const uint32_t* crc = context->crcTable;
    for (int group = 0; group < 16; group += 4)
    {
        context->cipherKey[0] ^= crc[block[group]];
        context->cipherKey[1] ^= crc[block[group + 1]];
        context->cipherKey[2] ^= crc[block[group + 2]];
        context->cipherKey[3] ^= crc[block[group + 3]];
    }
}

void EncipherBlock(ExtractionContext* context, uint8_t* block)
{
    Transform(context, block, false);
    MixCipherKey(context, block);
}

void DecipherBlock(ExtractionContext* context, uint8_t* block)
{
    uint8_t cipherText[16];
    memcpy(cipherText, block, 16);
    Transform(context, block, true);
    MixCipherKey(context, cipherText);
}

void DecipherBlocks(ExtractionContext* context, uint8_t* data, uint32_t count)
{
    // A block's key words are those that the blocks before it left, and they
    // depend only on those blocks' ciphertext: known before deciphering.
    uint32_t i = 0;
    for (; i + 2 <= count; i += 2)
    {
        uint8_t* block0 = data + 16 * i;
        uint8_t* block1 = block0 + 16;
        uint32_t key0[4], key1[4];
        memcpy(key0, context->cipherKey, sizeof key0);
        MixCipherKey(context, block0);
        memcpy(key1, context->cipherKey, sizeof key1);
        MixCipherKey(context, block1);
        DecipherPair(context->cipherLaneTables, key0, block0, key1, block1);
    }
    if (i < count)
        DecipherBlock(context, data + 16 * i);
}

void PrepareCipher(ExtractionContext* context, const char* password)
{
    // The setup depends on the password alone; the last one is kept, since
    // every entry of a run is prepared with the same password.
    size_t kept = strlen(password);
    if (kept > 127)
        kept = 127;
    if (context->cipherSetupKept && strncmp(context->cipherSetupPassword, password, kept) == 0 &&
        context->cipherSetupPassword[kept] == 0)
    {
        memcpy(context->cipherKey, context->cipherSetupKey, sizeof context->cipherKey);
        if (memcmp(context->cipherSubstitution, context->cipherSetupSubstitution, 256) != 0)
        {
            memcpy(context->cipherSubstitution, context->cipherSetupSubstitution, 256);
            BuildLaneTables(context);
        }
        return;
    }
    memcpy(context->cipherKey, kInitialCipherKey, sizeof context->cipherKey);
    uint8_t p[256];
    memset(p, 0, sizeof p);
    size_t length = strlen(password);
    if (length > 127)
        length = 127;
    memcpy(p, password, length);
    uint8_t* s = context->cipherSubstitution;
    memcpy(s, StandardSubstitutionTable, 256);
    const uint32_t* crc = context->crcTable;
    for (uint32_t j = 0; j < 256; ++j)
    {
        for (size_t i = 0; i < length; i += 2)
        {
            uint32_t x = crc[(uint8_t)(p[i] - j)] & 0xFF;
            uint32_t y = crc[(uint8_t)(p[i + 1] + j)] & 0xFF;
            for (uint32_t step = 1; x != y; ++step)
            {
                uint8_t* first = &s[x];
                uint8_t* second = &s[(x + i + step) & 0xFF];
                uint8_t kept = *first;
                *first = *second;
                *second = kept;
                x = (x + 1) & 0xFF;
            }
        }
    }
    BuildLaneTables(context);
    for (size_t offset = 0; offset < length; offset += 16)
        EncipherBlock(context, p + offset);

    memcpy(context->cipherSetupPassword, password, length);
    context->cipherSetupPassword[length] = 0;
    memcpy(context->cipherSetupKey, context->cipherKey, sizeof context->cipherSetupKey);
    memcpy(context->cipherSetupSubstitution, context->cipherSubstitution, 256);
    context->cipherSetupKept = 1;
}
