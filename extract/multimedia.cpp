#include "extract/multimedia.h"

#include <string.h>

static_assert((kAdaptInterval & (kAdaptInterval - 1)) == 0,
              "the adaptation test masks the byte counter");

void ResetMultimediaPredictor(MultimediaPredictor* predictor)
{
    memset(predictor, 0, sizeof *predictor);
}

void AdaptChannelWeights(ChannelPredictor* c)
{
    uint32_t smallest = 0;
    for (uint32_t i = 1; i < kPredictorErrorSums; ++i)
        if (c->errorSums[i] < c->errorSums[smallest])
            smallest = i;
    memset(c->errorSums, 0, sizeof c->errorSums);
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
