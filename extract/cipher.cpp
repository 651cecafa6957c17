// The block cipher. The rounds substitute through four lane tables (the
// substitution table spread over each byte lane of a word), built once per key
// setup, so that a round costs eight table reads and no shifts of bytes.
// DecipherBlocks works on several blocks at once: a block's key words follow
// from the ciphertext before it. Where the processor has byte permutations
// over 64-byte registers, 16 blocks go through the rounds together and the
// table lives in four registers instead.
#include "extract/cipher.h"

#include <string.h>

#if defined(__GNUC__) && defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#define CIPHER_WIDE_GROUPS 1
#endif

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
#if defined(__GNUC__)
// The deciphering loop's helpers must melt into it even where the program is
// compiled for size, or the words of the blocks in flight would live in memory.
#define CIPHER_INLINE inline __attribute__((always_inline))
#define CIPHER_UNROLL _Pragma("GCC unroll 8")
#else
#define CIPHER_INLINE inline
#define CIPHER_UNROLL
#endif

// Blocks deciphered side by side where the wide path is not available:
// their rounds interleave, so that the table reads of one fill the waits of
// the other. More in flight gained nothing measurable (the rounds' own
// instructions bound the speed) and cost code.
const uint32_t kBlocksInFlight = 2;

CIPHER_INLINE uint32_t RotateLeft(uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

CIPHER_INLINE uint32_t GetWord(const uint8_t* p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

CIPHER_INLINE void PutWord(uint8_t* p, uint32_t w)
{
    p[0] = (uint8_t)w;
    p[1] = (uint8_t)(w >> 8);
    p[2] = (uint8_t)(w >> 16);
    p[3] = (uint8_t)(w >> 24);
}

// The lanes do not overlap: their XOR is their union.
CIPHER_INLINE uint32_t Substitute(const uint32_t (*lanes)[256], uint32_t x)
{
    return lanes[0][x & 0xFF] ^ lanes[1][(x >> 8) & 0xFF] ^ lanes[2][(x >> 16) & 0xFF] ^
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

CIPHER_INLINE void MixKey(uint32_t* key, const uint32_t* crc, const uint8_t* block)
{
    for (int group = 0; group < kCipherBlockSize; group += 4)
    {
        key[0] ^= crc[block[group]];
        key[1] ^= crc[block[group + 1]];
        key[2] ^= crc[block[group + 2]];
        key[3] ^= crc[block[group + 3]];
    }
}

// A round without moving words: the pair (x, y) takes the substitutions of
// the pair (z, w); the next round swaps the pairs' parts.
CIPHER_INLINE void HalfRound(const uint32_t (*lanes)[256], uint32_t k, uint32_t z, uint32_t w,
                             uint32_t* x, uint32_t* y)
{
    *x ^= Substitute(lanes, (z + RotateLeft(w, 11)) ^ k);
    *y ^= Substitute(lanes, (w ^ RotateLeft(z, 17)) + k);
}

// Deciphers kBlocksInFlight consecutive blocks, each with its own key words.
// Rounds 31 down to 0 take the key words 3, 2, 1, 0 in turn; after an even
// number of rounds every word is back in its own variable.
void DecipherGroup(const uint32_t (*lanes)[256], const uint32_t (*keys)[4], uint8_t* data)
{
    uint32_t a[kBlocksInFlight], b[kBlocksInFlight], c[kBlocksInFlight], d[kBlocksInFlight];
    CIPHER_UNROLL
    for (uint32_t i = 0; i < kBlocksInFlight; ++i)
    {
        const uint8_t* block = data + kCipherBlockSize * i;
        a[i] = GetWord(block) ^ keys[i][0];
        b[i] = GetWord(block + 4) ^ keys[i][1];
        c[i] = GetWord(block + 8) ^ keys[i][2];
        d[i] = GetWord(block + 12) ^ keys[i][3];
    }
    for (int r = kCipherRounds - 1; r > 0; r -= 2)
    {
        CIPHER_UNROLL
        for (uint32_t i = 0; i < kBlocksInFlight; ++i)
            HalfRound(lanes, keys[i][r & 3], c[i], d[i], &a[i], &b[i]);
        CIPHER_UNROLL
        for (uint32_t i = 0; i < kBlocksInFlight; ++i)
            HalfRound(lanes, keys[i][(r - 1) & 3], a[i], b[i], &c[i], &d[i]);
    }
    CIPHER_UNROLL
    for (uint32_t i = 0; i < kBlocksInFlight; ++i)
    {
        uint8_t* block = data + kCipherBlockSize * i;
        PutWord(block, c[i] ^ keys[i][0]);
        PutWord(block + 4, d[i] ^ keys[i][1]);
        PutWord(block + 8, a[i] ^ keys[i][2]);
        PutWord(block + 12, b[i] ^ keys[i][3]);
    }
}
#if CIPHER_WIDE_GROUPS
// The wide path: kWideGroupBlocks blocks in the 16 lanes of 64-byte
// registers, word by word (all A words in one register, and so on); the
// substitution table's 256 bytes fill four registers, and one byte
// permutation over two of them looks up 64 bytes at once.
const uint32_t kWideGroupBlocks = 16;

// The processor has the byte permutations (AVX-512 VBMI, with F and BW) and
// the system saves the 64-byte registers.
bool WideGroupsAvailable()
{
    const unsigned kOsSavesState = 1u << 27;                       // leaf 1, ECX: OSXSAVE
    const unsigned kAvx512F = 1u << 16, kAvx512Bw = 1u << 30;       // leaf 7, EBX
    const unsigned kAvx512Vbmi = 1u << 1;                           // leaf 7, ECX
    const unsigned kSavedStates = 0xE6; // XCR0: SSE, AVX, opmask, both halves of ZMM
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || !(ecx & kOsSavesState))
        return false;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) ||
        (ebx & (kAvx512F | kAvx512Bw)) != (kAvx512F | kAvx512Bw) || !(ecx & kAvx512Vbmi))
        return false;
    unsigned low, high;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (low & kSavedStates) == kSavedStates;
}

