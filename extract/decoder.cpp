// The decompressor. The hot loop keeps the bit cursor, window position
// and counters in locals and writes them back around every call that reads
// or changes the shared state (refill, flush, code-length block).
#include "extract/decoder.h"

#include <string.h>

namespace
{
// The loop flushes when fewer bytes than this are free before the write
// position would reach bytes not yet written out: one turn writes at most
// 260 bytes.
const uint32_t kFlushReserve = 270;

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

// A one-read lookup entry: symbol << 6 | code length, 0 when the prefix does
// not decide the code length. The length sits in the bits that a 64-bit shift
// count uses, so the register shifts by the entry itself.
inline uint32_t EntryLength(uint32_t entry)
{
    return entry & 63;
}

inline uint32_t EntrySymbol(uint32_t entry)
{
    return entry >> 6;
}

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

// The loops' view of the bit input: the bits consumed from the start of the
// buffer, and the next bits of the buffer held in a register, left-aligned,
// `avail` of them valid (the bits below them are the stream's next bits or
// zeros). `next` is the first byte not yet loaded into the register. The held
// bits are a copy of the buffer and are dropped whenever the buffer changes.
struct BitReader
{
    const uint8_t* buffer;
    const uint8_t* next;
    uint64_t held;
    uint32_t avail;
    uint32_t bits;
};

// Tops the register up to at least 56 valid bits, without a branch: the
// eight bytes from `next` fill the free bits below the held ones, and `next`
// moves on by the whole bytes taken. Reads at most 15 bytes past the byte that
// holds the next unread bit.
CORVANE_INLINE void Refill(BitReader* r)
{
    r->held |= LoadBigEndian64(r->next) >> r->avail;
    r->next += (63 - r->avail) >> 3;
    r->avail |= 56;
}

CORVANE_INLINE void Consume(BitReader* r, uint32_t n)
{
    r->held <<= n & 63;
    r->avail -= n;
    r->bits += n;
}

CORVANE_INLINE void StartReader(BitReader* r, const uint8_t* buffer, uint32_t bits)
{
    r->buffer = buffer;
    r->next = buffer + (bits >> 3);
    r->held = 0;
    r->avail = 0;
    r->bits = bits & ~7u;
    Refill(r);
    if (bits & 7)
        Consume(r, bits & 7);
}

// n from 1 to 16 bits; they must be held.
CORVANE_INLINE uint32_t TakeHeld(BitReader* r, uint32_t n)
{
    uint32_t v = (uint32_t)(r->held >> (64 - n));
    Consume(r, n);
    return v;
}

// n from 0 to 16 bits, without a branch on n = 0; they must be held.
CORVANE_INLINE uint32_t TakeHeldOrNone(BitReader* r, uint32_t n)
{
    uint32_t v = (uint32_t)((r->held >> 1) >> (63 - n));
    Consume(r, n);
    return v;
}

// A symbol; 16 bits must be held. `bits` is the table's fastBits.
CORVANE_INLINE uint32_t DecodeHeldWith(BitReader* r, const CodeTable* t, uint32_t bits)
{
    uint32_t entry = t->fastEntries[r->held >> (64 - bits)];
    if (CORVANE_LIKELY(entry != 0))
    {
        Consume(r, EntryLength(entry));
        return EntrySymbol(entry);
    }
    uint32_t v = (uint32_t)(r->held >> 48) & 0xFFFE;
    uint32_t length = CodeLengthOf(t, v);
    Consume(r, length);
    return SymbolAt(t, v, length);
}

// A symbol of an alphabet of `Symbols`, with the lookup width its tables are
// built with.
template <uint32_t Symbols> CORVANE_INLINE uint32_t DecodeHeld(BitReader* r, const CodeTable* t)
{
    return DecodeHeldWith(r, t, FastBitsFor(Symbols));
}

CORVANE_INLINE void StartReaderAt(BitReader* r, const DecoderState* d)
{
    StartReader(r, d->inputBuffer, d->inputPos * 8 + d->bitPos);
}

CORVANE_INLINE void StoreReader(DecoderState* d, const BitReader* r)
{
    d->inputPos = r->bits >> 3;
    d->bitPos = r->bits & 7;
}

// Copies `length` bytes from `distance` back, byte by byte in effect: a
// distance shorter than the length repeats the last `distance` bytes.
inline uint32_t CopyInWindow(uint8_t* window, uint32_t writePos, uint32_t distance, uint32_t length)
{
    uint32_t source = (writePos - distance) & kWindowMask;
    if ((distance & kWindowMask) == 0)
        return (writePos + length) & kWindowMask; // every byte copies onto itself
    uint8_t* d = window + writePos;
    const uint8_t* s = window + source;
    if (CORVANE_LIKELY(source < writePos && distance >= 8 && writePos + length + 16 <= kWindowSize))
    {
        // Whole chunks, the last of which may run up to 15 bytes past the
        // match; those bytes are put back afterwards. A chunk no longer than
        // the distance reads only bytes before the ones it writes, which are
        // final: 16 bytes at a time from 16 bytes back, else eight.
        uint8_t after[16];
        memcpy(after, d + length, 16);
        if (distance >= 16)
        {
            for (uint32_t i = 0; i < length; i += 16)
                memcpy(d + i, s + i, 16);
        }
        else
        {
            for (uint32_t i = 0; i < length; i += 8)
                memcpy(d + i, s + i, 8);
        }
        memcpy(d + length, after, 16);
        return writePos + length;
    }
    if (writePos + length <= kWindowSize && source + length <= kWindowSize)
    {
        if (source > writePos)
            memmove(d, s, length); // reads stay ahead of the writes
        else if (distance == 1)
            memset(d, s[0], length);
        else
            for (uint32_t i = 0; i < length; ++i)
                d[i] = s[i];
        return (writePos + length) & kWindowMask;
    }
    for (uint32_t i = 0; i < length; ++i)
    {
        window[writePos] = window[(writePos - distance) & kWindowMask];
        writePos = (writePos + 1) & kWindowMask;
    }
    return writePos;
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

void BuildCodeTable(const uint8_t* lengths, CodeTable* table, uint32_t n)
{
    // The lengths in four stretches, counted and placed apart: a run of equal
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
    // Each stretch places its symbols after those of the stretches before it.
    // Symbols of length 0 go to a slot of their own that is thrown away, so
    // that the loop has no branch to mispredict.
    uint32_t* place[kStretches][16];
    uint32_t discard[kStretches];
    for (uint32_t q = 0; q < kStretches; ++q)
    {
        place[q][0] = &discard[q];
        for (uint32_t k = 1; k < 16; ++k)
            place[q][k] = q == 0 ? table->symbols + table->firstIndex[k]
                                 : place[q - 1][k] + count[q - 1][k];
    }
    for (uint32_t i = 0; i < quarter; ++i)
    {
        uint32_t length0 = lengths[i] & 15, length1 = stretch1[i] & 15;
        uint32_t length2 = stretch2[i] & 15, length3 = stretch3[i] & 15;
        *place[0][length0] = i;
        place[0][length0] += length0 != 0;
        *place[1][length1] = quarter + i;
        place[1][length1] += length1 != 0;
        *place[2][length2] = 2 * quarter + i;
        place[2][length2] += length2 != 0;
        *place[3][length3] = 3 * quarter + i;
        place[3][length3] += length3 != 0;
    }
    for (uint32_t s = kStretches * quarter; s < n; ++s)
    {
        uint32_t length = lengths[s] & 15;
        *place[kStretches - 1][length] = s;
        place[kStretches - 1][length] += length != 0;
    }
    table->symbolCount = n;

    // One table read per look-ahead prefix whose code length is at most
    // fastBits. For such a length k, limit[k] is a multiple of 2^(16 - k), or
    // clamped to 0xFFFF, which no look-ahead reaches once its lowest bit is
    // cleared; so the look-aheads of length k are whole prefixes,
    // 2^(fastBits - k) of them per code, and the code length only grows with
    // the prefix. Prefixes past them decide nothing and stay 0.
    const uint32_t bits = FastBitsFor(n);
    const uint32_t shift = 16 - bits;
    const uint32_t prefixCount = 1u << bits;
    table->fastBits = bits;
    uint16_t* fast = table->fastEntries;
    uint32_t prefix = 0;
    for (uint32_t k = 1; k <= bits; ++k)
    {
        uint32_t end = table->limit[k] >= 0xFFFF ? prefixCount : table->limit[k] >> shift;
        uint32_t span = 1u << (bits - k);
        for (; prefix < end; prefix += span)
        {
            uint32_t index = table->firstIndex[k] +
                             (((prefix << shift) - table->limit[k - 1]) >> (16 - k));
            if (index >= table->symbolCount)
                index = 0;
            uint16_t entry = (uint16_t)(table->symbols[index] << 6 | k);
            if (span >= 4)
            {
                uint64_t four = entry * 0x0001000100010001ull;
                for (uint32_t i = 0; i < span; i += 4)
                    memcpy(fast + prefix + i, &four, 8);
            }
            else
            {
                for (uint32_t i = 0; i < span; ++i)
                    fast[prefix + i] = entry;
            }
        }
    }
    memset(fast + prefix, 0, (prefixCount - prefix) * sizeof *fast);
}

uint32_t DecodeSymbol(DecoderState* d, const CodeTable* table)
{
    BitReader r;
    StartReaderAt(&r, d);
    // A table never built has no one-read entries: any index reads 0.
    uint32_t s = DecodeHeldWith(&r, table, table->fastBits ? table->fastBits : 1);
    StoreReader(d, &r);
    return s;
}

void ReadCodeLengths(DecoderState* d)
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
    for (int i = 0; i < kPreCodeSymbols; ++i)
    {
        Refill(&r);
        preLength[i] = (uint8_t)TakeHeld(&r, kPreCodeLengthBits);
    }
    BuildCodeTable(preLength, &d->preCodeTable, kPreCodeSymbols);

    // Entries that the block does not reach are 0; a repeat before the first
    // entry repeats 0.
    uint8_t newLength[kCodeLengthCount];
    memset(newLength + total, 0, kCodeLengthCount - total);
    const CodeTable* pre = &d->preCodeTable;
    const uint8_t* prev = d->prevLengths;
    uint32_t i = 0;
    while (i < total)
    {
        if (CORVANE_UNLIKELY(r.bits >= (kRefillBeforeLengthSymbol + 1) * 8))
        {
            StoreReader(d, &r);
            FillInput(d, 0);
            StartReaderAt(&r, d);
        }
        // A symbol of at most 15 bits and at most 7 extra bits.
        Refill(&r);
        uint32_t symbol = DecodeHeld<kPreCodeSymbols>(&r, pre);
        if (CORVANE_LIKELY(symbol < kLengthDeltaSymbols))
        {
            newLength[i] = (uint8_t)((prev[i] + symbol) & (kLengthDeltaSymbols - 1));
            ++i;
            continue;
        }
        uint32_t n;
        uint8_t value = 0;
        if (symbol == kRepeatPreviousSymbol)
        {
            n = TakeHeld(&r, kRepeatPreviousBits) + kShortestRun;
            value = i > 0 ? newLength[i - 1] : 0;
        }
        else if (symbol == kShortZeroRunSymbol)
        {
            n = TakeHeld(&r, kShortZeroRunBits) + kShortestRun;
        }
        else
        {
            n = TakeHeld(&r, kLongZeroRunBits) + kShortestLongZeroRun;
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
    memcpy(d->prevLengths, newLength, sizeof newLength);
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
// Literals that a turn of the loop may decode after its first symbol, without
// the tests before each symbol, when the tests before the turn show that none
// of them could fire. Each of them has a one-read code, at most
// kFastDecodeBits long.
const uint32_t kLiteralRun = 4;

// The loop's test before each turn for a refill and for the end of damaged
// input, folded into one comparison on the bits consumed: the turn's symbols
// may read up to the next kLiteralRun - 1 one-read codes past the first
// symbol's end before either test could apply.
uint32_t InputGuard(const DecoderState* d)
{
    uint32_t guard = kRefillBeforeMainSymbol + 1;
    if (d->inputExhausted && d->inputDataEnd < guard)
        guard = d->inputDataEnd;
    const uint32_t reach = kFastDecodeBits * (kLiteralRun - 1);
    return guard * 8 > reach ? guard * 8 - reach : 0;
}

// The tests on the output before each symbol, folded into one comparison on
// `left`, the unpacked bytes still to come, which shrinks exactly as the
// write position grows: the entry ends once `left` is negative; the flush
// test, ((flushPos - writePos) AND 0xFFFFF) < 270 with the two unequal, fires
// once more than 2^20 - 270 bytes are pending; and the literals of a turn
// store at writePos unmasked, so they must stay below the window's end. None
// of these can apply to a turn while `left`, after its first symbol, stays at
// or above the value returned here.
int32_t OutputGuard(uint32_t writePos, uint32_t flushPos, int32_t left)
{
    uint32_t pending = (writePos - flushPos) & kWindowMask;
    int64_t flushBound = (int64_t)left - (kWindowSize - kFlushReserve - pending);
    int64_t wrapBound = (int64_t)left - (kWindowMask - writePos);
    int64_t bound = flushBound > wrapBound ? flushBound : wrapBound;
    if (bound < 0)
        bound = 0;
    bound += kLiteralRun - 1;
    return bound > INT32_MAX ? INT32_MAX : (int32_t)bound;
}
} // namespace

namespace
{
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
// output: the entry's end (true) and the flush. On the input: the refill, and
// the end of the genuine input once a refill has delivered nothing (true).
// `stop` and `guard` are the folded bounds below which neither test can
// apply (OutputGuard, InputGuard); they are renewed whenever a test runs.
struct TurnState
{
    uint32_t writePos;
    uint32_t flushPos;
    int32_t left;
    int32_t stop;
    uint32_t guard;
};

CORVANE_INLINE bool OutputEnds(DecoderState* d, TurnState* t)
{
    if (CORVANE_UNLIKELY(t->left < t->stop))
    {
        if (t->left < 0)
            return true;
        t->writePos &= kWindowMask;
        if (((t->flushPos - t->writePos) & kWindowMask) < kFlushReserve &&
            t->flushPos != t->writePos)
        {
            d->writePos = t->writePos;
            FlushWindow(d);
            t->flushPos = d->flushPos;
        }
        t->stop = OutputGuard(t->writePos, t->flushPos, t->left);
    }
    return false;
}

CORVANE_INLINE bool InputEnds(DecoderState* d, TurnState* t, BitReader* r)
{
    if (CORVANE_UNLIKELY(r->bits >= t->guard))
    {
        if (r->bits >= (kRefillBeforeMainSymbol + 1) * 8)
        {
            StoreReader(d, r);
            FillInput(d, 0);
            StartReaderAt(r, d);
        }
        // Damaged data may keep decoding past the entry's last packed
        // byte; once the input is used up, that ends the entry.
        if (d->inputExhausted && r->bits > d->inputDataEnd * 8)
            return true;
        t->guard = InputGuard(d);
    }
    return false;
}

// A loop's start: the reader at the state's input position, the output
// counters from the state, and both bounds to be tested at the first turn.
CORVANE_INLINE void BeginTurns(DecoderState* d, BitReader* r, TurnState* t)
{
    StartReaderAt(r, d);
    t->writePos = d->writePos;
    t->flushPos = d->flushPos;
    t->left = d->unpackedLeft;
    t->stop = INT32_MAX;
    t->guard = InputGuard(d);
}

// A loop's end: the reader and the output counters back in the state, and
// the bytes written since `begun` (the turn state at the start) marked in the
// window.
CORVANE_INLINE void EndTurns(DecoderState* d, BitReader* r, const TurnState& t,
                             const TurnState& begun)
{
    StoreReader(d, r);
    d->writePos = t.writePos;
    d->unpackedLeft = t.left;
    // Every byte written lies in the window from the start position on.
    MarkWindowWritten(d, begun.writePos & kWindowMask, (int64_t)begun.left - t.left);
}

// LZ data from the current position, until the entry ends (true) or a
// code-length block switches to multimedia data (false). The first turn tests
// the output exactly: the last entry may have left flushPos at 2^20 with
// writePos about to wrap to 0.
bool DecodeLzData(DecoderState* d)
{
    uint8_t* const window = d->decodeWindow;
    BitReader r;
    TurnState t;
    BeginTurns(d, &r, &t);
    const TurnState begun = t;
    // The match history lives in locals here: the window's stores could
    // otherwise stand for stores to the state, and force it to be read again.
    uint32_t history[kDistanceHistory];
    memcpy(history, d->distanceHistory, sizeof history);
    uint32_t historyCount = d->historyCount;
    uint32_t prevLength = d->prevMatchLength;
    uint32_t prevDistance = d->prevMatchDistance;
    const uint16_t* const mainFast = d->mainTable.fastEntries;
    const CodeTable* const mainTable = &d->mainTable;
    bool ended = true;

    for (;;)
    {
        if (OutputEnds(d, &t))
            break;
        t.writePos &= kWindowMask;
        if (InputEnds(d, &t, &r))
            break;

        // At least 56 bits held: enough for the longest turn (a main symbol,
        // five length bits, a distance symbol and 16 distance bits: 51).
        Refill(&r);
        uint32_t s = DecodeHeld<kMainSymbols>(&r, mainTable);
        if (CORVANE_LIKELY(s < kSymbolLiteralEnd))
        {
            window[t.writePos++] = (uint8_t)s;
            t.left -= 1;
            // Further literals while their codes are one-read ones; the held
            // bits cover them (at least 41 after the first symbol).
            if (CORVANE_LIKELY(t.left >= t.stop && r.bits < t.guard))
            {
                for (uint32_t j = 0; j < kLiteralRun; ++j)
                {
                    uint32_t entry = mainFast[r.held >> (64 - kFastDecodeBits)];
                    if (entry - 1 >= ((uint32_t)kSymbolLiteralEnd << 6) - 1)
                        break; // not a literal, or no one-read code
                    Consume(&r, EntryLength(entry));
                    window[t.writePos++] = (uint8_t)EntrySymbol(entry);
                    t.left -= 1;
                }
            }
            continue;
        }
        uint32_t length, distance;
        if (s >= kSymbolMatchFirst)
        {
            uint32_t k = s - kSymbolMatchFirst;
            length = LengthBase[k] + kFullMatchMinimum + TakeHeldOrNone(&r, LengthExtraBits[k]);
            uint32_t slot = DecodeHeld<kDistanceSymbols>(&r, &d->distanceTable);
            distance = DistanceBase[slot] + 1 + TakeHeldOrNone(&r, DistanceExtraBits[slot]);
            length += (distance >= kBonusDistanceNear) + (distance >= kBonusDistanceFar);
        }
        else if (s == kSymbolNewTables)
        {
            StoreReader(d, &r);
            ReadCodeLengths(d);
            StartReaderAt(&r, d);
            t.guard = InputGuard(d);
            if (CORVANE_UNLIKELY(d->multimediaMode))
            {
                ended = false;
                break;
            }
            continue;
        }
        else if (s == kSymbolRepeatMatch)
        {
            length = prevLength;
            distance = prevDistance;
        }
        else if (s < kSymbolShortFirst)
        {
            distance = history[(historyCount - (s - kSymbolRepeatMatch)) & (kDistanceHistory - 1)];
            uint32_t slot = DecodeHeld<kLengthSymbols>(&r, &d->lengthTable);
            length =
                LengthBase[slot] + kHistoryMatchMinimum + TakeHeldOrNone(&r, LengthExtraBits[slot]);
            length += (distance >= kBonusDistanceHistory) + (distance >= kBonusDistanceNear) +
                      (distance >= kBonusDistanceFar);
        }
        else
        {
            uint32_t k = s - kSymbolShortFirst;
            // Every short distance has extra bits.
            distance = ShortDistanceBase[k] + 1u + TakeHeld(&r, ShortDistanceExtraBits[k]);
            length = kShortSymbolLength;
        }
        history[historyCount & (kDistanceHistory - 1)] = distance;
        historyCount += 1;
        prevDistance = distance;
        prevLength = length;
        t.left -= (int32_t)length;
        t.writePos = CopyInWindow(window, t.writePos, distance, length);
    }

    EndTurns(d, &r, t, begun);
    memcpy(d->distanceHistory, history, sizeof history);
    d->historyCount = historyCount;
    d->prevMatchLength = prevLength;
    d->prevMatchDistance = prevDistance;
    return ended;
}

// Multimedia data from the current position, until the entry ends (true) or
// a code-length block switches back to LZ data (false). Every symbol below
// kChannelSymbolNewTables is a delta that the predictor of the current
// channel turns into one byte, stored like a literal.
bool DecodeMultimediaData(DecoderState* d)
{
    uint8_t* const window = d->decodeWindow;
    BitReader r;
    TurnState t;
    BeginTurns(d, &r, &t);
    const TurnState begun = t;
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
    int32_t leftAtTables = t.left;

    for (;;)
    {
        if (OutputEnds(d, &t))
            break;
        t.writePos &= kWindowMask;
        if (InputEnds(d, &t, &r))
            break;
        Refill(&r);
        uint32_t s = DecodeHeld<kChannelSymbols>(&r, tables[channel]);
        if (CORVANE_UNLIKELY(s >= kChannelSymbolNewTables))
        {
            if (t.left != leftAtTables)
                d->multimediaChannelsSeen |= 1u << channelCount;
            leftAtTables = t.left;
            StoreReader(d, &r);
            d->currentChannel = (int32_t)channel;
            ReadCodeLengths(d);
            StartReaderAt(&r, d);
            t.guard = InputGuard(d);
            channel = (uint32_t)d->currentChannel;
            channelCount = (uint32_t)d->channelCount;
            if (!d->multimediaMode)
            {
                ended = false;
                break;
            }
            continue;
        }
        window[t.writePos++] =
            (uint8_t)DecodeChannelByte(&predictor.channels[channel], &channelDelta, s);
        t.left -= 1;
        channel = channel + 1 == channelCount ? 0 : channel + 1;
    }

    if (t.left != leftAtTables)
        d->multimediaChannelsSeen |= 1u << channelCount;
    EndTurns(d, &r, t, begun);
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
