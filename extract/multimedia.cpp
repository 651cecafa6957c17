#include "extract/multimedia.h"

#include <string.h>

#include "extract/hot_path.h"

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

inline uint16_t Magnitude(int16_t v)
{
    return (uint16_t)(v < 0 ? -v : v);
}
} // namespace

CORVANE_HOT_PATH void AdaptChannelWeights(ChannelPredictor* c)
{
    // E0 += |d|, then per input x of K1..K5 (D1..D4, channelDelta):
    // E(2k-1) += |d - x|, E(2k) += |d + x|, with d = 8 * coded delta.
    uint16_t e[kPredictorErrorSums] = {0};
    const int8_t* first = c->firstDeltas + kHistoryLead;
    for (int32_t j = 0; j < kAdaptInterval; ++j)
    {
        int16_t d = (int16_t)(c->codedDeltas[j] * 8);
        int16_t d1 = first[j];
        int16_t d2 = (int16_t)(first[j] - first[j - 1]);
        int16_t d3 = (int16_t)(first[j - 1] - first[j - 2]);
        int16_t d4 = (int16_t)(first[j - 2] - first[j - 3]);
        int16_t shared = c->sharedDeltas[j];
        e[0] = (uint16_t)(e[0] + Magnitude(d));
        e[1] = (uint16_t)(e[1] + Magnitude((int16_t)(d - d1)));
        e[2] = (uint16_t)(e[2] + Magnitude((int16_t)(d + d1)));
        e[3] = (uint16_t)(e[3] + Magnitude((int16_t)(d - d2)));
        e[4] = (uint16_t)(e[4] + Magnitude((int16_t)(d + d2)));
        e[5] = (uint16_t)(e[5] + Magnitude((int16_t)(d - d3)));
        e[6] = (uint16_t)(e[6] + Magnitude((int16_t)(d + d3)));
        e[7] = (uint16_t)(e[7] + Magnitude((int16_t)(d - d4)));
        e[8] = (uint16_t)(e[8] + Magnitude((int16_t)(d + d4)));
        e[9] = (uint16_t)(e[9] + Magnitude((int16_t)(d - shared)));
        e[10] = (uint16_t)(e[10] + Magnitude((int16_t)(d + shared)));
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
