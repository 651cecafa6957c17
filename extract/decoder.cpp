// The decompressor. The hot loop keeps the bit cursor, window position
// and counters in locals and writes them back around every call that reads
// or changes the shared state (refill, flush, code-length block).
#include "extract/decoder.h"

#include <string.h>

#include "extract/hot_path.h"

namespace
{
// The loop flushes when fewer bytes than this are free before the write
// position would reach bytes not yet written out: one turn writes at most
// 260 bytes.
const uint32_t kFlushReserve = 270;
// The longest match: a length slot's largest value and both distance bonuses.
const uint32_t kLongestMatch = LengthBase[kLengthSymbols - 1] + (1u << kMaxLengthExtraBits) - 1 +
                               kFullMatchMinimum + 2;
static_assert(kLongestMatch == 260 && kLongestMatch <= kFlushReserve,
              "a turn never reaches bytes not yet written out");
// Bytes past a match that its copy's last chunks may write (and puts back):
// every copy of a distance of 16 or more writes two chunks of 16.
const uint32_t kCopyOverrun = 32;

#if defined(__GNUC__)
#define CORVANE_LIKELY(x) __builtin_expect(!!(x), 1)
#define CORVANE_UNLIKELY(x) __builtin_expect(!!(x), 0)
// The bit reader's helpers must melt into their callers, or its fields would
// live in memory instead of registers.
#define CORVANE_INLINE inline __attribute__((always_inline))
#else
#define CORVANE_LIKELY(x) (x)
#define CORVANE_UNLIKELY(x) (x)
#define CORVANE_INLINE inline
#endif

// Smallest k in 1..14 with v < limit[k], else 15, as a tree of at most four
// comparisons (the limits never decrease).
inline uint32_t CodeLengthOf(const CodeTable* t, uint32_t v)
{
    const uint32_t* limit = t->limit;
    if (v < limit[8])
    {
        if (v < limit[4])
        {
            if (v < limit[2])
                return v < limit[1] ? 1 : 2;
            return v < limit[3] ? 3 : 4;
        }
        if (v < limit[6])
            return v < limit[5] ? 5 : 6;
        return v < limit[7] ? 7 : 8;
    }
    if (v < limit[12])
    {
        if (v < limit[10])
            return v < limit[9] ? 9 : 10;
        return v < limit[11] ? 11 : 12;
    }
    if (v < limit[14])
        return v < limit[13] ? 13 : 14;
    return 15;
}

inline uint32_t SymbolAt(const CodeTable* t, uint32_t v, uint32_t length)
{
    uint32_t index = t->firstIndex[length] + ((v - t->limit[length - 1]) >> (16 - length));
    if (index >= t->symbolCount)
        index = 0;
    return t->symbols[index];
}

inline uint32_t MakeEntry(uint32_t symbol, uint32_t bits)
{
    return symbol << kEntrySymbolShift | bits;
}

inline uint32_t EntryBits(uint32_t entry)
{
    return entry & kEntryBitsMask;
}

inline uint32_t EntrySymbol(uint32_t entry)
{
    return entry >> kEntrySymbolShift;
}

// Entries below this are literals (main table), or deltas (channel tables,
// whose symbols carry no extra bits).
const uint32_t kLiteralEntryEnd = (uint32_t)kSymbolLiteralEnd << kEntrySymbolShift;
const uint32_t kChannelDeltaEntryEnd = (uint32_t)kChannelSymbolNewTables << kEntrySymbolShift;
static_assert(ExtraBitsAfter(kChannelSymbols, 0) == 0 &&
                  ExtraBitsAfter(kChannelSymbols, kChannelSymbolNewTables - 1) == 0,
              "a delta's entry counts its code only");

CORVANE_INLINE uint64_t LoadBigEndian64(const uint8_t* p)
{
    uint64_t w;
    memcpy(&w, p, 8);
#if defined(__GNUC__)
    return __builtin_bswap64(w);
#else
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = v << 8 | p[i];
    return v;
#endif
}

// The loops' view of the bit input: the next bits of the buffer held in a
// register, left-aligned, `avail` of them valid (the bits below them are the
// stream's next bits or zeros). `next` is the first byte not yet loaded into
// the register, so the bits consumed from the buffer's start are
// (next - buffer) * 8 - avail. The held bits are a copy of the buffer and are
// dropped whenever the buffer changes.
//
// Only the low six bits of `avail` count (it never exceeds 63): consuming
// subtracts a whole lookup entry, whose count of bits sits in its low six.
struct BitReader
{
    const uint8_t* buffer;
    const uint8_t* next;
    uint64_t held;
    uint32_t avail;
};

CORVANE_INLINE uint32_t Avail(const BitReader* r)
{
    return r->avail & 63;
}

// Tops the register up to at least 56 valid bits, without a branch: the
// eight bytes from `next` fill the free bits below the held ones, and `next`
// moves on by the whole bytes taken. Reads at most 15 bytes past the byte that
// holds the next unread bit.
CORVANE_INLINE void Refill(BitReader* r)
{
    r->held |= LoadBigEndian64(r->next) >> Avail(r);
    r->next += (63 - Avail(r)) >> 3;
    r->avail |= 56;
}

// Consumes the low six bits of `n` (a count, or a whole lookup entry).
CORVANE_INLINE void Consume(BitReader* r, uint32_t n)
{
    r->held <<= n & 63;
    r->avail -= n;
}

CORVANE_INLINE uint32_t BitsConsumed(const BitReader* r)
{
    return (uint32_t)(r->next - r->buffer) * 8 - Avail(r);
}

CORVANE_INLINE void StartReader(BitReader* r, const uint8_t* buffer, uint32_t bits)
{
    r->buffer = buffer;
    r->next = buffer + (bits >> 3);
    r->held = 0;
    r->avail = 0;
    Refill(r);
    Consume(r, bits & 7);
}

// n from 1 to 16 bits; they must be held.
CORVANE_INLINE uint32_t TakeHeld(BitReader* r, uint32_t n)
{
    uint32_t v = (uint32_t)(r->held >> (64 - n));
    Consume(r, n);
    return v;
}

// The extra bits of an entry's symbol: the low end of the bits the entry
// takes, under the slot's mask (SlotMasks), read before it is consumed.
CORVANE_INLINE uint32_t ExtraValue(const BitReader* r, uint32_t entry, uint32_t mask)
{
    // The count of bits is at least 1: the shift is 64 - count.
    return (uint32_t)(r->held >> ((0u - entry) & 63)) & mask;
}

// The masks of the slots' extra bits, as ExtraValue takes them.
struct SlotMasks
{
    uint16_t length[kLengthSymbols];
    uint16_t distance[kDistanceSymbols];
    uint16_t shortDistance[kShortDistanceSlots];
};

constexpr SlotMasks MakeSlotMasks()
{
    SlotMasks m = {};
    for (uint32_t i = 0; i < kLengthSymbols; ++i)
        m.length[i] = (uint16_t)((1u << LengthExtraBits[i]) - 1);
    for (uint32_t i = 0; i < kDistanceSymbols; ++i)
        m.distance[i] = (uint16_t)((1u << DistanceExtraBits[i]) - 1);
    for (uint32_t i = 0; i < kShortDistanceSlots; ++i)
        m.shortDistance[i] = (uint16_t)((1u << ShortDistanceExtraBits[i]) - 1);
    return m;
}
constexpr SlotMasks kSlotMasks = MakeSlotMasks();
static_assert(kMaxDistanceExtraBits <= 16, "a slot's mask fits 16 bits");

// The entry of the next symbol through the limits, for a look-ahead that the
// one-read lookup does not decide; 16 bits must be held.
uint32_t EntryThroughLimits(const BitReader* r, const CodeTable* t)
{
    uint32_t v = (uint32_t)(r->held >> 48) & 0xFFFE;
    uint32_t length = CodeLengthOf(t, v);
    uint32_t symbol = SymbolAt(t, v, length);
    return MakeEntry(symbol, length + ExtraBitsAfter(t->symbolCount, symbol));
}

// The entry of the next symbol of an alphabet of `Symbols`, with the lookup
// width its tables are built with; nothing consumed. 16 bits must be held.
template <uint32_t Symbols> CORVANE_INLINE uint32_t LookUp(const BitReader* r, const CodeTable* t)
{
    uint32_t entry = t->fastEntries[r->held >> (64 - FastBitsFor(Symbols))];
    if (CORVANE_UNLIKELY(entry == 0))
        entry = EntryThroughLimits(r, t);
    return entry;
}

// A symbol of an alphabet of `Symbols`, its code consumed (not its extra
// bits); 16 bits must be held.
template <uint32_t Symbols> CORVANE_INLINE uint32_t DecodeHeld(BitReader* r, const CodeTable* t)
{
    uint32_t entry = LookUp<Symbols>(r, t);
    uint32_t symbol = EntrySymbol(entry);
    Consume(r, EntryBits(entry) - ExtraBitsAfter(Symbols, symbol));
    return symbol;
}

CORVANE_INLINE void StartReaderAt(BitReader* r, const DecoderState* d)
{
    StartReader(r, d->inputBuffer, d->inputPos * 8 + d->bitPos);
}

CORVANE_INLINE void StoreReader(DecoderState* d, const BitReader* r)
{
    uint32_t bits = BitsConsumed(r);
    d->inputPos = bits >> 3;
    d->bitPos = bits & 7;
}

} // namespace

