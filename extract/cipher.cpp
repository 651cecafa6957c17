// The block cipher. The rounds substitute through four lane tables (the
// substitution table spread over each byte lane of a word), built once per key
// setup, so that a round costs eight table reads and no shifts of bytes.
// DecipherBlocks works on several blocks at once: a block's key words follow
// from the ciphertext before it. Where the processor has vector registers,
// a group of blocks goes through the rounds together, one block per 32-bit
// lane: 16 blocks with byte permutations over 64-byte registers (the table in
// four registers), or 16 blocks with 16-entry byte shuffles over 32-byte
// registers (the table as 16 rows).
#include "extract/cipher.h"

#include <string.h>

#if defined(__GNUC__) && defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#define CIPHER_VECTOR_PATHS 1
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

// Blocks deciphered side by side on the scalar path:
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

// A 16-entry byte shuffle gives row[index & 15], or 0 where bit 7 of the
// index is set. Stored row n of a half is looked up with the byte plus 16 n
// (with saturation, LookUpHalf): a byte whose high nibble is h sees rows 0
// to 7 - h with bit 7 clear, and their XOR telescopes to the table's row h,
// for stored row n holds the XOR of the table's rows 7 - n and 8 - n (row 8
// being zeros).
const int kTableRows = 16, kHalfRows = 8, kRowSize = 16;

void BuildShuffleRows(CipherState* cipher)
{
    for (int half = 0; half < 2; ++half)
    {
        const uint8_t* table = cipher->substitution + half * kHalfRows * kRowSize;
        uint8_t(*rows)[kRowSize] = cipher->shuffleRows + half * kHalfRows;
        // rows[n] serves table row kHalfRows - 1 - n and the rows before it.
        for (int n = 0; n < kHalfRows; ++n)
        {
            int row = kHalfRows - 1 - n;
            for (int i = 0; i < kRowSize; ++i)
            {
                uint8_t next = row + 1 < kHalfRows ? table[(row + 1) * kRowSize + i] : 0;
                rows[n][i] = table[row * kRowSize + i] ^ next;
            }
        }
    }
}
static_assert(sizeof CipherState::shuffleRows == kTableRows * kRowSize, "rows of the whole table");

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

// The key words of `blocks` consecutive blocks word by word: keys[word *
// lanes + i] is key word `word` of block i; `key` moves past the blocks.
// Called once per group: not inlined, which keeps the setup program small.
void GroupKeys(uint32_t* key, const uint32_t* crc, const uint8_t* group, uint32_t blocks,
               uint32_t lanes, uint32_t* keys)
{
    for (uint32_t i = 0; i < blocks; ++i)
    {
        for (int word = 0; word < 4; ++word)
            keys[word * lanes + i] = key[word];
        MixKey(key, crc, group + kCipherBlockSize * i);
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
#if CIPHER_VECTOR_PATHS
// The paths that this processor has, one bit per CipherPath: the
// instructions, and the system saving the registers in a task switch.
uint32_t AvailablePaths()
{
    const unsigned kOsSavesState = 1u << 27, kAvx = 1u << 28;       // leaf 1, ECX
    const unsigned kAvx2 = 1u << 5;                                 // leaf 7, EBX
    const unsigned kAvx512F = 1u << 16, kAvx512Bw = 1u << 30;       // leaf 7, EBX
    const unsigned kAvx512Vbmi = 1u << 1;                           // leaf 7, ECX
    const unsigned kYmmSaved = 0x06;                                // XCR0: SSE, AVX
    const unsigned kZmmSaved = 0xE6; // XCR0: SSE, AVX, opmask, both halves of ZMM
    uint32_t paths = 1u << kCipherPathScalar;
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || !(ecx & kOsSavesState) || !(ecx & kAvx))
        return paths;
    unsigned low, high;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    if ((low & kYmmSaved) != kYmmSaved || !__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx))
        return paths;
    if (ebx & kAvx2)
        paths |= 1u << kCipherPathShuffle;
    if ((ebx & (kAvx512F | kAvx512Bw)) == (kAvx512F | kAvx512Bw) && (ecx & kAvx512Vbmi) &&
        (low & kZmmSaved) == kZmmSaved)
        paths |= 1u << kCipherPathPermute;
    return paths;
}

