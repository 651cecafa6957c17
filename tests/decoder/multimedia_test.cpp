// Multimedia data: the predictor's bytes, sampled sound of one to four byte
// channels, the predictor's lifetime across entries and code-length blocks,
// the switches between LZ and multimedia data, and damaged multimedia data.
// Every case also runs through the reference decoder, which must agree on
// every byte and every piece of state.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/decoder/twin_decoders.h"
#include "tools/reference/reference_decoder.h"
#include "tools/reference/sound.h"
#include "tools/reference/stream_writer.h"

using decoding::DecodeRunner;
using decoding::TwinDecoders;
using streams::StreamWriter;
using Bytes = std::vector<uint8_t>;

namespace
{
Bytes Text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// Tables shaped like those of real sound: small deltas (near 0 and near
// 255) short, large ones long. `shift` varies them from channel to channel.
std::vector<uint8_t> SoundTable(uint32_t shift)
{
    std::vector<uint8_t> t(257);
    for (uint32_t s = 0; s < 257; ++s)
    {
        uint32_t size = s < 128 ? s : 256 - s;
        t[s] = (uint8_t)(size < 8 ? 6 : size < 64 ? 9 : 10);
    }
    t[shift % 8] = 7;
    return t;
}

std::vector<std::vector<uint8_t>> SoundTables(uint32_t channels)
{
    std::vector<std::vector<uint8_t>> tables;
    for (uint32_t c = 0; c < channels; ++c)
        tables.push_back(SoundTable(c + 1));
    return tables;
}

TEST(Multimedia, EachByteIsTheChannelsPredictionLessTheDelta)
{
    // Until a channel's 32nd byte every weight is 0, so the prediction is the
    // channel's last byte: two channels, each counting down by its deltas.
    {
        StreamWriter w;
        w.FlatMultimediaLengths(2);
        for (uint32_t delta : {5, 250, 1, 6, 0, 0, 255, 128})
            w.Delta(delta);
        TwinDecoders twins;
        EXPECT_EQ(twins.Decode(w.Bytes(), 8, false), (Bytes{251, 6, 250, 0, 250, 0, 251, 128}));
    }
    // A steady slope: delta 1 takes one off per byte. After the 32nd byte the
    // error sums move weight K1 (of the last difference) up by one, so the
    // prediction follows the slope and the same deltas take two off per byte.
    {
        StreamWriter w;
        w.FlatMultimediaLengths(1);
        Bytes expected;
        for (uint32_t i = 1; i <= 32; ++i)
            expected.push_back((uint8_t)(256 - i));
        for (uint8_t b : {222, 220, 218})
            expected.push_back(b);
        for (size_t i = 0; i < expected.size(); ++i)
            w.Delta(1);
        TwinDecoders twins;
        EXPECT_EQ(twins.Decode(w.Bytes(), (int32_t)expected.size(), false), expected);
        EXPECT_EQ(twins.state().multimedia.channels[0].weights[0], 1);
    }
}

struct SoundCase
{
    const char* what;
    uint32_t sampleBytes;
    uint32_t channels;
    uint32_t frames;
};

TEST(Multimedia, SampledSoundDecodesToItsBytes)
{
    const SoundCase cases[] = {
        {"8-bit mono: one channel", 1, 1, 20000},
        {"8-bit stereo: two channels", 1, 2, 9000},
        {"24-bit mono: three channels", 3, 1, 7000},
        {"16-bit stereo: four channels", 2, 2, 6000},
        {"16-bit stereo longer than the window: flushes and the wrap", 2, 2, 290000},
    };
    for (const SoundCase& k : cases)
    {
        SCOPED_TRACE(k.what);
        Bytes sound = sound::PcmFrames(k.frames, k.channels, 8 * k.sampleBytes, k.frames);
        StreamWriter w;
        w.MultimediaLengths(SoundTables(k.sampleBytes * k.channels));
        w.Samples(sound);
        TwinDecoders twins;
        Bytes got = twins.Decode(w.Bytes(), (int32_t)sound.size(), false);
        ASSERT_EQ(got.size(), sound.size());
        EXPECT_TRUE(got == sound);
    }
}

// A run of entries: each entry's stream written by `write`, which returns the
// bytes the entry holds.
struct Entry
{
    bool solid;
    std::function<Bytes(StreamWriter*)> write;
    size_t padding = 0; // zero bytes behind the entry's packed data
};

struct LifetimeCase
{
    const char* what;
    std::vector<Entry> entries;
};

TEST(Multimedia, PredictorStateLivesAsLongAsTheSolidRun)
{
    const Bytes a = sound::PcmFrames(301, 2, 8, 1);
    const Bytes b = sound::PcmFrames(200, 2, 16, 2);
    const Bytes c = sound::PcmFrames(150, 1, 24, 3);
    const LifetimeCase cases[] = {
        {"a solid entry goes on with the predictor, the channel and the tables; the first "
         "entry ends inside a frame",
         {{false,
           [&](StreamWriter* w) {
               w->MultimediaLengths(SoundTables(2));
               w->Samples(a);
               return a;
           }},
          {true,
           [&](StreamWriter* w) {
               w->Samples(b);
               return b;
           }}}},
        {"a non-solid entry starts from a zero predictor and channel 0",
         {{false,
           [&](StreamWriter* w) {
               w->MultimediaLengths(SoundTables(3));
               w->Samples(Bytes(a.begin(), a.begin() + 100));
               return Bytes(a.begin(), a.begin() + 100);
           }},
          {false,
           [&](StreamWriter* w) {
               w->NewRun();
               w->MultimediaLengths(SoundTables(3));
               w->Samples(c);
               return c;
           }}}},
        {"blocks switch between LZ and multimedia data; the predictor waits across LZ data; "
         "LZ matches copy multimedia bytes",
         {{false, [&](StreamWriter* w) {
               Bytes out = Text("head");
               w->FlatLengths();
               w->Literals(out);
               w->BlockFollows();
               w->MultimediaLengths(SoundTables(2));
               w->Samples(a);
               out.insert(out.end(), a.begin(), a.end());
               w->BlockFollows();
               w->FlatLengths();
               w->Literals(Text("mid"));
               w->Match(40, 3 + 50); // the 50th-last byte of `a` on
               out.insert(out.end(), {'m', 'i', 'd'});
               for (int i = 0; i < 40; ++i)
                   out.push_back(out[out.size() - 53]);
               w->BlockFollows();
               w->MultimediaLengths(SoundTables(2), true);
               w->Samples(b);
               out.insert(out.end(), b.begin(), b.end());
               return out;
           }}}},
        {"a block with fewer channels than the current one needs goes back to channel 0; "
         "otherwise the channel stays",
         {{false, [&](StreamWriter* w) {
               Bytes out;
               auto send = [&](size_t n) {
                   Bytes part(c.begin() + (long)out.size(), c.begin() + (long)(out.size() + n));
                   w->Samples(part);
                   out.insert(out.end(), part.begin(), part.end());
               };
               w->MultimediaLengths(SoundTables(4));
               send(7); // channel 3 next
               w->BlockFollows();
               w->MultimediaLengths(SoundTables(2)); // back to 0
               EXPECT_EQ(w->CurrentChannel(), 0u);
               send(3); // channel 1 next
               w->BlockFollows();
               w->MultimediaLengths(SoundTables(2), true); // stays 1
               EXPECT_EQ(w->CurrentChannel(), 1u);
               send(2);
               w->BlockFollows();
               w->MultimediaLengths(SoundTables(4)); // stays 1
               send(6); // channel 3 next
               w->BlockFollows();
               w->MultimediaLengths(SoundTables(1)); // back to 0
               send(20);
               return out;
           }}}},
        {"a block behind the last symbol, announced with 256, applies to the solid next entry; "
         "and 269 behind LZ data announces a multimedia block",
         {{false,
           [&](StreamWriter* w) {
               w->MultimediaLengths(SoundTables(2));
               w->Samples(a);
               w->BlockFollows();
               w->FlatLengths();
               return a;
           }},
          {true,
           [&](StreamWriter* w) {
               w->Literals(Text("lz data"));
               w->BlockFollows();
               w->MultimediaLengths(SoundTables(4));
               return Text("lz data");
           }},
          {true,
           [&](StreamWriter* w) {
               w->Samples(b);
               return b;
           }}}},
        {"a symbol behind the last byte that is not 256 is consumed and changes nothing",
         {{false,
           [&](StreamWriter* w) {
               w->MultimediaLengths(SoundTables(3));
               w->Samples(c);
               return c;
           },
           8},
          {true,
           [&](StreamWriter* w) {
               w->Samples(a);
               return a;
           }}}},
        {"an empty non-solid entry with a multimedia block: the solid next entry decodes with it",
         {{false,
           [&](StreamWriter* w) {
               w->MultimediaLengths(SoundTables(1));
               return Bytes();
           }},
          {true,
           [&](StreamWriter* w) {
               w->Samples(a);
               return a;
           }}}},
    };
    for (const LifetimeCase& k : cases)
    {
        SCOPED_TRACE(k.what);
        StreamWriter w;
        TwinDecoders twins;
        for (size_t e = 0; e < k.entries.size(); ++e)
        {
            SCOPED_TRACE("entry " + std::to_string(e));
            Bytes expected = k.entries[e].write(&w);
            Bytes packed = w.TakeBytes();
            packed.resize(packed.size() + k.entries[e].padding, 0);
            Bytes got = twins.Decode(packed, (int32_t)expected.size(), k.entries[e].solid);
            ASSERT_TRUE(got == expected) << got.size() << " bytes against " << expected.size();
        }
    }
}

TEST(Multimedia, WeightsStayWithinTheirLimits)
{
    // Two deltas in turn, chosen so that the error sums keep asking for more
    // of weight K1 (the first pair) or less of it (the second): it stops at 16
    // and at -17. Without the limits it would pass them.
    struct Case
    {
        uint32_t even, odd;
        int32_t limit;
    };
    for (Case k : {Case{67, 6, 16}, Case{173, 4, -17}})
    {
        SCOPED_TRACE("deltas " + std::to_string(k.even) + ", " + std::to_string(k.odd));
        StreamWriter w;
        w.FlatMultimediaLengths(1);
        const uint32_t bytes = 40000;
        for (uint32_t i = 0; i < bytes; ++i)
            w.Delta(i % 2 ? k.odd : k.even);
        TwinDecoders twins;
        twins.Decode(w.Bytes(), (int32_t)bytes, false);
        const int32_t* weights = twins.state().multimedia.channels[0].weights;
        EXPECT_EQ(weights[0], k.limit);
        for (int i = 0; i < 5; ++i)
        {
            EXPECT_GE(weights[i], -17);
            EXPECT_LE(weights[i], 16);
        }
    }
}

TEST(MultimediaDamage, DataThatKeepsAskingForBlocksEndsWhenTheInputIsUsedUp)
{
    // One channel whose table gives 256 the only code: every symbol asks for
    // a new block. The stream is one such block, then 256 and the same block
    // over and over, 120 bits (15 bytes) a turn, which divides the 8,160
    // bytes that a refill moves: past the end of the data, the bytes that the
    // input buffer keeps are the same pattern in step, so the loop would read
    // blocks for ever. It ends once the bits consumed pass the end of the data.
    auto block = [](StreamWriter* w) {
        w->Raw(1, 1); // multimedia
        w->Raw(0, 1); // no keep
        w->Raw(0, 2); // one channel
        for (int i = 0; i < 19; ++i)
            w->Raw(i == 18 ? 1 : (i == 1 ? 7 : 0), 4); // 18: "0", 1: "1000000"
        for (uint32_t run : {138, 40, 40, 38})
        {
            w->Raw(0, 1);
            w->Raw(run - 11, 7); // zeros for symbols 0..255
        }
        w->Raw(0x40, 7); // symbol 256: length 1
    };
    StreamWriter w;
    block(&w);
    while (w.bits.BitCount() < 30000 * 8)
    {
        w.Raw(0, 1); // 256
        block(&w);
    }
    ASSERT_EQ((w.bits.BitCount() + 1) % 120, 0u);
    Bytes packed = w.Bytes();
    for (size_t cut : {packed.size(), packed.size() - 7})
    {
        SCOPED_TRACE("packed bytes " + std::to_string(cut));
        TwinDecoders twins;
        EXPECT_EQ(twins.Decode(Bytes(packed.begin(), packed.begin() + (long)cut), 5000, false),
                  Bytes());
        EXPECT_EQ(twins.state().multimediaMode, 0x8000u);
    }
}

// Random streams of LZ and multimedia data with random tables, sound and
// damaged, in solid chains: the decoder and the reference decoder agree on
// every output byte and every piece of state.
TEST(MultimediaDamage, AgreesWithTheReferenceOnRandomMixedStreams)
{
    std::mt19937 rng(1234);
    auto pick = [&](uint32_t lo, uint32_t hi) {
        return std::uniform_int_distribution<uint32_t>(lo, hi)(rng);
    };
    const Bytes sound = sound::PcmFrames(30000, 2, 16, 9);
    for (int chain = 0; chain < 60; ++chain)
    {
        SCOPED_TRACE("chain " + std::to_string(chain));
        TwinDecoders twins;
        StreamWriter w;
        auto block = [&](bool inData) {
            if (inData)
                w.BlockFollows();
            bool keep = pick(0, 1) == 1;
            if (pick(0, 1) == 0)
            {
                std::vector<std::vector<uint8_t>> tables(pick(1, 4), std::vector<uint8_t>(257));
                for (auto& t : tables)
                    for (auto& x : t)
                        x = (uint8_t)pick(7, 11);
                w.MultimediaLengths(tables, keep);
                return;
            }
            decoding::WriteRandomLzLengths(&w, pick, keep);
        };
        int entries = (int)pick(1, 4);
        for (int e = 0; e < entries; ++e)
        {
            SCOPED_TRACE("entry " + std::to_string(e));
            bool solid = e > 0 && pick(0, 3) != 0;
            if (!solid)
            {
                w.NewRun();
                block(false);
            }
            else if (pick(0, 4) == 0)
            {
                block(true);
            }
            uint32_t symbols = pick(0, 3000);
            for (uint32_t i = 0; i < symbols; ++i)
            {
                uint32_t kind = pick(0, 199);
                if (kind == 0)
                {
                    block(true);
                }
                else if (w.InMultimedia())
                {
                    if (kind < 60)
                    {
                        w.Delta(pick(0, 255));
                    }
                    else
                    {
                        size_t at = pick(0, (uint32_t)sound.size() - 64);
                        w.Samples(Bytes(sound.begin() + (long)at,
                                        sound.begin() + (long)(at + pick(1, 64))));
                    }
                }
                else if (kind < 100)
                {
                    w.Literal((uint8_t)pick(0, 255));
                }
                else if (kind < 150)
                {
                    w.Match(pick(3, 257), pick(1, kind < 130 ? 64 : 0x100000));
                }
                else
                {
                    w.HistoryMatch(pick(1, 4), pick(0, 27), 0, 0);
                }
            }
            Bytes packed = w.TakeBytes();
            const bool chainEnds = decoding::DamageAtRandom(&packed, pick, rng);
            twins.Decode(packed, (int32_t)pick(0, 400000), solid);
            if (::testing::Test::HasFailure())
                return;
            if (chainEnds)
                break;
        }
    }
}

} // namespace
