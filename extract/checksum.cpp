#include "extract/checksum.h"

#if defined(__GNUC__) && defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#define CRC_CARRYLESS_FOLDING 1
#endif

namespace
{
const uint32_t kCrcPolynomial = 0xEDB88320u;

#if CRC_CARRYLESS_FOLDING
// Folding with carry-less multiplication.
//
// The CRC of a message M is M(x) * x^32 mod P(x), and only M's remainder
// modulo P matters. The register holds polynomials reflected: bit i is the
// coefficient of x^(31 - i); a 16-byte lane loaded from the message is the
// polynomial of those 128 bits, bit k the coefficient of x^(127 - k). So the
// lane's low quadword H carries x^127..x^64 and its high quadword L x^63..x^0.
//
// A lane followed by D more bits of message stands for (H x^64 + L) x^D,
// which is congruent to (H (x^(D + 32) mod P) + L (x^(D - 32) mod P)) x^32:
// two products of 64 by 32 bits, which fit a lane again and are added to the
// lane D bits on. Four lanes take 64 bytes at a time, each folded over
// D = 512 bits; at the end they fold into one over D = 128 bits, and that
// one's 128 bits reduce to the 32 of the register.
//
// PCLMULQDQ multiplies two quadwords as plain bit strings; read reflected,
// the 127-bit product is the polynomial product times x. A constant
// x^e mod P kept reflected and shifted left by one bit (FoldConstant) stands
// for (x^e mod P) x^31 in a quadword, so its product with a quadword Q is
// Q (x^e mod P) x^32 in the lane, as the folding wants it.

// x^n mod P, reflected as the register holds it: x^0 is the top bit, and
// each step multiplies by x, taking off P where x^32 appears.
constexpr uint32_t PowerOfXModulo(uint32_t n)
{
    uint32_t r = 0x80000000u;
    for (uint32_t i = 0; i < n; ++i)
        r = (r & 1) ? (r >> 1) ^ kCrcPolynomial : r >> 1;
    return r;
}

constexpr uint64_t FoldConstant(uint32_t exponent)
{
    return (uint64_t)PowerOfXModulo(exponent) << 1;
}

// floor(x^64 / P) for the Barrett reduction, a polynomial of degree 32 with
// bit i holding the coefficient of x^(32 - i). Multiplying the register by x
// from x^31 up to x^64, the coefficient of x^32 that each step takes off is
// the quotient's next coefficient, highest first.
constexpr uint64_t BarrettQuotientConstant()
{
    uint32_t r = 1; // x^31
    uint64_t quotient = 0;
    for (uint32_t i = 0; i <= 32; ++i)
    {
        uint64_t carry = r & 1;
        r = (r >> 1) ^ (carry ? kCrcPolynomial : 0);
        quotient |= carry << i;
    }
    return quotient;
}

const uint32_t kLaneBytes = 16;
const uint32_t kFoldLanes = 4;
const uint32_t kFoldStepBytes = kLaneBytes * kFoldLanes;
const uint32_t kLaneBits = kLaneBytes * 8;
const uint32_t kFoldStepBits = kFoldStepBytes * 8;
static_assert(kCarrylessFoldMinimum >= kFoldStepBytes, "the folding starts with four lanes");

// The constants, computed by the compiler: for H and L over a fold step and
// over a lane, for the reduction's fold of 32 bits over 64, and the Barrett
// quotient. P itself in the same layout: x^32 at bit 0, then the reflected
// polynomial.
constexpr uint64_t kStepFoldHigh = FoldConstant(kFoldStepBits + 32);
constexpr uint64_t kStepFoldLow = FoldConstant(kFoldStepBits - 32);
constexpr uint64_t kLaneFoldHigh = FoldConstant(kLaneBits + 32);
constexpr uint64_t kLaneFoldLow = FoldConstant(kLaneBits - 32);
constexpr uint64_t kReductionFold = FoldConstant(64);
constexpr uint64_t kBarrettQuotient = BarrettQuotientConstant();
constexpr uint64_t kPolynomialConstant = (uint64_t)kCrcPolynomial << 1 | 1;

// The processor has PCLMULQDQ (CPUID leaf 1, ECX bit 1); the 16-byte
// registers it works on are saved by every 64-bit system.
bool CarrylessMultiplyAvailable()
{
    const unsigned kPclmulqdq = 1u << 1;
    unsigned eax, ebx, ecx, edx;
    return __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & kPclmulqdq);
}

#define CRC_FOLD_TARGET __attribute__((target("pclmul")))
#define CRC_FOLD_INLINE inline __attribute__((always_inline))