void FillInput(DecoderState* d, int first)
{
    if (first)
    {
        d->inputEnd = (uint32_t)d->source.read(d->source.owner, d->inputBuffer, kFirstFillSize);
        d->inputDataEnd = d->inputEnd;
        d->inputPos = 0;
        return;
    }
    memmove(d->inputBuffer, d->inputBuffer + kRefillSize, kRefillCarry);
    d->inputPos &= kRefillCarry - 1;
    int32_t delivered = d->source.read(d->source.owner, d->inputBuffer + kRefillCarry, kRefillSize);
    if (delivered > 0)
    {
        d->inputEnd = (uint32_t)delivered + kRefillCarry;
        d->inputDataEnd = d->inputEnd;
    }
    else
    {
        d->inputEnd = d->inputPos;
        d->inputDataEnd = d->inputDataEnd > kRefillSize ? d->inputDataEnd - kRefillSize : 0;
        d->inputExhausted = 1;
    }
}

uint32_t PeekBits16(DecoderState* d)
{
    BitReader r;
    StartReaderAt(&r, d);
    return (uint32_t)(r.held >> 48);
}

void SkipBits(DecoderState* d, uint32_t n)
{
    uint32_t bits = d->inputPos * 8 + d->bitPos + n;
    d->inputPos = bits >> 3;
    d->bitPos = bits & 7;
}

uint32_t TakeBits(DecoderState* d, uint32_t n)
{
    uint32_t v = PeekBits16(d) >> (16 - n);
    SkipBits(d, n);
    return v;
}

