// The compressor's codes: complete prefix codes of at most 15 bits, in the
// length builder and in every code-length block the encoder writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pack/code_lengths.h"
#include "pack/encoder.h"
#include "tests/pack/pack_inputs.h"
#include "tools/reference/pictures.h"
#include "tools/reference/sound.h"
#include "tools/reference/tables.h"

namespace
{
// Sum of 2^(15 - length) over the used symbols: 2^15 for a complete code.
uint64_t KraftSum(const uint8_t* lengths, size_t count, std::string* problem)
{
    uint64_t sum = 0;
    for (size_t i = 0; i < count; ++i)
    {
        if (lengths[i] > 15)
            *problem = "symbol " + std::to_string(i) + " has length " + std::to_string(lengths[i]);
        else if (lengths[i])
            sum += 1ull << (15 - lengths[i]);
    }
    return sum;
}

struct Frequencies
{
    const char* name;
    std::vector<uint32_t> counts;
};

std::vector<Frequencies> FrequencyCases()
{
    std::vector<Frequencies> cases;
    cases.push_back({"none used", std::vector<uint32_t>(298, 0)});
    std::vector<uint32_t> one(298, 0);
    one[269] = 5;
    cases.push_back({"one used", one});
    std::vector<uint32_t> first(48, 0);
    first[0] = 1;
    cases.push_back({"only the first used", first});
    std::vector<uint32_t> two(28, 0);
    two[3] = 1;
    two[27] = 1000000;
    cases.push_back({"two used", two});
    cases.push_back({"uniform", std::vector<uint32_t>(298, 7)});
    // Fibonacci counts make an unlimited code 30 bits deep.
    std::vector<uint32_t> fib(298, 0);
    uint32_t a = 1, b = 1;
    for (int i = 0; i < 30; ++i)
    {
        fib[i * 9] = a;
        uint32_t c = a + b;
        a = b;
        b = c;
    }
    cases.push_back({"Fibonacci", fib});
    std::vector<uint32_t> skew(298);
    for (size_t i = 0; i < skew.size(); ++i)
        skew[i] = i < 20 ? 1u << (30 - i) : 1;
    cases.push_back({"steep with a long tail", skew});
    std::vector<uint32_t> pre(19, 0);
    pre[0] = 300;
    pre[18] = 2;
    pre[17] = 1;
    cases.push_back({"pre-code sized", pre});
    return cases;
}

TEST(CodeLengths, AreCompleteAndAtMost15BitsForEveryFrequencyShape)
{
    for (const Frequencies& f : FrequencyCases())
    {
        SCOPED_TRACE(f.name);
        std::vector<uint8_t> lengths(f.counts.size(), 99);
        pack::BuildCodeLengths(f.counts.data(), (int)f.counts.size(), 15, lengths.data());
        std::string problem;
        EXPECT_EQ(KraftSum(lengths.data(), lengths.size(), &problem), 1ull << 15);
        EXPECT_EQ(problem, "");
        int coded = 0;
        for (size_t i = 0; i < lengths.size(); ++i)
        {
            if (f.counts[i])
            {
                EXPECT_NE(lengths[i], 0) << "used symbol " << i << " has no code";
            }
            coded += lengths[i] != 0;
        }
        EXPECT_GE(coded, 2);
    }
}

TEST(CodeLengths, MoreFrequentSymbolsNeverGetLongerCodes)
{
    std::vector<uint32_t> counts(298);
    for (size_t i = 0; i < counts.size(); ++i)
        counts[i] = (uint32_t)((i * 7919) % 1000 + 1);
    std::vector<uint8_t> lengths(counts.size());
    pack::BuildCodeLengths(counts.data(), (int)counts.size(), 15, lengths.data());
    for (size_t i = 0; i < counts.size(); ++i)
        for (size_t j = 0; j < counts.size(); ++j)
            if (counts[i] > counts[j])
            {
                ASSERT_LE(lengths[i], lengths[j]) << i << " vs " << j;
            }
}

struct StreamCase
{
    const char* name;
    std::vector<uint8_t> data;
};

TEST(EncoderStream, EveryCodeLengthBlockHoldsCompleteCodesOfAtMost15Bits)
{
    // Skewed literals (one byte very common, others once) push a plain
    // Huffman code far past 15 bits.
    std::vector<uint8_t> skewed;
    for (int i = 0; i < 256; ++i)
    {
        skewed.push_back((uint8_t)i);
        skewed.insert(skewed.end(), (size_t)1 << (i % 18), 'e');
    }
    const StreamCase cases[] = {
        {"skewed literals", skewed},
        {"text", pack_inputs::Text(300000, 8)},
        {"executable-like", pack_inputs::ExecutableLike(200000, 4)},
        {"repetitive past the window", pack_inputs::Repetitive(1500000, 6)},
        {"one byte", {'q'}},
        {"one run", std::vector<uint8_t>(5000, 0)},
    };
    for (const StreamCase& c : cases)
    {
        for (int level = 1; level <= 5; ++level)
        {
            SCOPED_TRACE(std::string(c.name) + ", level " + std::to_string(level));
            pack::Rar20Encoder encoder(level, level % 2 == 0);
            std::vector<uint8_t> packed = encoder.Encode(c.data.data(), c.data.size(), false);
            ASSERT_FALSE(packed.empty());
            ASSERT_FALSE(encoder.LastBlockLengths().empty());
            for (const std::vector<uint8_t>& block : encoder.LastBlockLengths())
            {
                ASSERT_EQ(block.size(), 374u);
                const size_t starts[3] = {0, 298, 346}, sizes[3] = {298, 48, 28};
                for (int t = 0; t < 3; ++t)
                {
                    std::string problem;
                    EXPECT_EQ(KraftSum(block.data() + starts[t], sizes[t], &problem), 1ull << 15)
                        << "table " << t;
                    EXPECT_EQ(problem, "") << "table " << t;
                }
                // Every code keeps 269, which announces the next block.
                EXPECT_NE(block[269], 0);
            }
        }
    }
}

TEST(EncoderStream, NewTablesWhereTheStatisticsChange)
{
    // Text, machine code, text: fewer symbols than one block holds, with
    // statistics that change twice. The levels that look for such changes
    // (4 and 5, outside solid archives) send tables for each part; the
    // stream decodes (the round-trip tests have the same input).
    std::vector<uint8_t> data = pack_inputs::Text(30000, 31);
    std::vector<uint8_t> code = pack_inputs::ExecutableLike(30000, 32);
    std::vector<uint8_t> more = pack_inputs::Text(30000, 33);
    data.insert(data.end(), code.begin(), code.end());
    data.insert(data.end(), more.begin(), more.end());
    for (int level = 4; level <= 5; ++level)
    {
        SCOPED_TRACE(level);
        pack::Rar20Encoder encoder(level);
        ASSERT_FALSE(encoder.Encode(data.data(), data.size(), false).empty());
        EXPECT_GE(encoder.LastBlockLengths().size(), 3u);
    }
}

TEST(EncoderStream, OutputIsReproducible)
{
    std::vector<uint8_t> data = pack_inputs::Repetitive(400000, 3);
    for (int level = 1; level <= 5; ++level)
    {
        pack::Rar20Encoder first(level, true), second(level, true);
        EXPECT_EQ(first.Encode(data.data(), data.size(), false),
                  second.Encode(data.data(), data.size(), false))
            << "level " << level;
    }
}

// A non-solid entry codes the same whatever came before it in the archive:
// other entries, or an attempt taken back to be packed again (Rollback); a
// solid entry taken back and packed again codes as it did the first time.
TEST(EncoderStream, AnEntryCodesTheSameAfterOthersAndAfterARollback)
{
    const std::vector<uint8_t> first = pack_inputs::Text(200000, 4);
    const std::vector<uint8_t> entry = pack_inputs::ExecutableLike(200000, 5);
    for (int level = 1; level <= 5; ++level)
    {
        SCOPED_TRACE(level);
        pack::Rar20Encoder alone(level, false, true);
        const std::vector<uint8_t> expected = alone.Encode(entry.data(), entry.size(), false);

        pack::Rar20Encoder after(level, false, true);
        after.Encode(first.data(), first.size(), false);
        EXPECT_TRUE(after.Encode(entry.data(), entry.size(), false) == expected);

        pack::Rar20Encoder retried(level, false, true);
        retried.Encode(first.data(), first.size(), false);
        retried.Encode(entry.data(), entry.size(), false);
        retried.Rollback(true);
        EXPECT_TRUE(retried.Encode(entry.data(), entry.size(), false) == expected);

        pack::Rar20Encoder once(level, true, true), twice(level, true, true);
        once.Encode(first.data(), first.size(), false);
        const std::vector<uint8_t> solid = once.Encode(entry.data(), entry.size(), true);
        twice.Encode(first.data(), first.size(), false);
        twice.Encode(entry.data(), entry.size(), true);
        twice.Rollback(true);
        EXPECT_TRUE(twice.Encode(entry.data(), entry.size(), true) == solid) << "solid";
    }
}

TEST(EncoderStream, AnEntryFedInPiecesCodesAsItDoesWhole)
{
    // Entries of a solid stream, the first given up on or not; the pieces end
    // anywhere, even inside the probe and the lookahead. With multimedia data
    // allowed: sound between text (where sampled data begins and ends is
    // looked for ahead of the parse), and a table large enough for the lazy
    // levels' trial of greedy parsing.
    std::vector<uint8_t> mixed = pack_inputs::Text(50000, 7);
    const std::vector<uint8_t> samples = sound::Pcm(0.6, 2, 16, 8);
    mixed.insert(mixed.end(), samples.begin(), samples.end());
    const std::vector<uint8_t> after = pack_inputs::ExecutableLike(50000, 9);
    mixed.insert(mixed.end(), after.begin(), after.end());
    struct Case
    {
        const char* what;
        bool multimedia;
        std::vector<std::vector<uint8_t>> entries;
        int lowest, highest; // levels
    };
    const std::vector<Case> cases = {
        {"LZ data", false, {pack_inputs::Repetitive(700000, 5), pack_inputs::Text(300000, 6)}, 1, 5},
        {"sound inside other data", true, {mixed, pack_inputs::Text(30000, 10)}, 1, 5},
        {"a table, large enough for a trial", true, {tables::WordTable(2500000, 11)}, 3, 4},
    };
    for (const Case& c : cases)
    {
        for (int level = c.lowest; level <= c.highest; ++level)
        {
            SCOPED_TRACE(std::string(c.what) + ", level " + std::to_string(level));
            pack::Rar20Encoder whole(level, true, c.multimedia);
            std::vector<uint8_t> expected;
            for (size_t i = 0; i < c.entries.size(); ++i)
            {
                const std::vector<uint8_t>& data = c.entries[i];
                std::vector<uint8_t> packed = whole.Encode(data.data(), data.size(), i > 0);
                expected.insert(expected.end(), packed.begin(), packed.end());
            }

            pack::Rar20Encoder pieces(level, true, c.multimedia);
            std::vector<uint8_t> got;
            pack::Rar20Encoder::Sink append = [&](const uint8_t* bytes, size_t count)
            { got.insert(got.end(), bytes, bytes + count); };
            for (size_t i = 0; i < c.entries.size(); ++i)
            {
                const std::vector<uint8_t>& data = c.entries[i];
                pieces.BeginEntry(data.size(), i > 0, false);
                for (size_t at = 0; at < data.size(); at += 7919)
                    ASSERT_TRUE(pieces.Feed(data.data() + at,
                                            std::min<size_t>(7919, data.size() - at), append));
                pieces.FinishEntry(1, append);
            }
            EXPECT_TRUE(got == expected);
        }
    }
}

// The levels grow: on each input every level of a range packs no larger
// than the one below (a table of words and numbers, large enough for the lazy
// levels' trial of greedy parsing; repeats near and far; sound and a photo as
// multimedia data; silence, whose runs go on across the best level's
// segments), and on more the best level no larger than the default (among
// them sound as LZ data of some ten blocks, barely compressible: blocks longer
// than the default's adapt their codes less often).
TEST(EncoderLevels, EachLevelPacksNoLargerThanTheLevelBelow)
{
    struct Case
    {
        const char* what;
        std::vector<uint8_t> data;
        bool multimedia;
        int lowest, highest; // the levels compared, each with the one below
    };
    const pictures::Picture photo = pictures::PhotoLike(240, 160, 12);
    const std::vector<Case> cases = {
        {"table of words and numbers", tables::WordTable(4000000, 13), false, 1, 4},
        {"repeats near and far", pack_inputs::Repetitive(600000, 14), false, 1, 5},
        {"16-bit stereo sound", sound::Pcm(1.0, 2, 16, 15), true, 1, 5},
        {"24-bit photo", pictures::BmpFile(photo, 24), true, 1, 5},
        {"32-bit photo", pictures::BmpFile(photo, 32), true, 3, 5},
        {"text", pack_inputs::Text(300000, 16), false, 3, 5},
        {"executable code", pack_inputs::ExecutableLike(300000, 17), false, 3, 5},
        {"flat-colour picture", pictures::BmpFile(pictures::FlatGraphics(240, 160, 18), 24), true,
         3, 5},
        {"16-bit stereo sound as LZ data", sound::Pcm(1.0, 2, 16, 19), false, 3, 5},
        {"8-bit mono sound as LZ data", sound::Pcm(1.0, 1, 8, 20), false, 3, 5},
        {"2 s of 16-bit stereo sound as LZ data", sound::Pcm(2.0, 2, 16, 1), false, 3, 5},
        {"silence", std::vector<uint8_t>(1400000, 0), false, 1, 5},
        {"a little silence", std::vector<uint8_t>(3000, 0), false, 1, 5},
        {"a little text", pack_inputs::Text(2000, 21), false, 3, 5},
        {"a small table", tables::WordTable(20000, 22), false, 3, 5},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        size_t below = 0;
        for (int level = c.lowest; level <= c.highest; ++level)
        {
            // Levels 3 to 5 only: the best against the default.
            if (c.lowest == 3 && level == 4)
                continue;
            pack::Rar20Encoder encoder(level, false, c.multimedia);
            const size_t size = encoder.Encode(c.data.data(), c.data.size(), false).size();
            if (level > c.lowest)
            {
                EXPECT_LE(size, below) << "level " << level;
            }
            below = size;
        }
    }
}

TEST(EncoderStream, AlignedOutputIsAWholeNumberOfBlocks)
{
    for (size_t size : {1u, 5u, 17u, 100u, 4000u})
    {
        std::vector<uint8_t> data = pack_inputs::Text(size, size);
        pack::Rar20Encoder encoder(3);
        std::vector<uint8_t> packed = encoder.Encode(data.data(), data.size(), false, 16);
        EXPECT_EQ(packed.size() % 16, 0u) << size;
        EXPECT_FALSE(packed.empty()) << size;
    }
}
} // namespace
