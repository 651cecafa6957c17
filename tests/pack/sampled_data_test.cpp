// Sampled data found by its content: which blocks the quick test takes for
// sampled data and which channel counts the estimate puts first (PCM of each
// kind, pictures, text, executables, random bytes, silence), and what the
// encoder makes of them: multimedia data of the frame's channels where that
// is smaller, the very bytes of `--multimedia off` everywhere else.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pack/encoder.h"
#include "pack/sampled_data.h"
#include "tests/pack/pack_inputs.h"
#include "tools/reference/pictures.h"
#include "tools/reference/sound.h"
#include "tools/reference/tables.h"

namespace
{
using Bytes = std::vector<uint8_t>;

const uint32_t kChannelSymbols = 257; // the lengths of one channel's code in a block

struct Kind
{
    const char* what;
    Bytes bytes;
    // The channel counts that fit its frames (empty: not sampled data).
    std::vector<uint32_t> channels;
};

Bytes Concatenated(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

std::vector<Kind> Kinds()
{
    using namespace pack_inputs;
    const pictures::Picture photo = pictures::PhotoLike(200, 150, 1);
    return {
        {"8-bit mono PCM", sound::Pcm(1.0, 1, 8, 1), {1, 2}},
        {"8-bit stereo PCM", sound::Pcm(0.5, 2, 8, 2), {2, 4}},
        {"16-bit mono PCM", sound::Pcm(0.5, 1, 16, 3), {2, 4}},
        {"16-bit stereo PCM", sound::Pcm(0.4, 2, 16, 4), {4, 2}},
        {"24-bit mono PCM", sound::Pcm(0.5, 1, 24, 5), {3}},
        {"24-bit BMP photo", pictures::BmpFile(photo, 24), {3}},
        {"32-bit BMP photo", pictures::BmpFile(photo, 32), {4}},
        {"text", Text(80000, 6), {}},
        {"table of words and numbers", tables::WordTable(80000, 7), {}},
        {"executable code", ExecutableLike(80000, 8), {}},
        {"random bytes", RandomBytes(80000, 9), {}},
        {"silence", Bytes(80000, 0), {}},
    };
}

// The quick test passes exactly the sampled kinds, and the estimate puts a
// channel count of the frame among the two it finds likeliest, below the
// bytes' own entropy.
TEST(SampledData, TheQuickTestAndTheEstimateKnowSampledDataByItsContent)
{
    for (const Kind& kind : Kinds())
    {
        SCOPED_TRACE(kind.what);
        // A block from the middle, of the size the block writer weighs.
        const size_t count = std::min<size_t>(kind.bytes.size(), 40000);
        const uint8_t* block = kind.bytes.data() + (kind.bytes.size() - count) / 2;
        EXPECT_EQ(pack::LooksSampled(block, count), !kind.channels.empty());
        if (kind.channels.empty())
            continue;
        pack::SampledEstimate estimate;
        pack::EstimateSampledBits(block, count, &estimate);
        std::vector<uint32_t> order = {1, 2, 3, 4};
        std::sort(order.begin(), order.end(),
                  [&](uint32_t a, uint32_t b) { return estimate.bits[a] < estimate.bits[b]; });
        const bool fits =
            std::find(kind.channels.begin(), kind.channels.end(), order[0]) !=
                kind.channels.end() ||
            std::find(kind.channels.begin(), kind.channels.end(), order[1]) != kind.channels.end();
        EXPECT_TRUE(fits) << "likeliest " << order[0] << " then " << order[1];
        EXPECT_LT(estimate.bits[order[0]], estimate.plainBits[order[0]]);
    }
}

// The channel counts of the multimedia blocks of the last entry.
std::vector<uint32_t> MultimediaChannels(const pack::Rar20Encoder& encoder)
{
    std::vector<uint32_t> channels;
    for (const std::vector<uint8_t>& lengths : encoder.LastBlockLengths())
        if (lengths.size() % kChannelSymbols == 0)
            channels.push_back((uint32_t)(lengths.size() / kChannelSymbols));
    return channels;
}

// Sampled data goes as multimedia data of its frame's channels and comes out
// smaller than LZ data alone; everything else, pictures of flat colours and
// a WAVE file's samples among text included, is written byte for byte as
// without multimedia data, or with it only where it is sampled.
TEST(SampledData, TheEncoderCodesSampledBlocksAsMultimediaDataAndLeavesTheRestAlone)
{
    std::vector<Kind> kinds = Kinds();
    kinds.push_back(
        {"flat-colour BMP", pictures::BmpFile(pictures::FlatGraphics(200, 150, 2), 24), {}});
    for (const Kind& kind : kinds)
    {
        for (int level : {1, 3, 5})
        {
            SCOPED_TRACE(std::string(kind.what) + ", level " + std::to_string(level));
            pack::Rar20Encoder off(level, false, false), on(level, false, true);
            const Bytes plain = off.Encode(kind.bytes.data(), kind.bytes.size(), false);
            const Bytes packed = on.Encode(kind.bytes.data(), kind.bytes.size(), false);
            const std::vector<uint32_t> used = MultimediaChannels(on);
            if (kind.channels.empty())
            {
                EXPECT_TRUE(packed == plain);
                EXPECT_TRUE(used.empty());
                continue;
            }
            EXPECT_LT(packed.size() * 10, plain.size() * 9);
            ASSERT_FALSE(used.empty());
            for (uint32_t channels : used)
                EXPECT_NE(std::find(kind.channels.begin(), kind.channels.end(), channels),
                          kind.channels.end())
                    << channels << " channels";
        }
    }
}

// Sound between text in one entry: the samples go as multimedia data, the
// text around them as LZ data; the entry costs about what its three parts
// cost alone.
TEST(SampledData, OnlyTheSampledPartOfAnEntryGoesAsMultimediaData)
{
    const Bytes before = pack_inputs::Text(60000, 11), after = pack_inputs::Text(60000, 12);
    const Bytes samples = sound::Pcm(1.0, 2, 16, 13);
    const Bytes entry = Concatenated({before, samples, after});
    pack::Rar20Encoder on(3, false, true), off(3, false, false);
    const Bytes packed = on.Encode(entry.data(), entry.size(), false);
    EXPECT_FALSE(MultimediaChannels(on).empty());
    const Bytes plain = off.Encode(entry.data(), entry.size(), false);
    EXPECT_LT(packed.size() * 10, plain.size() * 8);
    size_t alone = 0;
    for (const Bytes* part : {&before, &samples, &after})
    {
        pack::Rar20Encoder encoder(3, false, true);
        alone += encoder.Encode(part->data(), part->size(), false).size();
    }
    EXPECT_LT(packed.size(), alone + alone / 50);
}
} // namespace
