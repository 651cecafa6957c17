/*
 * Decodes packed entries into a 1 MiB ring window and appends flushed window bytes to
 * Decoder::output. Deliver feeds packed bytes into the 8,192-byte input buffer, and Refill slides
 * its last 32 bytes to the front before appending more. bufferBase keeps the absolute position, so
 * PastTheData can stop once the bit cursor runs beyond the packed data. ReadLengths reads
 * delta-coded code lengths against prevLengths and builds the tables. DecodeEntry then loops over
 * symbols (literals, repeated or recent matches, short and long matches, new tables) or, in
 * multimedia mode, per-channel predicted bytes from AudioByte. A solid entry keeps the window,
 * tables, history and predictor of the entry before it.
 */
#include "tools/reference/reference_decoder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace reference
{
namespace
{
// Length slot k gives kLengthBase[k] plus kLengthBits[k] extra bits. For example, slot 12 covers
// 16..19 before DecodeEntry adds its constant and distance bonus.
const uint8_t kLengthBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,   10,  12,  14,  16,  20,
                                 24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
const uint8_t kLengthBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
// Slots of symbols 261..268. DecodeEntry adds 1, so for example symbol 262 gives 4+1 plus 2 extra
// bits, which is a distance of 5..8.
const uint8_t kShortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
const uint8_t kShortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};
// The window holds 2^20 bytes, so every window position wraps with & kMask.
const uint32_t kMask = 0xFFFFF;

// Distance slots are generated from their extra-bit counts, each base being
// the previous base plus 2 to the previous count.
struct DistanceSlots
{
    uint32_t base[48];
    uint8_t bits[48];
    DistanceSlots()
    {
        // The extra bits are 0 for slots 0..3, 1,1,2,2,... up to 15 for slots 4..33, and 16 for
        // slots 34..47. The bases follow, for example base[4]=4, base[5]=6, base[6]=8.
        for (int i = 0; i < 48; ++i)
            bits[i] = (uint8_t)(i < 4 ? 0 : (i < 34 ? (i - 2) / 2 : 16));
        base[0] = 0;
        for (int i = 1; i < 48; ++i)
            base[i] = base[i - 1] + (1u << bits[i - 1]);
    }
};
const DistanceSlots kDistance;

// Aborts instead of returning, so any check that reaches this ends the process with the message.
[[noreturn]] void Fail(const char* what)
{
    fprintf(stderr, "reference decoder: %s\n", what);
    abort();
}

// Returns the next 16 bits, most significant first, starting at bit bitPos of inputPos. For
// example, with bitPos 3 the 24 loaded bits are shifted right by 5, which keeps bits 3..18.
uint32_t Peek(const Decoder* d)
{
    if (d->inputPos + 2 >= d->input.size())
        Fail("look-ahead past the input buffer");
    uint32_t v = (uint32_t)d->input[d->inputPos] << 16 | (uint32_t)d->input[d->inputPos + 1] << 8 |
                 d->input[d->inputPos + 2];
    return (v >> (8 - d->bitPos)) & 0xFFFF;
}

// bitPos stays in 0..7, and whole bytes move into inputPos.
void Skip(Decoder* d, uint32_t n)
{
    d->inputPos += (d->bitPos + n) / 8;
    d->bitPos = (d->bitPos + n) % 8;
}

uint32_t Take(Decoder* d, uint32_t n)
{
    uint32_t v = Peek(d) >> (16 - n);
    Skip(d, n);
    return v;
}

// Hands out no more than the packed bytes still unread; once all of them are delivered it returns
// 0.
size_t Deliver(Decoder* d, uint8_t* to, size_t want)
{
    size_t n = std::min(want, d->packedSize - d->packedRead);
    if (n > 0)
        memcpy(to, d->packed + d->packedRead, n);
    d->packedRead += n;
    return n;
}

// This is only called with inputPos in 8160..8191. The 32 moved bytes keep the look-ahead, and %32
// rebases the cursor, so 8170 becomes 10.
void Refill(Decoder* d)
{
    memmove(&d->input[0], &d->input[8160], 32);
    d->inputPos %= 32;
    d->bufferBase += 8160;
    size_t got = Deliver(d, &d->input[32], 8160);
    if (got > 0)
    {
        d->inputEnd = (uint32_t)got + 32;
    }
    else
    {
        // With no data left, inputEnd falls to the cursor and drained tells PastTheData to start
        // checking.
        d->inputEnd = d->inputPos;
        d->drained = true;
    }
}

uint32_t Decode(Decoder* d, const Table& t)
{
    uint32_t bits;
    uint32_t s = DecodeLook(t, Peek(d), &bits);
    Skip(d, bits);
    return s;
}

void ReadLengths(Decoder* d)
{
    // Refill first so that the header and the 19 four-bit pre-code lengths (about ten bytes) stay
    // inside the buffer.
    if (d->inputPos > 8167)
        Refill(d);
    uint32_t head = Peek(d);
    // Bit 15 selects multimedia mode. If bit 14 is clear, the old lengths are zeroed, so the
    // deltas below act as absolute lengths.
    d->multimediaMode = head & 0x8000;
    if (!(head & 0x4000))
        memset(d->prevLengths, 0, sizeof d->prevLengths);
    Skip(d, 2);
    // 374 is 298 main + 48 distance + 28 length code lengths. In multimedia mode there are 257 per
    // channel instead, at most 1028 for four channels.
    uint32_t total = 374;
    if (d->multimediaMode)
    {
        d->channelCount = (int32_t)((head >> 12) & 3) + 1;
        // A new block may have fewer channels, so the current channel is moved back into range.
        if (d->currentChannel >= d->channelCount)
            d->currentChannel = 0;
        Skip(d, 2);
        total = 257 * (uint32_t)d->channelCount;
    }
    uint8_t pre[19];
    for (uint8_t& p : pre)
        p = (uint8_t)Take(d, 4);
    BuildTable(pre, &d->preCode, 19);

    uint8_t fresh[1028] = {}; // entries the block does not reach stay 0
    uint32_t i = 0;
    while (i < total)
    {
        if (d->inputPos > 8187)
            Refill(d);
        uint32_t c = Decode(d, d->preCode);
        // Values 0..15 are added to the previous length modulo 16; for example, a previous 14 with
        // c 5 gives 3.
        if (c <= 15)
        {
            fresh[i] = (uint8_t)((d->prevLengths[i] + c) & 15);
            i++;
            continue;
        }
        uint32_t run;
        // 16 repeats the last length 3..6 times (zero at i 0), 17 writes 3..10 zeros and 18 writes
        // 11..138 zeros. Runs are cut off at total.
        bool repeat = c == 16;
        if (c == 16)
            run = 3 + Take(d, 2);
        else if (c == 17)
            run = 3 + Take(d, 3);
        else
            run = 11 + Take(d, 7);
        while (run-- > 0 && i < total)
        {
            fresh[i] = repeat && i > 0 ? fresh[i - 1] : 0;
            i++;
        }
    }
    if (d->multimediaMode)
    {
        for (int32_t ch = 0; ch < d->channelCount; ++ch)
            BuildTable(fresh + 257 * ch, &d->channels[ch], 257);
    }
    else
    {
        BuildTable(fresh, &d->main, 298);
        BuildTable(fresh + 298, &d->distance, 48);
        BuildTable(fresh + 346, &d->length, 28);
    }
    // All 1028 lengths are kept, zeros past total included, as the base for the next block's
    // deltas.
    memcpy(d->prevLengths, fresh, sizeof fresh);
}

// Appends the window bytes from flushPos up to writePos. If writePos has wrapped below flushPos,
// the window's tail is appended first.
void Flush(Decoder* d)
{
    uint32_t from = d->flushPos;
    uint32_t to = d->writePos;
    if (to < from)
    {
        d->output.insert(d->output.end(), d->window.begin() + from, d->window.end());
        from = 0;
    }
    for (uint32_t i = from; i < to; ++i) // `to` may be 2^20 itself
        d->output.push_back(d->window[i & kMask]);
    d->flushPos = d->writePos;
}

// Records the match as the newest of four history distances and as the one symbol 256 repeats,
// then copies one byte at a time. Because of that, a distance shorter than the length repeats
// recent output; for example, distance 1 with length 4 writes the previous byte four times.
void Copy(Decoder* d, uint32_t length, uint32_t distance)
{
    d->matchLength = length;
    d->matchDistance = distance;
    d->history[d->historyCount & 3] = distance;
    d->prevMatchDistance = distance;
    d->historyCount++;
    d->prevMatchLength = length;
    d->unpackedLeft -= (int32_t)length;
    for (uint32_t n = 0; n < length; ++n)
    {
        d->window[d->writePos] = d->window[(d->writePos - distance) & kMask];
        d->writePos = (d->writePos + 1) & kMask;
    }
}

// One multimedia byte: the delta s on channel c, by the predictor's steps.
uint8_t AudioByte(Decoder* d, int32_t c, uint32_t s)
{
    Decoder::Audio& a = d->audio[c];
    // 1. Count the byte. 2. Shift the delta history.
    a.count++;
    a.D[3] = a.D[2];
    a.D[2] = a.D[1];
    a.D[1] = a.lastDelta - a.D[0];
    a.D[0] = a.lastDelta;
    // 3. Predict, keeping bits 3 to 10. 4. The byte.
    int32_t p = 8 * (int32_t)a.lastByte + a.K[0] * a.D[0] + a.K[1] * a.D[1] + a.K[2] * a.D[2] +
                a.K[3] * a.D[3] + a.K[4] * d->channelDelta;
    p = (p >> 3) & 0xFF;
    uint8_t b = (uint8_t)((p - (int32_t)s) & 0xFF);
    // 5. Error sums.
    int32_t x = (int8_t)s * 8;
    // Each pair E[1+2k], E[2+2k] belongs to weight K[k], and E[9] and E[10] belong to K[4]. The
    // smallest of the eleven sums decides in step 7 whether that weight drops (odd index) or rises
    // (even index); if E[0] is smallest, nothing changes.
    a.E[0] += (uint32_t)abs(x);
    for (int k = 0; k < 4; ++k)
    {
        a.E[1 + 2 * k] += (uint32_t)abs(x - a.D[k]);
        a.E[2 + 2 * k] += (uint32_t)abs(x + a.D[k]);
    }
    a.E[9] += (uint32_t)abs(x - d->channelDelta);
    a.E[10] += (uint32_t)abs(x + d->channelDelta);
    // 6. The deltas and the last byte.
    a.lastDelta = (int8_t)(uint8_t)(b - a.lastByte);
    d->channelDelta = a.lastDelta;
    a.lastByte = b;
    // 7. Every 32nd byte: move the weight of the smallest sum.
    if (a.count % 32 == 0)
    {
        int smallest = 0;
        for (int i = 1; i < 11; ++i)
            if (a.E[i] < a.E[smallest])
                smallest = i;
        for (uint32_t& e : a.E)
            e = 0;
        if (smallest > 0)
        {
            int k = (smallest - 1) / 2;
            if (smallest % 2 == 1 && a.K[k] >= -16)
                a.K[k]--;
            if (smallest % 2 == 0 && a.K[k] < 16)
                a.K[k]++;
        }
    }
    return b;
}

bool PastTheData(const Decoder* d)
{
    // consumed is the absolute bit position within the entry's packed data. For 100 packed bytes,
    // decoding stops once more than 800 bits are used after an empty refill.
    uint64_t consumed = (d->bufferBase + d->inputPos) * 8 + d->bitPos;
    return d->drained && consumed > (uint64_t)d->packedSize * 8;
}
} // namespace

