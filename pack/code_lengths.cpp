/*
 * Turns symbol frequencies into length-limited Huffman code lengths, code lengths into canonical
 * codes, and a table of code lengths into its cheapest pre-code form. BuildCodeLengths sorts the
 * leaves, merges them with two queues, then cuts depths to the limit and repairs the code's
 * completeness. AssignCodes numbers codes canonically, and BlockCodes::Assign runs it on the three
 * tables. PlanCodeLengthBlock prices four variants of CodeLengthSymbols (keep flag by repeat
 * symbol), each with its own pre-code from BuildCodeLengths, and keeps the cheapest for
 * WriteCodeLengthBlock to emit.
 */
#include "pack/code_lengths.h"

#include <algorithm>
#include <cstring>

namespace pack
{
namespace
{
// Sort keys of BuildCodeLengths: frequency above, symbol in the low bits.
const int kSymbolKeyBits = 16;
// Takes the symbol back out of a sort key: the low 16 bits.
const uint64_t kSymbolKeyMask = (1u << kSymbolKeyBits) - 1;
static_assert(kMaxAlphabet <= (1 << kSymbolKeyBits), "symbols fit the sort key");
static_assert(kMainSymbols <= kMaxAlphabet, "the main code fits the length builder");
// Counts of codes per length, for limits up to 63.
const int kLengthCountSlots = 64;

// Runs of the pre-code: the longest each symbol codes (the shortest and the
// extra bits are the format's).
const int kLongestRepeat = kShortestRun + (1 << kRepeatPreviousBits) - 1;       // 6
const int kLongestShortZeroRun = kShortestRun + (1 << kShortZeroRunBits) - 1;   // 10
const int kLongestZeroRun = kShortestLongZeroRun + (1 << kLongZeroRunBits) - 1; // 138
// With the two zero-run symbols meeting, every zero run from kShortestRun to 138 has exactly one
// symbol.
static_assert(kShortestLongZeroRun == kLongestShortZeroRun + 1, "the zero runs meet");

// The pre-code symbols that turn `previous` into `next`, with or without
// the keep flag and the repeat symbol; returns their count.
int CodeLengthSymbols(const uint8_t* previous, const uint8_t* next, int total, bool keep,
                      bool useRepeats, PreSymbol* seq)
{
    int count = 0;
    int i = 0;
    while (i < total)
    {
        // With the keep flag a length is coded as its difference from the previous table's length;
        // without it, as the length itself.
        uint8_t base = keep ? previous[i] : 0;
        if (next[i] == 0)
        {
            int run = 1;
            while (i + run < total && next[i + run] == 0 && run < kLongestZeroRun)
                ++run;
            // A zero run is coded as a run unless keep is set, the previous length is 0, the run
            // is short and repeats are off; then its zeros fall through to single symbols.
            if (run >= kShortestRun &&
                !(keep && base == 0 && run < kShortestLongZeroRun && !useRepeats))
            {
                if (run <= kLongestShortZeroRun)
                    seq[count++] = {kShortZeroRunSymbol, kShortZeroRunBits,
                                    (uint8_t)(run - kShortestRun)};
                else
                    seq[count++] = {kLongZeroRunSymbol, kLongZeroRunBits,
                                    (uint8_t)(run - kShortestLongZeroRun)};
                i += run;
                continue;
            }
        }
        else if (useRepeats && i > 0 && next[i] == next[i - 1])
        {
            int run = 1;
            while (i + run < total && next[i + run] == next[i] && run < kLongestRepeat)
                ++run;
            if (run >= kShortestRun)
            {
                seq[count++] = {kRepeatPreviousSymbol, kRepeatPreviousBits,
                                (uint8_t)(run - kShortestRun)};
                i += run;
                continue;
            }
        }
        // The difference wraps round modulo kLengthDeltaSymbols (a power of two, as the mask
        // needs): previous 5 and next 3 give kLengthDeltaSymbols - 2.
        seq[count++] = {(uint8_t)((next[i] - base) & (kLengthDeltaSymbols - 1)), 0, 0};
        ++i;
    }
    return count;
}
} // namespace

void BuildCodeLengths(const uint32_t* frequencies, int count, int maxLength, uint8_t* lengths)
{
    std::memset(lengths, 0, (size_t)count);
    uint64_t sorted[kMaxAlphabet];
    int n = 0, ones = 0;
    // Symbols counted once come first, already in order (ties go by
    // symbol); only the others need sorting.
    for (int s = 0; s < count && s < kMaxAlphabet; ++s)
        if (frequencies[s] == 1)
            sorted[ones++] = (uint64_t)1 << kSymbolKeyBits | (uint32_t)s;
    n = ones;
    for (int s = 0; s < count && s < kMaxAlphabet; ++s)
        if (frequencies[s] > 1)
            sorted[n++] = (uint64_t)frequencies[s] << kSymbolKeyBits | (uint32_t)s;
    // Fewer than two used symbols still get a complete two-code: the used symbol (or 0) and
    // another, 1 if that symbol is 0, else 0; `lengths` needs at least two entries.
    if (n < 2)
    {
        int first = n == 0 ? 0 : (int)(sorted[0] & kSymbolKeyMask);
        int second = first == 0 ? 1 : 0;
        lengths[first] = 1;
        lengths[second] = 1;
        return;
    }
    // Huffman by two queues over the leaves sorted by frequency (ties by
    // symbol).
    std::sort(sorted + ones, sorted + n);
    uint64_t weight[2 * kMaxAlphabet];
    int parent[2 * kMaxAlphabet];
    for (int i = 0; i < n; ++i)
        weight[i] = sorted[i] >> kSymbolKeyBits;
    int leaf = 0, inner = n, innerEnd = n;
    // Leaves come sorted and inner nodes are made in nondecreasing weight, so the smaller front of
    // the two queues is the smallest node left; ties take the leaf.
    auto takeSmallest = [&]() -> int {
        if (leaf < n && (inner >= innerEnd || weight[leaf] <= weight[inner]))
            return leaf++;
        return inner++;
    };
    // n leaves need n - 1 merges; the root ends at index 2n - 2.
    while (innerEnd < 2 * n - 1)
    {
        int a = takeSmallest();
        int b = takeSmallest();
        weight[innerEnd] = weight[a] + weight[b];
        parent[a] = parent[b] = innerEnd;
        ++innerEnd;
    }
    int depth[2 * kMaxAlphabet];
    depth[2 * n - 2] = 0;
    // A parent always has a higher index than its children, so one descending pass sees each
    // parent's depth first.
    for (int i = 2 * n - 3; i >= 0; --i)
        depth[i] = depth[parent[i]] + 1;
    uint32_t perLength[kLengthCountSlots] = {0};
    for (int i = 0; i < n; ++i)
        perLength[std::min(depth[i], maxLength)] += 1;
    // Too long codes were cut to maxLength: lengthen shorter codes until the
    // code is complete again.
    uint64_t kraft = 0;
    // The Kraft sum in units of 2^-maxLength: a complete code sums to exactly 1 << maxLength.
    for (int k = 1; k <= maxLength; ++k)
        kraft += (uint64_t)perLength[k] << (maxLength - k);
    // Each round drops one maxLength code and splits one shorter code at k into two at k + 1,
    // which leaves the symbol count unchanged and lowers the sum by exactly 1 (the split itself
    // costs nothing).
    while (kraft > (1ull << maxLength))
    {
        perLength[maxLength] -= 1;
        for (int k = maxLength - 1; k > 0; --k)
        {
            if (perLength[k])
            {
                perLength[k] -= 1;
                perLength[k + 1] += 2;
                break;
            }
        }
        kraft -= 1;
    }
    // The most frequent symbols take the shortest codes.
    int index = 0;
    // Keys sorted by ascending frequency meet the longest lengths first, so the rarest symbols get
    // the longest codes.
    for (int k = maxLength; k >= 1; --k)
        for (uint32_t j = 0; j < perLength[k]; ++j)
            lengths[sorted[index++] & kSymbolKeyMask] = (uint8_t)k;
}

void AssignCodes(const uint8_t* lengths, int count, uint16_t* codes)
{
    uint32_t perLength[kMaxCodeLength + 1] = {0};
    for (int s = 0; s < count; ++s)
        perLength[lengths[s]] += 1;
    // Unused symbols (length 0) take no code space.
    perLength[0] = 0;
    uint32_t next[kMaxCodeLength + 1] = {0};
    uint32_t code = 0;
    for (int k = 1; k <= kMaxCodeLength; ++k)
    {
        // The first code of length k is (first code of length k-1 + codes of length k-1) << 1;
        // lengths {1, 2, 2} give first codes 0 and 2, so the codes are 0, 10, 11.
        code = (code + perLength[k - 1]) << 1;
        next[k] = code;
    }
    for (int s = 0; s < count; ++s)
        codes[s] = lengths[s] ? (uint16_t)next[lengths[s]]++ : 0;
}

void BlockCodes::Assign()
{
    AssignCodes(lengths, kMainSymbols, codes);
    AssignCodes(lengths + kDistanceTable, kDistanceSymbols, codes + kDistanceTable);
    AssignCodes(lengths + kLengthTable, kLengthSymbols, codes + kLengthTable);
}

void PlanCodeLengthBlock(const uint8_t* previous, const uint8_t* next, int total, int channels,
                         LengthBlock* best)
{
    PreSymbol seq[kMaxBlockLengths];
    // Starts above every possible price, so the first variant tried is always kept.
    best->bits = ~0ull;
    best->channels = channels;
    // The channel count field is present only when channels is nonzero.
    const uint64_t headerBits = kLengthBlockHeaderBits + (channels ? kChannelCountBits : 0);
    for (int keep = 0; keep < 2; ++keep)
    {
        for (int useRepeats = 0; useRepeats < 2; ++useRepeats)
        {
            int count = CodeLengthSymbols(previous, next, total, keep != 0, useRepeats != 0, seq);
            uint32_t freq[kPreCodeSymbols] = {0};
            for (int k = 0; k < count; ++k)
                freq[seq[k].symbol] += 1;
            uint8_t preLengths[kPreCodeSymbols];
            BuildCodeLengths(freq, kPreCodeSymbols, kMaxCodeLength, preLengths);
            uint64_t bits = headerBits;
            for (int k = 0; k < count; ++k)
                bits += preLengths[seq[k].symbol] + seq[k].bits;
            // On equal bits the earlier variant stays, so the keep flag and repeats are taken only
            // when they save bits.
            if (bits < best->bits)
            {
                best->bits = bits;
                std::memcpy(best->symbols, seq, sizeof(PreSymbol) * (size_t)count);
                best->count = count;
                best->keep = keep;
                std::memcpy(best->preLengths, preLengths, sizeof preLengths);
            }
        }
    }
}

void WriteCodeLengthBlock(const LengthBlock& block, BitWriter* out)
{
    uint16_t preCodes[kPreCodeSymbols];
    AssignCodes(block.preLengths, kPreCodeSymbols, preCodes);
    // The order written here is flag, keep bit, channels - 1, the pre-code lengths, then each
    // symbol's code followed by its extra bits.
    out->Put(block.channels ? 1 : 0, 1);
    out->Put((uint32_t)block.keep, 1);
    if (block.channels)
        out->Put((uint32_t)block.channels - 1, kChannelCountBits);
    for (int i = 0; i < kPreCodeSymbols; ++i)
        out->Put(block.preLengths[i], kPreCodeLengthBits);
    for (int k = 0; k < block.count; ++k)
    {
        const PreSymbol& p = block.symbols[k];
        out->Put(preCodes[p.symbol], block.preLengths[p.symbol]);
        out->Put(p.value, p.bits);
    }
}

} // namespace pack