// The shuffle path: kShuffleGroupBlocks blocks in two sets of eight, each
// set in the 8 lanes of 32-byte registers, word by word (all A words in one
// register, and so on). The rounds of one set wait on their substitutions;
// the other set's fill the wait.
const uint32_t kShuffleSetBlocks = 8, kShuffleGroupBlocks = 2 * kShuffleSetBlocks;

#define CIPHER_SHUFFLE_TARGET __attribute__((target("avx2")))

CIPHER_SHUFFLE_TARGET CIPHER_INLINE __m256i RotateLanes(__m256i x, int n)
{
    return _mm256_or_si256(_mm256_slli_epi32(x, n), _mm256_srli_epi32(x, 32 - n));
}

// The value, as it is here: the compiler would otherwise regroup the rows'
// XORs to the end of a round and keep every row's result alive until then,
// which the 16 registers do not hold.
CIPHER_SHUFFLE_TARGET CIPHER_INLINE __m256i Settled(__m256i v)
{
    __asm__("" : "+x"(v));
    return v;
}

// Row n of a half of the table (see BuildShuffleRows), looked up with the
// bytes of both words: the row is read once for both.
CIPHER_SHUFFLE_TARGET CIPHER_INLINE void LookUpRow(const uint8_t* row, __m256i index1,
                                                   __m256i index2, __m256i* found1, __m256i* found2)
{
    __m256i r = _mm256_broadcastsi128_si256(_mm_loadu_si128((const __m128i*)row));
    *found1 = _mm256_shuffle_epi8(r, index1);
    *found2 = _mm256_shuffle_epi8(r, index2);
}

// Rows n and n + 4 of a half of the table, looked up with the indices of
// row n of two words: their XOR for each word.
CIPHER_SHUFFLE_TARGET CIPHER_INLINE void LookUpRowPair(const uint8_t (*rows)[kRowSize], int n,
                                                       __m256i index1, __m256i index2,
                                                       __m256i* found1, __m256i* found2)
{
    const __m256i plus4 = _mm256_set1_epi8(4 * kRowSize);
    __m256i first1, first2, second1, second2;
    LookUpRow(rows[n], index1, index2, &first1, &first2);
    LookUpRow(rows[n + 4], _mm256_adds_epu8(index1, plus4), _mm256_adds_epu8(index2, plus4),
              &second1, &second2);
    *found1 = Settled(_mm256_xor_si256(first1, second1));
    *found2 = Settled(_mm256_xor_si256(first2, second2));
}

// The substitution of the bytes of two words below 128 through half of the
// table, 0 for the others. Row n takes the index byte + 16 n with
// saturation; the indices come from the word in at most three steps and the
// rows' results meet in a tree, for the rounds wait on this path. The order
// keeps few values alive at once.
CIPHER_SHUFFLE_TARGET CIPHER_INLINE void
LookUpHalf(__m256i u0, __m256i v0, const uint8_t (*rows)[kRowSize], __m256i* u, __m256i* v)
{
    const __m256i plus1 = _mm256_set1_epi8(kRowSize), plus2 = _mm256_set1_epi8(2 * kRowSize);
    __m256i u1 = _mm256_adds_epu8(u0, plus1), v1 = _mm256_adds_epu8(v0, plus1);
    __m256i u2 = _mm256_adds_epu8(u0, plus2), v2 = _mm256_adds_epu8(v0, plus2);
    __m256i fu0, fv0, fu1, fv1, fu2, fv2, fu3, fv3;
    LookUpRowPair(rows, 0, u0, v0, &fu0, &fv0);
    LookUpRowPair(rows, 1, u1, v1, &fu1, &fv1);
    __m256i u3 = _mm256_adds_epu8(u1, plus2), v3 = _mm256_adds_epu8(v1, plus2);
    LookUpRowPair(rows, 2, u2, v2, &fu2, &fv2);
    LookUpRowPair(rows, 3, u3, v3, &fu3, &fv3);
    *u = Settled(_mm256_xor_si256(Settled(_mm256_xor_si256(fu0, fu1)), _mm256_xor_si256(fu2, fu3)));
    *v = Settled(_mm256_xor_si256(Settled(_mm256_xor_si256(fv0, fv1)), _mm256_xor_si256(fv2, fv3)));
}

