// Writes RAR 2.0 packed data by hand: a bit writer (most significant bit
// first), code-length blocks sent with a plain pre-code, and symbols sent with
// the canonical codes that the lengths define; multimedia data as deltas of
// the packer's predictor, or as chosen deltas. Enough to build streams that
// reach one edge of the decoder at a time.
#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>

#include "extract/multimedia.h"

namespace streams
{

class BitWriter
{
  public:
    void Put(uint32_t value, uint32_t bits)
    {
        for (uint32_t i = bits; i-- > 0;)
        {
            if (fill_ == 0)
                bytes_.push_back(0);
            if ((value >> i) & 1)
                bytes_.back() |= (uint8_t)(0x80 >> fill_);
            fill_ = (fill_ + 1) & 7;
        }
    }
    // Bits written so far.
    uint64_t BitCount() const { return bytes_.size() * 8 - (fill_ ? 8 - fill_ : 0); }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
    uint32_t fill_ = 0;
};

// Canonical codes of a set of code lengths, as the decoder's tables assign them:
// by length, and within one length by symbol.
struct Code
{
    std::vector<uint32_t> code;
    std::vector<uint8_t> length;
};
inline Code CanonicalCode(const std::vector<uint8_t>& lengths)
{
    Code c;
    c.code.assign(lengths.size(), 0);
    c.length = lengths;
    uint32_t count[16] = {};
    for (uint8_t l : lengths)
        count[l & 15]++;
    count[0] = 0;
    uint32_t first[16] = {};
    for (int k = 1; k < 16; ++k)
        first[k] = (first[k - 1] + count[k - 1]) * 2;
    for (size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s])
            c.code[s] = first[lengths[s]]++;
    return c;
}

// A stream for one or more entries.
class StreamWriter
{
  public:
    // A code-length block for the main, distance and length tables. The
    // pre-code gives every symbol 0..18 five bits, so deltas and runs can be sent
    // as wanted; `keep` sends deltas against `previous`.
    void Lengths(const std::vector<uint8_t>& main, const std::vector<uint8_t>& distance,
                 const std::vector<uint8_t>& length, bool keep = false)
    {
        std::vector<uint8_t> all = main;
        all.insert(all.end(), distance.begin(), distance.end());
        all.insert(all.end(), length.begin(), length.end());
        all.resize(374, 0);
        bits.Put(0, 1);
        bits.Put(keep ? 1 : 0, 1);
        SendLengths(all, keep);
        main_ = CanonicalCode(std::vector<uint8_t>(all.begin(), all.begin() + 298));
        distance_ = CanonicalCode(std::vector<uint8_t>(all.begin() + 298, all.begin() + 346));
        length_ = CanonicalCode(std::vector<uint8_t>(all.begin() + 346, all.end()));
        multimedia_ = false;
    }
    // A multimedia code-length block: one table of 257 lengths per channel
    // (1 to 4 channels). The current channel goes back to 0 when the block has
    // fewer channels than it needs, as in the decoder.
    void MultimediaLengths(const std::vector<std::vector<uint8_t>>& tables, bool keep = false)
    {
        std::vector<uint8_t> all;
        for (const std::vector<uint8_t>& t : tables)
        {
            std::vector<uint8_t> table = t;
            table.resize(257, 0);
            all.insert(all.end(), table.begin(), table.end());
        }
        bits.Put(1, 1);
        bits.Put(keep ? 1 : 0, 1);
        bits.Put((uint32_t)tables.size() - 1, 2);
        SendLengths(all, keep);
        channelCount_ = (uint32_t)tables.size();
        for (uint32_t c = 0; c < channelCount_; ++c)
            channels_[c] =
                CanonicalCode(std::vector<uint8_t>(all.begin() + 257 * c, all.begin() + 257 * (c + 1)));
        if (channel_ >= channelCount_)
            channel_ = 0;
        multimedia_ = true;
    }
    // Every delta 9 bits, and 256 too.
    void FlatMultimediaLengths(uint32_t channels, bool keep = false)
    {
        MultimediaLengths(std::vector<std::vector<uint8_t>>(channels, std::vector<uint8_t>(257, 9)),
                          keep);
    }
    // Sampled bytes, each coded as its delta on the current channel; the
    // channel moves on after each byte.
    void Samples(const std::vector<uint8_t>& bytes)
    {
        for (uint8_t b : bytes)
        {
            Send(channels_[channel_], EncodeChannelByte(&predictor_.channels[channel_],
                                                        &predictor_.channelDelta, b));
            NextChannel();
        }
    }
    // One chosen delta (0..255) on the current channel; returns the byte that
    // the decoder makes of it.
    uint8_t Delta(uint32_t delta)
    {
        Send(channels_[channel_], delta);
        uint8_t b = (uint8_t)DecodeChannelByte(&predictor_.channels[channel_],
                                               &predictor_.channelDelta, delta);
        NextChannel();
        return b;
    }
    // Announces a code-length block: 256 on the current channel in multimedia
    // data, 269 in LZ data.
    void BlockFollows()
    {
        if (multimedia_)
            Send(channels_[channel_], 256);
        else
            Main(269);
    }
    // A non-solid entry follows: the decoder starts it from zero lengths,
    // channel 0 and a zero predictor.
    void NewRun()
    {
        previous_.assign(1028, 0);
        channel_ = 0;
        ResetMultimediaPredictor(&predictor_);
    }
    uint32_t CurrentChannel() const { return channel_; }
    bool InMultimedia() const { return multimedia_; }
    // Flat tables: every main symbol 9 bits, every distance slot 6, every length slot 5.
    void FlatLengths()
    {
        Lengths(std::vector<uint8_t>(298, 9), std::vector<uint8_t>(48, 6),
                std::vector<uint8_t>(28, 5));
    }
    void Main(uint32_t symbol) { Send(main_, symbol); }
    void Distance(uint32_t slot) { Send(distance_, slot); }
    void Length(uint32_t slot) { Send(length_, slot); }
    void Literal(uint8_t byte) { Main(byte); }
    void Literals(const std::vector<uint8_t>& bytes)
    {
        for (uint8_t b : bytes)
            Literal(b);
    }
    void Raw(uint32_t value, uint32_t count) { bits.Put(value, count); }