Decoder::Decoder() : window(0x100000, 0), input(8192, 0)
{
}

void Decoder::Reset()
{
    // The buffers are swapped out, the object is replaced by one built without buffers, and then
    // the buffers are zeroed and swapped back, so their memory is reused.
    std::vector<uint8_t> keptWindow, keptInput, keptOutput;
    keptWindow.swap(window);
    keptInput.swap(input);
    keptOutput.swap(output);
    *this = Decoder(NoBuffers());
    memset(keptWindow.data(), 0, keptWindow.size());
    memset(keptInput.data(), 0, keptInput.size());
    keptOutput.clear();
    window.swap(keptWindow);
    input.swap(keptInput);
    output.swap(keptOutput);
}

// Builds a canonical code. limit[k] is the exclusive 16-bit left-aligned bound of codes up to
// length k, and firstIndex[k] is where length-k symbols start in symbols[], ascending. For
// example, lengths {1,2,2} give limit[1]=0x8000: a look-ahead below it decodes symbol 0,
// 0x8000..0xBFFF decodes symbol 1 and anything higher decodes symbol 2.
void BuildTable(const uint8_t* lengths, Table* t, uint32_t n)
{
    uint32_t count[16] = {};
    for (uint32_t s = 0; s < n; ++s)
        count[lengths[s] & 15]++;
    // Length 0 marks an unused symbol, so it takes no code space.
    count[0] = 0;
    t->limit[0] = 0;
    t->firstIndex[0] = 0;
    uint32_t code = 0;
    uint32_t next[16] = {};
    for (uint32_t k = 1; k <= 15; ++k)
    {
        code = (code + count[k]) * 2;
        // The clamp keeps a complete code's bound (0x10000) comparable with the 16-bit look-ahead.
        t->limit[k] = std::min<uint32_t>(code << (15 - k), 0xFFFF);
        t->firstIndex[k] = t->firstIndex[k - 1] + count[k - 1];
        next[k] = t->firstIndex[k];
    }
    for (uint32_t s = 0; s < n; ++s)
        if (lengths[s] != 0)
            t->symbols[next[lengths[s] & 15]++] = s;
    t->symbolCount = n;
}

