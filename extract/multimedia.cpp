#include "extract/multimedia.h"

#include <string.h>

static_assert((kAdaptInterval & (kAdaptInterval - 1)) == 0,
              "the interval's place is the byte counter masked");

void ResetMultimediaPredictor(MultimediaPredictor* predictor)
{
    memset(predictor, 0, sizeof *predictor);
}

namespace
{
// Every term of an error sum is at most 8 * 128 + 255 (d against D2..D4),
// so a whole interval's sum fits 16 bits; the terms are taken in 16 bits.
const int32_t kLargestTerm = 8 * 128 + 255;
static_assert(kAdaptInterval * kLargestTerm <= 0xFFFF, "an interval's error sum fits 16 bits");

// The sums are taken over several bytes of the interval at once, one byte
// per lane: in one register each, even where the code is compiled for size.
typedef int8_t ByteLanes __attribute__((vector_size(8)));
typedef int16_t Lanes __attribute__((vector_size(16)));
const uint32_t kLanes = sizeof(Lanes) / sizeof(int16_t);
static_assert(sizeof(ByteLanes) == kLanes, "a byte per lane widens to a lane");
static_assert(kAdaptInterval % kLanes == 0, "an interval is whole rows of lanes");
static_assert(kLargestTerm * (kAdaptInterval / kLanes) <= 0x7FFF,
              "a lane's share of an error sum fits its signed 16 bits");
const int32_t kLaneSignShift = 15;

inline Lanes Widen(const int8_t* bytes)
{
    ByteLanes b;
    memcpy(&b, bytes, sizeof b);
    return __builtin_convertvector(b, Lanes);
}

inline Lanes Magnitudes(Lanes v)
{
    const Lanes sign = v >> kLaneSignShift;
    return (v ^ sign) - sign;
}
} // namespace

void AdaptChannelWeights(ChannelPredictor* c)
{
    // E0 += |d|, then per input x of K1..K5 (D1..D4, channelDelta):
    // E(2k-1) += |d - x|, E(2k) += |d + x|, with d = 8 * coded delta.
    Lanes sums[kPredictorErrorSums] = {};
    const int8_t* first = c->firstDeltas + kHistoryLead;
    for (uint32_t j = 0; j < kAdaptInterval; j += kLanes)
    {
        const Lanes d = Widen(c->codedDeltas + j) * 8;
        const Lanes back0 = Widen(first + j), back1 = Widen(first + j - 1),
                    back2 = Widen(first + j - 2), back3 = Widen(first + j - 3);
        const Lanes inputs[kPredictorWeights] = {back0, back0 - back1, back1 - back2, back2 - back3,
                                                 Widen(c->sharedDeltas + j)};
        sums[0] += Magnitudes(d);
        for (uint32_t k = 0; k < kPredictorWeights; ++k)
        {
            sums[2 * k + 1] += Magnitudes(d - inputs[k]);
            sums[2 * k + 2] += Magnitudes(d + inputs[k]);
        }
    }
    uint16_t e[kPredictorErrorSums];
    for (uint32_t i = 0; i < kPredictorErrorSums; ++i)
    {
        uint16_t sum = 0;
        for (uint32_t lane = 0; lane < kLanes; ++lane)
            sum = (uint16_t)(sum + (uint16_t)sums[i][lane]);
        e[i] = sum;
    }
    // The next interval's lead: D1 of this one's last three bytes.
    memcpy(c->firstDeltas, c->firstDeltas + kAdaptInterval, kHistoryLead);

    uint32_t smallest = 0;
    for (uint32_t i = 1; i < kPredictorErrorSums; ++i)
        if (e[i] < e[smallest])
            smallest = i;
    if (smallest == 0)
        return;
    int32_t* weight = &c->weights[(smallest - 1) / 2];
    if (smallest & 1)
    {
        if (*weight >= -kWeightLimit)
            *weight -= 1;
    }
    else if (*weight < kWeightLimit)
    {
        *weight += 1;
    }
}