namespace
{
// The extra bits after the symbols of an alphabet, as the table build reads
// them: symbols from `first` on, `count` of them, have bits[symbol - first];
// the others none.
struct SymbolExtras
{
    uint32_t first;
    uint32_t count;
    const uint8_t* bits;
};

// Main symbols from the first short match on: short distances, the block
// symbol, full matches' lengths.
constexpr uint32_t kMainExtrasFirst = kSymbolShortFirst;
struct MainExtraBits
{
    uint8_t bits[kMainSymbols - kMainExtrasFirst];
};
constexpr MainExtraBits MakeMainExtraBits()
{
    MainExtraBits m = {};
    for (uint32_t s = kMainExtrasFirst; s < kMainSymbols; ++s)
        m.bits[s - kMainExtrasFirst] = (uint8_t)ExtraBitsAfter(kMainSymbols, s);
    return m;
}
constexpr MainExtraBits kMainExtraBits = MakeMainExtraBits();
constexpr uint8_t kPreCodeExtraBits[] = {kRepeatPreviousBits, kShortZeroRunBits, kLongZeroRunBits};

constexpr SymbolExtras ExtrasOf(uint32_t symbolCount)
{
    return symbolCount == kMainSymbols
               ? SymbolExtras{kMainExtrasFirst, kMainSymbols - kMainExtrasFirst, kMainExtraBits.bits}
           : symbolCount == kDistanceSymbols ? SymbolExtras{0, kDistanceSymbols, DistanceExtraBits}
           : symbolCount == kLengthSymbols   ? SymbolExtras{0, kLengthSymbols, LengthExtraBits}
           : symbolCount == kPreCodeSymbols
               ? SymbolExtras{kRepeatPreviousSymbol, sizeof kPreCodeExtraBits, kPreCodeExtraBits}
               : SymbolExtras{0, 0, nullptr};
}

// ExtrasOf says what ExtraBitsAfter says, for every alphabet.
constexpr bool ExtrasAgree()
{
    const uint32_t sizes[] = {kMainSymbols, kDistanceSymbols, kLengthSymbols, kPreCodeSymbols,
                              kChannelSymbols};
    for (uint32_t n : sizes)
    {
        SymbolExtras e = ExtrasOf(n);
        for (uint32_t s = 0; s < n; ++s)
            if ((s - e.first < e.count ? e.bits[s - e.first] : 0) != ExtraBitsAfter(n, s))
                return false;
    }
    return true;
}
static_assert(ExtrasAgree(), "the table build adds the extra bits the decoders expect");
} // namespace

CORVANE_HOT_PATH void BuildCodeTable(const uint8_t* lengths, CodeTable* table, uint32_t n)
{
    // The lengths in four stretches, counted apart: a run of equal
    // lengths then waits on four counters in turn instead of on one. The last
    // stretch takes the lengths past four equal quarters.
    enum
    {
        kStretches = 4
    };
    const uint32_t quarter = n / kStretches;
    uint32_t count[kStretches][16];
    memset(count, 0, sizeof count);
    const uint8_t* stretch1 = lengths + quarter;
    const uint8_t* stretch2 = stretch1 + quarter;
    const uint8_t* stretch3 = stretch2 + quarter;
    for (uint32_t i = 0; i < quarter; ++i)
    {
        count[0][lengths[i] & 15] += 1;
        count[1][stretch1[i] & 15] += 1;
        count[2][stretch2[i] & 15] += 1;
        count[3][stretch3[i] & 15] += 1;
    }
    for (uint32_t s = kStretches * quarter; s < n; ++s)
        count[kStretches - 1][lengths[s] & 15] += 1;
    uint32_t total[16];
    for (int k = 0; k < 16; ++k)
        total[k] = count[0][k] + count[1][k] + count[2][k] + count[3][k];
    total[0] = 0;
    table->limit[0] = 0;
    table->firstIndex[0] = 0;
    uint32_t code = 0;
    for (uint32_t k = 1; k < 16; ++k)
    {
        code = (code + total[k]) * 2;
        uint32_t bound = code << (15 - k);
        table->limit[k] = bound > 0xFFFF ? 0xFFFF : bound;
        table->firstIndex[k] = table->firstIndex[k - 1] + total[k - 1];
    }
    // Symbols are placed eight lengths at a time: a word of lengths 0, common
    // in a small entry's codes, costs one test. Within a word, symbols of
    // length 0 go to a slot of their own that is thrown away, so that the
    // loop has no branch to mispredict.
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "length s + i is byte i of the word");
    uint32_t* place[16];
    uint32_t discard;
    for (uint32_t k = 1; k < 16; ++k)
        place[k] = table->symbols + table->firstIndex[k];
    place[0] = &discard;
    const uint32_t wholeWords = n / 8 * 8;
    for (uint32_t s = 0; s < wholeWords; s += 8)
    {
        uint64_t word;
        memcpy(&word, lengths + s, 8);
        word &= 0x0F0F0F0F0F0F0F0Full;
        if (word == 0)
            continue;
        for (uint32_t i = 0; i < 8; ++i)
        {
            const uint32_t length = (uint32_t)(word >> (8 * i)) & 15;
            *place[length] = s + i;
            place[length] += length != 0;
        }
    }
    for (uint32_t s = wholeWords; s < n; ++s)
    {
        const uint32_t length = lengths[s] & 15;
        *place[length] = s;
        place[length] += length != 0;
    }
    table->symbolCount = n;

    // One table read per look-ahead prefix whose code length is at most
    // fastBits. For such a length k, limit[k] is a multiple of 2^(16 - k), or
    // clamped to 0xFFFF, which no look-ahead reaches once its lowest bit is
    // cleared; so the look-aheads of length k are whole prefixes, `span` =
    // 2^(fastBits - k) of them per code, in the order of the symbols placed
    // above, and the code length only grows with the prefix. The codes of
    // length k are count[k] of them, fewer where the limit is clamped (an
    // over-subscribed code), so they all lie in slots this build filled.
    // Prefixes past them decide nothing and stay 0.
    const uint32_t bits = FastBitsFor(n);
    const uint32_t shift = 16 - bits;
    const uint32_t prefixCount = 1u << bits;
    const SymbolExtras extras = ExtrasOf(n);
    table->fastBits = bits;
    uint16_t* fast = table->fastEntries;
    uint32_t prefix = 0;
    for (uint32_t k = 1; k <= bits; ++k)
    {
        uint32_t end = table->limit[k] >= 0xFFFF ? prefixCount : table->limit[k] >> shift;
        const uint32_t spanBits = bits - k;
        uint32_t codes = (end - prefix) >> spanBits;
        const uint32_t* symbols = table->symbols + table->firstIndex[k];
        // The entries of one code: whole 16-byte stores (eight entries), or
        // one store of four entries, two or one.
        uint16_t* at = fast + prefix;
        for (uint32_t j = 0; j < codes; ++j)
        {
            uint32_t symbol = symbols[j];
            uint32_t extra =
                symbol - extras.first < extras.count ? extras.bits[symbol - extras.first] : 0;
            uint64_t entry = MakeEntry(symbol, k + extra);
            uint64_t four = entry * 0x0001000100010001ull;
            if (spanBits >= 3)
            {
                uint64_t eight[2] = {four, four};
                for (uint32_t i = 0; i < 1u << spanBits; i += 8)
                    memcpy(at + i, eight, 16);
            }
            else if (spanBits == 2)
                memcpy(at, &four, 8);
            else if (spanBits == 1)
                memcpy(at, &four, 4);
            else
                memcpy(at, &four, 2);
            at += 1u << spanBits;
        }
        prefix += codes << spanBits;
    }
    memset(fast + prefix, 0, (prefixCount - prefix) * sizeof *fast);
}

