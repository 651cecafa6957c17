// The decoder and the literal reference procedure side by side, for the tests
// that check they agree on every output byte and every piece of state; and
// the random code lengths and damage of the random-stream tests.
#pragma once
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "tests/decoder/decode_runner.h"
#include "tools/reference/reference_decoder.h"
#include "tools/reference/stream_writer.h"

namespace decoding
{

class TwinDecoders
{
  public:
    using Bytes = std::vector<uint8_t>;

    TwinDecoders() : ref_(new reference::Decoder()) {}
    // Decodes one entry with both; checks that they agree, and returns the
    // decoder's bytes.
    Bytes Decode(const Bytes& packed, int32_t size, bool solid)
    {
        Bytes got = run_.Decode(packed, size, solid);
        size_t from = ref_->output.size();
        reference::DecodeEntry(ref_.get(), packed.data(), packed.size(), size, solid);
        Bytes want(ref_->output.begin() + (long)from, ref_->output.end());
        EXPECT_TRUE(got == want) << got.size() << " bytes against the reference's " << want.size();
        const DecoderState& d = run_.state();
        EXPECT_EQ(d.writePos, ref_->writePos);
        EXPECT_EQ(d.flushPos, ref_->flushPos);
        EXPECT_EQ(d.inputPos, ref_->inputPos);
        EXPECT_EQ(d.bitPos, ref_->bitPos);
        EXPECT_EQ(d.historyCount, ref_->historyCount);
        EXPECT_EQ(0, memcmp(d.distanceHistory, ref_->history, sizeof ref_->history));
        EXPECT_EQ(d.prevMatchLength, ref_->prevMatchLength);
        EXPECT_EQ(d.prevMatchDistance, ref_->prevMatchDistance);
        EXPECT_EQ(0, memcmp(d.prevLengths, ref_->prevLengths, sizeof ref_->prevLengths));
        EXPECT_EQ(d.multimediaMode, ref_->multimediaMode);
        EXPECT_EQ(d.channelCount, ref_->channelCount);
        EXPECT_EQ(d.currentChannel, ref_->currentChannel);
        EXPECT_EQ(d.multimedia.channelDelta, ref_->channelDelta);
        for (int c = 0; c < kMaxChannels; ++c)
        {
            const ChannelPredictor& p = d.multimedia.channels[c];
            const reference::Decoder::Audio& a = ref_->audio[c];
            EXPECT_EQ(Bytes((const uint8_t*)p.weights, (const uint8_t*)(p.weights + 5)),
                      Bytes((const uint8_t*)a.K, (const uint8_t*)(a.K + 5)))
                << "channel " << c;
            EXPECT_EQ(p.lastByte, a.lastByte) << "channel " << c;
            EXPECT_EQ(p.lastDelta, a.lastDelta) << "channel " << c;
            EXPECT_EQ(p.byteCount, a.count) << "channel " << c;
        }
        EXPECT_EQ(run_.state().unpackedLeft, ref_->unpackedLeft);
        EXPECT_EQ(0, memcmp(run_.window(), ref_->window.data(), kWindowSize));
        return got;
    }
    DecoderState& state() { return run_.state(); }

  private:
    DecodeRunner run_;
    std::unique_ptr<reference::Decoder> ref_;
};

// Random LZ code lengths (every symbol has a code) as one code-length block.
// `pick(lo, hi)` gives a random number from lo to hi.
template <class Pick>
void WriteRandomLzLengths(streams::StreamWriter* w, Pick& pick, bool keep)
{
    std::vector<uint8_t> main(298), dist(48), len(28);
    for (auto& x : main)
        x = (uint8_t)pick(8, 11);
    for (auto& x : dist)
        x = (uint8_t)pick(5, 8);
    for (auto& x : len)
        x = (uint8_t)pick(4, 7);
    w->Lengths(main, dist, len, keep);
}

// Damages some of the entries handed to it: three flipped bits, a cut in
// half, or noise. True when the chain of entries ends with this one: after
// damage (the next entry may not continue it), and at random besides.
template <class Pick, class Random>
bool DamageAtRandom(std::vector<uint8_t>* packed, Pick& pick, Random& rng)
{
    uint32_t damage = pick(0, 5);
    if (damage == 1 && !packed->empty())
        for (int f = 0; f < 3; ++f)
            (*packed)[pick(0, (uint32_t)packed->size() - 1)] ^= (uint8_t)(1u << pick(0, 7));
    else if (damage == 2)
        packed->resize(packed->size() / 2);
    else if (damage == 3)
        for (auto& b : *packed)
            b = (uint8_t)rng();
    return damage != 0;
}

} // namespace decoding