#define CIPHER_WIDE_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi")))

// The substitution of every byte: bit 7 picks the upper or the lower half of
// the table, bits 0..6 the byte within it.
CIPHER_WIDE_TARGET CIPHER_INLINE __m512i SubstituteBytes(__m512i x, __m512i s0, __m512i s1,
                                                          __m512i s2, __m512i s3)
{
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), _mm512_permutex2var_epi8(s0, x, s1),
                                  _mm512_permutex2var_epi8(s2, x, s3));
}

CIPHER_WIDE_TARGET CIPHER_INLINE void WideHalfRound(__m512i k, __m512i z, __m512i w, __m512i* x,
                                                    __m512i* y, __m512i s0, __m512i s1,
                                                    __m512i s2, __m512i s3)
{
    // Rotations with every lane selected: the unmasked form's header trips
    // a false uninitialised-use warning of GCC 12.
    const __mmask16 kAllLanes = 0xFFFF;
    __m512i t1 = _mm512_xor_si512(_mm512_add_epi32(z, _mm512_maskz_rol_epi32(kAllLanes, w, 11)), k);
    __m512i t2 = _mm512_add_epi32(_mm512_xor_si512(w, _mm512_maskz_rol_epi32(kAllLanes, z, 17)), k);
    *x = _mm512_xor_si512(*x, SubstituteBytes(t1, s0, s1, s2, s3));
    *y = _mm512_xor_si512(*y, SubstituteBytes(t2, s0, s1, s2, s3));
}

