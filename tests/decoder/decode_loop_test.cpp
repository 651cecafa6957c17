// The decode loop, its window and the bit input, on hand-made streams: what
// each match class writes, the length additions by distance, the history, the
// window's wrap with a solid next entry, code-length blocks in and behind the
// data, refills, and damaged input that runs out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/decoder/twin_decoders.h"
#include "tools/reference/reference_decoder.h"
#include "tools/reference/stream_writer.h"

using decoding::DecodeRunner;
using streams::StreamWriter;
using Bytes = std::vector<uint8_t>;

namespace
{
Bytes Text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

Bytes Repeat(uint8_t b, size_t n)
{
    return Bytes(n, b);
}

Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// `count` more copies of `last`, the byte written last, with distance-1 matches.
void RepeatLast(StreamWriter* w, uint8_t last, size_t count)
{
    while (count >= 3)
    {
        size_t n = count > 255 ? 255 : count;
        if (count - n < 3 && count - n > 0)
            n = count - 3;
        w->Match((uint32_t)n, 1);
        count -= n;
    }
    if (count == 2)
    {
        w->Main(261); // short match, distance 1
        w->Raw(0, 2);
    }
    else if (count == 1)
    {
        w->Literal(last);
    }
}

// What the output should be, built step by step next to the stream: bytes
// before the start of the data read as zero.
struct Model
{
    Bytes out;
    void Literals(const std::string& s) { out.insert(out.end(), s.begin(), s.end()); }
    void Copy(size_t length, size_t distance)
    {
        for (size_t i = 0; i < length; ++i)
            out.push_back(distance > 0 && distance <= out.size() ? out[out.size() - distance] : 0);
    }
};

struct MatchCase
{
    const char* what;
    std::function<void(StreamWriter*, Model*)> write;
};

TEST(DecodeLoop, EachMatchClassWritesWhatItNames)
{
    const MatchCase cases[] = {
        {"literals only",
         [](StreamWriter* w, Model* m) {
             w->Literals(Text("hello"));
             m->Literals("hello");
         }},
        {"distance 1 repeats the byte before",
         [](StreamWriter* w, Model* m) {
             w->Literals(Text("ab"));
             w->Match(5, 1);
             m->Literals("abbbbbb");
         }},
        {"a distance shorter than the length repeats the last bytes",
         [](StreamWriter* w, Model* m) {
             w->Literals(Text("xyz"));
             w->Match(7, 3);
             w->Literal('!');
             m->Literals("xyzxyzxyzx!");
         }},
        {"a match apart from its source but less than 16 bytes back",
         [](StreamWriter* w, Model* m) {
             w->Literals(Text("0123456789ABCDEF"));
             w->Match(10, 12);
             w->Match(9, 9);
             m->Literals("0123456789ABCDEF");
             m->Copy(10, 12);
             m->Copy(9, 9);
         }},
        {"distance 1,048,576 reads the byte at the write position: zero in a cleared window; "
         "the distance also adds 2 to the length",
         [](StreamWriter* w, Model* m) {
             w->Literals(Text("xy"));
             w->Match(4, 1048576);
             w->Literal('!');
             m->Literals("xy");
             m->out.resize(8, 0);
             m->Literals("!");
         }},
        {"a distance past the start of the data reads zeros",
         [](StreamWriter* w, Model* m) {
             w->Literals(Text("ab"));
             w->Match(3, 5);
             m->Literals("ab");
             m->out.resize(5, 0);
         }},
        {"short match: symbol 261 with extra 3 is distance 4",
         [](StreamWriter* w, Model* m) {
             w->Literals(Text("abcd"));
             w->Main(261);
             w->Raw(3, 2);
             m->Literals("abcdab");
         }},
        {"short match: symbol 263 with extra 7 is distance 16",
         [](StreamWriter* w, Model* m) {
             w->Literals(Text("0123456789ABCDEF"));
             w->Main(263);
             w->Raw(7, 3);
             m->Literals("0123456789ABCDEF01");
         }},
        {"short match: symbol 268 with extra 63 is distance 256",
         [](StreamWriter* w, Model* m) {
             w->Literals(Text("pq"));
             RepeatLast(w, 'q', 254);
             w->Main(268);
             w->Raw(63, 6);
             m->Literals("pq" + std::string(254, 'q') + "pq");
         }},
        {"symbol 256 right at the start copies nothing",
         [](StreamWriter* w, Model* m) {
             w->Literals(Text("ab"));
             w->Main(256);
             w->Literal('c');
             m->Literals("abc");
         }},
        {"symbol 256 repeats the last match, distance and length",
         [](StreamWriter* w, Model* m) {
             w->Literals(Text("abcd"));
             w->Match(3, 2);
             w->Literal('-');
             w->Main(256);
             m->Literals("abcdcdc-c-c");
         }},
        {"history symbols before four matches find zero distances: the bytes stay as they were",
         [](StreamWriter* w, Model* m) {
             w->Literals(Text("abcd"));
             w->Match(3, 1);
             w->HistoryMatch(2, 1, 0, 0); // second latest: none yet; length 1 + 2
             w->Literal('!');
             m->Literals("abcdddd");
             m->out.resize(10, 0);
             m->Literals("!");
         }},
        {"history symbols 257..260 take the latest to the fourth latest distance",
         [](StreamWriter* w, Model* m) {
             w->Literals(Text("0123456789"));
             m->Literals("0123456789");
             const uint32_t distances[] = {10, 9, 8, 7};
             for (uint32_t d : distances)
             {
                 w->Match(3, d);
                 m->Copy(3, d);
             }
             w->HistoryMatch(4, 0, 0, 0); // fourth latest of 10 9 8 7: 10
             m->Copy(2, 10);
             w->HistoryMatch(1, 0, 0, 0); // latest of 9 8 7 10: 10
             m->Copy(2, 10);
             w->HistoryMatch(3, 0, 0, 0); // third latest of 8 7 10 10: 7
             m->Copy(2, 7);
             w->HistoryMatch(2, 0, 0, 0); // second latest of 7 10 10 7: 10
             m->Copy(2, 10);
         }},
        {"a history match reads its length slot and extra bits",
         [](StreamWriter* w, Model* m) {
             w->Literals(Text("ab"));
             w->Match(3, 2);
             w->HistoryMatch(1, 9, 1, 1); // base 10 + 2 + extra 1
             m->Literals("ab");
             m->Copy(3, 2);
             m->Copy(13, 2);
         }},
        {"a long match: length slot 27 with all extra bits, 258 bytes",
         [](StreamWriter* w, Model* m) {
             w->Literals(Text("abc"));
             w->Match(258, 3);
             m->Literals("abc");
             m->Copy(258, 3);
         }},
    };
    for (const MatchCase& k : cases)
    {
        SCOPED_TRACE(k.what);
        StreamWriter w;
        Model m;
        w.FlatLengths();
        k.write(&w, &m);
        DecodeRunner run;
        EXPECT_EQ(run.Decode(w.Bytes(), (int32_t)m.out.size(), false), m.out);
    }
}

// The length that a match gets for its distance: symbols 270..297 add one at
// 0x2000 and one at 0x40000; history symbols also add one at 0x101.
struct AdjustmentCase
{
    uint32_t distance;
    uint32_t matchAdds;
    uint32_t historyAdds;
};

TEST(DecodeLoop, LengthsGrowWithTheDistance)
{
    const AdjustmentCase cases[] = {
        {0x100, 0, 0},   {0x101, 0, 1},   {0x1FFF, 0, 1},  {0x2000, 1, 2},
        {0x3FFFF, 1, 2}, {0x40000, 2, 3}, {0xFFFFF, 2, 3},
    };
    for (const AdjustmentCase& k : cases)
    {
        SCOPED_TRACE("distance " + std::to_string(k.distance));
        // A distinct head, filler up to the distance, a match reaching back to
        // the head, a marker, a history match with the same distance, a marker.
        Bytes head = Text("ABCDEFGHIJ");
        StreamWriter w;
        w.FlatLengths();
        w.Literals(head);
        RepeatLast(&w, 'J', k.distance - head.size());
        w.Match(3, k.distance);
        w.Literal('#');
        w.HistoryMatch(1, 0, 0, 0); // length 2 before the additions
        w.Literal('$');

        Bytes expected = head;
        expected.resize(k.distance, 'J');
        auto copy = [&](size_t length) {
            for (size_t i = 0; i < length; ++i)
                expected.push_back(expected[expected.size() - k.distance]);
        };
        copy(3 + k.matchAdds);
        expected.push_back('#');
        copy(2 + k.historyAdds);
        expected.push_back('$');

        DecodeRunner run;
        Bytes got = run.Decode(w.Bytes(), (int32_t)expected.size(), false);
        ASSERT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got == expected);
    }
}

