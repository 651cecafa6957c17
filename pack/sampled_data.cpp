#include "pack/sampled_data.h"

#include <cmath>
#include <cstring>

namespace pack
{
namespace
{
// The sample: runs of kRunBytes spread evenly over the block, one for every
// kBytesPerRun of it, at least kFewestRuns (or the whole block) and at most
// kMostRuns. Within a run, a byte is counted once the two frames before it
// are in the run (second-order differences at stride 4 reach 8 bytes back).
const size_t kRunBytes = 64;
const size_t kBytesPerRun = 2048;
const size_t kFewestRuns = 4;
const size_t kMostRuns = 32;
const size_t kHistoryBytes = 2 * kMaxChannels;
static_assert(kRunBytes > kHistoryBytes, "a run counts some bytes");
// The most bytes one channel's counts can hold: every counted byte of the
// sample in one channel (one channel per frame).
const size_t kMostCounted = kMostRuns * (kRunBytes - kHistoryBytes);

// LooksSampled takes every other run of a sample of at least twice
// kFewestRuns runs (all of a smaller one), and the strides of kQuickStrides only: data whose frames
// are 1, 2 or 4 bytes also changes little every 4 bytes. It accepts differences whose variety (the
// bits to tell apart the values seen) is below kQuickShare of the bytes' own: random bytes give 1,
// text and executables' code more, sound and pictures from 0.45 to 0.9.
const size_t kQuickRunStep = 2;
const uint32_t kQuickStrides[] = {3, 4};
const size_t kQuickStrideCount = sizeof kQuickStrides / sizeof kQuickStrides[0];
const double kQuickShare = 0.95;

const int kByteValues = 256;
const int kWords = kByteValues / 64; // a set of byte values, in 64-bit words
// The bytes, their differences of the first and of the second order.
const int kOrders = 3;
// Channel counts 1..kMaxChannels have 1 + 2 + ... + kMaxChannels channels in all.
const int kChannelSlots = kMaxChannels * (kMaxChannels + 1) / 2;

// The bits set in `x` (without a call: the build may not assume the
// processor's instruction).
inline int CountBits(uint64_t x)
{
    x -= (x >> 1) & 0x5555555555555555ull;
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return (int)((x * 0x0101010101010101ull) >> 56);
}

// log2 (n + 1) for the number of values seen, 0 to 256.
struct SeenLogs
{
    double value[kByteValues + 1];
    SeenLogs()
    {
        for (int n = 0; n <= kByteValues; ++n)
            value[n] = std::log2((double)n + 1);
    }
};

// n log2 n for the counts of a sample.
struct CountLogs
{
    double value[kMostCounted + 1];
    CountLogs()
    {
        value[0] = 0;
        for (size_t n = 1; n <= kMostCounted; ++n)
            value[n] = (double)n * std::log2((double)n);
    }
};

// Entropy in bits per symbol of a histogram of `total` symbols, with the
// Miller-Madow correction for the symbols a small sample misses.
double Entropy(const uint16_t* counts, size_t total, const CountLogs& logs)
{
    if (total == 0)
        return 0;
    double sum = 0;
    int used = 0;
    for (int v = 0; v < kByteValues; ++v)
    {
        sum += logs.value[counts[v]];
        used += counts[v] != 0;
    }
    const double n = (double)total;
    return std::log2(n) - sum / n + (double)(used - 1) / (2.0 * n * std::log(2.0));
}

// The sample's runs: `runs` of `runLength` bytes, `spacing` apart.
struct Runs
{
    size_t runs, runLength, spacing;
    explicit Runs(size_t count)
    {
        runLength = count < kRunBytes ? count : kRunBytes;
        runs = count / kBytesPerRun;
        if (runs < kFewestRuns)
            runs = kFewestRuns;
        if (runs > kMostRuns)
            runs = kMostRuns;
        if (runs > count / runLength)
            runs = count / runLength;
        spacing = count / runs; // at least runLength
    }
};
} // namespace

bool LooksSampled(const uint8_t* bytes, size_t count)
{
    static const SeenLogs logs;
    if (count <= kHistoryBytes)
        return false;
    const Runs sample(count);
    const size_t step = sample.runs >= 2 * kFewestRuns ? kQuickRunStep : 1;
    // Per stride and channel: the byte values seen, and the differences seen;
    // all strides in one pass over the sample.
    uint64_t values[kQuickStrideCount][kMaxChannels][kWords] = {};
    uint64_t differences[kQuickStrideCount][kMaxChannels][kWords] = {};
    for (size_t r = 0; r < sample.runs; r += step)
    {
        const size_t start = r * sample.spacing;
        const uint8_t* p = bytes + start;
        uint32_t c[kQuickStrideCount];
        for (size_t s = 0; s < kQuickStrideCount; ++s)
            c[s] = (uint32_t)((start + kHistoryBytes) % kQuickStrides[s]);
        for (size_t i = kHistoryBytes; i < sample.runLength; ++i)
        {
            const uint8_t b = p[i];
            for (size_t s = 0; s < kQuickStrideCount; ++s)
            {
                const uint32_t k = kQuickStrides[s];
                const uint8_t d = (uint8_t)(b - p[i - k]);
                values[s][c[s]][b >> 6] |= 1ull << (b & 63);
                differences[s][c[s]][d >> 6] |= 1ull << (d & 63);
                c[s] = c[s] + 1 == k ? 0 : c[s] + 1;
            }
        }
    }
    for (size_t s = 0; s < kQuickStrideCount; ++s)
    {
        double valueBits = 0, differenceBits = 0;
        for (uint32_t c = 0; c < kQuickStrides[s]; ++c)
        {
            int seenValues = 0, seenDifferences = 0;
            for (int w = 0; w < kWords; ++w)
            {
                seenValues += CountBits(values[s][c][w]);
                seenDifferences += CountBits(differences[s][c][w]);
            }
            valueBits += logs.value[seenValues];
            differenceBits += logs.value[seenDifferences];
        }
        if (differenceBits < kQuickShare * valueBits)
            return true;
    }
    return false;
}

void EstimateSampledBits(const uint8_t* bytes, size_t count, SampledEstimate* estimate)
{
    static const CountLogs logs;
    std::memset(estimate, 0, sizeof *estimate);
    if (count <= kHistoryBytes)
        return;
    // Per order, per channel of each channel count k at slot k(k-1)/2 + c.
    static_assert(kMostCounted <= UINT16_MAX, "counts fit their type");
    uint16_t counts[kOrders][kChannelSlots][kByteValues];
    std::memset(counts, 0, sizeof counts);
    const Runs sample(count);
    for (size_t r = 0; r < sample.runs; ++r)
    {
        const size_t start = r * sample.spacing;
        const uint8_t* p = bytes + start;
        for (uint32_t k = 1; k <= kMaxChannels; ++k)
        {
            uint16_t(*plain)[kByteValues] = counts[0] + k * (k - 1) / 2;
            uint16_t(*first)[kByteValues] = counts[1] + k * (k - 1) / 2;
            uint16_t(*second)[kByteValues] = counts[2] + k * (k - 1) / 2;
            uint32_t c = (uint32_t)((start + kHistoryBytes) % k);
            for (size_t i = kHistoryBytes; i < sample.runLength; ++i)
            {
                const uint8_t d1 = (uint8_t)(p[i] - p[i - k]);
                const uint8_t d2 = (uint8_t)(d1 - (uint8_t)(p[i - k] - p[i - 2 * k]));
                plain[c][p[i]] += 1;
                first[c][d1] += 1;
                second[c][d2] += 1;
                c = c + 1 == k ? 0 : c + 1;
            }
        }
    }
    const size_t counted = sample.runs * (sample.runLength - kHistoryBytes);
    const double scale = (double)count / (double)counted;
    for (uint32_t k = 1; k <= kMaxChannels; ++k)
    {
        double plainBits = 0, differenceBits = 0;
        for (uint32_t c = 0; c < k; ++c)
        {
            const int slot = (int)(k * (k - 1) / 2 + c);
            size_t total = 0;
            for (int v = 0; v < kByteValues; ++v)
                total += counts[0][slot][v];
            const double first = Entropy(counts[1][slot], total, logs);
            const double second = Entropy(counts[2][slot], total, logs);
            plainBits += Entropy(counts[0][slot], total, logs) * (double)total;
            differenceBits += (first < second ? first : second) * (double)total;
        }
        estimate->bits[k] = (uint64_t)(differenceBits * scale);
        estimate->plainBits[k] = (uint64_t)(plainBits * scale);
    }
}

} // namespace pack
