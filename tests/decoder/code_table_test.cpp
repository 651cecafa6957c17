// Code tables: the one-read lookup that DecodeSymbol uses must give exactly the
// symbol and code length of the four-comparison procedure, for every 16-bit
// look-ahead, on sound and malformed tables alike, stale slots included.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "extract/decoder.h"
#include "tools/reference/reference_decoder.h"

namespace
{
using DecoderPtr = std::unique_ptr<DecoderState>;

DecoderPtr NewDecoder()
{
    return DecoderPtr(new DecoderState());
}

// Places `look` as the next 16 bits at byte 100 with `bitPos` bits of that byte
// already consumed; the bits around it are noise that must not matter.
void PlaceLookAhead(DecoderState* c, uint32_t look, uint32_t bitPos, uint32_t noise)
{
    uint32_t consumed = (noise >> 8) & ((1u << bitPos) - 1);
    uint32_t after = noise & ((1u << (8 - bitPos)) - 1);
    uint32_t value = consumed << (24 - bitPos) | look << (8 - bitPos) | after;
    uint8_t* b = c->inputBuffer + 100;
    b[0] = (uint8_t)(value >> 16);
    b[1] = (uint8_t)(value >> 8);
    b[2] = (uint8_t)value;
    b[3] = (uint8_t)(noise >> 16);
    c->inputPos = 100;
    c->bitPos = bitPos;
}

struct Decoded
{
    uint32_t symbol;
    uint32_t bits;
};

Decoded DecodeAt(DecoderState* c, const CodeTable* table, uint32_t look, uint32_t bitPos,
                 uint32_t noise)
{
    PlaceLookAhead(c, look, bitPos, noise);
    uint32_t s = DecodeSymbol(c, table);
    Decoded d;
    d.symbol = s;
    d.bits = (c->inputPos - 100) * 8 + c->bitPos - bitPos;
    return d;
}

// Kinds of code-length sets, sound and malformed.
enum class Kind
{
    Random,         // any lengths 0..15, mostly over-subscribed
    Complete,       // Kraft sum exactly 1
    Incomplete,     // Kraft sum below 1
    OverSubscribed, // many short codes
    AllZero,
    Single,         // one symbol with a code
    LongOnly,       // lengths 11..15 only: no prefix of ten bits decides
    HighNibble,     // length bytes above 15: only the low four bits count (bytes with
                    // a zero low half never reach a table, so none are made)
};

std::vector<uint8_t> MakeLengths(Kind kind, uint32_t n, std::mt19937& rng)
{
    std::vector<uint8_t> l(n, 0);
    auto pick = [&](uint32_t lo, uint32_t hi) {
        return (uint32_t)std::uniform_int_distribution<uint32_t>(lo, hi)(rng);
    };
    switch (kind)
    {
    case Kind::Random:
        for (auto& x : l)
            x = (uint8_t)pick(0, 15);
        break;
    case Kind::HighNibble:
        for (auto& x : l)
        {
            uint32_t low = pick(0, 15);
            x = (uint8_t)(low == 0 ? 0 : low | pick(0, 15) << 4);
        }
        break;
    case Kind::Complete:
    case Kind::Incomplete:
    {
        // Split the code space: start from one code of length 0 and split
        // random leaves until there are enough, then assign.
        std::vector<uint32_t> leaves = {0};
        uint32_t want = pick(2, n);
        while (leaves.size() < want)
        {
            size_t i = pick(0, (uint32_t)leaves.size() - 1);
            if (leaves[i] >= 15)
            {
                bool any = false;
                for (uint32_t x : leaves)
                    any |= x < 15;
                if (!any)
                    break;
                continue;
            }
            leaves[i] += 1;
            leaves.push_back(leaves[i]);
        }
        if (kind == Kind::Incomplete && leaves.size() > 1)
            leaves.erase(leaves.begin() + pick(0, (uint32_t)leaves.size() - 1));
        std::vector<uint32_t> order(n);
        for (uint32_t i = 0; i < n; ++i)
            order[i] = i;
        std::shuffle(order.begin(), order.end(), rng);
        for (size_t i = 0; i < leaves.size() && i < n; ++i)
            l[order[i]] = (uint8_t)leaves[i];
        break;
    }
    case Kind::OverSubscribed:
        for (auto& x : l)
            x = (uint8_t)(pick(0, 3) == 0 ? 0 : pick(1, 4));
        break;
    case Kind::AllZero:
        break;
    case Kind::Single:
        l[pick(0, n - 1)] = (uint8_t)pick(1, 15);
        break;
    case Kind::LongOnly:
        for (auto& x : l)
            x = (uint8_t)(pick(0, 1) ? 0 : pick(11, 15));
        break;
    }
    return l;
}

TEST(CodeTables, OneReadLookupDecodesAsTheComparisonProcedure)
{
    const uint32_t sizes[] = {19, 28, 48, 257, 298};
    const Kind kinds[] = {Kind::Random,     Kind::Complete, Kind::Incomplete,
                          Kind::OverSubscribed, Kind::AllZero,  Kind::Single,
                          Kind::LongOnly,   Kind::HighNibble};
    std::mt19937 rng(20240611);
    DecoderPtr c = NewDecoder();
    for (uint32_t n : sizes)
    {
        // One table object per size, rebuilt again and again: every build
        // leaves the slots past its filled ones as the builds before left them,
        // and the reference keeps its own table through the same builds.
        CodeTable* table = &c->mainTable;
        *table = CodeTable();
        reference::Table ref;
        for (int round = 0; round < 6; ++round)
        {
            for (Kind kind : kinds)
            {
                std::vector<uint8_t> lengths = MakeLengths(kind, n, rng);
                BuildCodeTable(lengths.data(), table, n);
                reference::BuildTable(lengths.data(), &ref, n);
                SCOPED_TRACE("alphabet " + std::to_string(n) + ", kind " +
                             std::to_string((int)kind) + ", round " + std::to_string(round));
                ASSERT_EQ(table->symbolCount, ref.symbolCount);
                ASSERT_EQ(0, memcmp(table->limit, ref.limit, sizeof ref.limit));
                ASSERT_EQ(0, memcmp(table->firstIndex, ref.firstIndex, sizeof ref.firstIndex));
                ASSERT_EQ(0, memcmp(table->symbols, ref.symbols, sizeof ref.symbols));

                int failures = 0;
                for (uint32_t look = 0; look < 0x10000 && failures < 5; ++look)
                {
                    uint32_t bitPos = (look ^ (look >> 7)) & 7;
                    uint32_t noise = (uint32_t)rng();
                    Decoded got = DecodeAt(c.get(), table, look, bitPos, noise);
                    uint32_t bits;
                    uint32_t want = reference::DecodeLook(ref, look, &bits);
                    if (got.symbol != want || got.bits != bits)
                    {
                        ++failures;
                        ADD_FAILURE() << "look-ahead " << look << " bit " << bitPos << ": symbol "
                                      << got.symbol << " in " << got.bits << " bits, expected "
                                      << want << " in " << bits;
                    }
                }
                ASSERT_EQ(failures, 0);
            }
        }
    }
}

// Single decodes with known answers, each after building `before` (to fill
// slots that the second build leaves stale) and then `lengths`.
struct SymbolCase
{
    const char* what;
    std::vector<uint8_t> before;
    std::vector<uint8_t> lengths;
    uint32_t look;
    uint32_t symbol;
    uint32_t bits;
};

std::vector<uint8_t> Lengths(uint32_t n, std::initializer_list<std::pair<uint32_t, uint8_t>> set)
{
    std::vector<uint8_t> l(n, 0);
    for (auto& p : set)
        l[p.first] = p.second;
    return l;
}

std::vector<uint8_t> AllButZero(uint32_t n, uint8_t length)
{
    std::vector<uint8_t> l(n, length);
    l[0] = 0;
    return l;
}

TEST(CodeTables, EdgesOfTheCodeSpace)
{
    // Lengths 1, 2, ..., 14, 15, 15 for symbols 0..15: a complete code whose
    // longest length has its limit computed as 0x10000 and stored as 0xFFFF.
    std::vector<uint8_t> staircase(19, 0);
    for (int s = 0; s < 15; ++s)
        staircase[s] = (uint8_t)(s + 1);
    staircase[15] = 15;

    const SymbolCase cases[] = {
        {"complete code: all ones of length 3 is the last symbol of that length",
         {}, Lengths(4, {{0, 1}, {1, 2}, {2, 3}, {3, 3}}), 0xFFFF, 3, 3},
        {"complete code: 110 is the first symbol of length 3",
         {}, Lengths(4, {{0, 1}, {1, 2}, {2, 3}, {3, 3}}), 0xC000, 2, 3},
        {"complete code to length 15: all ones", {}, staircase, 0xFFFF, 15, 15},
        {"complete code to length 15: the lowest bit does not count", {}, staircase, 0xFFFE, 15,
         15},
        {"complete code to length 15: the other code of length 15", {}, staircase, 0xFFFD, 14,
         15},
        {"complete code to length 15: length 14", {}, staircase, 0xFFF8, 13, 14},
        {"over-subscribed: the clamped limit keeps every look-ahead at length 1",
         {}, Lengths(4, {{0, 1}, {1, 1}, {2, 1}, {3, 1}}), 0xFFFF, 1, 1},
        {"all-zero table: 15 bits and the stale slot v / 2",
         AllButZero(19, 5), std::vector<uint8_t>(19, 0), 0x0010, 9, 15},
        {"all-zero table: slot v / 2 never filled holds 0",
         AllButZero(19, 5), std::vector<uint8_t>(19, 0), 0x0024, 0, 15},
        {"all-zero table: v / 2 past the alphabet gives slot 0",
         AllButZero(19, 5), std::vector<uint8_t>(19, 0), 0x8000, 1, 15},
        {"incomplete code: past the last code, length 15 and a stale slot",
         AllButZero(19, 5), Lengths(19, {{5, 1}}), 0x8002, 3, 15},
        {"incomplete code: an index past the alphabet gives slot 0",
         AllButZero(19, 5), Lengths(19, {{5, 1}}), 0x8030, 5, 15},
        {"length bytes count with their low four bits", {},
         Lengths(4, {{0, 0x11}, {1, 0x22}, {2, 0x33}, {3, 0xF3}}), 0xE000, 3, 3},
    };
    DecoderPtr c = NewDecoder();
    for (const SymbolCase& k : cases)
    {
        SCOPED_TRACE(k.what);
        CodeTable* table = &c->distanceTable;
        *table = CodeTable();
        if (!k.before.empty())
            BuildCodeTable(k.before.data(), table, (uint32_t)k.before.size());
        BuildCodeTable(k.lengths.data(), table, (uint32_t)k.lengths.size());
        for (uint32_t bitPos : {0u, 5u})
        {
            Decoded d = DecodeAt(c.get(), table, k.look, bitPos, 0x5A5A5A);
            EXPECT_EQ(d.symbol, k.symbol);
            EXPECT_EQ(d.bits, k.bits);
        }
    }
}

TEST(CodeTables, LimitsOfACompleteCodeClampAt0xFFFF)
{
    std::vector<uint8_t> lengths = Lengths(4, {{0, 1}, {1, 2}, {2, 3}, {3, 3}});
    CodeTable table = CodeTable();
    BuildCodeTable(lengths.data(), &table, 4);
    const uint32_t expected[16] = {0,      0x8000, 0xC000, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
                                   0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ(table.limit[k], expected[k]) << "limit " << k;
    const uint32_t firstIndex[4] = {0, 0, 1, 2};
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(table.firstIndex[k], firstIndex[k]) << "first index " << k;
}

} // namespace