TEST(DecodeLoop, TheWindowWrapsIntoASolidNextEntry)
{
    // The first entry fills the window exactly: its last literal lies at
    // 0xFFFFF. The solid second entry starts at index 0 and reaches back across
    // the wrap; a third copies across it.
    StreamWriter w;
    w.FlatLengths();
    w.Literal('A');
    RepeatLast(&w, 'A', 0xFFFFF - 3);
    w.Literals(Text("PQ"));
    w.Literal('B');
    Bytes first = Join({Repeat('A', 0xFFFFD), Text("PQB")});
    ASSERT_EQ(first.size(), 0x100000u);

    DecodeRunner run;
    EXPECT_TRUE(run.Decode(w.TakeBytes(), (int32_t)first.size(), false) == first);
    // The last literal leaves the write position at 2^20 until the next turn.
    EXPECT_EQ(run.state().writePos, 0x100000u);
    EXPECT_EQ(run.state().flushPos, 0x100000u);

    w.Literals(Text("CD"));
    w.Match(3, 3); // from 0xFFFFF: B, C, D
    EXPECT_EQ(run.Decode(w.TakeBytes(), 5, true), Text("CDBCD"));
    EXPECT_EQ(run.state().writePos, 5u);
    EXPECT_EQ(run.state().flushPos, 5u);

    w.Match(5, 0x100000 - 0xFFFFD + 5); // back to P at 0xFFFFD, across the wrap
    EXPECT_EQ(run.Decode(w.TakeBytes(), 5, true), Text("PQBCD"));
}

