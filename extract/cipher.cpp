// The block cipher. A round substitutes the bytes of two words through four
// lane tables (the substitution table spread over each byte lane of a word),
// built once per key setup, so that a round costs eight table reads and no
// shifts of bytes.
#include "extract/cipher.h"

#include <string.h>

// Published with the format, as are the key words below.
const uint8_t StandardSubstitutionTable[256] = {
    215,  19, 149,  35,  73, 197, 192, 205, 249,  28,  16, 119,  48, 221,   2,  42,
    232,   1, 177, 233,  14,  88, 219,  25, 223, 195, 244,  90,  87, 239, 153, 137,
    255, 199, 147,  70,  92,  66, 246,  13, 216,  40,  62,  29, 217, 230,  86,   6,
     71,  24, 171, 196, 101, 113, 218, 123,  93,  91, 163, 178, 202,  67,  44, 235,
    107, 250,  75, 234,  49, 167, 125, 211,  83, 114, 157, 144,  32, 193, 143,  36,
    158, 124, 247, 187,  89, 214, 141,  47, 121, 228,  61, 130, 213, 194, 174, 251,
     97, 110,  54, 229, 115,  57, 152,  94, 105, 243, 212,  55, 209, 245,  63,  11,
    164, 200,  31, 156,  81, 176, 227,  21,  76,  99, 139, 188, 127,  17, 248,  51,
    207, 120, 189, 210,   8, 226,  41,  72, 183, 203, 135, 165, 166,  60,  98,   7,
    122,  38, 155, 170,  69, 172, 252, 238,  39, 134,  59, 128, 236,  27, 240,  80,
    131,   3,  85, 206, 145,  79, 154, 142, 159, 220, 201, 133,  74,  64,  20, 129,
    224, 185, 138, 103, 173, 182,  43,  34, 254,  82, 198, 151, 231, 180,  58,  10,
    118,  26, 102,  12,  50, 132,  22, 191, 136, 111, 162, 179,  45,   4, 148, 108,
    161,  56,  78, 126, 242, 222,  15, 175, 146,  23,  33, 241, 181, 190,  77, 225,
      0,  46, 169, 186,  68,  95, 237,  65,  53, 208, 253, 168,   9,  18, 100,  52,
    116, 184, 160,  96, 109,  37,  30, 106, 140, 104, 150,   5, 204, 117, 112,  84,
};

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

void BuildLaneTables(CipherState* cipher)
{
    for (int i = 0; i < 256; ++i)
    {
        uint32_t s = cipher->substitution[i];
        cipher->laneTables[0][i] = s;
        cipher->laneTables[1][i] = s << 8;
        cipher->laneTables[2][i] = s << 16;
        cipher->laneTables[3][i] = s << 24;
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

void Transform(const CipherState* cipher, uint8_t* block, bool decipher)
{
    const uint32_t* key = cipher->key;
    const uint32_t(*lanes)[256] = cipher->laneTables;
    uint32_t a = GetWord(block) ^ key[0];
    uint32_t b = GetWord(block + 4) ^ key[1];
    uint32_t c = GetWord(block + 8) ^ key[2];
    uint32_t d = GetWord(block + 12) ^ key[3];
    if (decipher)
    {
        for (int r = kCipherRounds - 1; r >= 0; --r)
            Round(lanes, key[r & 3], &a, &b, &c, &d);
    }
    else
    {
        for (int r = 0; r < kCipherRounds; ++r)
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
    for (int r = kCipherRounds - 1; r >= 0; --r)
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

void MixCipherKey(CipherState* cipher, const uint8_t* block)
{
    const uint32_t* crc = cipher->crc->entries;
    for (int group = 0; group < kCipherBlockSize; group += 4)
    {
        cipher->key[0] ^= crc[block[group]];
        cipher->key[1] ^= crc[block[group + 1]];
        cipher->key[2] ^= crc[block[group + 2]];
        cipher->key[3] ^= crc[block[group + 3]];
    }
}

void EncipherBlock(CipherState* cipher, uint8_t* block)
{
    Transform(cipher, block, false);
    MixCipherKey(cipher, block);
}

void DecipherBlock(CipherState* cipher, uint8_t* block)
{
    uint8_t cipherText[kCipherBlockSize];
    memcpy(cipherText, block, kCipherBlockSize);
    Transform(cipher, block, true);
    MixCipherKey(cipher, cipherText);
}

void DecipherBlocks(CipherState* cipher, uint8_t* data, uint32_t count)
{
    // A block's key words are those that the blocks before it left, and they
    // depend only on those blocks' ciphertext: known before deciphering.
    uint32_t i = 0;
    for (; i + 2 <= count; i += 2)
    {
        uint8_t* block0 = data + kCipherBlockSize * i;
        uint8_t* block1 = block0 + kCipherBlockSize;
        uint32_t key0[4], key1[4];
        memcpy(key0, cipher->key, sizeof key0);
        MixCipherKey(cipher, block0);
        memcpy(key1, cipher->key, sizeof key1);
        MixCipherKey(cipher, block1);
        DecipherPair(cipher->laneTables, key0, block0, key1, block1);
    }
    if (i < count)
        DecipherBlock(cipher, data + kCipherBlockSize * i);
}

void PrepareCipher(CipherState* cipher, const CrcTable* crcTable, const char* password)
{
    cipher->crc = crcTable;
    size_t length = strlen(password);
    if (length > kArchivePasswordMaxLength)
        length = kArchivePasswordMaxLength;
    // The substitution table of a kept setup has not changed since: only the
    // key words move with the blocks.
    if (cipher->setupKept && strncmp(cipher->setupPassword, password, length) == 0 &&
        cipher->setupPassword[length] == 0)
    {
        memcpy(cipher->key, cipher->setupKey, sizeof cipher->key);
        return;
    }
    memcpy(cipher->key, kInitialCipherKey, sizeof cipher->key);
    // The password's bytes, then zeros: an odd length pairs its last byte
    // with a zero, and the last block enciphered is filled with zeros.
    uint8_t p[256];
    memset(p, 0, sizeof p);
    memcpy(p, password, length);
    uint8_t* s = cipher->substitution;
    memcpy(s, StandardSubstitutionTable, 256);
    const uint32_t* crc = crcTable->entries;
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
    BuildLaneTables(cipher);
    for (size_t offset = 0; offset < length; offset += kCipherBlockSize)
        EncipherBlock(cipher, p + offset);

    memcpy(cipher->setupPassword, password, length);
    cipher->setupPassword[length] = 0;
    memcpy(cipher->setupKey, cipher->key, sizeof cipher->setupKey);
    cipher->setupKept = 1;
}