// Deciphers kWideGroupBlocks consecutive blocks; keys[j][i] is key word j of
// block i. Everything stays in registers: no vector is spilled to a stack
// that the system aligns to 16 bytes only.
CIPHER_WIDE_TARGET void DecipherWideGroup(const uint8_t* substitution,
                                          const uint32_t (*keys)[kWideGroupBlocks], uint8_t* data)
{
    // Four blocks per register as stored; two rounds of two-register
    // permutations turn them into one register per word, and back.
    const __m512i pairLow = _mm512_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28, 1, 5, 9, 13, 17, 21, 25, 29);
    const __m512i pairHigh = _mm512_add_epi32(pairLow, _mm512_set1_epi32(2));
    const __m512i lowHalves = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23);
    const __m512i highHalves = _mm512_add_epi32(lowHalves, _mm512_set1_epi32(8));
    const __m512i interleave =
        _mm512_setr_epi32(0, 8, 16, 24, 1, 9, 17, 25, 2, 10, 18, 26, 3, 11, 19, 27);
    const __m512i interleaveNext = _mm512_add_epi32(interleave, _mm512_set1_epi32(4));

    __m512i in0 = _mm512_loadu_si512(data), in1 = _mm512_loadu_si512(data + 64);
    __m512i in2 = _mm512_loadu_si512(data + 128), in3 = _mm512_loadu_si512(data + 192);
    __m512i ab01 = _mm512_permutex2var_epi32(in0, pairLow, in1);
    __m512i ab23 = _mm512_permutex2var_epi32(in2, pairLow, in3);
    __m512i cd01 = _mm512_permutex2var_epi32(in0, pairHigh, in1);
    __m512i cd23 = _mm512_permutex2var_epi32(in2, pairHigh, in3);
    __m512i k0 = _mm512_loadu_si512(keys[0]), k1 = _mm512_loadu_si512(keys[1]);
    __m512i k2 = _mm512_loadu_si512(keys[2]), k3 = _mm512_loadu_si512(keys[3]);
    __m512i a = _mm512_xor_si512(_mm512_permutex2var_epi32(ab01, lowHalves, ab23), k0);
    __m512i b = _mm512_xor_si512(_mm512_permutex2var_epi32(ab01, highHalves, ab23), k1);
    __m512i c = _mm512_xor_si512(_mm512_permutex2var_epi32(cd01, lowHalves, cd23), k2);
    __m512i d = _mm512_xor_si512(_mm512_permutex2var_epi32(cd01, highHalves, cd23), k3);

    __m512i s0 = _mm512_loadu_si512(substitution), s1 = _mm512_loadu_si512(substitution + 64);
    __m512i s2 = _mm512_loadu_si512(substitution + 128);
    __m512i s3 = _mm512_loadu_si512(substitution + 192);
    for (int r = 0; r < kCipherRounds; r += 4)
    {
        WideHalfRound(k3, c, d, &a, &b, s0, s1, s2, s3);
        WideHalfRound(k2, a, b, &c, &d, s0, s1, s2, s3);
        WideHalfRound(k1, c, d, &a, &b, s0, s1, s2, s3);
        WideHalfRound(k0, a, b, &c, &d, s0, s1, s2, s3);
    }

    __m512i w0 = _mm512_xor_si512(c, k0), w1 = _mm512_xor_si512(d, k1);
    __m512i w2 = _mm512_xor_si512(a, k2), w3 = _mm512_xor_si512(b, k3);
    __m512i w01Low = _mm512_permutex2var_epi32(w0, lowHalves, w1);
    __m512i w01High = _mm512_permutex2var_epi32(w0, highHalves, w1);
    __m512i w23Low = _mm512_permutex2var_epi32(w2, lowHalves, w3);
    __m512i w23High = _mm512_permutex2var_epi32(w2, highHalves, w3);
    _mm512_storeu_si512(data, _mm512_permutex2var_epi32(w01Low, interleave, w23Low));
    _mm512_storeu_si512(data + 64, _mm512_permutex2var_epi32(w01Low, interleaveNext, w23Low));
    _mm512_storeu_si512(data + 128, _mm512_permutex2var_epi32(w01High, interleave, w23High));
    _mm512_storeu_si512(data + 192, _mm512_permutex2var_epi32(w01High, interleaveNext, w23High));
}
#endif
} // namespace

void MixCipherKey(CipherState* cipher, const uint8_t* block)
{
    MixKey(cipher->key, cipher->crc->entries, block);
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
    // follow from those blocks' ciphertext alone: all are known before any
    // block is deciphered.
    const uint32_t* crc = cipher->crc->entries;
    uint32_t i = 0;
#if CIPHER_WIDE_GROUPS
    if (cipher->wideGroups)
    {
        for (; i + kWideGroupBlocks <= count; i += kWideGroupBlocks)
        {
            uint8_t* group = data + kCipherBlockSize * i;
            uint32_t keys[4][kWideGroupBlocks];
            for (uint32_t j = 0; j < kWideGroupBlocks; ++j)
            {
                for (int word = 0; word < 4; ++word)
                    keys[word][j] = cipher->key[word];
                MixKey(cipher->key, crc, group + kCipherBlockSize * j);
            }
            DecipherWideGroup(cipher->substitution, keys, group);
        }
    }
#endif
    for (; i + kBlocksInFlight <= count; i += kBlocksInFlight)
    {
        uint8_t* group = data + kCipherBlockSize * i;
        uint32_t keys[kBlocksInFlight][4];
        CIPHER_UNROLL
        for (uint32_t j = 0; j < kBlocksInFlight; ++j)
        {
            memcpy(keys[j], cipher->key, sizeof keys[j]);
            MixKey(cipher->key, crc, group + kCipherBlockSize * j);
        }
        DecipherGroup(cipher->laneTables, keys, group);
    }
    for (; i < count; ++i)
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
#if CIPHER_WIDE_GROUPS
    cipher->wideGroups = WideGroupsAvailable();
#endif
    for (size_t offset = 0; offset < length; offset += kCipherBlockSize)
        EncipherBlock(cipher, p + offset);

    memcpy(cipher->setupPassword, password, length);
    cipher->setupPassword[length] = 0;
    memcpy(cipher->setupKey, cipher->key, sizeof cipher->setupKey);
    cipher->setupKept = 1;
}