TEST(DecodeLoop, AMatchAcrossTheWrapWithinOneEntry)
{
    // One entry longer than the window: the output is flushed in pieces and a
    // match copies over the wrap point.
    const size_t before = 0x100000 - 2;
    StreamWriter w;
    w.FlatLengths();
    w.Literal('x');
    RepeatLast(&w, 'x', before - 3);
    w.Literals(Text("PQ")); // at 0xFFFFE and 0xFFFFF
    w.Match(6, 2);         // PQPQPQ from 0 to 5
    w.Literal('!');
    Bytes expected = Join({Repeat('x', before - 2), Text("PQ"), Text("PQPQPQ"), Text("!")});
    DecodeRunner run;
    Bytes got = run.Decode(w.Bytes(), (int32_t)expected.size(), false);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
}

TEST(DecodeLoop, MatchesFromJustAheadOfTheOutputReadTheOlderBytes)
{
    // The first entry fills the window with a pattern of 32 bytes; the solid
    // second reaches back nearly 2^20 bytes, so each source lies a few bytes
    // ahead of the output, inside the chunks that its copy writes. Every byte
    // must come from the first pass over the window, not from the copy itself.
    const uint32_t window = 0x100000, period = 32;
    Bytes pattern;
    for (uint32_t i = 0; i < period; ++i)
        pattern.push_back((uint8_t)('A' + i * 7 % period));
    for (uint32_t ahead : {1u, 2u, 5u, 8u, 9u, 15u, 16u, 17u})
    {
        SCOPED_TRACE(ahead);
        StreamWriter w;
        w.FlatLengths();
        w.Literals(pattern);
        Bytes first = pattern;
        while (first.size() < window)
        {
            uint32_t n = (uint32_t)std::min<size_t>(255, window - first.size());
            if (window - first.size() - n < 3 && window - first.size() > n)
                n -= 3;
            w.Match(n, period);
            for (uint32_t i = 0; i < n; ++i)
                first.push_back(first[first.size() - period]);
        }
        ASSERT_EQ(first.size(), window);
        decoding::TwinDecoders twins;
        EXPECT_TRUE(twins.Decode(w.TakeBytes(), (int32_t)window, false) == first);

        // Two bytes are added to the length sent at this distance.
        const uint32_t length = 40;
        w.Literals(Text("xyz"));
        w.Match(length - 2, window - ahead);
        w.Literal('!');
        Bytes expected = Text("xyz");
        for (uint32_t i = 0; i < length; ++i)
            expected.push_back(first[3 + ahead + i]);
        expected.push_back('!');
        EXPECT_EQ(twins.Decode(w.TakeBytes(), (int32_t)expected.size(), true), expected);
    }
}