// A round without moving words, as HalfRound, 8 blocks at once. The upper
// half of the table sees the bytes with bit 7 flipped, which hides the lower
// half's bytes from it.
CIPHER_SHUFFLE_TARGET CIPHER_INLINE void ShuffleHalfRound(const uint32_t* keyWords, __m256i z,
                                                          __m256i w, __m256i* x, __m256i* y,
                                                          const uint8_t (*rows)[kRowSize])
{
    // The rows are read again in every round: held in registers across the
    // rounds, they would crowd out the blocks' words.
    __asm__ volatile("" : "+r"(rows));
    const __m256i upperHalf = _mm256_set1_epi8((char)0x80);
    __m256i k = _mm256_loadu_si256((const __m256i*)keyWords);
    __m256i t1 = _mm256_xor_si256(_mm256_add_epi32(z, RotateLanes(w, 11)), k);
    __m256i t2 = _mm256_add_epi32(_mm256_xor_si256(w, RotateLanes(z, 17)), k);
    __m256i low1, low2, high1, high2;
    LookUpHalf(t1, t2, rows, &low1, &low2);
    LookUpHalf(_mm256_xor_si256(t1, upperHalf), _mm256_xor_si256(t2, upperHalf), rows + kHalfRows,
               &high1, &high2);
    *x = _mm256_xor_si256(*x, _mm256_xor_si256(low1, high1));
    *y = _mm256_xor_si256(*y, _mm256_xor_si256(low2, high2));
}

// The words of a set of blocks, XORed with their key words: blocks i and
// i + 4 share a register, one in each 16-byte half, and a 4 x 4
// transposition in each half makes one register per word, in the blocks'
// order. keys[j] holds key word j of the set's blocks.
CIPHER_SHUFFLE_TARGET CIPHER_INLINE void LoadSet(const uint8_t* data, const uint32_t* const* keys,
                                                 __m256i* a, __m256i* b, __m256i* c, __m256i* d)
{
    const uint32_t kHalf = kShuffleSetBlocks / 2;
    __m256i in[kHalf];
    for (uint32_t i = 0; i < kHalf; ++i)
        in[i] = _mm256_loadu2_m128i((const __m128i*)(data + kCipherBlockSize * (i + kHalf)),
                                    (const __m128i*)(data + kCipherBlockSize * i));
    __m256i ab01 = _mm256_unpacklo_epi32(in[0], in[1]), ab23 = _mm256_unpacklo_epi32(in[2], in[3]);
    __m256i cd01 = _mm256_unpackhi_epi32(in[0], in[1]), cd23 = _mm256_unpackhi_epi32(in[2], in[3]);
    *a = _mm256_xor_si256(_mm256_unpacklo_epi64(ab01, ab23),
                          _mm256_loadu_si256((const __m256i*)keys[0]));
    *b = _mm256_xor_si256(_mm256_unpackhi_epi64(ab01, ab23),
                          _mm256_loadu_si256((const __m256i*)keys[1]));
    *c = _mm256_xor_si256(_mm256_unpacklo_epi64(cd01, cd23),
                          _mm256_loadu_si256((const __m256i*)keys[2]));
    *d = _mm256_xor_si256(_mm256_unpackhi_epi64(cd01, cd23),
                          _mm256_loadu_si256((const __m256i*)keys[3]));
}