// `lane` carried over the distance that `constants` stand for (low quadword:
// H's constant, high: L's), plus the lane found there.
CRC_FOLD_TARGET CRC_FOLD_INLINE __m128i Fold(__m128i lane, __m128i constants, __m128i next)
{
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(lane, constants, 0x00),
                                       _mm_clmulepi64_si128(lane, constants, 0x11)),
                         next);
}

CRC_FOLD_TARGET CRC_FOLD_INLINE __m128i LoadLane(const uint8_t* bytes)
{
    return _mm_loadu_si128((const __m128i*)bytes);
}

// The register advanced over `count` bytes, a multiple of kLaneBytes and at
// least kFoldStepBytes.
CRC_FOLD_TARGET uint32_t FoldCarryless(uint32_t crc, const uint8_t* bytes, uint32_t count)
{
    const __m128i stepConstants = _mm_set_epi64x((long long)kStepFoldLow, (long long)kStepFoldHigh);
    const __m128i laneConstants = _mm_set_epi64x((long long)kLaneFoldLow, (long long)kLaneFoldHigh);
    // The register is the CRC of what came before: added to the first four
    // bytes, it is carried along with them.
    __m128i x0 = _mm_xor_si128(LoadLane(bytes), _mm_cvtsi32_si128((int)crc));
    __m128i x1 = LoadLane(bytes + kLaneBytes);
    __m128i x2 = LoadLane(bytes + 2 * kLaneBytes);
    __m128i x3 = LoadLane(bytes + 3 * kLaneBytes);
    const uint8_t* p = bytes + kFoldStepBytes;
    uint32_t left = count - kFoldStepBytes;
    for (; left >= kFoldStepBytes; left -= kFoldStepBytes, p += kFoldStepBytes)
    {
        x0 = Fold(x0, stepConstants, LoadLane(p));
        x1 = Fold(x1, stepConstants, LoadLane(p + kLaneBytes));
        x2 = Fold(x2, stepConstants, LoadLane(p + 2 * kLaneBytes));
        x3 = Fold(x3, stepConstants, LoadLane(p + 3 * kLaneBytes));
    }
    x1 = Fold(x0, laneConstants, x1);
    x2 = Fold(x1, laneConstants, x2);
    __m128i x = Fold(x2, laneConstants, x3);
    for (; left > 0; left -= kLaneBytes, p += kLaneBytes)
        x = Fold(x, laneConstants, LoadLane(p));

    // The lane H x^64 + L, times x^32 for the CRC, is congruent to
    // Z = H (x^96 mod P) + L x^32 of 96 bits (x^96 mod P is the lane fold's
    // constant for L, 128 - 32 = 96, in laneConstants' high quadword). In
    // the lane Z stands as Z x^32, its top 32 coefficients in bits 0..31.
    const __m128i low32 = _mm_cvtsi32_si128(-1);
    __m128i z = _mm_xor_si128(_mm_clmulepi64_si128(x, laneConstants, 0x10), _mm_srli_si128(x, 8));
    // Z's top 32 coefficients T (of x^95..x^64) fold into the lower 64:
    // N = T (x^64 mod P) + (Z mod x^64), of 64 bits, lands in the low
    // quadword as N x^64.
    const __m128i reduceConstants =
        _mm_set_epi64x((long long)kPolynomialConstant, (long long)kReductionFold);
    __m128i n = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(z, low32), reduceConstants, 0x00),
                              _mm_srli_si128(z, 4));
    // Barrett: with N = A x^32 + B, the quotient floor(N / P) is
    // floor(A floor(x^64 / P) / x^32), which lands in bits 0..31, and
    // N mod P = B + (quotient P mod x^32), which lands in bits 32..63.
    const __m128i barrett = _mm_cvtsi64_si128((long long)kBarrettQuotient);
    __m128i quotient = _mm_clmulepi64_si128(_mm_and_si128(n, low32), barrett, 0x00);
    __m128i product = _mm_clmulepi64_si128(_mm_and_si128(quotient, low32), reduceConstants, 0x10);
    return (uint32_t)((uint64_t)_mm_cvtsi128_si64(_mm_xor_si128(n, product)) >> 32);
}
#endif
} // namespace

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
#if CRC_CARRYLESS_FOLDING
    table->carrylessFolding = CarrylessMultiplyAvailable();
#else
    table->carrylessFolding = 0;
#endif
}

uint32_t Crc32Update(const CrcTable* table, uint32_t crc, const uint8_t* bytes, uint32_t count)
{
#if CRC_CARRYLESS_FOLDING
    if (table->carrylessFolding && count >= kCarrylessFoldMinimum)
    {
        uint32_t folded = count & ~(kLaneBytes - 1);
        crc = FoldCarryless(crc, bytes, folded);
        bytes += folded;
        count -= folded;
    }
#endif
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