TEST(DecodeLoop, AFinalMatchPastTheSizeIsWrittenWhole)
{
    StreamWriter w;
    w.FlatLengths();
    w.Literals(Text("ab"));
    w.Match(10, 2);
    DecodeRunner run;
    EXPECT_EQ(run.Decode(w.Bytes(), 5, false), Text("abababababab"));
    EXPECT_EQ(run.state().unpackedLeft, 5 - 1 - 12);
}

TEST(DecodeLoop, AnEmptyNonSolidEntryStillReadsItsCodeLengths)
{
    // The empty entry's block gives 'k' a two-bit code; the solid next entry
    // sends with that code.
    std::vector<uint8_t> main(298, 0);
    main['k'] = 2;
    main['l'] = 2;
    main[270] = 2;
    StreamWriter w;
    w.Lengths(main, std::vector<uint8_t>(48, 6), std::vector<uint8_t>(28, 5));
    DecodeRunner run;
    EXPECT_EQ(run.Decode(w.TakeBytes(), 0, false), Bytes());
    w.Literals(Text("kllk"));
    EXPECT_EQ(run.Decode(w.TakeBytes(), 4, true), Text("kllk"));
}

TEST(DecodeLoop, BlocksInTheData)
{
    // A new block inside the data: from then on the new codes apply. The second
    // block keeps the first's lengths and changes one; the third is a
    // multimedia block, whose data go with the channel tables; the fourth,
    // announced by symbol 256 of a channel table, brings back LZ data.
    StreamWriter w;
    w.FlatLengths();
    w.Literals(Text("one "));
    w.BlockFollows();
    std::vector<uint8_t> main(298, 9);
    main['t'] = 3;
    w.Lengths(main, std::vector<uint8_t>(48, 6), std::vector<uint8_t>(28, 5), true);
    w.Literals(Text("two "));
    w.BlockFollows();
    w.FlatMultimediaLengths(2);
    w.Samples(Text("three "));
    w.BlockFollows();
    w.FlatLengths();
    w.Literals(Text("four"));

    DecodeRunner run;
    EXPECT_EQ(run.Decode(w.Bytes(), 18, false), Text("one two three four"));
    EXPECT_EQ(run.state().multimediaMode, 0u);
    EXPECT_EQ(run.state().channelCount, 2);
}

TEST(DecodeLoop, RunsInACodeLengthBlock)
{
    // Pre-code: symbols 1, 16, 17, 18 with two bits each. A repeat at the very
    // start repeats 0; repeats copy the entry before; a zero run that passes
    // the block's end stops there.
    auto write = [](StreamWriter* w) {
        w->Raw(0, 1);
        w->Raw(0, 1);
        for (int i = 0; i < 19; ++i)
            w->Raw(i == 1 || i >= 16 ? 2 : 0, 4);
        // codes: 1 -> 00, 16 -> 01, 17 -> 10, 18 -> 11
        w->Raw(1, 2);
        w->Raw(0, 2); // repeat "0" three times: entries 0..2
        w->Raw(0, 2); // entry 3: 0 + 1 = 1
        w->Raw(1, 2);
        w->Raw(3, 2); // entries 4..9: 1
        w->Raw(2, 2);
        w->Raw(7, 3); // entries 10..19: 0
        for (int i = 20; i < 368; i += 116)
        {
            w->Raw(3, 2);
            w->Raw(105, 7); // 116 zeros: up to 367
        }
        w->Raw(0, 2);   // entry 368: 1
        w->Raw(3, 2);
        w->Raw(127, 7); // 138 zeros from 369: stops at 374
    };
    StreamWriter w;
    write(&w);
    DecodeRunner run;
    run.Decode(w.Bytes(), 0, false);
    Bytes expected(1028, 0);
    for (int i = 3; i <= 9; ++i)
        expected[i] = 1;
    expected[368] = 1;
    EXPECT_EQ(Bytes(run.state().prevLengths, run.state().prevLengths + 1028), expected);
    // The lengths reach the tables: main symbols 3..9 have length 1, length
    // slot 22 (entry 368) is the only length code.
    EXPECT_EQ(run.state().mainTable.symbols[0], 3u);
    EXPECT_EQ(run.state().lengthTable.symbols[0], 22u);
}