// The output words of a set (C, D, A, B XOR the key words), transposed back.
CIPHER_SHUFFLE_TARGET CIPHER_INLINE void StoreSet(uint8_t* data, const uint32_t* const* keys,
                                                  __m256i a, __m256i b, __m256i c, __m256i d)
{
    const uint32_t kHalf = kShuffleSetBlocks / 2;
    __m256i w0 = _mm256_xor_si256(c, _mm256_loadu_si256((const __m256i*)keys[0]));
    __m256i w1 = _mm256_xor_si256(d, _mm256_loadu_si256((const __m256i*)keys[1]));
    __m256i w2 = _mm256_xor_si256(a, _mm256_loadu_si256((const __m256i*)keys[2]));
    __m256i w3 = _mm256_xor_si256(b, _mm256_loadu_si256((const __m256i*)keys[3]));
    __m256i w01Low = _mm256_unpacklo_epi32(w0, w1), w01High = _mm256_unpackhi_epi32(w0, w1);
    __m256i w23Low = _mm256_unpacklo_epi32(w2, w3), w23High = _mm256_unpackhi_epi32(w2, w3);
    __m256i out[kHalf] = {
        _mm256_unpacklo_epi64(w01Low, w23Low), _mm256_unpackhi_epi64(w01Low, w23Low),
        _mm256_unpacklo_epi64(w01High, w23High), _mm256_unpackhi_epi64(w01High, w23High)};
    for (uint32_t i = 0; i < kHalf; ++i)
        _mm256_storeu2_m128i((__m128i*)(data + kCipherBlockSize * (i + kHalf)),
                             (__m128i*)(data + kCipherBlockSize * i), out[i]);
}

// Where the next group's key words are found while a group is deciphered:
// the rounds keep the vector units busy and leave the others free.
struct NextGroupKeys
{
    const uint32_t* crc;
    uint32_t* key;                         // moves past the next group
    const uint8_t* data;                   // the next group's ciphertext
    uint32_t (*keys)[kShuffleGroupBlocks]; // its key words, as `keys` below
};

// Deciphers kShuffleGroupBlocks consecutive blocks; keys[j][i] is key word j
// of block i. One round per step, the words trading places after it, keeps
// the code small. With `next`, each step also mixes half a block of the next
// group into the key words (32 steps, 16 blocks).
CIPHER_SHUFFLE_TARGET void DecipherShuffleGroup(const uint8_t (*rows)[kRowSize],
                                                const uint32_t (*keys)[kShuffleGroupBlocks],
                                                uint8_t* data, const NextGroupKeys* next)
{
    static_assert(kCipherRounds == 2 * kShuffleGroupBlocks, "half a block per round");
    uint32_t k0 = 0, k1 = 0, k2 = 0, k3 = 0;
    if (next)
        k0 = next->key[0], k1 = next->key[1], k2 = next->key[2], k3 = next->key[3];
    const uint32_t* first[4] = {keys[0], keys[1], keys[2], keys[3]};
    const uint32_t* second[4] = {keys[0] + kShuffleSetBlocks, keys[1] + kShuffleSetBlocks,
                                 keys[2] + kShuffleSetBlocks, keys[3] + kShuffleSetBlocks};
    uint8_t* secondData = data + kCipherBlockSize * kShuffleSetBlocks;
    __m256i a0, b0, c0, d0, a1, b1, c1, d1;
    LoadSet(data, first, &a0, &b0, &c0, &d0);
    LoadSet(secondData, second, &a1, &b1, &c1, &d1);
    // Rounds 31 down to 0: key words 3, 2, 1, 0 in turn.
    for (int r = kCipherRounds - 1; r >= 0; --r)
    {
        const uint32_t* k = keys[r & 3];
        ShuffleHalfRound(k, c0, d0, &a0, &b0, rows);
        ShuffleHalfRound(k + kShuffleSetBlocks, c1, d1, &a1, &b1, rows);
        __m256i t = a0;
        a0 = c0, c0 = t, t = b0, b0 = d0, d0 = t;
        t = a1, a1 = c1, c1 = t, t = b1, b1 = d1, d1 = t;
        if (next)
        {
            uint32_t step = kCipherRounds - 1 - r, block = step / 2;
            const uint8_t* half =
                next->data + kCipherBlockSize * block + step % 2 * (kCipherBlockSize / 2);
            if (step % 2 == 0)
            {
                next->keys[0][block] = k0, next->keys[1][block] = k1;
                next->keys[2][block] = k2, next->keys[3][block] = k3;
            }
            const uint32_t* crc = next->crc;
            k0 ^= crc[half[0]] ^ crc[half[4]], k1 ^= crc[half[1]] ^ crc[half[5]];
            k2 ^= crc[half[2]] ^ crc[half[6]], k3 ^= crc[half[3]] ^ crc[half[7]];
        }
    }
    if (next)
        next->key[0] = k0, next->key[1] = k1, next->key[2] = k2, next->key[3] = k3;
    StoreSet(data, first, a0, b0, c0, d0);
    StoreSet(secondData, second, a1, b1, c1, d1);
    // The compiler leaves this out where it optimises for size; without it
    // the processor's older 16-byte instructions after the path run slowly.
    _mm256_zeroupper();
}