uint32_t DecodeSymbol(DecoderState* d, const CodeTable* table)
{
    BitReader r;
    StartReaderAt(&r, d);
    // A table never built has no one-read entries.
    uint32_t entry = table->fastBits ? table->fastEntries[r.held >> (64 - table->fastBits)] : 0;
    if (entry == 0)
        entry = EntryThroughLimits(&r, table);
    uint32_t s = EntrySymbol(entry);
    Consume(&r, EntryBits(entry) - ExtraBitsAfter(table->symbolCount, s));
    StoreReader(d, &r);
    return s;
}

namespace
{
const uint32_t kPreCodeFastBits = FastBitsFor(kPreCodeSymbols);
// The pre-code's lengths, read after one refill each this many.
const uint32_t kPreLengthsPerRefill = 56 / kPreCodeLengthBits;
static_assert(kPreCodeSymbols <= 2 * kPreLengthsPerRefill, "two refills cover the pre-code");

// A pair entry: two length changes (pre-code symbols below 16) whose codes
// lie together within one lookup's bits; its low bits count both codes, as a
// lookup entry's do, so that Consume takes it whole. 0: no pair.
const uint32_t kPairFirstShift = kEntrySymbolShift;
const uint32_t kPairSecondShift = kEntrySymbolShift + 4;
static_assert(kLengthDeltaSymbols == 16 && kPairSecondShift + 4 <= 16,
              "two changes of four bits each and their bits fit a pair entry");
static_assert(kPreCodeFastBits <= kEntryBitsMask, "a pair's bits fit an entry's count");

CORVANE_INLINE uint32_t PairFirst(uint32_t pair)
{
    return (pair >> kPairFirstShift) & (kLengthDeltaSymbols - 1);
}

CORVANE_INLINE uint32_t PairSecond(uint32_t pair)
{
    return pair >> kPairSecondShift;
}

// Per lookup prefix of the pre-code: the pair of changes it holds whole, or 0.
// The second code starts where the first ends; the prefix's bits past the
// first code, shifted up, index the entry of the second whenever that code is
// no longer than those bits (the entries of a code fill every prefix that
// starts with it).
void BuildLengthPairs(const CodeTable* pre, uint16_t* pairs)
{
    const uint16_t* fast = pre->fastEntries;
    const uint32_t prefixes = 1u << kPreCodeFastBits;
    const uint32_t deltaEnd = (uint32_t)kLengthDeltaSymbols << kEntrySymbolShift;
    for (uint32_t p = 0; p < prefixes; ++p)
    {
        const uint32_t first = fast[p];
        uint32_t pair = 0;
        if (first - 1 < deltaEnd - 1)
        {
            const uint32_t firstBits = EntryBits(first);
            const uint32_t second = fast[(p << firstBits) & (prefixes - 1)];
            const uint32_t bits = firstBits + EntryBits(second);
            if (second - 1 < deltaEnd - 1 && bits <= kPreCodeFastBits)
                pair = EntrySymbol(second) << kPairSecondShift |
                       EntrySymbol(first) << kPairFirstShift | bits;
        }
        pairs[p] = (uint16_t)pair;
    }
}
} // namespace

CORVANE_HOT_PATH void ReadCodeLengths(DecoderState* d)
{
    if (d->inputPos > kRefillOnCodeLengthsEntry)
        FillInput(d, 0);
    BitReader r;
    StartReaderAt(&r, d);
    uint32_t h = (uint32_t)(r.held >> 48);
    d->multimediaMode = h & kMultimediaBlockFlag;
    if ((h & kKeepLengthsFlag) == 0)
        memset(d->prevLengths, 0, sizeof d->prevLengths);
    Consume(&r, kLengthBlockFlagBits);
    uint32_t total;
    if (d->multimediaMode)
    {
        d->channelCount = (int32_t)((h >> kChannelCountShift) & (kMaxChannels - 1)) + 1;
        if (d->currentChannel >= d->channelCount)
            d->currentChannel = 0;
        Consume(&r, kChannelCountBits);
        total = kChannelSymbols * (uint32_t)d->channelCount;
    }
    else
    {
        total = kNormalBlockEntries;
    }
    uint8_t preLength[kPreCodeSymbols];
    for (uint32_t i = 0; i < kPreCodeSymbols; ++i)
    {
        if (i % kPreLengthsPerRefill == 0)
            Refill(&r);
        preLength[i] = (uint8_t)TakeHeld(&r, kPreCodeLengthBits);
    }
    BuildCodeTable(preLength, &d->preCodeTable, kPreCodeSymbols);
    uint16_t pairs[1u << kPreCodeFastBits];
    BuildLengthPairs(&d->preCodeTable, pairs);

    // The new lengths take the place of those in force, each written after
    // its old value is read. Entries that the block does not reach are 0; a
    // repeat before the first entry repeats 0.
    uint8_t* const newLength = d->prevLengths;
    const uint8_t* const prev = d->prevLengths;
    memset(newLength + total, 0, kCodeLengthCount - total);
    const CodeTable* pre = &d->preCodeTable;
    // Below this byte of the buffer no refill test can fire: the bits
    // consumed never pass the loaded bytes.
    const uint8_t* const refillFrom = r.buffer + kRefillBeforeLengthSymbol + 1;
    uint32_t i = 0;
    while (i < total)
    {
        if (CORVANE_UNLIKELY(r.next >= refillFrom) &&
            BitsConsumed(&r) >= (kRefillBeforeLengthSymbol + 1) * 8)
        {
            StoreReader(d, &r);
            FillInput(d, 0);
            StartReaderAt(&r, d);
        }
        // A symbol of at most 15 bits and at most 7 extra bits.
        Refill(&r);
        // Two changes in one read, where no refill test could fire between
        // them: the bits consumed never pass the loaded bytes.
        if (CORVANE_LIKELY(r.next < refillFrom) && i + 1 < total)
        {
            const uint32_t pair = pairs[r.held >> (64 - kPreCodeFastBits)];
            if (pair != 0)
            {
                Consume(&r, pair);
                newLength[i] = (uint8_t)((prev[i] + PairFirst(pair)) & (kLengthDeltaSymbols - 1));
                newLength[i + 1] =
                    (uint8_t)((prev[i + 1] + PairSecond(pair)) & (kLengthDeltaSymbols - 1));
                i += 2;
                continue;
            }
        }
        uint32_t entry = LookUp<kPreCodeSymbols>(&r, pre);
        uint32_t symbol = EntrySymbol(entry);
        if (CORVANE_LIKELY(symbol < kLengthDeltaSymbols))
        {
            Consume(&r, entry);
            newLength[i] = (uint8_t)((prev[i] + symbol) & (kLengthDeltaSymbols - 1));
            ++i;
            continue;
        }
        uint32_t n = ExtraValue(&r, entry, (1u << ExtraBitsAfter(kPreCodeSymbols, symbol)) - 1);
        Consume(&r, entry);
        uint8_t value = 0;
        if (symbol == kRepeatPreviousSymbol)
        {
            n += kShortestRun;
            value = i > 0 ? newLength[i - 1] : 0;
        }
        else
        {
            n += symbol == kShortZeroRunSymbol ? kShortestRun : kShortestLongZeroRun;
        }
        if (n > total - i)
            n = total - i;
        memset(newLength + i, value, n);
        i += n;
    }
    StoreReader(d, &r);
    if (d->multimediaMode)
    {
        for (int32_t ch = 0; ch < d->channelCount; ++ch)
            BuildCodeTable(newLength + kChannelSymbols * ch, &d->channelTables[ch],
                           kChannelSymbols);
    }
    else
    {
        BuildCodeTable(newLength, &d->mainTable, kMainSymbols);
        BuildCodeTable(newLength + kMainSymbols, &d->distanceTable, kDistanceSymbols);
        BuildCodeTable(newLength + kMainSymbols + kDistanceSymbols, &d->lengthTable,
                       kLengthSymbols);
    }
}