// Entry 1 ends with symbol 269 and the start of a block behind its last
// symbol; whether the end-of-entry check reads it depends on the bytes left
// from the current byte on. The block (all lengths one longer, read from
// zero bits that follow) changes the codes that the solid entry 2 must use.
struct TrailingCase
{
    size_t bytesLeft;
    bool blockRead;
};

TEST(DecodeLoop, ABlockBehindTheLastSymbolNeedsFiveBytes)
{
    for (TrailingCase k : {TrailingCase{4, false}, TrailingCase{5, true}, TrailingCase{9, true}})
    {
        SCOPED_TRACE("bytes left " + std::to_string(k.bytesLeft));
        StreamWriter w;
        w.FlatLengths();
        w.Literals(Text("first"));
        uint64_t symbolsEnd = w.bits.BitCount();
        w.Main(269);
        w.Raw(0, 1); // not multimedia
        w.Raw(1, 1); // keep: deltas
        w.Raw(0, 4); // pre-code: symbol 0 none, symbol 1 one bit; the rest
        w.Raw(1, 4); // comes from the zero bits after the entry's data
        Bytes packed = w.TakeBytes();
        size_t currentByte = (size_t)(symbolsEnd / 8);
        ASSERT_LE(packed.size(), currentByte + 4);
        packed.resize(currentByte + k.bytesLeft, 0);

        DecodeRunner run;
        ASSERT_EQ(run.Decode(packed, 5, false), Text("first"));

        StreamWriter second;
        if (k.blockRead)
            second.Lengths(std::vector<uint8_t>(298, 10), std::vector<uint8_t>(48, 7),
                           std::vector<uint8_t>(28, 6));
        else
            second.FlatLengths();
        Bytes blockless = second.TakeBytes();
        second.Literals(Text("second"));
        second.Match(4, 6);
        EXPECT_EQ(run.Decode(second.TakeBytes(), 10, true), Text("secondseco"));
        (void)blockless;
    }
}

TEST(BitInput, RefillsCarryTheLast32Bytes)
{
    Bytes packed(20000);
    for (size_t i = 0; i < packed.size(); ++i)
        packed[i] = (uint8_t)(i * 7 + (i >> 8));
    DecodeRunner run;
    DecoderState& d = run.state();
    run.OpenPacked(packed);
    d.inputPos = 0;
    d.bitPos = 3;
    FillInput(&run.state(), 1);
    EXPECT_EQ(d.inputEnd, 8192u);
    EXPECT_EQ(d.inputPos, 0u);
    EXPECT_EQ(d.bitPos, 3u);
    EXPECT_EQ(Bytes(d.inputBuffer, d.inputBuffer + 8192), Bytes(&packed[0], &packed[8192]));

    struct Step
    {
        uint32_t posBefore;
        uint32_t posAfter;
        uint32_t inputEnd;
        size_t firstNew; // packed offset that lands at index 32, or 0 for none
    };
    const Step steps[] = {
        {8170, 10, 8192, 8192},          // full refill
        {8163, 3, 32 + 3648, 16352},     // the last 3,648 bytes
        {8170, 10, 10, 0},               // nothing delivered: inputEnd drops to inputPos
    };
    Bytes before(d.inputBuffer, d.inputBuffer + 8192);
    for (const Step& s : steps)
    {
        SCOPED_TRACE("refill at " + std::to_string(s.posBefore));
        d.inputPos = s.posBefore;
        FillInput(&run.state(), 0);
        EXPECT_EQ(d.inputPos, s.posAfter);
        EXPECT_EQ(d.bitPos, 3u);
        EXPECT_EQ(d.inputEnd, s.inputEnd);
        EXPECT_EQ(Bytes(d.inputBuffer, d.inputBuffer + 32), Bytes(&before[8160], &before[8192]));
        Bytes rest(d.inputBuffer + 32, d.inputBuffer + 8192);
        if (s.firstNew)
        {
            size_t n = std::min<size_t>(8160, packed.size() - s.firstNew);
            EXPECT_EQ(Bytes(rest.begin(), rest.begin() + n),
                      Bytes(&packed[s.firstNew], &packed[s.firstNew + n]));
            // A short delivery leaves the rest of the buffer as it was.
            EXPECT_EQ(Bytes(rest.begin() + n, rest.end()), Bytes(&before[32 + n], &before[8192]));
        }
        else
        {
            EXPECT_EQ(rest, Bytes(&before[32], &before[8192]));
        }
        before.assign(d.inputBuffer, d.inputBuffer + 8192);
    }
}