// The permute path: kPermuteGroupBlocks blocks in the 16 lanes of 64-byte
// registers, word by word; the substitution table's 256 bytes fill four
// registers, and one byte permutation over two of them looks up 64 bytes at
// once.
const uint32_t kPermuteGroupBlocks = 16;

#define CIPHER_PERMUTE_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi")))

// The substitution of every byte: bit 7 picks the upper or the lower half of
// the table, bits 0..6 the byte within it.
CIPHER_PERMUTE_TARGET CIPHER_INLINE __m512i SubstituteBytes(__m512i x, __m512i s0, __m512i s1,
                                                            __m512i s2, __m512i s3)
{
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), _mm512_permutex2var_epi8(s0, x, s1),
                                  _mm512_permutex2var_epi8(s2, x, s3));
}

CIPHER_PERMUTE_TARGET CIPHER_INLINE void PermuteHalfRound(__m512i k, __m512i z, __m512i w,
                                                          __m512i* x, __m512i* y, __m512i s0,
                                                          __m512i s1, __m512i s2, __m512i s3)
{
    // Rotations with every lane selected: the unmasked form's header trips
    // a false uninitialised-use warning of GCC 12.
    const __mmask16 kAllLanes = 0xFFFF;
    __m512i t1 = _mm512_xor_si512(_mm512_add_epi32(z, _mm512_maskz_rol_epi32(kAllLanes, w, 11)), k);
    __m512i t2 = _mm512_add_epi32(_mm512_xor_si512(w, _mm512_maskz_rol_epi32(kAllLanes, z, 17)), k);
    *x = _mm512_xor_si512(*x, SubstituteBytes(t1, s0, s1, s2, s3));
    *y = _mm512_xor_si512(*y, SubstituteBytes(t2, s0, s1, s2, s3));
}

// Deciphers kPermuteGroupBlocks consecutive blocks; keys[j][i] is key word j of
// block i. Everything stays in registers: no vector is spilled to a stack
// that the system aligns to 16 bytes only.
CIPHER_PERMUTE_TARGET void DecipherPermuteGroup(const uint8_t* substitution,
                                                const uint32_t (*keys)[kPermuteGroupBlocks],
                                                uint8_t* data)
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
        PermuteHalfRound(k3, c, d, &a, &b, s0, s1, s2, s3);
        PermuteHalfRound(k2, a, b, &c, &d, s0, s1, s2, s3);
        PermuteHalfRound(k1, c, d, &a, &b, s0, s1, s2, s3);
        PermuteHalfRound(k0, a, b, &c, &d, s0, s1, s2, s3);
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
    _mm256_zeroupper(); // as after the shuffle path
}

// For each path, the shortest rest of blocks after its groups that one
// more whole group deciphers faster than the scalar path (measured).
const uint32_t kRestBlocks[kCipherPaths] = {
    UINT32_MAX, // the scalar path has no groups
    12,
    4,
};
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