void ResetDecoder(DecoderState* d, int solid)
{
    d->bitPos = 0;
    d->inputPos = 0;
    d->multimediaChannelsSeen = 0;
    if (solid)
        return;
    d->currentChannel = 0;
    memset(d->distanceHistory, 0, sizeof d->distanceHistory);
    d->historyCount = 0;
    d->prevMatchLength = 0;
    d->prevMatchDistance = 0;
    // Only the part of the window written since the last clear needs clearing;
    // a window not seen before is cleared whole.
    uint32_t dirty = d->clearedWindow == d->decodeWindow ? d->windowDirtyEnd : (uint32_t)kWindowSize;
    memset(d->decodeWindow, 0, dirty);
    d->clearedWindow = d->decodeWindow;
    d->windowDirtyEnd = 0;
    memset(d->prevLengths, 0, sizeof d->prevLengths);
    d->flushPos = 0;
    d->writePos = 0;
    ResetMultimediaPredictor(&d->multimedia);
}

namespace
{
// Hands `count` bytes of the window from `start` on to the sink; none is
// nothing.
void WriteOut(DecoderState* d, uint32_t start, uint32_t count)
{
    if (count > 0)
        d->sink.write(d->sink.owner, d->decodeWindow + start, (int32_t)count);
}
} // namespace

void FlushWindow(DecoderState* d)
{
    if (d->writePos < d->flushPos)
    {
        WriteOut(d, d->flushPos, (0 - d->flushPos) & kWindowMask);
        WriteOut(d, 0, d->writePos);
    }
    else
    {
        WriteOut(d, d->flushPos, d->writePos - d->flushPos);
    }
    d->flushPos = d->writePos;
}

void ReadTrailingCodeLengths(DecoderState* d)
{
    if (d->inputEnd < d->inputPos + 5)
        return;
    if (d->multimediaMode)
    {
        if (DecodeSymbol(d, &d->channelTables[d->currentChannel]) == kChannelSymbolNewTables)
            ReadCodeLengths(d);
    }
    else if (DecodeSymbol(d, &d->mainTable) == kSymbolNewTables)
    {
        ReadCodeLengths(d);
    }
}