uint32_t DecodeLook(const Table& t, uint32_t look, uint32_t* bits)
{
    // Codes are at most 15 bits long, so bit 0 of the look-ahead never decides and is cleared.
    uint32_t v = look & 0xFFFE;
    const uint32_t* l = t.limit;
    uint32_t k;
    // The comparison tree: 8, then 4 or 12, then an even limit, then an odd one.
    if (v < l[8])
    {
        if (v < l[4])
            k = v < l[2] ? (v < l[1] ? 1 : 2) : (v < l[3] ? 3 : 4);
        else
            k = v < l[6] ? (v < l[5] ? 5 : 6) : (v < l[7] ? 7 : 8);
    }
    else if (v < l[12])
    {
        k = v < l[10] ? (v < l[9] ? 9 : 10) : (v < l[11] ? 11 : 12);
    }
    else if (v < l[14])
    {
        k = v < l[13] ? 13 : 14;
    }
    else
    {
        k = 15;
    }
    *bits = k;
    uint32_t index = t.firstIndex[k] + ((v - l[k - 1]) >> (16 - k));
    // An index past the table falls back to entry 0, so lengths that do not form a full code still
    // yield a symbol.
    if (index >= t.symbolCount)
        index = 0;
    return t.symbols[index];
}

void DecodeEntry(Decoder* d, const uint8_t* packed, size_t packedSize, int32_t unpackedSize,
                 bool solid)
{
    d->packed = packed;
    d->packedSize = packedSize;
    d->packedRead = 0;
    d->bufferBase = 0;
    d->drained = false;
    d->unpackedLeft = unpackedSize;

    d->inputPos = 0;
    d->bitPos = 0;
    // A solid entry keeps the window, history, predictor and tables, and it reads no new lengths
    // at the start.
    if (!solid)
    {
        d->currentChannel = 0;
        memset(d->history, 0, sizeof d->history);
        d->historyCount = 0;
        d->prevMatchLength = 0;
        d->prevMatchDistance = 0;
        memset(d->window.data(), 0, d->window.size());
        memset(d->prevLengths, 0, sizeof d->prevLengths);
        d->flushPos = 0;
        d->writePos = 0;
        for (Decoder::Audio& a : d->audio)
            a = Decoder::Audio();
        d->channelDelta = 0;
    }
    d->inputEnd = (uint32_t)Deliver(d, &d->input[0], 8192);
    if (!solid)
        ReadLengths(d);
    // The loop tests >= 0, so this makes it run exactly unpackedSize times for literals; for 3
    // bytes, the values 2, 1 and 0 pass and -1 ends the loop.
    d->unpackedLeft -= 1;

    while (d->unpackedLeft >= 0)
    {
        // A literal's writePos++ is not masked and can reach 2^20, so it is masked at the start of
        // each pass.
        d->writePos &= kMask;
        if (d->inputPos > 8162)
            Refill(d);
        if (PastTheData(d))
            break;
        // Flushes when writing comes within 270 bytes behind flushPos in the ring, before
        // unflushed bytes would be overwritten.
        if (((d->flushPos - d->writePos) & kMask) < 270 && d->flushPos != d->writePos)
            Flush(d);
        if (d->multimediaMode)
        {
            uint32_t s = Decode(d, d->channels[d->currentChannel]);
            if (s == 256)
            {
                // Symbol 256 in multimedia mode brings new tables, which may also switch the mode
                // back.
                ReadLengths(d);
                continue;
            }
            d->window[d->writePos] = AudioByte(d, d->currentChannel, s);
            d->writePos++;
            d->unpackedLeft--;
            d->currentChannel = (d->currentChannel + 1) % d->channelCount;
            continue;
        }
        uint32_t s = Decode(d, d->main);
        if (s < 256)
        {
            d->window[d->writePos] = (uint8_t)s;
            d->writePos++;
            d->unpackedLeft--;
        }
        else if (s == 256)
        {
            // 256 repeats the previous match's length and distance.
            Copy(d, d->prevMatchLength, d->prevMatchDistance);
        }
        else if (s <= 260)
        {
            // Symbols 257..260 reuse the 1st..4th most recent distance. The length grows by 1 for
            // each threshold reached (0x101, 0x2000, 0x40000), so distance 0x3000 adds 2.
            uint32_t distance = d->history[(d->historyCount - (s - 256)) & 3];
            uint32_t slot = Decode(d, d->length);
            uint32_t length = kLengthBase[slot] + 2;
            if (kLengthBits[slot])
                length += Take(d, kLengthBits[slot]);
            length += (distance >= 0x40000) + (distance >= 0x2000) + (distance >= 0x101);
            Copy(d, length, distance);
        }
        else if (s <= 268)
        {
            uint32_t k = s - 261;
            uint32_t distance = kShortBase[k] + 1;
            if (kShortBits[k])
                distance += Take(d, kShortBits[k]);
            // Symbols 261..268 are matches of length 2 at short distances.
            Copy(d, 2, distance);
        }
        else if (s == 269)
        {
            ReadLengths(d);
        }
        else
        {
            // Symbols from 270 carry length slot s-270 plus 3, followed by a distance slot.
            // Distances of at least 0x2000 and 0x40000 each add 1 to the length.
            uint32_t k = s - 270;
            uint32_t length = kLengthBase[k] + 3;
            if (kLengthBits[k])
                length += Take(d, kLengthBits[k]);
            uint32_t slot = Decode(d, d->distance);
            uint32_t distance = kDistance.base[slot] + 1;
            if (kDistance.bits[slot])
                distance += Take(d, kDistance.bits[slot]);
            length += (distance >= 0x40000) + (distance >= 0x2000);
            Copy(d, length, distance);
        }
    }

    // When at least 5 input bytes are left, one more symbol is decoded. If it announces new
    // tables, they are read now, and a solid next entry, which reads no lengths of its own,
    // decodes with them.
    if (d->inputEnd >= d->inputPos + 5)
    {
        if (d->multimediaMode)
        {
            if (Decode(d, d->channels[d->currentChannel]) == 256)
                ReadLengths(d);
        }
        else if (Decode(d, d->main) == 269)
        {
            ReadLengths(d);
        }
    }
    // Writes out whatever the loop has not flushed yet, including a wrapped tail.
    Flush(d);
}

} // namespace reference