    // A match sent with symbols 270..297: length 3..257 before the distance's
    // own additions, distance 1..1,048,576.
    void Match(uint32_t length, uint32_t distance)
    {
        static const uint8_t lengthBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,   10,
                                               12, 14, 16, 20, 24, 28, 32, 40, 48,  56,
                                               64, 80, 96, 112, 128, 160, 192, 224};
        static const uint8_t lengthBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                               2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
        uint32_t l = length - 3;
        int slot = 27;
        while (lengthBase[slot] > l)
            --slot;
        Main(270 + (uint32_t)slot);
        if (lengthBits[slot])
            bits.Put(l - lengthBase[slot], lengthBits[slot]);
        SendDistance(distance);
    }
    // A history match, symbols 257..260 (`which` 1..4), with a length slot and its extra bits.
    void HistoryMatch(uint32_t which, uint32_t lengthSlot, uint32_t extra, uint32_t extraBits)
    {
        Main(256 + which);
        Length(lengthSlot);
        if (extraBits)
            bits.Put(extra, extraBits);
    }
    void SendDistance(uint32_t distance)
    {
        uint32_t d = distance - 1;
        uint32_t base = 0;
        int slot = 0;
        for (int i = 0; i < 48; ++i)
        {
            uint32_t b = DistanceBits(i);
            if (d < base + (1u << b))
            {
                slot = i;
                break;
            }
            base += 1u << b;
        }
        Distance((uint32_t)slot);
        if (DistanceBits(slot))
            bits.Put(d - base, DistanceBits(slot));
    }
    static uint32_t DistanceBits(int slot) { return slot < 4 ? 0 : (slot < 34 ? (slot - 2) / 2 : 16); }

    // Pads with zero bits to the next byte and returns the bytes.
    std::vector<uint8_t> Bytes() const { return bits.Bytes(); }
    // The same, starting a new entry: the tables stay, the bits start afresh.
    std::vector<uint8_t> TakeBytes()
    {
        std::vector<uint8_t> b = bits.Bytes();
        bits = BitWriter();
        return b;
    }

    BitWriter bits;

  private:
    void Send(const Code& c, uint32_t symbol) { bits.Put(c.code.at(symbol), c.length.at(symbol)); }
    // The pre-code gives every symbol 0..18 five bits; each length goes as
    // its delta (plain, or against the last block's lengths with `keep`). The
    // decoder's lengths past the block are 0 afterwards.
    void SendLengths(const std::vector<uint8_t>& all, bool keep)
    {
        for (int i = 0; i < 19; ++i)
            bits.Put(5, 4);
        for (size_t i = 0; i < all.size(); ++i)
        {
            uint8_t base = keep ? previous_[i] : 0;
            bits.Put((uint32_t)((all[i] - base) & 15), 5);
        }
        previous_.assign(1028, 0);
        std::copy(all.begin(), all.end(), previous_.begin());
    }
    void NextChannel() { channel_ = channel_ + 1 == channelCount_ ? 0 : channel_ + 1; }

    std::vector<uint8_t> previous_ = std::vector<uint8_t>(1028, 0);
    Code main_, distance_, length_;
    Code channels_[4];
    uint32_t channelCount_ = 0;
    uint32_t channel_ = 0;
    bool multimedia_ = false;
    MultimediaPredictor predictor_ = {};
};

} // namespace streams