namespace
{
// Literals (multimedia deltas) that a turn of the loop may decode after its
// first symbol, without the tests before each symbol, when the tests before the turn show that none
// of them could fire. Each of them has a one-read code, at most
// kFastDecodeBits long.
const uint32_t kLiteralRun = 4;

// Bytes past its start that a turn may store to: the longest match and the
// whole chunks its copy writes beyond it (CopyMatch); more than the longest
// literal run.
const uint32_t kTurnReach = kLongestMatch + kCopyOverrun;
static_assert(kTurnReach >= 1 + kLiteralRun, "a literal run stays within a turn's reach");

// The loop's test before each turn for a refill and for the end of damaged
// input, folded into one comparison: the reader's next byte to load against
// the byte returned here. The bits consumed never pass the bytes loaded, so
// below it neither test can apply, even to the next kLiteralRun - 1 one-read
// codes past the first symbol's end.
const uint8_t* InputGuard(const DecoderState* d)
{
    uint32_t guard = kRefillBeforeMainSymbol + 1;
    if (d->inputExhausted && d->inputDataEnd < guard)
        guard = d->inputDataEnd;
    const uint32_t reach = kFastDecodeBits * (kLiteralRun - 1);
    return d->inputBuffer + (guard * 8 > reach ? (guard * 8 - reach) / 8 : 0);
}

// Grows the part of the window written since its last clear by the `written`
// bytes from `startPos` on (written may be negative or zero: nothing).
void MarkWindowWritten(DecoderState* d, uint32_t startPos, int64_t written)
{
    if (written <= 0)
        return;
    int64_t end = (int64_t)startPos + written;
    if (end > kWindowSize)
        end = kWindowSize;
    if ((uint32_t)end > d->windowDirtyEnd)
        d->windowDirtyEnd = (uint32_t)end;
}

// The tests at the top of a turn, shared by both kinds of data. On the
// output: the entry's end (true), the write position's mask and the flush.
// On the input: the refill, and the end of the genuine input once a refill
// has delivered nothing (true). Each is folded into one comparison of a
// pointer with a bound below which it cannot apply; a bound is renewed
// whenever its test runs.
//
// The output is a pointer into the window; the bytes still to come are
// counted from a base: left = leftBase - (out - outBase).
struct TurnState
{
    uint8_t* window;
    uint8_t* out;
    uint8_t* outStop;
    uint8_t* outBase;
    int32_t leftBase;
    const uint8_t* inputStop;
};

CORVANE_INLINE int32_t Left(const TurnState* t)
{
    return t->leftBase - (int32_t)(t->out - t->outBase);
}

// Makes the current position the base, and sets the bound: below outStop a
// turn finds bytes still to come (left >= 0), no flush due (at most
// 2^20 - 270 bytes pending) and room before the window's end for everything
// the turn stores (kTurnReach), unmasked; and so do the next kLiteralRun - 1
// turns. A position at or past the bound is tested exactly.
void RebaseOutput(TurnState* t, uint32_t writePos, uint32_t flushPos, int32_t left)
{
    uint32_t pending = (writePos - flushPos) & kWindowMask;
    int64_t room = left;
    int64_t flushRoom = (int64_t)(kWindowSize - kFlushReserve) - pending;
    int64_t wrapRoom = (int64_t)(kWindowSize - kTurnReach) - writePos;
    room = room < flushRoom ? room : flushRoom;
    room = room < wrapRoom ? room : wrapRoom;
    room -= kLiteralRun - 1;
    t->out = t->window + writePos;
    t->outBase = t->out;
    t->leftBase = left;
    t->outStop = t->out + (room >= 0 ? room + 1 : 0);
}

CORVANE_INLINE bool OutputEnds(DecoderState* d, TurnState* t)
{
    if (CORVANE_UNLIKELY(t->out >= t->outStop))
    {
        int32_t left = Left(t);
        if (left < 0)
            return true;
        // A turn's literals may have left the position at the window's end.
        uint32_t writePos = (uint32_t)(t->out - t->window) & kWindowMask;
        if (((d->flushPos - writePos) & kWindowMask) < kFlushReserve && d->flushPos != writePos)
        {
            d->writePos = writePos;
            FlushWindow(d);
        }
        RebaseOutput(t, writePos, d->flushPos, left);
    }
    return false;
}

// The bytes past a match, in chunks of 16: a size-first build would copy
// them all with a string instruction, several times slower.
CORVANE_INLINE void CopyOverrun(uint8_t* to, const uint8_t* from)
{
    static_assert(kCopyOverrun % 16 == 0, "whole chunks");
    for (uint32_t i = 0; i < kCopyOverrun; i += 16)
        memcpy(to + i, from + i, 16);
}

// Per distance below 8, the whole patterns of that many bytes that fit an
// eight-byte chunk.
constexpr uint8_t kPatternStride[8] = {0, 8, 8, 6, 8, 5, 6, 7};
static_assert(kPatternStride[3] == 8 / 3 * 3 && kPatternStride[7] == 7, "whole patterns");

// Copies `length` bytes from `distance` back to the output, byte by byte in
// effect: a distance shorter than the length repeats the last `distance`
// bytes, and a source ahead of the output (past the window's wrap) reads the
// older bytes there. Where the turn's reach stays inside the window, and so
// does the source, the copy goes in whole chunks, the last of which may run
// up to kCopyOverrun bytes past the match; those bytes are older window
// contents that a later match may still read (a distance near 2^20), so they
// are put back afterwards.
CORVANE_INLINE void CopyMatch(TurnState* t, uint32_t distance, uint32_t length)
{
    uint8_t* const out = t->out;
    uint8_t* const window = t->window;
    const uint32_t writePos = (uint32_t)(out - window);
    if (CORVANE_LIKELY(writePos <= kWindowSize - kTurnReach))
    {
        uint8_t after[kCopyOverrun];
        CopyOverrun(after, out + length);
        if (CORVANE_LIKELY(distance - 1 < writePos))
        {
            const uint8_t* from = out - distance;
            uint32_t i = 0;
            if (distance >= 16)
            {
                // A chunk no longer than the distance reads only bytes before
                // the ones it writes, which are final. The first two chunks
                // go without a test: most matches end within them.
                memcpy(out, from, 16);
                memcpy(out + 16, from + 16, 16);
                for (i = 32; i < length; i += 16)
                    memcpy(out + i, from + i, 16);
            }
            else if (distance >= 8)
            {
                do
                {
                    memcpy(out + i, from + i, 8);
                    i += 8;
                } while (i < length);
            }
            else if (distance == 1)
            {
                // A run of one byte: whole chunks of it.
                const uint64_t run = out[-1] * 0x0101010101010101ull;
                do
                {
                    memcpy(out + i, &run, 8);
                    i += 8;
                } while (i < length);
            }
            else
            {
                // Eight bytes from `distance` back, then on by the distance:
                // each chunk reads the pattern the chunk before it wrote, and
                // the first `stride` bytes (whole patterns) are written once
                // i reaches the stride. From then on each chunk copies the
                // stride before it and steps by the stride.
                const uint32_t stride = kPatternStride[distance];
                do
                {
                    uint64_t chunk;
                    memcpy(&chunk, from + i, 8);
                    memcpy(out + i, &chunk, 8);
                    i += distance;
                } while (i < stride);
                while (i < length)
                {
                    uint64_t chunk;
                    memcpy(&chunk, out + i - stride, 8);
                    memcpy(out + i, &chunk, 8);
                    i += stride;
                }
            }
            CopyOverrun(out + length, after);
            t->out = out + length;
            return;
        }
        // A source ahead of the output: the chunks read before they write,
        // and what they write lies below what is still to be read. A
        // distance within a chunk of 2^20 puts the source less than a chunk
        // ahead: each chunk then overlaps its own source (a move).
        uint32_t source = (writePos - distance) & kWindowMask;
        if (source > writePos && source + length + kCopyOverrun <= kWindowSize)
        {
            const uint8_t* from = window + source;
            uint32_t i = 0;
            do
            {
                memmove(out + i, from + i, 16);
                i += 16;
            } while (i < length);
            CopyOverrun(out + length, after);
            t->out = out + length;
            return;
        }
    }
    // Near the window's end, or from the output itself (distance 0 or 2^20):
    // byte by byte, masked. The position is rebased; the next turn tests the
    // output exactly.
    int32_t left = Left(t) - (int32_t)length;
    uint32_t pos = writePos;
    for (uint32_t i = 0; i < length; ++i)
    {
        window[pos] = window[(pos - distance) & kWindowMask];
        pos = (pos + 1) & kWindowMask;
    }
    t->out = window + pos;
    t->outBase = t->out;
    t->leftBase = left;
    t->outStop = t->out;
}

CORVANE_INLINE bool InputEnds(DecoderState* d, TurnState* t, BitReader* r)
{
    if (CORVANE_UNLIKELY(r->next >= t->inputStop))
    {
        if (BitsConsumed(r) >= (kRefillBeforeMainSymbol + 1) * 8)
        {
            StoreReader(d, r);
            FillInput(d, 0);
            StartReaderAt(r, d);
        }
        // Damaged data may keep decoding past the entry's last packed
        // byte; once the input is used up, that ends the entry.
        if (d->inputExhausted && BitsConsumed(r) > d->inputDataEnd * 8)
            return true;
        t->inputStop = InputGuard(d);
    }
    return false;
}

// A loop's start: the reader at the state's input position, the output from
// the state, and both bounds to be tested at the first turn (the entry before
// may have left flushPos at 2^20 with writePos about to wrap to 0).
CORVANE_INLINE void BeginTurns(DecoderState* d, BitReader* r, TurnState* t)
{
    StartReaderAt(r, d);
    t->window = d->decodeWindow;
    t->out = t->window + d->writePos;
    t->outBase = t->out;
    t->outStop = t->out;
    t->leftBase = d->unpackedLeft;
    t->inputStop = InputGuard(d);
}

// A loop's end: the reader and the output back in the state, and the bytes
// written since the loop began at `startPos` with `startLeft` to come marked
// in the window.
CORVANE_INLINE void EndTurns(DecoderState* d, BitReader* r, const TurnState& t, uint32_t startPos,
                             int32_t startLeft)
{
    StoreReader(d, r);
    d->writePos = (uint32_t)(t.out - t.window);
    d->unpackedLeft = Left(&t);
    // Every byte written lies in the window from the start position on.
    MarkWindowWritten(d, startPos & kWindowMask, (int64_t)startLeft - d->unpackedLeft);
}

// LZ data from the current position, until the entry ends (true) or a
// code-length block switches to multimedia data (false).
CORVANE_HOT_PATH bool DecodeLzData(DecoderState* d)
{
    BitReader r;
    TurnState t;
    BeginTurns(d, &r, &t);
    const uint32_t startPos = d->writePos;
    const int32_t startLeft = d->unpackedLeft;
    // The match history lives in locals here: the window's stores could
    // otherwise stand for stores to the state, and force it to be read again.
    // The last match's distance is always the latest one in the history.
    uint32_t history[kDistanceHistory];
    memcpy(history, d->distanceHistory, sizeof history);
    uint32_t historyCount = d->historyCount;
    uint32_t prevLength = d->prevMatchLength;
    const uint16_t* const mainFast = d->mainTable.fastEntries;
    const CodeTable* const mainTable = &d->mainTable;
    bool ended = true;

    for (;;)
    {
        if (OutputEnds(d, &t))
            break;
        if (InputEnds(d, &t, &r))
            break;

        // At least 56 bits held: enough for the longest turn (a main symbol,
        // five length bits, a distance symbol and 16 distance bits: 51).
        Refill(&r);
        uint32_t entry = LookUp<kMainSymbols>(&r, mainTable);
    decodeEntry:
        if (CORVANE_LIKELY(entry < kLiteralEntryEnd))
        {
            Consume(&r, entry);
            *t.out++ = (uint8_t)EntrySymbol(entry);
            // Further literals while their codes are one-read ones; the held
            // bits cover them (at least 41 after the first symbol).
            if (CORVANE_LIKELY(t.out < t.outStop && r.next < t.inputStop))
            {
                uint8_t* const runEnd = t.out + kLiteralRun;
                do
                {
                    entry = mainFast[r.held >> (64 - kFastDecodeBits)];
                    if (entry - 1 >= kLiteralEntryEnd - 1)
                    {
                        // Not a literal, or no one-read code. A symbol found
                        // here starts the next turn at once when the tests
                        // before it pass (none of them would act): a refill
                        // adds bits below those it was found with.
                        if (entry != 0 && t.out < t.outStop && r.next < t.inputStop)
                        {
                            Refill(&r);
                            goto decodeEntry;
                        }
                        break;
                    }
                    Consume(&r, entry);
                    *t.out++ = (uint8_t)EntrySymbol(entry);
                } while (t.out != runEnd);
            }
            continue;
        }
        // The distance and length tables are built with their own alphabets
        // only, so their symbols index the slot tables.
        const uint32_t s = EntrySymbol(entry);
        uint32_t length, distance;
        if (CORVANE_LIKELY(s >= kSymbolMatchFirst))
        {
            const uint32_t k = s - kSymbolMatchFirst;
            length = LengthBase[k] + kFullMatchMinimum + ExtraValue(&r, entry, kSlotMasks.length[k]);
            Consume(&r, entry);
            const uint32_t slotEntry = LookUp<kDistanceSymbols>(&r, &d->distanceTable);
            const uint32_t slot = EntrySymbol(slotEntry);
            distance = DistanceBase[slot] + 1 + ExtraValue(&r, slotEntry, kSlotMasks.distance[slot]);
            Consume(&r, slotEntry);
            length += (distance >= kBonusDistanceNear) + (distance >= kBonusDistanceFar);
        }
        else if (CORVANE_LIKELY(s < kSymbolShortFirst))
        {
            // 256 repeats the last match, whose distance is the latest;
            // 257..260 take the 1st..4th latest with a length of their own.
            Consume(&r, entry);
            const uint32_t back = s == kSymbolRepeatMatch ? 1 : s - kSymbolRepeatMatch;
            distance = history[(historyCount - back) & (kDistanceHistory - 1)];
            if (s == kSymbolRepeatMatch)
            {
                length = prevLength;
            }
            else
            {
                const uint32_t slotEntry = LookUp<kLengthSymbols>(&r, &d->lengthTable);
                const uint32_t slot = EntrySymbol(slotEntry);
                length = LengthBase[slot] + kHistoryMatchMinimum +
                         ExtraValue(&r, slotEntry, kSlotMasks.length[slot]);
                Consume(&r, slotEntry);
                length += (distance >= kBonusDistanceHistory) + (distance >= kBonusDistanceNear) +
                          (distance >= kBonusDistanceFar);
            }
        }
        else if (s == kSymbolNewTables)
        {
            Consume(&r, entry);
            StoreReader(d, &r);
            ReadCodeLengths(d);
            StartReaderAt(&r, d);
            t.inputStop = InputGuard(d);
            if (CORVANE_UNLIKELY(d->multimediaMode))
            {
                ended = false;
                break;
            }
            continue;
        }
        else
        {
            const uint32_t k = s - kSymbolShortFirst;
            distance = ShortDistanceBase[k] + 1u + ExtraValue(&r, entry, kSlotMasks.shortDistance[k]);
            Consume(&r, entry);
            length = kShortSymbolLength;
        }
        history[historyCount & (kDistanceHistory - 1)] = distance;
        historyCount += 1;
        prevLength = length;
        CopyMatch(&t, distance, length);
    }

    EndTurns(d, &r, t, startPos, startLeft);
    memcpy(d->distanceHistory, history, sizeof history);
    d->historyCount = historyCount;
    d->prevMatchLength = prevLength;
    d->prevMatchDistance = history[(historyCount - 1) & (kDistanceHistory - 1)];
    return ended;
}

// Multimedia data from the current position, until the entry ends (true) or
// a code-length block switches back to LZ data (false). Every symbol below
// kChannelSymbolNewTables is a delta that the predictor of the current
// channel turns into one byte, stored like a literal.
bool DecodeMultimediaData(DecoderState* d)
{
    BitReader r;
    TurnState t;
    BeginTurns(d, &r, &t);
    const uint32_t startPos = d->writePos;
    const int32_t startLeft = d->unpackedLeft;
    // In locals for the same reason as the LZ loop's history.
    MultimediaPredictor predictor = d->multimedia;
    int32_t channelDelta = predictor.channelDelta;
    uint32_t channel = (uint32_t)d->currentChannel;
    uint32_t channelCount = (uint32_t)d->channelCount;
    // The tables by channel as addresses: a load, where an index into the
    // tables would be a multiplication on the loop's critical path.
    const CodeTable* tables[kMaxChannels];
    for (uint32_t c = 0; c < kMaxChannels; ++c)
        tables[c] = &d->channelTables[c];
    bool ended = true;
    // Where the tables in force took over: the listing counts only channels
    // whose tables decoded bytes of the entry.
    int32_t leftAtTables = Left(&t);

    for (;;)
    {
        if (OutputEnds(d, &t))
            break;
        if (InputEnds(d, &t, &r))
            break;
        Refill(&r);
        uint32_t s = DecodeHeld<kChannelSymbols>(&r, tables[channel]);
        if (CORVANE_UNLIKELY(s >= kChannelSymbolNewTables))
        {
            if (Left(&t) != leftAtTables)
                d->multimediaChannelsSeen |= 1u << channelCount;
            leftAtTables = Left(&t);
            StoreReader(d, &r);
            d->currentChannel = (int32_t)channel;
            ReadCodeLengths(d);
            StartReaderAt(&r, d);
            t.inputStop = InputGuard(d);
            channel = (uint32_t)d->currentChannel;
            channelCount = (uint32_t)d->channelCount;
            if (!d->multimediaMode)
            {
                ended = false;
                break;
            }
            continue;
        }
        *t.out++ = (uint8_t)DecodeChannelByte(&predictor.channels[channel], &channelDelta, s);
        channel = channel + 1 == channelCount ? 0 : channel + 1;
        // Further deltas while their codes are one-read ones, as the LZ
        // loop's literal run: the same bounds cover them.
        if (CORVANE_LIKELY(t.out < t.outStop && r.next < t.inputStop))
        {
            uint8_t* const runEnd = t.out + kLiteralRun;
            do
            {
                const uint32_t entry =
                    tables[channel]->fastEntries[r.held >> (64 - kFastDecodeBits)];
                if (entry - 1 >= kChannelDeltaEntryEnd - 1)
                    break; // a new block, or no one-read code
                Consume(&r, entry);
                *t.out++ = (uint8_t)DecodeChannelByte(&predictor.channels[channel], &channelDelta,
                                                      EntrySymbol(entry));
                channel = channel + 1 == channelCount ? 0 : channel + 1;
            } while (t.out != runEnd);
        }
    }

    if (Left(&t) != leftAtTables)
        d->multimediaChannelsSeen |= 1u << channelCount;
    EndTurns(d, &r, t, startPos, startLeft);
    predictor.channelDelta = channelDelta;
    d->multimedia = predictor;
    d->currentChannel = (int32_t)channel;
    return ended;
}
} // namespace

void DecodeEntry(DecoderState* d, int32_t unpackedSize, int solid)
{
    ResetDecoder(d, solid);
    d->inputExhausted = 0;
    FillInput(d, 1);
    if (!solid)
        ReadCodeLengths(d);
    d->unpackedLeft = unpackedSize - 1;
    // The data switch between LZ and multimedia at code-length blocks.
    for (;;)
    {
        bool ended = d->multimediaMode ? DecodeMultimediaData(d) : DecodeLzData(d);
        if (ended)
            break;
    }
    ReadTrailingCodeLengths(d);
    FlushWindow(d);
}
