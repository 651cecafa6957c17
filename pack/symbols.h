// The symbols of the compressed stream as the decoder reads them: what each
// main symbol codes, the lengths and distances a match may take, and the slots
// that code them. The slot tables themselves are the decoder's (LengthBase,
// DistanceBase, ShortDistanceBase and their extra bits).
//
// Main symbols, and what follows each in the stream:
//   0..255    the byte itself
//   256       the last match again, same length and distance
//   257..260  the distance 1..4 matches back in the history; then a length
//             symbol (length slot) and the slot's extra bits
//   261..268  two bytes at a distance of at most 256 (short slot); then the
//             slot's extra bits
//   269       a code-length block follows: new tables
//   270..297  a full match (length slot); the length's extra bits, a distance
//             symbol (distance slot) and the distance's extra bits
//
// The decoder lengthens matches at far distances: a full match by 1 from
// 0x2000 and by 1 more from 0x40000, a history match in the same way and by 1
// more from 0x101. So the shortest full match at a far distance is longer,
// and a length too short for a distance cannot be coded with it.
#pragma once
#include <cstdint>

#include "extract/code_format.h"

namespace pack
{

// The decoder's window: no match reaches further back.
const uint32_t kWindowBytes = kWindowSize;

// Main symbols.
const uint32_t kLiteralSymbols = kSymbolLiteralEnd;
const uint32_t kRepeatSymbol = kSymbolRepeatMatch;
const uint32_t kHistorySymbol = kSymbolHistoryFirst; // + history index
const uint32_t kHistoryDistances = kDistanceHistory;
const uint32_t kShortSymbol = kSymbolShortFirst; // + short slot
const uint32_t kShortSlots = kShortDistanceSlots;
const uint32_t kNewTablesSymbol = kSymbolNewTables;
const uint32_t kMatchSymbol = kSymbolMatchFirst; // + length slot
static_assert(kRepeatSymbol == kLiteralSymbols, "the main code's order");
static_assert(kHistorySymbol == kRepeatSymbol + 1, "the main code's order");
static_assert(kShortSymbol == kHistorySymbol + kHistoryDistances, "the main code's order");
static_assert(kNewTablesSymbol == kShortSymbol + kShortSlots, "the main code's order");
static_assert(kMatchSymbol == kNewTablesSymbol + 1, "the main code's order");
static_assert(kMatchSymbol + kLengthSymbols == kMainSymbols,
              "one full-match symbol per length slot");
static_assert(sizeof ShortDistanceBase == kShortSlots, "the decoder's short slots");
static_assert(sizeof LengthBase == kLengthSymbols, "the decoder's length slots");
static_assert(sizeof DistanceBase / sizeof DistanceBase[0] == kDistanceSymbols,
              "the decoder's distance slots");
static_assert((kHistoryDistances & (kHistoryDistances - 1)) == 0, "the history is a ring");

// Lengths: a length code (0..255, coded by a length slot and its extra bits)
// is added to the shortest length of the symbol, and the distance bonus on
// top.
const uint32_t kLengthCodes = 256;
const uint32_t kShortMatchLength = kShortSymbolLength; // the short symbols' only length
const uint32_t kShortestHistoryMatch = kHistoryMatchMinimum;
const uint32_t kShortestFullMatch = kFullMatchMinimum;
const uint32_t kShortestMatch = 2;
static_assert(kShortestMatch <= kShortMatchLength && kShortestMatch <= kShortestHistoryMatch,
              "no match is shorter");
// The farthest a short symbol reaches.
const uint32_t kShortMaxDistance = 256;
// Where the decoder's length bonuses begin.
const uint32_t kHistoryBonusDistance = kBonusDistanceHistory; // history matches only
const uint32_t kNearBonusDistance = kBonusDistanceNear;
const uint32_t kFarBonusDistance = kBonusDistanceFar;

// What the decoder adds to a history match's length code, and to a full
// match's.
constexpr uint32_t HistoryBonus(uint32_t distance)
{
    return (distance >= kHistoryBonusDistance) + (distance >= kNearBonusDistance) +
           (distance >= kFarBonusDistance);
}
constexpr uint32_t MatchBonus(uint32_t distance)
{
    return (distance >= kNearBonusDistance) + (distance >= kFarBonusDistance);
}
// Shortest and longest full match at a distance.
constexpr uint32_t MatchMinimum(uint32_t distance)
{
    return kShortestFullMatch + MatchBonus(distance);
}
constexpr uint32_t MatchMaximum(uint32_t distance)
{
    return MatchMinimum(distance) + kLengthCodes - 1;
}
// Shortest and longest history match at a distance.
constexpr uint32_t HistoryMinimum(uint32_t distance)
{
    return kShortestHistoryMatch + HistoryBonus(distance);
}
constexpr uint32_t HistoryMaximum(uint32_t distance)
{
    return HistoryMinimum(distance) + kLengthCodes - 1;
}

// Whether a history match of `length` can be coded at `distance`.
constexpr bool HistoryCanCode(uint32_t length, uint32_t distance)
{
    return length >= HistoryMinimum(distance) && length <= HistoryMaximum(distance);
}
// The length codes that the decoder turns into `length` at `distance`.
constexpr uint32_t HistoryLengthCode(uint32_t length, uint32_t distance)
{
    return length - HistoryMinimum(distance);
}
constexpr uint32_t FullLengthCode(uint32_t length, uint32_t distance)
{
    return length - MatchMinimum(distance);
}

// The longest match there is: a full match at the farthest distance. The
// match finders look no further.
const uint32_t kMaxMatchLength = MatchMaximum(kWindowBytes);
static_assert(kMaxMatchLength == 260, "a full match at the farthest distance");
static_assert(HistoryMaximum(kWindowBytes) <= kMaxMatchLength, "no history match is longer");

// Distance slots of distance - 1: the first four slots code one distance
// each; then two slots per power of two up to 2^17, the second of each pair
// for the upper half; from there every slot covers 2^16.
const uint32_t kSingleDistanceSlots = 4;
const uint32_t kWideSlotsStartBits = 17;
const uint32_t kWideSlotsStart = 1u << kWideSlotsStartBits;
const uint32_t kFirstWideSlot = 2 * kWideSlotsStartBits;
const uint32_t kWideSlotBits = 16;
static_assert(kFirstWideSlot + ((kWindowBytes - kWideSlotsStart) >> kWideSlotBits) ==
                  kDistanceSymbols,
              "the wide slots cover the window");

inline uint32_t DistanceSlot(uint32_t distanceCode)
{
    if (distanceCode < kSingleDistanceSlots)
        return distanceCode;
    if (distanceCode >= kWideSlotsStart)
        return kFirstWideSlot + ((distanceCode - kWideSlotsStart) >> kWideSlotBits);
    uint32_t top = 31 - (uint32_t)__builtin_clz(distanceCode);
    return 2 * top + ((distanceCode >> (top - 1)) & 1);
}

// The other slots, by lookup.
struct SlotTables
{
    uint8_t lengthSlot[kLengthCodes];     // length code -> length slot
    uint8_t shortSlot[kShortMaxDistance]; // distance - 1 -> short slot
    SlotTables();
};
extern const SlotTables kSlots;

static_assert(kMaxDistanceExtraBits == kWideSlotBits, "the wide slots have the most extra bits");

} // namespace pack