bool CipherPathAvailable(int32_t path)
{
#if CIPHER_VECTOR_PATHS
    return path >= 0 && path < kCipherPaths && (AvailablePaths() >> path & 1);
#else
    return path == kCipherPathScalar;
#endif
}

void DecipherBlocks(CipherState* cipher, uint8_t* data, uint32_t count)
{
    // A block's key words are those that the blocks before it left, and they
    // follow from those blocks' ciphertext alone: all are known before any
    // block is deciphered. The groups of a path go first, then whatever
    // smaller groups the rest fills.
    const uint32_t* crc = cipher->crc->entries;
    uint32_t i = 0;
#if CIPHER_VECTOR_PATHS
    if (cipher->path >= kCipherPathPermute)
    {
        for (; i + kPermuteGroupBlocks <= count; i += kPermuteGroupBlocks)
        {
            uint8_t* group = data + kCipherBlockSize * i;
            uint32_t keys[4][kPermuteGroupBlocks];
            GroupKeys(cipher->key, crc, group, kPermuteGroupBlocks, kPermuteGroupBlocks, keys[0]);
            DecipherPermuteGroup(cipher->substitution, keys, group);
        }
    }
    if (cipher->path >= kCipherPathShuffle)
    {
        // Each group finds the next one's key words.
        uint32_t keys[2][4][kShuffleGroupBlocks];
        if (i + kShuffleGroupBlocks <= count)
            GroupKeys(cipher->key, crc, data + kCipherBlockSize * i, kShuffleGroupBlocks,
                      kShuffleGroupBlocks, keys[0][0]);
        for (uint32_t current = 0; i + kShuffleGroupBlocks <= count;
             i += kShuffleGroupBlocks, current ^= 1)
        {
            uint8_t* group = data + kCipherBlockSize * i;
            NextGroupKeys next = {crc, cipher->key, group + kCipherBlockSize * kShuffleGroupBlocks,
                                  keys[current ^ 1]};
            bool more = i + 2 * kShuffleGroupBlocks <= count;
            DecipherShuffleGroup(cipher->shuffleRows, keys[current], group, more ? &next : nullptr);
        }
    }
    // A group costs about what kRestBlocks[path] blocks cost two at a time:
    // a longer rest goes through one, in a copy whose lanes past the rest are
    // thrown away.
    uint32_t rest = count - i;
    if (cipher->path >= kCipherPathShuffle && rest >= kRestBlocks[cipher->path])
    {
        static_assert(kShuffleGroupBlocks == kPermuteGroupBlocks, "one copy serves both");
        uint8_t group[kCipherBlockSize * kShuffleGroupBlocks] = {};
        uint32_t keys[4][kShuffleGroupBlocks] = {};
        memcpy(group, data + kCipherBlockSize * i, kCipherBlockSize * rest);
        GroupKeys(cipher->key, crc, group, rest, kShuffleGroupBlocks, keys[0]);
        if (cipher->path == kCipherPathPermute)
            DecipherPermuteGroup(cipher->substitution, keys, group);
        else
            DecipherShuffleGroup(cipher->shuffleRows, keys, group, nullptr);
        memcpy(data + kCipherBlockSize * i, group, kCipherBlockSize * rest);
        i = count;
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
    BuildShuffleRows(cipher);
    cipher->path = kCipherPathScalar;
#if CIPHER_VECTOR_PATHS
    uint32_t paths = AvailablePaths();
    for (int32_t path = kCipherPathScalar + 1; path < kCipherPaths; ++path)
        if (paths >> path & 1)
            cipher->path = path;
#endif
    for (size_t offset = 0; offset < length; offset += kCipherBlockSize)
        EncipherBlock(cipher, p + offset);

    memcpy(cipher->setupPassword, password, length);
    cipher->setupPassword[length] = 0;
    memcpy(cipher->setupKey, cipher->key, sizeof cipher->setupKey);
    cipher->setupKept = 1;
}
