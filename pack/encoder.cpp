// RAR 2.0 compressor. A parser turns the input into literals and matches,
// choosing for each match the symbol that codes it (repeat, history, short
// or full), and the block writer codes stretches of symbols with canonical
// Huffman codes sent as code-length blocks.
//
// Parsers by level:
// 1  greedy over one 4-byte and one 3-byte hash slot, the latest distance
//    tried first, and larger steps through data that finds no matches;
// 2  greedy over short hash chains;
// 3, 4  lazy over hash chains: a match is taken only if the next position
//    does not offer a better one;
// 5  cheapest path through stretches of the input over a binary-tree match
//    finder, with the distance history followed along every path; while
//    there is no code in force to price symbols by, each segment is parsed
//    twice, the second time with prices from the first time's statistics.
//
// The archive writer asks large entries to be given up when their first
// 64 KiB do not shrink: such entries are stored.
//
// What the decoder imposes on the stream:
// - every code must be a complete prefix code of at most 15 bits;
// - a new block inside the data is announced by symbol 269 in the old code,
//   so every main code keeps a code for 269;
// - full matches (270..297) get 1 added to their length at distances from
//   0x2000 and another 1 from 0x40000, history matches (257..260) one more
//   from 0x101; a match must still be representable after that;
// - after the last symbol the decoder decodes one more symbol when five or
//   more valid bytes remain, and reads a block when it is 269: the filler
//   behind the last symbol is made to decode to something else.
#include "pack/encoder.h"

#include <algorithm>
#include <cstring>

#include "extract/decoder.h"
#include "pack/match_finder.h"

namespace pack
{
namespace
{
const int kTableEntries = kMainSymbols + kDistanceSymbols + kLengthSymbols; // 374
const int kDistanceTable = kMainSymbols;
const int kLengthTable = kMainSymbols + kDistanceSymbols;
const int kMaxCodeLength = 15;
const uint32_t kNewTablesSymbol = 269;
const uint32_t kRepeatSymbol = 256;
const uint32_t kHistorySymbol = 257;
const uint32_t kShortSymbol = 261;
const uint32_t kMatchSymbol = 270;

// The code's tables are the decoder's: LengthBase, DistanceBase and their
// extra bits.
struct SlotTables
{
    uint8_t lengthSlot[256]; // length code (0..255) -> slot 0..27
    uint8_t shortSlot[256];  // distance - 1 (0..255) -> short slot 0..7
    SlotTables()
    {
        for (int slot = 0; slot < 28; ++slot)
            for (int v = LengthBase[slot]; v < LengthBase[slot] + (1 << LengthExtraBits[slot]); ++v)
                lengthSlot[v] = (uint8_t)slot;
        for (int slot = 0; slot < 8; ++slot)
            for (int v = ShortDistanceBase[slot];
                 v < ShortDistanceBase[slot] + (1 << ShortDistanceExtraBits[slot]); ++v)
                shortSlot[v] = (uint8_t)slot;
    }
};
const SlotTables kSlots;

// Distance slot of distance - 1 (0 .. 2^20 - 1).
inline uint32_t DistanceSlot(uint32_t v)
{
    if (v < 4)
        return v;
    if (v >= 131072)
        return 34 + ((v - 131072) >> 16);
    uint32_t top = 31 - (uint32_t)__builtin_clz(v);
    return 2 * top + ((v >> (top - 1)) & 1);
}

// What the decoder adds to a history match's length code, and to a full
// match's.
inline uint32_t HistoryBonus(uint32_t d)
{
    return (d >= 0x101) + (d >= 0x2000) + (d >= 0x40000);
}
inline uint32_t MatchBonus(uint32_t d)
{
    return (d >= 0x2000) + (d >= 0x40000);
}
// Shortest full match at distance d.
inline uint32_t MatchMinimum(uint32_t d)
{
    return 3 + MatchBonus(d);
}

// One coded symbol with what follows it in the stream. `sub` is the distance
// slot (270..297) or the length slot (257..260); the extra bits' counts
// follow from the symbol and the slot.
struct Item
{
    uint16_t main;
    uint8_t sub;
    uint8_t pad;
    uint32_t value1; // extra bits right after the main symbol (270.., 261..) or after the length slot
    uint32_t value2; // distance extra bits (270..)
};

// Writes bits most significant first into a buffer of its own that it
// grows ahead of the writing and keeps from one entry to the next.
class BitWriter
{
  public:
    void Start()
    {
        pos_ = 0;
        acc_ = 0;
        n_ = 0;
    }
    // Room for `more` bytes.
    void Reserve(size_t more)
    {
        size_t need = pos_ + more + 8;
        if (need > bytes_.size())
            bytes_.resize(std::max(need, bytes_.size() + bytes_.size() / 2));
    }
    // `value` below 2^count, count at most 32.
    inline void Put(uint32_t value, uint32_t count)
    {
        acc_ = (acc_ << count) | value;
        n_ += count;
        if (n_ >= 32)
        {
            n_ -= 32;
            uint32_t word = (uint32_t)(acc_ >> n_);
            uint8_t* p = bytes_.data() + pos_;
            p[0] = (uint8_t)(word >> 24);
            p[1] = (uint8_t)(word >> 16);
            p[2] = (uint8_t)(word >> 8);
            p[3] = (uint8_t)word;
            pos_ += 4;
        }
    }
    // Bits written since Start.
    uint64_t BitCount() const { return (uint64_t)pos_ * 8 + n_; }
    // Writes out the last bits, zero-padded to a byte; the bytes written.
    size_t Finish()
    {
        Reserve(8);
        while (n_ >= 8)
        {
            n_ -= 8;
            bytes_[pos_++] = (uint8_t)(acc_ >> n_);
        }
        if (n_)
            bytes_[pos_++] = (uint8_t)(acc_ << (8 - n_));
        n_ = 0;
        acc_ = 0;
        return pos_;
    }
    const uint8_t* Bytes() const { return bytes_.data(); }