TEST(BitInput, LookAheadsAndFieldsAcrossByteBoundaries)
{
    DecodeRunner run;
    DecoderState& d = run.state();
    const uint8_t bytes[] = {0xA5, 0x3C, 0xF0, 0x0F, 0x81};
    memcpy(d.inputBuffer + 40, bytes, sizeof bytes);
    struct Case
    {
        uint32_t bitPos;
        uint32_t peek;
    };
    for (Case k : {Case{0, 0xA53C}, Case{1, 0x4A79}, Case{4, 0x53CF}, Case{7, 0x9E78}})
    {
        d.inputPos = 40;
        d.bitPos = k.bitPos;
        EXPECT_EQ(PeekBits16(&run.state()), k.peek) << "bit " << k.bitPos;
        EXPECT_EQ(d.inputPos, 40u);
    }
    d.inputPos = 40;
    d.bitPos = 6;
    EXPECT_EQ(TakeBits(&run.state(), 5), 9u); // bits 6..10: 01 001
    EXPECT_EQ(d.inputPos, 41u);
    EXPECT_EQ(d.bitPos, 3u);
    EXPECT_EQ(TakeBits(&run.state(), 16), 0xE780u);
    EXPECT_EQ(d.inputPos, 43u);
    EXPECT_EQ(d.bitPos, 3u);
    SkipBits(&run.state(), 0);
    EXPECT_EQ(d.inputPos, 43u);
    SkipBits(&run.state(), 13);
    EXPECT_EQ(d.inputPos, 45u);
    EXPECT_EQ(d.bitPos, 0u);
}

TEST(DamagedInput, DataThatKeepsAskingForBlocksEndsWhenTheInputIsUsedUp)
{
    // The block gives symbol 269 the only main code, and its pre-code keeps
    // symbol 18 (a zero run) in slot 0. Past the data the bits are zero: every
    // symbol asks for a new block, which is all zero lengths and leaves the
    // tables' slot 0 as it was, so the loop would never count down. It ends
    // once the bits consumed pass the end of the packed data.
    StreamWriter w;
    w.Raw(0, 2);
    for (int i = 0; i < 19; ++i)
        w.Raw(i == 18 ? 1 : (i == 1 || i == 17 ? 2 : 0), 4); // 18: 0, 1: 10, 17: 11
    auto zeros = [&](int n) {
        while (n > 0)
        {
            int run = n > 138 ? 138 : n;
            if (run < 11)
            {
                w.Raw(3, 2);
                w.Raw((uint32_t)(run - 3), 3);
            }
            else
            {
                w.Raw(0, 1);
                w.Raw((uint32_t)(run - 11), 7);
            }
            n -= run;
        }
    };
    zeros(269);
    w.Raw(2, 2); // entry 269: length 1
    zeros(104);
    Bytes packed = w.Bytes();

    for (int32_t size : {1000, 0x7FFFFFFF})
    {
        DecodeRunner run;
        EXPECT_EQ(run.Decode(packed, size, false), Bytes());
        EXPECT_LT(run.state().inputPos, 64u);
    }
}

