// RAR 2.0 compressor. The parser turns the input into literals and matches,
// choosing the cheapest symbol for each match (repeat, history, short or
// full), and the block writer codes stretches of symbols with canonical
// Huffman codes sent as code-length blocks.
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

#include "pack/match_finder.h"

namespace pack
{
namespace
{
const int kMainSymbols = 298;
const int kDistanceSymbols = 48;
const int kLengthSymbols = 28;
const int kTableEntries = kMainSymbols + kDistanceSymbols + kLengthSymbols; // 374
const int kPreCodeSymbols = 19;
const int kMaxCodeLength = 15;
const uint32_t kNewTablesSymbol = 269;
const uint32_t kRepeatSymbol = 256;
const uint32_t kHistorySymbol = 257;
const uint32_t kShortSymbol = 261;
const uint32_t kMatchSymbol = 270;

const uint8_t kLengthBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,   10,  12,  14,  16,  20,
                                 24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
const uint8_t kLengthExtraBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                      2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
const uint8_t kDistanceExtraBits[48] = {0,  0,  0,  0,  1,  1,  2,  2,  3,  3,  4,  4,
                                        5,  5,  6,  6,  7,  7,  8,  8,  9,  9,  10, 10,
                                        11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16,
                                        16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};
const uint8_t kShortDistanceBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
const uint8_t kShortDistanceExtraBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

struct SlotTables
{
    uint8_t lengthSlot[256]; // length code (0..255) -> slot 0..27
    uint8_t shortSlot[256];  // distance - 1 (0..255) -> short slot 0..7
    SlotTables()
    {
        for (int slot = 0; slot < 28; ++slot)
            for (int v = kLengthBase[slot]; v < kLengthBase[slot] + (1 << kLengthExtraBits[slot]); ++v)
                lengthSlot[v] = (uint8_t)slot;
        for (int slot = 0; slot < 8; ++slot)
            for (int v = kShortDistanceBase[slot];
                 v < kShortDistanceBase[slot] + (1 << kShortDistanceExtraBits[slot]); ++v)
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

inline uint32_t DistanceBaseOf(uint32_t slot)
{
    if (slot < 4)
        return slot;
    if (slot >= 34)
        return 131072 + ((slot - 34) << 16);
    uint32_t top = slot / 2;
    return (2u | (slot & 1)) << (top - 1);
}

// Bits added to a history match's length code, and to a full match's.
inline uint32_t HistoryBonus(uint32_t d)
{
    return (d >= 0x101) + (d >= 0x2000) + (d >= 0x40000);
}
inline uint32_t MatchBonus(uint32_t d)
{
    return (d >= 0x2000) + (d >= 0x40000);
}

// One coded symbol with what follows it in the stream.
struct Item
{
    uint16_t main;
    uint8_t sub;       // distance slot (270..297) or length slot (257..260)
    uint8_t bits1;     // extra bits right after the main symbol (270.., 261..) or the length slot
    uint8_t bits2;     // distance extra bits (270..)
    uint8_t pad[3];
    uint32_t value1;
    uint32_t value2;
};

// Writes bits most significant first, appending to a byte vector.
class BitWriter
{
  public:
    void Start(std::vector<uint8_t>* bytes)
    {
        bytes_ = bytes;
        start_ = bytes->size();
        acc_ = 0;
        n_ = 0;
    }
    void Put(uint32_t value, uint32_t count)
    {
        acc_ = (acc_ << count) | (value & ((1u << count) - 1) & -(uint32_t)(count != 0));
        n_ += count;
        if (n_ >= 32)
        {
            n_ -= 32;
            uint32_t word = (uint32_t)(acc_ >> n_);
            uint8_t b[4] = {(uint8_t)(word >> 24), (uint8_t)(word >> 16), (uint8_t)(word >> 8),
                            (uint8_t)word};
            bytes_->insert(bytes_->end(), b, b + 4);
        }
    }
    // Bits written since Start.
    uint64_t BitCount() const { return (uint64_t)(bytes_->size() - start_) * 8 + n_; }
    void Flush()
    {
        while (n_ >= 8)
        {
            n_ -= 8;
            bytes_->push_back((uint8_t)(acc_ >> n_));
        }
        if (n_)
            bytes_->push_back((uint8_t)(acc_ << (8 - n_)));
        n_ = 0;
        acc_ = 0;
    }

  private:
    std::vector<uint8_t>* bytes_ = nullptr;
    size_t start_ = 0;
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
        AssignCodes(lengths + kMainSymbols, kDistanceSymbols, codes + kMainSymbols);
        AssignCodes(lengths + kMainSymbols + kDistanceSymbols, kLengthSymbols,
                    codes + kMainSymbols + kDistanceSymbols);
    }
};

// The code-length block that turns `previous` into `next`, written to `out`.
void WriteCodeLengthBlock(const uint8_t* previous, const uint8_t* next, BitWriter* out)
{
    struct PreSymbol
    {
        uint8_t symbol, bits, value;
    };
    std::vector<PreSymbol> best;
    uint64_t bestBits = ~0ull;
    int bestKeep = 0;
    uint8_t bestPreLengths[kPreCodeSymbols] = {0};
    for (int keep = 0; keep < 2; ++keep)
    {
        for (int useRepeats = 0; useRepeats < 2; ++useRepeats)
        {
            std::vector<PreSymbol> seq;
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
                            seq.push_back({17, 3, (uint8_t)(run - 3)});
                        else
                            seq.push_back({18, 7, (uint8_t)(run - 11)});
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
                        seq.push_back({16, 2, (uint8_t)(run - 3)});
                        i += run;
                        continue;
                    }
                }
                seq.push_back({(uint8_t)((next[i] - base) & 15), 0, 0});
                ++i;
            }
            uint32_t freq[kPreCodeSymbols] = {0};
            for (const PreSymbol& p : seq)
                freq[p.symbol] += 1;
            uint8_t preLengths[kPreCodeSymbols];
            BuildCodeLengths(freq, kPreCodeSymbols, kMaxCodeLength, preLengths);
            uint64_t bits = 2 + 4 * kPreCodeSymbols;
            for (const PreSymbol& p : seq)
                bits += preLengths[p.symbol] + p.bits;
            if (bits < bestBits)
            {
                bestBits = bits;
                best.swap(seq);
                bestKeep = keep;
                std::memcpy(bestPreLengths, preLengths, sizeof preLengths);
            }
        }
    }
    uint16_t preCodes[kPreCodeSymbols];
    AssignCodes(bestPreLengths, kPreCodeSymbols, preCodes);
    out->Put(0, 1); // not a multimedia block
    out->Put((uint32_t)bestKeep, 1);
    for (int i = 0; i < kPreCodeSymbols; ++i)
        out->Put(bestPreLengths[i], 4);
    for (const PreSymbol& p : best)
    {
        out->Put(preCodes[p.symbol], bestPreLengths[p.symbol]);
        out->Put(p.value, p.bits);
    }
}