  private:
    std::vector<uint8_t> bytes_;
    size_t pos_ = 0;
    uint64_t acc_ = 0;
    uint32_t n_ = 0;
};

void AssignCodes(const uint8_t* lengths, int count, uint16_t* codes)
{
    uint32_t perLength[16] = {0};
    for (int s = 0; s < count; ++s)
        perLength[lengths[s]] += 1;
    perLength[0] = 0;
    uint32_t next[16] = {0};
    uint32_t code = 0;
    for (int k = 1; k < 16; ++k)
    {
        code = (code + perLength[k - 1]) << 1;
        next[k] = code;
    }
    for (int s = 0; s < count; ++s)
        codes[s] = lengths[s] ? (uint16_t)next[lengths[s]]++ : 0;
}

struct Code
{
    uint8_t lengths[kTableEntries];
    uint16_t codes[kTableEntries];
    void Assign()
    {
        AssignCodes(lengths, kMainSymbols, codes);
        AssignCodes(lengths + kDistanceTable, kDistanceSymbols, codes + kDistanceTable);
        AssignCodes(lengths + kLengthTable, kLengthSymbols, codes + kLengthTable);
    }
};

struct PreSymbol
{
    uint8_t symbol, bits, value;
};

// The pre-code symbols that turn `previous` into `next`, with or without
// the keep flag and the repeat code 16; returns their count.
int CodeLengthSymbols(const uint8_t* previous, const uint8_t* next, bool keep, bool useRepeats,
                      PreSymbol* seq)
{
    int count = 0;
    int i = 0;
    while (i < kTableEntries)
    {
        uint8_t base = keep ? previous[i] : 0;
        if (next[i] == 0)
        {
            int run = 1;
            while (i + run < kTableEntries && next[i + run] == 0 && run < 138)
                ++run;
            if (run >= 3 && !(keep && base == 0 && run < 11 && !useRepeats))
            {
                if (run <= 10)
                    seq[count++] = {17, 3, (uint8_t)(run - 3)};
                else
                    seq[count++] = {18, 7, (uint8_t)(run - 11)};
                i += run;
                continue;
            }
        }
        else if (useRepeats && i > 0 && next[i] == next[i - 1])
        {
            int run = 1;
            while (i + run < kTableEntries && next[i + run] == next[i] && run < 6)
                ++run;
            if (run >= 3)
            {
                seq[count++] = {16, 2, (uint8_t)(run - 3)};
                i += run;
                continue;
            }
        }
        seq[count++] = {(uint8_t)((next[i] - base) & 15), 0, 0};
        ++i;
    }
    return count;
}

// The code-length block that turns `previous` into `next`, in its cheapest
// form: keep flag, pre-code and pre-code symbols.
struct LengthBlock
{
    PreSymbol symbols[kTableEntries];
    int count;
    int keep;
    uint8_t preLengths[kPreCodeSymbols];
    uint64_t bits; // size of the block in the stream
};

void PlanCodeLengthBlock(const uint8_t* previous, const uint8_t* next, LengthBlock* best)
{
    PreSymbol seq[kTableEntries];
    best->bits = ~0ull;
    for (int keep = 0; keep < 2; ++keep)
    {
        for (int useRepeats = 0; useRepeats < 2; ++useRepeats)
        {
            int count = CodeLengthSymbols(previous, next, keep != 0, useRepeats != 0, seq);
            uint32_t freq[kPreCodeSymbols] = {0};
            for (int k = 0; k < count; ++k)
                freq[seq[k].symbol] += 1;
            uint8_t preLengths[kPreCodeSymbols];
            BuildCodeLengths(freq, kPreCodeSymbols, kMaxCodeLength, preLengths);
            uint64_t bits = 2 + 4 * kPreCodeSymbols;
            for (int k = 0; k < count; ++k)
                bits += preLengths[seq[k].symbol] + seq[k].bits;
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
    out->Put(0, 1); // not a multimedia block
    out->Put((uint32_t)block.keep, 1);
    for (int i = 0; i < kPreCodeSymbols; ++i)
        out->Put(block.preLengths[i], 4);
    for (int k = 0; k < block.count; ++k)
    {
        const PreSymbol& p = block.symbols[k];
        out->Put(preCodes[p.symbol], block.preLengths[p.symbol]);
        out->Put(p.value, p.bits);
    }
}

enum class Parser
{
    kFast,    // greedy over one hash slot
    kGreedy,  // greedy over hash chains
    kLazy,    // one position of look-ahead
    kOptimal, // cheapest path
};

struct LevelParams
{
    FinderParams finder;
    Parser parser;
    uint32_t goodLength; // lazy: no look-ahead after a match this long
    int lazyDepth;       // lazy: chain links for the look-ahead search
    uint32_t niceLength; // optimal: a match this long is taken as it comes
    int passes;          // optimal: parses per segment
    int splitDepth;      // times a block may be cut in two where that pays
};

const LevelParams kLevels[6] = {
    {{FinderKind::kSingleSlot, 0, 0, 16, 0}, Parser::kFast, 0, 0, 0, 0, 0}, // store: unused
    {{FinderKind::kSingleSlot, 0, 0, 16, 0}, Parser::kFast, 0, 0, 0, 0, 0},
    {{FinderKind::kHashChain, 4, 32, 17, 16}, Parser::kGreedy, 0, 0, 0, 0, 0},
    {{FinderKind::kHashChain, 8, 48, 18, 18}, Parser::kLazy, 16, 4, 0, 0, 0},
    {{FinderKind::kHashChain, 48, 128, 18, 20}, Parser::kLazy, 64, 24, 0, 0, 3},
    {{FinderKind::kBinaryTree, 48, 160, 18, 20}, Parser::kOptimal, 0, 0, 160, 2, 3},
};

const size_t kBlockItems = 1 << 15;
// Entries larger than twice this are first tried on their first part; the
// rest is not compressed when that part does not shrink.
const size_t kProbeBytes = 64 * 1024;
// Input covered by one round of the cheapest-path parser's match search.
const size_t kSegmentBytes = 64 * 1024;
// Positions of one cheapest-path stretch.
const size_t kStretch = 4096;
const uint32_t kInfinite = 0xFFFFFFFFu;
} // namespace

void BuildCodeLengths(const uint32_t* frequencies, int count, int maxLength, uint8_t* lengths)
{
    std::memset(lengths, 0, (size_t)count);
    const int kMax = 512;
    uint64_t sorted[kMax];
    int n = 0, ones = 0;
    // Symbols counted once come first, already in order (ties go by
    // symbol); only the others need sorting.
    for (int s = 0; s < count && s < kMax; ++s)
        if (frequencies[s] == 1)
            sorted[ones++] = (uint64_t)1 << 16 | (uint32_t)s;
    n = ones;
    for (int s = 0; s < count && s < kMax; ++s)
        if (frequencies[s] > 1)
            sorted[n++] = (uint64_t)frequencies[s] << 16 | (uint32_t)s;
    if (n < 2)
    {
        int first = n == 0 ? 0 : (int)(sorted[0] & 0xFFFF);
        int second = first == 0 ? 1 : 0;
        lengths[first] = 1;
        lengths[second] = 1;
        return;
    }
    // Huffman by two queues over the leaves sorted by frequency (ties by
    // symbol).
    std::sort(sorted + ones, sorted + n);
    uint64_t weight[2 * kMax];
    int parent[2 * kMax];
    for (int i = 0; i < n; ++i)
        weight[i] = sorted[i] >> 16;
    int leaf = 0, inner = n, innerEnd = n;
    auto takeSmallest = [&]() -> int {
        if (leaf < n && (inner >= innerEnd || weight[leaf] <= weight[inner]))
            return leaf++;
        return inner++;
    };
    while (innerEnd < 2 * n - 1)
    {
        int a = takeSmallest();
        int b = takeSmallest();
        weight[innerEnd] = weight[a] + weight[b];
        parent[a] = parent[b] = innerEnd;
        ++innerEnd;
    }
    int depth[2 * kMax];
    depth[2 * n - 2] = 0;
    for (int i = 2 * n - 3; i >= 0; --i)
        depth[i] = depth[parent[i]] + 1;
    uint32_t perLength[64] = {0};
    for (int i = 0; i < n; ++i)
        perLength[std::min(depth[i], maxLength)] += 1;
    // Too long codes were cut to maxLength: lengthen shorter codes until the
    // code is complete again.
    uint64_t kraft = 0;
    for (int k = 1; k <= maxLength; ++k)
        kraft += (uint64_t)perLength[k] << (maxLength - k);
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
    for (int k = maxLength; k >= 1; --k)
        for (uint32_t j = 0; j < perLength[k]; ++j)
            lengths[sorted[index++] & 0xFFFF] = (uint8_t)k;
}

struct Rar20Encoder::State
{
    // What the decoder keeps between solid entries.
    struct Coder
    {
        uint8_t lengths[kTableEntries]; // code lengths in force (prevLengths)
        uint32_t history[4];
        uint32_t historyCount;
        uint32_t lastLength, lastDistance;
        bool haveTables;
    };

    bool solidArchive;
    LevelParams params;
    Coder coder;
    Coder saved;
    size_t savedSize = 0;
    MatchFinder finder;
    std::vector<std::vector<uint8_t>> blockLengths;

    // Per entry.
    std::vector<Item> items;
    uint32_t freq[kTableEntries]; // main, distance and length symbols of `items`
    uint64_t extraBits = 0;       // extra bits of `items`
    Code code;                    // in force for the symbols being written
    BitWriter out;
    bool firstBlockOfEntry = true;
    bool entrySolid = false;

    // Estimated cost of symbols in 1/16 bit, for the parsers' choices.
    uint32_t price[kTableEntries];
    uint32_t literalPrice = 8 * 16; // average literal
    // Derived: full match by length code, history match by length code,
    // short match by distance - 1.
    uint32_t fullLengthPrice[256];
    uint32_t historyLengthPrice[256];
    uint32_t shortPrice[256];

    // Cheapest-path parser: matches of a segment, and the stretch's nodes.
    std::vector<uint32_t> cacheStart;
    std::vector<MatchCandidate> cache;
    struct Node
    {
        uint32_t cost;
        uint32_t distance; // of the step into this node
        uint16_t length;   // of the step; 1 for a literal
        uint8_t kind;      // of the step
        uint8_t pad;
        uint32_t history[4]; // after the step, latest first
        uint32_t lastLength;
    };
    std::vector<Node> nodes;

    State(int level, bool solidArchive_)
        : solidArchive(solidArchive_), params(kLevels[level]), finder(params.finder)
    {
        std::memset(&coder, 0, sizeof coder);
        std::memset(&code, 0, sizeof code);
        saved = coder;
        items.reserve(kBlockItems + kStretch + 16);
        ClearStatistics();
    }

    void ClearStatistics()
    {
        items.clear();
        std::memset(freq, 0, sizeof freq);
        extraBits = 0;
    }

    // ---------------------------------------------------------- symbols

    inline void AddLiteral(uint8_t byte)
    {
        Item it;
        it.main = byte;
        it.sub = 0;
        it.pad = 0;
        it.value1 = 0;
        it.value2 = 0;
        items.push_back(it);
        freq[byte] += 1;
    }

    inline void Remember(uint32_t length, uint32_t distance)
    {
        coder.history[coder.historyCount & 3] = distance;
        coder.historyCount += 1;
        coder.lastDistance = distance;
        coder.lastLength = length;
    }

    uint32_t History(uint32_t i) const { return coder.history[(coder.historyCount - 1 - i) & 3]; }

    void EmitRepeat()
    {
        Item it = {};
        it.main = (uint16_t)kRepeatSymbol;
        items.push_back(it);
        freq[kRepeatSymbol] += 1;
        Remember(coder.lastLength, coder.lastDistance);
    }

    void EmitHistory(uint32_t index, uint32_t length)
    {
        uint32_t distance = History(index);
        uint32_t lengthCode = length - 2 - HistoryBonus(distance);
        uint32_t slot = kSlots.lengthSlot[lengthCode];
        Item it = {};
        it.main = (uint16_t)(kHistorySymbol + index);
        it.sub = (uint8_t)slot;
        it.value1 = lengthCode - LengthBase[slot];
        items.push_back(it);
        freq[it.main] += 1;
        freq[kLengthTable + slot] += 1;
        extraBits += LengthExtraBits[slot];
        Remember(length, distance);
    }

    void EmitShort(uint32_t distance)
    {
        uint32_t slot = kSlots.shortSlot[distance - 1];
        Item it = {};
        it.main = (uint16_t)(kShortSymbol + slot);
        it.value1 = distance - 1 - ShortDistanceBase[slot];
        items.push_back(it);
        freq[it.main] += 1;
        extraBits += ShortDistanceExtraBits[slot];
        Remember(2, distance);
    }

    void EmitFull(uint32_t length, uint32_t distance)
    {
        uint32_t lengthCode = length - 3 - MatchBonus(distance);
        uint32_t slot = kSlots.lengthSlot[lengthCode];
        uint32_t dslot = DistanceSlot(distance - 1);
        Item it;
        it.main = (uint16_t)(kMatchSymbol + slot);
        it.sub = (uint8_t)dslot;
        it.pad = 0;
        it.value1 = lengthCode - LengthBase[slot];
        it.value2 = distance - 1 - DistanceBase[dslot];
        items.push_back(it);
        freq[it.main] += 1;
        freq[kDistanceTable + dslot] += 1;
        extraBits += LengthExtraBits[slot] + DistanceExtraBits[dslot];
        Remember(length, distance);
    }

    // A match that the caller has checked is representable, with the symbol
    // that usually costs least.
    void AddMatch(uint32_t length, uint32_t distance)
    {
        if (coder.historyCount > 0 && distance == coder.lastDistance && length == coder.lastLength)
            return EmitRepeat();
        for (uint32_t i = 0; i < 4; ++i)
        {
            if (History(i) != distance)
                continue;
            uint32_t bonus = HistoryBonus(distance);
            if (length >= 2 + bonus && length - 2 - bonus <= 255)
                return EmitHistory(i, length);
        }
        if (length == 2)
            return EmitShort(distance);
        EmitFull(length, distance);
    }

    template <typename Writer> void WriteItem(const Item& it, Writer* w)
    {
        uint32_t main = it.main;
        w->Put(code.codes[main], code.lengths[main]);
        if (main < 256 || main == kRepeatSymbol)
            return;
        if (main >= kMatchSymbol)
        {
            w->Put(it.value1, LengthExtraBits[main - kMatchSymbol]);
            uint32_t d = kDistanceTable + it.sub;
            w->Put(code.codes[d], code.lengths[d]);
            w->Put(it.value2, DistanceExtraBits[it.sub]);
        }
        else if (main < kShortSymbol)
        {
            uint32_t l = kLengthTable + it.sub;
            w->Put(code.codes[l], code.lengths[l]);
            w->Put(it.value1, LengthExtraBits[it.sub]);
        }
        else
        {
            w->Put(it.value1, ShortDistanceExtraBits[main - kShortSymbol]);
        }
    }

    // ---------------------------------------------------------- prices

    void DerivePrices()
    {
        for (uint32_t c = 0; c < 256; ++c)
        {
            uint32_t slot = kSlots.lengthSlot[c];
            fullLengthPrice[c] = price[kMatchSymbol + slot] + 16 * LengthExtraBits[slot];
            historyLengthPrice[c] = price[kLengthTable + slot] + 16 * LengthExtraBits[slot];
            uint32_t sslot = kSlots.shortSlot[c];
            shortPrice[c] = price[kShortSymbol + sslot] + 16 * ShortDistanceExtraBits[sslot];
        }
    }

    // Prices from the code in force, or guesses before there is one.
    void SetPrices()
    {
        if (!coder.haveTables)
        {
            for (int i = 0; i < kMainSymbols; ++i)
                price[i] = 16 * (i < 256 ? 8 : i < 270 ? 7 : 8);
            for (int i = 0; i < kDistanceSymbols; ++i)
                price[kDistanceTable + i] = 16 * 5;
            for (int i = 0; i < kLengthSymbols; ++i)
                price[kLengthTable + i] = 16 * 3;
        }
        else
        {
            for (int i = 0; i < kTableEntries; ++i)
                price[i] = 16 * (code.lengths[i] ? code.lengths[i] : 15);
        }
        DerivePrices();
    }

    // Prices from symbol counts: the lengths of the code they would get.
    void SetPricesFrom(const uint32_t* counts)
    {
        uint8_t lengths[kTableEntries];
        BuildLengths(counts, lengths);
        for (int i = 0; i < kTableEntries; ++i)
            price[i] = 16 * (lengths[i] ? lengths[i] : 15);
        DerivePrices();
    }

    inline uint32_t DistancePrice(uint32_t distance) const
    {
        uint32_t dslot = DistanceSlot(distance - 1);
        return price[kDistanceTable + dslot] + 16 * DistanceExtraBits[dslot];
    }

    uint32_t MatchCost(uint32_t length, uint32_t distance) const
    {
        if (distance == coder.lastDistance && length == coder.lastLength)
            return price[kRepeatSymbol];
        for (uint32_t i = 0; i < 4; ++i)
        {
            if (History(i) == distance)
            {
                uint32_t bonus = HistoryBonus(distance);
                if (length >= 2 + bonus && length - 2 - bonus <= 255)
                    return price[kHistorySymbol + i] + historyLengthPrice[length - 2 - bonus];
            }
        }
        if (length == 2)
            return shortPrice[distance - 1];
        return fullLengthPrice[length - 3 - MatchBonus(distance)] + DistancePrice(distance);
    }

    void UpdateLiteralPrice(const uint32_t* counts)
    {
        uint64_t bits = 0, count = 0;
        for (int i = 0; i < 256; ++i)
        {
            bits += (uint64_t)counts[i] * code.lengths[i];
            count += counts[i];
        }
        if (count >= 64)
            literalPrice = (uint32_t)(bits * 16 / count);
    }

    // ---------------------------------------------------------- blocks

    // Code lengths for the counts. In a solid archive every symbol keeps a
    // code, so that later entries can go on with these tables; every main
    // code keeps 269, which announces the next block.
    void BuildLengths(const uint32_t* counts, uint8_t* lengths) const
    {
        uint32_t weighted[kMainSymbols];
        uint32_t scale = solidArchive ? 8 : 1, floor = solidArchive ? 1 : 0;
        auto build = [&](int start, int n) {
            for (int i = 0; i < n; ++i)
                weighted[i] = counts[start + i] * scale + floor;
            if (start == 0)
                weighted[kNewTablesSymbol] += 1;
            BuildCodeLengths(weighted, n, kMaxCodeLength, lengths + start);
        };
        build(0, kMainSymbols);
        build(kDistanceTable, kDistanceSymbols);
        build(kLengthTable, kLengthSymbols);
    }

    // Whether every symbol counted has a code in force.
    bool CodeCovers(const uint32_t* counts) const
    {
        if (!coder.haveTables)
            return false;
        for (int i = 0; i < kTableEntries; ++i)
            if (counts[i] && !code.lengths[i])
                return false;
        return true;
    }

    static uint64_t SymbolBits(const uint8_t* lengths, const uint32_t* counts)
    {
        uint64_t bits = 0;
        for (int i = 0; i < kTableEntries; ++i)
            bits += (uint64_t)counts[i] * lengths[i];
        return bits;
    }

    // Symbol counts of items [begin, end).
    void CountItems(size_t begin, size_t end, uint32_t* counts) const
    {
        std::memset(counts, 0, sizeof(uint32_t) * kTableEntries);
        for (size_t k = begin; k < end; ++k)
        {
            const Item& it = items[k];
            counts[it.main] += 1;
            if (it.main >= kMatchSymbol)
                counts[kDistanceTable + it.sub] += 1;
            else if (it.main >= kHistorySymbol && it.main < kShortSymbol)
                counts[kLengthTable + it.sub] += 1;
        }
    }

    // Bits of the counted symbols under new tables made for them, the
    // code-length block and its announcement included.
    uint64_t NewTablesBits(const uint32_t* counts) const
    {
        uint8_t lengths[kTableEntries];
        BuildLengths(counts, lengths);
        LengthBlock block;
        PlanCodeLengthBlock(coder.lengths, lengths, &block);
        return block.bits + SymbolBits(lengths, counts) + 10;
    }

    // Cuts of items [begin, end) into blocks that pay for tables of their
    // own: the best of the cuts at each eighth of the range, if the two
    // parts cost less apart, then the same within each part.
    void FindCuts(size_t begin, size_t end, const uint32_t* counts, int depth, std::vector<size_t>* cuts) const
    {
        const size_t kSmallest = 2048;
        if (depth == 0 || end - begin < 2 * kSmallest)
            return;
        const uint64_t whole = NewTablesBits(counts);
        uint64_t bestBits = whole - whole / 64; // a cut must save more than this
        size_t bestCut = 0;
        uint32_t before[kTableEntries], after[kTableEntries], bestBefore[kTableEntries];
        std::memset(before, 0, sizeof before);
        size_t counted = begin;
        for (int eighth = 1; eighth < 8; ++eighth)
        {
            size_t cut = begin + (end - begin) * (size_t)eighth / 8;
            if (cut - begin < kSmallest || end - cut < kSmallest)
                continue;
            uint32_t part[kTableEntries];
            CountItems(counted, cut, part);
            for (int i = 0; i < kTableEntries; ++i)
            {
                before[i] += part[i];
                after[i] = counts[i] - before[i];
            }
            counted = cut;
            uint64_t bits = NewTablesBits(before) + NewTablesBits(after);
            if (bits < bestBits)
            {
                bestBits = bits;
                bestCut = cut;
                std::memcpy(bestBefore, before, sizeof before);
            }
        }
        if (bestCut == 0)
            return;
        for (int i = 0; i < kTableEntries; ++i)
            after[i] = counts[i] - bestBefore[i];
        FindCuts(begin, bestCut, bestBefore, depth - 1, cuts);
        cuts->push_back(bestCut);
        FindCuts(bestCut, end, after, depth - 1, cuts);
    }

    // Codes the collected items, in blocks where the statistics change
    // enough to pay for new tables.
    void FlushBlock()
    {
        if (items.empty())
            return;
        std::vector<size_t> cuts;
        // Not in solid archives: there a code made for a narrow part goes on
        // serving what follows, and on the mixed corpus the archive grew.
        if (!solidArchive)
            FindCuts(0, items.size(), freq, params.splitDepth, &cuts);
        cuts.push_back(items.size());
        size_t begin = 0;
        for (size_t cut : cuts)
        {
            uint32_t counts[kTableEntries];
            if (begin == 0 && cut == items.size())
                std::memcpy(counts, freq, sizeof counts);
            else
                CountItems(begin, cut, counts);
            FlushItems(begin, cut, counts);
            begin = cut;
        }
        // The parser goes on with prices from the whole stretch, not from
        // its last part.
        if (cuts.size() > 1)
            SetPricesFrom(freq);
        ClearStatistics();
    }

    // Codes items [begin, end), with the code in force when that is cheaper
    // than sending new tables, else with new tables.
    void FlushItems(size_t begin, size_t end, const uint32_t* counts)
    {
        uint8_t lengths[kTableEntries];
        BuildLengths(counts, lengths);
        bool announce = !firstBlockOfEntry || entrySolid;
        out.Reserve(2048);
        LengthBlock block;
        PlanCodeLengthBlock(coder.lengths, lengths, &block);
        if (CodeCovers(counts))
        {
            uint64_t fresh = block.bits + SymbolBits(lengths, counts) +
                             (announce ? code.lengths[kNewTablesSymbol] : 0);
            if (SymbolBits(code.lengths, counts) <= fresh)
            {
                WriteItems(begin, end);
                UpdateLiteralPrice(counts);
                return;
            }
        }
        if (announce)
            out.Put(code.codes[kNewTablesSymbol], code.lengths[kNewTablesSymbol]);
        WriteCodeLengthBlock(block, &out);
        std::memcpy(coder.lengths, lengths, sizeof lengths);
        std::memcpy(code.lengths, lengths, sizeof lengths);
        code.Assign();
        coder.haveTables = true;
        blockLengths.emplace_back(lengths, lengths + kTableEntries);
        WriteItems(begin, end);
        firstBlockOfEntry = false;
        UpdateLiteralPrice(counts);
        SetPrices();
    }

    void WriteItems(size_t begin, size_t end)
    {
        // At most 51 bits per item.
        const size_t kChunk = 1024;
        for (size_t i = begin; i < end; i += kChunk)
        {
            size_t stop = std::min(end, i + kChunk);
            out.Reserve(kChunk * 7);
            for (size_t k = i; k < stop; ++k)
                WriteItem(items[k], &out);
        }
    }

    // Estimated bits of the items under a code made for them.
    uint64_t EstimatedBits() const
    {
        uint8_t lengths[kTableEntries];
        BuildLengths(freq, lengths);
        return SymbolBits(lengths, freq) + extraBits + 400;
    }

    // ---------------------------------------------------------- parsers

    // Greedy over one hash slot, with the latest distance tried first.
    void ParseFast(size_t pos, size_t end)
    {
        const uint8_t* buf = finder.Data();
        const size_t floor = finder.Floor();
        uint32_t misses = 0;
        while (pos < end)
        {
            if (items.size() >= kBlockItems)
                FlushBlock();
            uint32_t length = 0, distance = 0;
            uint32_t limit = (uint32_t)std::min<size_t>(kMaxMatchLength, end - pos);
            uint32_t latest = coder.lastDistance;
            if (latest != 0 && latest <= pos - floor && limit >= 5 &&
                Load32(buf + pos) == Load32(buf + pos - latest))
            {
                length = 4 + CommonLength(buf + pos + 4, buf + pos - latest + 4, limit - 4);
                length = std::min(length, 258 + MatchBonus(latest));
                distance = latest;
                if (length < 2 + HistoryBonus(latest))
                    length = 0;
                finder.Skip(pos + 1, false);
            }
            else
            {
                uint32_t d = 0;
                uint32_t len = finder.FindOne(pos, &d);
                if (len > limit)
                    len = limit;
                if (len >= MatchMinimum(d) + (d >= 0x40000))
                {
                    length = std::min(len, 258 + MatchBonus(d));
                    distance = d;
                }
            }
            if (length == 0)
            {
                AddLiteral(buf[pos]);
                ++pos;
                if (++misses > 64)
                {
                    // Data that finds nothing is likely incompressible: look
                    // only every few bytes until a match turns up.
                    size_t skip = std::min<size_t>((misses - 64) >> 5, end - pos);
                    for (size_t i = 0; i < skip; ++i)
                        AddLiteral(buf[pos + i]);
                    pos += skip;
                    finder.Skip(pos, false);
                }
                continue;
            }
            misses = 0;
            AddMatch(length, distance);
            pos += length;
            finder.Skip(pos, false);
        }
    }

    // Best representable match at `at`, history distances included, by its
    // gain over literals; 0 when nothing pays.
    int FindBest(size_t at, size_t end, int depth, MatchCandidate* best)
    {
        MatchCandidate c[kMaxCandidates + 4];
        int n = finder.Find(at, c, depth);
        const uint8_t* buf = finder.Data();
        uint32_t limit = (uint32_t)std::min<size_t>(kMaxMatchLength, end - at);
        size_t reach = at - finder.Floor();
        if (limit >= 2)
        {
            for (uint32_t i = 0; i < 4; ++i)
            {
                uint32_t d = History(i);
                if (d == 0 || d > reach || buf[at] != buf[at - d] || buf[at + 1] != buf[at + 1 - d])
                    continue;
                uint32_t len = CommonLength(buf + at, buf + at - d, limit);
                c[n++] = {len, d};
            }
        }
        int bestGain = 0;
        best->length = 0;
        for (int i = 0; i < n; ++i)
        {
            uint32_t d = c[i].distance;
            uint32_t len = std::min<uint32_t>(std::min(c[i].length, limit), 258 + MatchBonus(d));
            uint32_t minimum = d <= 256 ? 2 : MatchMinimum(d);
            if (len < minimum)
            {
                // A history distance may still code it.
                bool history = false;
                for (uint32_t h = 0; h < 4; ++h)
                    history |= History(h) == d;
                if (!history || len < 2 + HistoryBonus(d))
                    continue;
            }
            int gain = (int)(len * literalPrice) - (int)MatchCost(len, d);
            if (gain > bestGain)
            {
                bestGain = gain;
                best->length = len;
                best->distance = d;
            }
        }
        return bestGain;
    }

    // Greedy or lazy over hash chains.
    void ParseChains(size_t pos, size_t end, bool lazy)
    {
        const uint8_t* buf = finder.Data();
        const LevelParams& p = params;
        MatchCandidate current;
        int currentGain = FindBest(pos, end, 0, &current);
        while (pos < end)
        {
            if (items.size() >= kBlockItems)
                FlushBlock();
            if (current.length == 0)
            {
                AddLiteral(buf[pos]);
                ++pos;
                if (pos < end)
                    currentGain = FindBest(pos, end, 0, &current);
                continue;
            }
            if (lazy && current.length < p.goodLength && pos + 1 < end)
            {
                MatchCandidate next;
                int nextGain = FindBest(pos + 1, end, p.lazyDepth, &next);
                if (nextGain > currentGain)
                {
                    AddLiteral(buf[pos]);
                    ++pos;
                    current = next;
                    currentGain = nextGain;
                    continue;
                }
            }
            AddMatch(current.length, current.distance);
            pos += current.length;
            finder.Skip(pos, true);
            if (pos < end)
                currentGain = FindBest(pos, end, 0, &current);
        }
    }

    // Matches at every position of [pos, end) that the parser may look at:
    // a match of the nice length is taken whole, so the positions inside it
    // are neither searched nor entered into the tree.
    void FillCache(size_t pos, size_t end)
    {
        cacheStart.resize(end - pos + 1);
        cache.clear();
        MatchCandidate c[kMaxCandidates];
        size_t at = pos;
        while (at < end)
        {
            cacheStart[at - pos] = (uint32_t)cache.size();
            int n = finder.Find(at, c);
            cache.insert(cache.end(), c, c + n);
            ++at;
            if (n > 0)
            {
                const MatchCandidate& longest = c[n - 1];
                uint32_t length = std::min<uint32_t>(std::min<size_t>(longest.length, end - at + 1),
                                                     258 + MatchBonus(longest.distance));
                if (length >= params.niceLength)
                {
                    size_t to = at - 1 + length;
                    for (; at < to; ++at)
                        cacheStart[at - pos] = (uint32_t)cache.size();
                    finder.Skip(to, false);
                }
            }
        }
        cacheStart[end - pos] = (uint32_t)cache.size();
    }

    // Cheapest path of literals and matches through [pos, end), in
    // stretches, with the matches of the cache (which starts at
    // `cacheBase`); the history is followed along every path. Emits the
    // symbols of the path.
    void ParseCached(size_t cacheBase, size_t pos, size_t end)
    {
        const uint8_t* buf = finder.Data();
        const size_t floor = finder.Floor();
        const uint32_t nice = params.niceLength;
        if (nodes.size() < kStretch + kMaxMatchLength + 2)
            nodes.resize(kStretch + kMaxMatchLength + 2);
        Node* node = nodes.data();
        struct Step
        {
            uint32_t length, distance;
            uint8_t kind;
        };
        std::vector<Step> path;
        path.reserve(kStretch);
        while (pos < end)
        {
            size_t n = std::min(kStretch, end - pos);
            for (size_t j = 1; j <= n; ++j)
                node[j].cost = kInfinite;
            node[0].cost = 0;
            for (int h = 0; h < 4; ++h)
                node[0].history[h] = History((uint32_t)h);
            node[0].lastLength = coder.historyCount ? coder.lastLength : 0;
            size_t i = 0;
            while (i < n)
            {
                Node& here = node[i];
                if (i > 0)
                {
                    // The state at this node follows from its step.
                    const Node& from = node[i - here.length];
                    if (here.kind == 0)
                    {
                        std::memcpy(here.history, from.history, sizeof here.history);
                        here.lastLength = from.lastLength;
                    }
                    else
                    {
                        here.history[0] = here.distance;
                        here.history[1] = from.history[0];
                        here.history[2] = from.history[1];
                        here.history[3] = from.history[2];
                        here.lastLength = here.length;
                    }
                }
                const size_t at = pos + i;
                const uint32_t base = here.cost;
                auto relax = [&](size_t j, uint32_t cost, uint32_t length, uint32_t distance,
                                 uint8_t kind) {
                    if (cost < node[j].cost)
                    {
                        node[j].cost = cost;
                        node[j].length = (uint16_t)length;
                        node[j].distance = distance;
                        node[j].kind = kind;
                    }
                };
                relax(i + 1, base + price[buf[at]], 1, 0, 0);

                const uint32_t limit = (uint32_t)std::min<size_t>(kMaxMatchLength, end - at);
                const uint32_t room = (uint32_t)std::min<size_t>(limit, n - i);
                const MatchCandidate* c = cache.data() + cacheStart[at - cacheBase];
                const int count = (int)(cacheStart[at - cacheBase + 1] - cacheStart[at - cacheBase]);

                // A long match is taken whole, and ends the stretch.
                uint32_t longest = 0, longestDistance = 0;
                uint8_t longestKind = 7;
                if (count > 0)
                {
                    longestDistance = c[count - 1].distance;
                    longest = std::min(std::min(c[count - 1].length, limit), 258 + MatchBonus(longestDistance));
                }
                uint32_t historyLength[4] = {0, 0, 0, 0};
                const size_t reach = at - floor;
                if (limit >= 2)
                {
                    for (uint32_t h = 0; h < 4; ++h)
                    {
                        uint32_t d = here.history[h];
                        if (d == 0 || d > reach || buf[at] != buf[at - d] ||
                            buf[at + 1] != buf[at + 1 - d])
                            continue;
                        bool seen = false;
                        for (uint32_t k = 0; k < h; ++k)
                            seen |= here.history[k] == d;
                        if (seen)
                            continue;
                        uint32_t len = CommonLength(buf + at, buf + at - d, limit);
                        uint32_t bonus = HistoryBonus(d);
                        len = std::min(len, 257 + bonus);
                        if (len < 2 + bonus)
                            continue;
                        historyLength[h] = len;
                        if (len > longest || (len == longest && longestKind == 7))
                        {
                            longest = len;
                            longestDistance = d;
                            longestKind = (uint8_t)(2 + h);
                        }
                    }
                }
                if (longest >= nice)
                {
                    uint32_t cost;
                    uint8_t kind = longestKind;
                    if (kind == 7)
                        cost = base + MatchPriceFull(longest, longestDistance);
                    else
                    {
                        uint32_t h = kind - 2;
                        cost = base + price[kHistorySymbol + h] +
                               historyLengthPrice[longest - 2 - HistoryBonus(longestDistance)];
                        if (h == 0 && longest == here.lastLength)
                        {
                            cost = base + price[kRepeatSymbol];
                            kind = 1;
                        }
                    }
                    size_t to = i + longest;
                    node[to].cost = cost;
                    node[to].length = (uint16_t)longest;
                    node[to].distance = longestDistance;
                    node[to].kind = kind;
                    n = to;
                    break;
                }

                // History distances, and the repeat of the last match.
                for (uint32_t h = 0; h < 4; ++h)
                {
                    uint32_t len = historyLength[h];
                    if (len == 0)
                        continue;
                    uint32_t d = here.history[h];
                    uint32_t bonus = HistoryBonus(d);
                    uint32_t top = std::min(len, room);
                    uint32_t symbol = base + price[kHistorySymbol + h];
                    for (uint32_t l = 2 + bonus; l <= top; ++l)
                        relax(i + l, symbol + historyLengthPrice[l - 2 - bonus], l, d, (uint8_t)(2 + h));
                    if (h == 0 && here.lastLength >= 2 && here.lastLength <= top)
                        relax(i + here.lastLength, base + price[kRepeatSymbol], here.lastLength, d, 1);
                }

                // Found matches: every length up to each one's, from the
                // nearest match that reaches it.
                uint32_t shorter = 1;
                for (int k = 0; k < count; ++k)
                {
                    uint32_t d = c[k].distance;
                    uint32_t top = std::min(std::min(c[k].length, room), 258 + MatchBonus(d));
                    uint32_t l = shorter + 1;
                    if (l == 2 && top >= 2)
                    {
                        if (d <= 256)
                            relax(i + 2, base + shortPrice[d - 1], 2, d, 6);
                        l = 3;
                    }
                    uint32_t minimum = MatchMinimum(d);
                    if (l < minimum)
                        l = minimum;
                    if (l <= top)
                    {
                        uint32_t distancePrice = base + DistancePrice(d);
                        const uint32_t lengthBase = 3 + MatchBonus(d);
                        for (; l <= top; ++l)
                            relax(i + l, distancePrice + fullLengthPrice[l - lengthBase], l, d, 7);
                    }
                    shorter = std::max(shorter, c[k].length);
                }
                ++i;
            }
            // The path back from the stretch's end, then its symbols in order.
            path.clear();
            for (size_t k = n; k > 0;)
            {
                const Node& s = node[k];
                path.push_back({s.length, s.distance, s.kind});
                k -= s.length;
            }
            size_t at = pos;
            for (size_t k = path.size(); k-- > 0;)
            {
                const Step& s = path[k];
                switch (s.kind)
                {
                case 0: AddLiteral(buf[at]); break;
                case 1: EmitRepeat(); break;
                case 6: EmitShort(s.distance); break;
                case 7: EmitFull(s.length, s.distance); break;
                default: EmitHistory(s.kind - 2u, s.length); break;
                }
                at += s.length;
            }
            pos += n;
        }
    }

    uint32_t MatchPriceFull(uint32_t length, uint32_t distance) const
    {
        return fullLengthPrice[length - 3 - MatchBonus(distance)] + DistancePrice(distance);
    }

    // The cheapest-path parser over segments; with two passes the first
    // one's statistics set the prices of the second.
    void ParseOptimal(size_t pos, size_t end)
    {
        while (pos < end)
        {
            size_t segmentEnd = std::min(end, pos + kSegmentBytes);
            if (end - segmentEnd < kSegmentBytes / 4)
                segmentEnd = end;
            FillCache(pos, segmentEnd);
            // Without a code in force the prices are guesses: the first
            // pass's statistics make better ones.
            if (params.passes > 1 && !coder.haveTables)
            {
                Coder before = coder;
                size_t itemCount = items.size();
                uint32_t counts[kTableEntries];
                std::memcpy(counts, freq, sizeof counts);
                uint64_t extra = extraBits;
                ParseCached(pos, pos, segmentEnd);
                // Prices for the block as it would be with this segment.
                SetPricesFrom(freq);
                coder = before;
                items.resize(itemCount);
                std::memcpy(freq, counts, sizeof counts);
                extraBits = extra;
            }
            ParseCached(pos, pos, segmentEnd);
            if (items.size() >= kBlockItems)
                FlushBlock();
            pos = segmentEnd;
        }
    }

    void Parse(size_t pos, size_t end)
    {
        switch (params.parser)
        {
        case Parser::kFast: ParseFast(pos, end); break;
        case Parser::kGreedy: ParseChains(pos, end, false); break;
        case Parser::kLazy: ParseChains(pos, end, true); break;
        case Parser::kOptimal: ParseOptimal(pos, end); break;
        }
    }
};

Rar20Encoder::Rar20Encoder(int level, bool solidArchive)
    : state_(new State(std::max(1, std::min(5, level)), solidArchive))
{
}

Rar20Encoder::~Rar20Encoder() = default;

const std::vector<std::vector<uint8_t>>& Rar20Encoder::LastBlockLengths() const
{
    return state_->blockLengths;
}

std::vector<uint8_t> Rar20Encoder::Encode(const uint8_t* data, size_t size, bool solid,
                                          size_t alignment)
{
    std::vector<uint8_t> result;
    EncodeInto(data, size, solid, alignment, &result);
    return result;
}

size_t Rar20Encoder::EncodeInto(const uint8_t* data, size_t size, bool solid, size_t alignment,
                                std::vector<uint8_t>* output, bool mayGiveUp)
{
    State& s = *state_;
    if (alignment == 0)
        alignment = 1;
    if (size == 0)
        return 0; // an empty entry is stored
    s.saved = s.coder;
    s.savedSize = s.finder.Size();
    s.blockLengths.clear();
    s.out.Start();
    s.ClearStatistics();
    s.firstBlockOfEntry = true;
    s.entrySolid = solid;
    if (!s.entrySolid)
    {
        std::memset(&s.coder, 0, sizeof s.coder);
        std::memset(&s.code, 0, sizeof s.code);
        s.literalPrice = 8 * 16;
    }
    else
    {
        std::memcpy(s.code.lengths, s.coder.lengths, sizeof s.code.lengths);
        s.code.Assign();
    }
    s.SetPrices();

    MatchFinder& f = s.finder;
    f.Append(data, size, !s.entrySolid);
    size_t pos = f.EntryStart();
    const size_t end = f.Size();

    // A large entry is tried on its first part: when that does not shrink,
    // the entry is stored without compressing the rest.
    if (mayGiveUp && size >= 2 * kProbeBytes)
    {
        s.Parse(pos, pos + kProbeBytes);
        if (s.out.BitCount() + s.EstimatedBits() >= kProbeBytes * 8 * 98 / 100)
            return 0;
        pos += kProbeBytes;
    }
    s.Parse(pos, end);
    s.FlushBlock();

    // The end: the filler behind the last symbol must not decode to 269.
    BitWriter& out = s.out;
    uint64_t bits = out.BitCount();
    size_t used = (size_t)((bits + 7) / 8);
    size_t total = (used + alignment - 1) / alignment * alignment;
    if (total - (size_t)(bits / 8) >= 5)
    {
        out.Reserve(16);
        int filler = -1;
        for (int sym = 0; sym < kMainSymbols; ++sym)
            if (sym != (int)kNewTablesSymbol && s.code.lengths[sym] &&
                (filler < 0 || s.code.lengths[sym] < s.code.lengths[filler]))
                filler = sym;
        out.Put(s.code.codes[filler], s.code.lengths[filler]);
    }
    size_t written = out.Finish();
    output->insert(output->end(), out.Bytes(), out.Bytes() + written);
    output->resize(output->size() + (total - written), 0);
    return total;
}

void Rar20Encoder::Rollback()
{
    State& s = *state_;
    s.coder = s.saved;
    s.finder.Truncate(s.savedSize);
}

} // namespace pack