// Long runs of literals, which the loop takes several at a time: they must stop
// exactly where the loop's tests before each symbol would stop them, at the
// entry's end, at the flush once the window is nearly full, and at the window's
// end, in one entry longer than the window and in solid chains across the wrap.
// Literal codes of 8 to 11 bits: the longer ones break the runs.
TEST(DecodeLoop, LiteralRunsStopWhereTheLoopWould)
{
    struct Entry
    {
        uint32_t literals; // literals sent, with a short match after every 997th
        int32_t sizeDelta; // unpacked size against the bytes sent (below: the data runs on)
    };
    struct Case
    {
        const char* name;
        std::vector<Entry> entries;
    } cases[] = {
        {"one entry longer than the window", {{1100000, 0}}},
        {"a solid chain across the wrap, stopping short of the data",
         {{1048000, 0}, {2000, -5}, {300, -1}, {40, -37}}},
        {"an entry that ends at the window's end", {{1048576 - 2 * 4, 0}, {100, 0}}},
        {"sizes one past and one short of the data", {{70000, 1}, {5000, -1}}},
    };
    std::mt19937 rng(5);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        decoding::TwinDecoders twins;
        StreamWriter w;
        std::vector<uint8_t> main(298);
        for (size_t s = 0; s < main.size(); ++s)
            main[s] = (uint8_t)(8 + s % 4);
        w.Lengths(main, std::vector<uint8_t>(48, 6), std::vector<uint8_t>(28, 5));
        for (size_t e = 0; e < c.entries.size(); ++e)
        {
            const Entry& entry = c.entries[e];
            Bytes sent;
            for (uint32_t i = 0; i < entry.literals; ++i)
            {
                uint8_t b = (uint8_t)rng();
                w.Literal(b);
                sent.push_back(b);
                if (i % 997 == 996)
                {
                    w.Match(4, 3); // 4 bytes from 3 back
                    for (int k = 0; k < 4; ++k)
                        sent.push_back(sent[sent.size() - 3]);
                }
            }
            int32_t size = (int32_t)sent.size() + entry.sizeDelta;
            // What the user sees: the bytes sent up to the size (none past it:
            // the data ends in literals), or all of them when the size is larger.
            Bytes want(sent.begin(), sent.begin() + std::min<size_t>(sent.size(), (size_t)size));
            SCOPED_TRACE("entry " + std::to_string(e));
            Bytes packed = w.TakeBytes();
            // Bytes and state as the reference's.
            Bytes got = twins.Decode(packed, size, e > 0);
            ASSERT_FALSE(::testing::Test::HasFailure());
            if (entry.sizeDelta <= 0)
            {
                ASSERT_TRUE(got == want) << got.size() << " bytes against " << want.size();
            }
        }
    }
}

// Random streams, sound and damaged, in solid chains: the decoder and the
// reference decoder agree on every output byte and every piece of state.
TEST(DecodeLoop, AgreesWithTheReferenceOnRandomStreams)
{
    std::mt19937 rng(77);
    auto pick = [&](uint32_t lo, uint32_t hi) {
        return std::uniform_int_distribution<uint32_t>(lo, hi)(rng);
    };
    for (int chain = 0; chain < 40; ++chain)
    {
        decoding::TwinDecoders twins;
        StreamWriter w;
        Bytes all;
        int entries = (int)pick(1, 4);
        for (int e = 0; e < entries; ++e)
        {
            bool solid = e > 0 && pick(0, 3) != 0;
            if (!solid || pick(0, 4) == 0)
            {
                if (solid)
                    w.Main(269);
                decoding::WriteRandomLzLengths(&w, pick, pick(0, 1) == 1);
            }
            uint32_t symbols = pick(0, 3000);
            for (uint32_t i = 0; i < symbols; ++i)
            {
                uint32_t kind = pick(0, 9);
                if (kind < 5)
                    w.Literal((uint8_t)pick(0, 255));
                else if (kind < 7)
                    w.Match(pick(3, 257), pick(1, kind == 5 ? 64 : 0x100000));
                else if (kind == 7)
                    w.HistoryMatch(pick(1, 4), pick(0, 27), 0, 0);
                else if (kind == 8)
                {
                    w.Main(pick(261, 268));
                    w.Raw(0, 2);
                }
                else
                    w.Main(256);
            }
            Bytes packed = w.TakeBytes();
            const bool chainEnds = decoding::DamageAtRandom(&packed, pick, rng);
            int32_t size = (int32_t)pick(0, 400000);
            SCOPED_TRACE("chain " + std::to_string(chain) + " entry " + std::to_string(e));
            twins.Decode(packed, size, solid);
            if (::testing::Test::HasFailure())
                return;
            if (chainEnds)
                break;
        }
    }
}

} // namespace