struct LevelParams
{
    int chainDepth;       // 0: one candidate per hash, no chains
    uint32_t niceLength;  // a match this long ends the search
    bool lazy;            // try the next position before taking a match
    uint32_t goodLength;  // no lazy try after a match this long
    bool insertAll;       // insert every position covered by a match into the chains
    bool accelerate;      // step faster through data that finds no matches
    bool optimal;         // choose matches by the cheapest path through a stretch
};

const LevelParams kLevels[6] = {
    {0, 16, false, 0, false, true, false},      // unused (store)
    {0, 32, false, 0, false, true, false},      // fastest
    {6, 48, false, 0, false, true, false},      // fast
    {16, 96, true, 24, true, false, false},     // normal
    {96, 200, true, 64, true, false, false},    // good
    {256, 160, true, 260, true, false, true},   // best
};

const size_t kBlockItems = 1 << 15;
} // namespace

void BuildCodeLengths(const uint32_t* frequencies, int count, int maxLength, uint8_t* lengths)
{
    std::memset(lengths, 0, (size_t)count);
    std::vector<int> used;
    for (int s = 0; s < count; ++s)
        if (frequencies[s])
            used.push_back(s);
    if (used.size() < 2)
    {
        int first = used.empty() ? 0 : used[0];
        int second = first == 0 ? 1 : 0;
        lengths[first] = 1;
        lengths[second] = 1;
        return;
    }
    // Huffman by two queues over the leaves sorted by frequency.
    std::sort(used.begin(), used.end(), [&](int a, int b) {
        return frequencies[a] != frequencies[b] ? frequencies[a] < frequencies[b] : a < b;
    });
    size_t n = used.size();
    std::vector<uint64_t> weight(2 * n);
    std::vector<int> parent(2 * n, -1);
    for (size_t i = 0; i < n; ++i)
        weight[i] = frequencies[used[i]];
    size_t leaf = 0, inner = n, innerEnd = n;
    auto takeSmallest = [&]() -> size_t {
        if (leaf < n && (inner >= innerEnd || weight[leaf] <= weight[inner]))
            return leaf++;
        return inner++;
    };
    while (innerEnd < 2 * n - 1)
    {
        size_t a = takeSmallest();
        size_t b = takeSmallest();
        weight[innerEnd] = weight[a] + weight[b];
        parent[a] = parent[b] = (int)innerEnd;
        ++innerEnd;
    }
    std::vector<int> depth(2 * n - 1, 0);
    for (size_t i = 2 * n - 2; i-- > 0;)
        depth[i] = depth[parent[i]] + 1;
    uint32_t perLength[64] = {0};
    for (size_t i = 0; i < n; ++i)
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
    size_t index = 0;
    for (int k = maxLength; k >= 1; --k)
        for (uint32_t j = 0; j < perLength[k]; ++j)
            lengths[used[index++]] = (uint8_t)k;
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

    int level;
    bool solidArchive;
    LevelParams params;
    Coder coder;
    Coder saved;
    size_t savedSize = 0;
    MatchFinder finder;
    std::vector<std::vector<uint8_t>> blockLengths;

    // Per entry.
    std::vector<Item> items;
    uint32_t mainFreq[kMainSymbols];
    uint32_t distanceFreq[kDistanceSymbols];
    uint32_t lengthFreq[kLengthSymbols];
    Code code; // in force for the symbols being written
    BitWriter out;
    bool firstBlockOfEntry = true;
    bool entrySolid = false;

    State(int lvl, bool solidArchive_) : level(lvl), solidArchive(solidArchive_), params(kLevels[lvl]), finder(kLevels[lvl].chainDepth, kLevels[lvl].niceLength, lvl >= 3 ? 17 : 16)
    {
        std::memset(&coder, 0, sizeof coder);
        std::memset(&code, 0, sizeof code);
        saved = coder;
    }

    void ClearStatistics()
    {
        items.clear();
        std::memset(mainFreq, 0, sizeof mainFreq);
        std::memset(distanceFreq, 0, sizeof distanceFreq);
        std::memset(lengthFreq, 0, sizeof lengthFreq);
    }

    void AddLiteral(uint8_t byte)
    {
        Item it = {};
        it.main = byte;
        items.push_back(it);
        mainFreq[byte] += 1;
    }

    // Estimated cost of symbols in 1/16 bit, from the code in force (or
    // guesses before there is one), for the parser's choices.
    uint16_t price[kTableEntries];
    uint32_t literalPrice = 8 * 16; // average literal

    void SetPrices()
    {
        if (!coder.haveTables)
        {
            for (int i = 0; i < kMainSymbols; ++i)
                price[i] = (uint16_t)(16 * (i < 256 ? 8 : i < 270 ? 7 : 8));
            for (int i = 0; i < kDistanceSymbols; ++i)
                price[kMainSymbols + i] = 16 * 5;
            for (int i = 0; i < kLengthSymbols; ++i)
                price[kMainSymbols + kDistanceSymbols + i] = 16 * 3;
            literalPrice = 8 * 16;
            return;
        }
        for (int i = 0; i < kTableEntries; ++i)
            price[i] = (uint16_t)(16 * (code.lengths[i] ? code.lengths[i] : 15));
    }

    uint32_t MatchCost(uint32_t length, uint32_t distance) const
    {
        if (distance == coder.lastDistance && length == coder.lastLength)
            return price[kRepeatSymbol];
        for (uint32_t i = 0; i < 4; ++i)
        {
            if (coder.history[(coder.historyCount - 1 - i) & 3] == distance)
            {
                uint32_t bonus = HistoryBonus(distance);
                if (length >= 2 + bonus && length - 2 - bonus <= 255)
                {
                    uint32_t slot = kSlots.lengthSlot[length - 2 - bonus];
                    return price[kHistorySymbol + i] +
                           price[kMainSymbols + kDistanceSymbols + slot] +
                           16 * kLengthExtraBits[slot];
                }
            }
        }
        if (length == 2)
        {
            uint32_t slot = kSlots.shortSlot[distance - 1];
            return price[kShortSymbol + slot] + 16 * kShortDistanceExtraBits[slot];
        }
        uint32_t slot = kSlots.lengthSlot[length - 3 - MatchBonus(distance)];
        uint32_t dslot = DistanceSlot(distance - 1);
        return price[kMatchSymbol + slot] + 16 * kLengthExtraBits[slot] +
               price[kMainSymbols + dslot] + 16 * kDistanceExtraBits[dslot];
    }


    // Cheapest path of literals and matches through stretches of the input,
    // with symbol prices from the code in force and the history as it stands
    // at the stretch's start. Matches of the nice length or more are taken as
    // they come.
    void ParseOptimal(size_t pos, size_t end)
    {
        const size_t kStretch = 4096;
        const uint32_t kInfinite = 0xFFFFFFFFu;
        const uint8_t* buf = finder.Data();
        std::vector<uint32_t> cost(kStretch + 300);
        std::vector<uint32_t> fromLength(kStretch + 300), fromDistance(kStretch + 300);
        std::vector<std::pair<uint32_t, uint32_t>> path;
        MatchCandidate c[kMaxCandidates + 4];
        while (pos < end)
        {
            if (items.size() >= kBlockItems)
                FlushBlock();
            size_t n = std::min(kStretch, end - pos);
            std::fill(cost.begin(), cost.begin() + (ptrdiff_t)(n + 1), kInfinite);
            cost[0] = 0;
            size_t i = 0;
            while (i < n)
            {
                size_t at = pos + i;
                uint32_t base = cost[i];
                uint32_t lit = base + price[buf[at]];
                if (lit < cost[i + 1])
                {
                    cost[i + 1] = lit;
                    fromLength[i + 1] = 0;
                }
                int count = finder.Find(at, c);
                uint32_t limit = (uint32_t)std::min<size_t>(260, end - at);
                uint32_t room = (uint32_t)std::min<size_t>(limit, n - i);
                uint32_t shorter = 1;
                uint32_t longest = 0, longestDistance = 0;
                for (int k = 0; k < count; ++k)
                {
                    uint32_t d = c[k].distance;
                    uint32_t len = std::min<uint32_t>(c[k].length, 258 + MatchBonus(d));
                    uint32_t minimum = d <= 256 ? 2 : 3 + MatchBonus(d);
                    if (len > longest && len >= minimum)
                    {
                        longest = len;
                        longestDistance = d;
                    }
                    uint32_t top = std::min(len, room);
                    for (uint32_t l = std::max(shorter + 1, minimum); l <= top; ++l)
                    {
                        uint32_t v = base + MatchCost(l, d);
                        if (v < cost[i + l])
                        {
                            cost[i + l] = v;
                            fromLength[i + l] = l;
                            fromDistance[i + l] = d;
                        }
                    }
                    shorter = std::max(shorter, len);
                }
                for (uint32_t h = 0; h < 4 && limit >= 2; ++h)
                {
                    uint32_t d = coder.history[(coder.historyCount - 1 - h) & 3];
                    if (d == 0 || d > at - finder.Floor() || buf[at] != buf[at - d] ||
                        buf[at + 1] != buf[at + 1 - d])
                        continue;
                    uint32_t len = MatchFinder::CommonLength(buf + at, buf + at - d, limit);
                    len = std::min<uint32_t>(len, 258 + MatchBonus(d));
                    uint32_t minimum = d <= 256 ? 2 : 3 + MatchBonus(d);
                    if (len > longest && len >= minimum)
                    {
                        longest = len;
                        longestDistance = d;
                    }
                    uint32_t top = std::min(len, room);
                    for (uint32_t l = minimum; l <= top; ++l)
                    {
                        uint32_t v = base + MatchCost(l, d);
                        if (v < cost[i + l])
                        {
                            cost[i + l] = v;
                            fromLength[i + l] = l;
                            fromDistance[i + l] = d;
                        }
                    }
                }
                if (longest >= params.niceLength)
                {
                    // Take the long match whole, past the stretch's end if need be.
                    size_t to = i + longest;
                    if (to > n)
                    {
                        n = to;
                        std::fill(cost.begin() + (ptrdiff_t)i + 1, cost.begin() + (ptrdiff_t)n + 1,
                                  kInfinite);
                    }
                    uint32_t v = base + MatchCost(longest, longestDistance);
                    if (v < cost[to])
                    {
                        cost[to] = v;
                        fromLength[to] = longest;
                        fromDistance[to] = longestDistance;
                    }
                    finder.Skip(pos + to, true);
                    i = to;
                    continue;
                }
                ++i;
            }
            path.clear();
            for (size_t k = n; k > 0;)
            {
                uint32_t l = fromLength[k];
                path.push_back({l, l ? fromDistance[k] : 0});
                k -= l ? l : 1;
            }
            size_t at = pos;
            for (size_t k = path.size(); k-- > 0;)
            {
                if (path[k].first == 0)
                {
                    AddLiteral(buf[at]);
                    at += 1;
                }
                else
                {
                    AddMatch(path[k].first, path[k].second);
                    at += path[k].first;
                }
            }
            pos += n;
        }
    }

    // Records a match that the caller has checked is representable.
    void AddMatch(uint32_t length, uint32_t distance)
    {
        Item it = {};
        bool done = false;
        if (coder.historyCount > 0 && distance == coder.lastDistance && length == coder.lastLength)
        {
            it.main = kRepeatSymbol;
            done = true;
        }
        for (uint32_t i = 0; i < 4 && !done; ++i)
        {
            if (coder.history[(coder.historyCount - 1 - i) & 3] != distance)
                continue;
            uint32_t bonus = HistoryBonus(distance);
            if (length < 2 + bonus || length - 2 - bonus > 255)
                continue;
            uint32_t lengthCode = length - 2 - bonus;
            uint32_t slot = kSlots.lengthSlot[lengthCode];
            it.main = (uint16_t)(kHistorySymbol + i);
            it.sub = (uint8_t)slot;
            it.bits1 = kLengthExtraBits[slot];
            it.value1 = lengthCode - kLengthBase[slot];
            lengthFreq[slot] += 1;
            done = true;
        }
        if (!done && length == 2)
        {
            uint32_t slot = kSlots.shortSlot[distance - 1];
            it.main = (uint16_t)(kShortSymbol + slot);
            it.bits1 = kShortDistanceExtraBits[slot];
            it.value1 = distance - 1 - kShortDistanceBase[slot];
            done = true;
        }
        if (!done)
        {
            uint32_t lengthCode = length - 3 - MatchBonus(distance);
            uint32_t slot = kSlots.lengthSlot[lengthCode];
            uint32_t dslot = DistanceSlot(distance - 1);
            it.main = (uint16_t)(kMatchSymbol + slot);
            it.bits1 = kLengthExtraBits[slot];
            it.value1 = lengthCode - kLengthBase[slot];
            it.sub = (uint8_t)dslot;
            it.bits2 = kDistanceExtraBits[dslot];
            it.value2 = distance - 1 - DistanceBaseOf(dslot);
            distanceFreq[dslot] += 1;
        }
        mainFreq[it.main] += 1;
        items.push_back(it);
        coder.history[coder.historyCount & 3] = distance;
        coder.historyCount += 1;
        coder.lastDistance = distance;
        coder.lastLength = length;
    }

    void WriteItem(const Item& it)
    {
        out.Put(code.codes[it.main], code.lengths[it.main]);
        if (it.main < 256 || it.main == kRepeatSymbol)
            return;
        if (it.main >= kMatchSymbol)
        {
            out.Put(it.value1, it.bits1);
            uint32_t d = kMainSymbols + it.sub;
            out.Put(code.codes[d], code.lengths[d]);
            out.Put(it.value2, it.bits2);
        }
        else if (it.main < kShortSymbol)
        {
            uint32_t l = kMainSymbols + kDistanceSymbols + it.sub;
            out.Put(code.codes[l], code.lengths[l]);
            out.Put(it.value1, it.bits1);
        }
        else
        {
            out.Put(it.value1, it.bits1);
        }
    }

    // Whether every symbol the items use has a code in force.
    bool CodeCovers() const
    {
        if (!coder.haveTables)
            return false;
        for (int i = 0; i < kMainSymbols; ++i)
            if (mainFreq[i] && !code.lengths[i])
                return false;
        for (int i = 0; i < kDistanceSymbols; ++i)
            if (distanceFreq[i] && !code.lengths[kMainSymbols + i])
                return false;
        for (int i = 0; i < kLengthSymbols; ++i)
            if (lengthFreq[i] && !code.lengths[kMainSymbols + kDistanceSymbols + i])
                return false;
        return true;
    }

    uint64_t SymbolBits(const uint8_t* lengths) const
    {
        uint64_t bits = 0;
        for (int i = 0; i < kMainSymbols; ++i)
            bits += (uint64_t)mainFreq[i] * lengths[i];
        for (int i = 0; i < kDistanceSymbols; ++i)
            bits += (uint64_t)distanceFreq[i] * lengths[kMainSymbols + i];
        for (int i = 0; i < kLengthSymbols; ++i)
            bits += (uint64_t)lengthFreq[i] * lengths[kMainSymbols + kDistanceSymbols + i];
        return bits;
    }

    // Codes the collected items, with the code in force when that is cheaper
    // than sending new tables, else with new tables.
    void FlushBlock()
    {
        if (items.empty())
            return;
        uint32_t weighted[kMainSymbols];
        uint8_t lengths[kTableEntries];
        // In a solid archive every symbol keeps a code, so that later entries
        // can go on with these tables.
        uint32_t scale = solidArchive ? 8 : 1, floor = solidArchive ? 1 : 0;
        auto build = [&](const uint32_t* freq, int n, uint8_t* out) {
            for (int i = 0; i < n; ++i)
                weighted[i] = freq[i] * scale + floor;
            BuildCodeLengths(weighted, n, kMaxCodeLength, out);
        };
        mainFreq[kNewTablesSymbol] += 1; // the next block is announced in this code
        build(mainFreq, kMainSymbols, lengths);
        build(distanceFreq, kDistanceSymbols, lengths + kMainSymbols);
        build(lengthFreq, kLengthSymbols, lengths + kMainSymbols + kDistanceSymbols);
        mainFreq[kNewTablesSymbol] -= 1;

        bool announce = !firstBlockOfEntry || entrySolid;
        if (CodeCovers())
        {
            std::vector<uint8_t> scratch;
            BitWriter tableBits;
            tableBits.Start(&scratch);
            WriteCodeLengthBlock(coder.lengths, lengths, &tableBits);
            uint64_t fresh = tableBits.BitCount() + SymbolBits(lengths) +
                             (announce ? code.lengths[kNewTablesSymbol] : 0);
            if (SymbolBits(code.lengths) <= fresh)
            {
                for (const Item& it : items)
                    WriteItem(it);
                UpdateLiteralPrice();
                ClearStatistics();
                return;
            }
        }
        if (announce)
            out.Put(code.codes[kNewTablesSymbol], code.lengths[kNewTablesSymbol]);
        WriteCodeLengthBlock(coder.lengths, lengths, &out);
        std::memcpy(coder.lengths, lengths, sizeof lengths);
        std::memcpy(code.lengths, lengths, sizeof lengths);
        code.Assign();
        coder.haveTables = true;
        blockLengths.emplace_back(lengths, lengths + kTableEntries);
        for (const Item& it : items)
            WriteItem(it);
        firstBlockOfEntry = false;
        SetPrices();
        UpdateLiteralPrice();
        ClearStatistics();
    }

    void UpdateLiteralPrice()
    {
        uint64_t bits = 0, count = 0;
        for (int i = 0; i < 256; ++i)
        {
            bits += (uint64_t)mainFreq[i] * code.lengths[i];
            count += mainFreq[i];
        }
        if (count >= 64)
            literalPrice = (uint32_t)(bits * 16 / count);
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
                                std::vector<uint8_t>* output)
{
    State& s = *state_;
    if (alignment == 0)
        alignment = 1;
    if (size == 0)
        return 0; // an empty entry is stored
    const size_t outputStart = output->size();
    s.saved = s.coder;
    s.savedSize = s.finder.Size();
    s.blockLengths.clear();
    s.out.Start(output);
    s.ClearStatistics();
    s.firstBlockOfEntry = true;
    s.entrySolid = solid;
    if (!s.entrySolid)
    {
        std::memset(&s.coder, 0, sizeof s.coder);
        std::memset(&s.code, 0, sizeof s.code);
    }
    else
    {
        std::memcpy(s.code.lengths, s.coder.lengths, sizeof s.code.lengths);
        s.code.Assign();
    }

    s.SetPrices();
    if (!s.entrySolid)
        s.literalPrice = 8 * 16;
    MatchFinder& f = s.finder;
    f.Append(data, size, !s.entrySolid);
    const uint8_t* buf = f.Data();
    size_t pos = f.EntryStart();
    const size_t end = f.Size();
    const LevelParams& p = s.params;

    // Best representable match at `pos`, history distances included.
    auto findBest = [&](size_t at, MatchCandidate* best) {
        MatchCandidate c[kMaxCandidates];
        int n = f.Find(at, c);
        uint32_t limit = (uint32_t)std::min<size_t>(260, end - at);
        // History distances.
        for (uint32_t i = 0; i < 4; ++i)
        {
            uint32_t d = s.coder.history[(s.coder.historyCount - 1 - i) & 3];
            if (d == 0 || d > at - f.Floor() || n >= kMaxCandidates || limit < 2 ||
                buf[at] != buf[at - d] || buf[at + 1] != buf[at + 1 - d])
                continue;
            uint32_t len = MatchFinder::CommonLength(buf + at, buf + at - d, limit);
            if (len >= 2)
                c[n++] = {len, d};
        }
        int bestGain = 0;
        best->length = 0;
        for (int i = 0; i < n; ++i)
        {
            uint32_t d = c[i].distance;
            uint32_t len = std::min<uint32_t>(c[i].length, 258 + MatchBonus(d));
            uint32_t minimum = d <= 256 ? 2 : 3 + MatchBonus(d);
            if (len < minimum)
                continue;
            int gain = (int)(len * s.literalPrice) - (int)s.MatchCost(len, d);
            if (gain > bestGain)
            {
                bestGain = gain;
                best->length = len;
                best->distance = d;
            }
        }
        return bestGain;
    };

    if (p.optimal)
    {
        s.ParseOptimal(pos, end);
        pos = end;
    }
    MatchCandidate current;
    int currentGain = pos < end ? findBest(pos, &current) : 0;
    uint32_t misses = 0;
    while (pos < end)
    {
        if (s.items.size() >= kBlockItems)
            s.FlushBlock();
        if (current.length == 0)
        {
            s.AddLiteral(buf[pos]);
            ++pos;
            if (p.accelerate && ++misses > 64)
            {
                // Data that finds nothing is likely incompressible: search
                // only every few bytes until a match turns up.
                size_t skip = std::min<size_t>((misses - 64) >> 5, end - pos);
                for (size_t i = 0; i < skip; ++i)
                    s.AddLiteral(buf[pos + i]);
                pos += skip;
                f.Skip(pos, false);
            }
            if (pos < end)
                currentGain = findBest(pos, &current);
            continue;
        }
        misses = 0;
        if (p.lazy && current.length < p.goodLength && pos + 1 < end)
        {
            MatchCandidate next;
            int nextGain = findBest(pos + 1, &next);
            if (nextGain > currentGain)
            {
                s.AddLiteral(buf[pos]);
                ++pos;
                current = next;
                currentGain = nextGain;
                continue;
            }
        }
        s.AddMatch(current.length, current.distance);
        f.Skip(pos + current.length, p.insertAll);
        pos += current.length;
        if (pos < end)
            currentGain = findBest(pos, &current);
    }
    s.FlushBlock();

    // The end: the filler behind the last symbol must not decode to 269.
    BitWriter& out = s.out;
    uint64_t bits = out.BitCount();
    size_t used = (size_t)((bits + 7) / 8);
    size_t total = (used + alignment - 1) / alignment * alignment;
    if (size > 0 && total - (size_t)(bits / 8) >= 5)
    {
        int filler = -1;
        for (int sym = 0; sym < kMainSymbols; ++sym)
            if (sym != (int)kNewTablesSymbol && s.code.lengths[sym] &&
                (filler < 0 || s.code.lengths[sym] < s.code.lengths[filler]))
                filler = sym;
        out.Put(s.code.codes[filler], s.code.lengths[filler]);
    }
    out.Flush();
    output->resize(outputStart + total, 0);
    return total;
}

void Rar20Encoder::Rollback()
{
    State& s = *state_;
    s.coder = s.saved;
    s.finder.Truncate(s.savedSize);
}

} // namespace pack
