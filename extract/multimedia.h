// The multimedia (audio) method's predictor: sampled sound is coded as one
// delta per byte against an adaptive linear prediction, each byte channel of
// a sample frame with a predictor of its own. The decoder turns a delta into
// a byte, the packer a byte into a delta; both run the same state update.
#pragma once
#include <stdint.h>

enum
{
    // A multimedia block carries one to four byte channels.
    kMaxChannels = 4,
    // Weights K1..K4 of the channel's delta history D1..D4, K5 of channelDelta.
    kPredictorWeights = 5,
    kPredictorDeltas = 4,
    // E0 (no change), then a pair per weight: E(2k-1) for Kk - 1, E(2k) for Kk + 1.
    kPredictorErrorSums = 1 + 2 * kPredictorWeights,
    // A channel adapts one weight after each this many of its bytes.
    kAdaptInterval = 32,
    // A weight is lowered only while at least -kWeightLimit, raised only while
    // below kWeightLimit: it stays within -17..16.
    kWeightLimit = 16,
    // The prediction carries three fraction bits.
    kPredictionFractionBits = 3,
};

// One byte channel's predictor. Every field is zero at the start of a
// non-solid entry; a solid entry and a new code-length block carry it over.
struct ChannelPredictor
{
    // K1..K5, -17..16.
    int32_t weights[kPredictorWeights];
    // The history used for the channel's last byte: D1 the byte difference
    // before it (lastDelta when that byte was predicted), D2 how much D1
    // changed against the difference before, D3 and D4 the D2 of the two
    // bytes before. D1 is -128..127, D2..D4 -255..255.
    int32_t deltas[kPredictorDeltas];
    // The channel's last byte minus the channel's byte before it, as a
    // signed byte: -128..127.
    int32_t lastDelta;
    // The channel's last byte, 0..255.
    uint32_t lastByte;
    // Bytes of this channel so far (wraps; only its value modulo
    // kAdaptInterval matters).
    uint32_t byteCount;
    // E0..E10 since the last adaptation: the sizes of the scaled delta d = 8 ·
    // (delta as a signed byte) with nothing taken off (E0), and with ± each
    // weight's input taken off, for D1..D4 and channelDelta (E1/E2 ... E9/E10).
    // Whichever is smallest says which weight to move.
    uint32_t errorSums[kPredictorErrorSums];
};

// The predictor state of the multimedia data: per channel, and the
// difference shared across channels.
struct MultimediaPredictor
{
    ChannelPredictor channels[kMaxChannels];
    // The byte difference (as a signed byte) produced by the byte decoded or
    // encoded last, whichever channel it belonged to.
    int32_t channelDelta;
};

// Back to the start of a non-solid entry: everything zero.
void ResetMultimediaPredictor(MultimediaPredictor* predictor);

// Moves one weight of `channel` after kAdaptInterval bytes, towards the
// smallest error sum, and clears the sums.
void AdaptChannelWeights(ChannelPredictor* channel);

// Counts the channel's next byte, shifts its delta history and returns the
// prediction for the byte, 0..255.
inline uint32_t PredictChannelByte(const MultimediaPredictor* predictor, ChannelPredictor* c)
{
    c->byteCount += 1;
    c->deltas[3] = c->deltas[2];
    c->deltas[2] = c->deltas[1];
    c->deltas[1] = c->lastDelta - c->deltas[0];
    c->deltas[0] = c->lastDelta;
    int32_t p = 8 * (int32_t)c->lastByte + c->weights[0] * c->deltas[0] +
                c->weights[1] * c->deltas[1] + c->weights[2] * c->deltas[2] +
                c->weights[3] * c->deltas[3] + c->weights[4] * predictor->channelDelta;
    // Arithmetic shift: a negative prediction keeps its low bits.
    return (uint32_t)(p >> kPredictionFractionBits) & 0xFF;
}

inline uint32_t Magnitude(int32_t v)
{
    return (uint32_t)(v < 0 ? -v : v);
}

// The state update after a byte: `delta` is the coded value (0..255), `byte`
// the byte it stands for, and PredictChannelByte ran for it just before.
inline void UpdateChannel(MultimediaPredictor* predictor, ChannelPredictor* c, uint32_t delta,
                          uint32_t byte)
{
    const int32_t d = (int32_t)(int8_t)(uint8_t)delta * 8;
    const int32_t* h = c->deltas;
    const int32_t shared = predictor->channelDelta;
    uint32_t* e = c->errorSums;
    e[0] += Magnitude(d);
    e[1] += Magnitude(d - h[0]);
    e[2] += Magnitude(d + h[0]);
    e[3] += Magnitude(d - h[1]);
    e[4] += Magnitude(d + h[1]);
    e[5] += Magnitude(d - h[2]);
    e[6] += Magnitude(d + h[2]);
    e[7] += Magnitude(d - h[3]);
    e[8] += Magnitude(d + h[3]);
    e[9] += Magnitude(d - shared);
    e[10] += Magnitude(d + shared);
    c->lastDelta = (int32_t)(int8_t)(uint8_t)(byte - c->lastByte);
    predictor->channelDelta = c->lastDelta;
    c->lastByte = byte;
    if ((c->byteCount & (kAdaptInterval - 1)) == 0)
        AdaptChannelWeights(c);
}

// The byte that `delta` codes on `channel` (0..kMaxChannels - 1).
inline uint32_t DecodeChannelByte(MultimediaPredictor* predictor, uint32_t channel, uint32_t delta)
{
    ChannelPredictor* c = &predictor->channels[channel];
    uint32_t byte = (PredictChannelByte(predictor, c) - delta) & 0xFF;
    UpdateChannel(predictor, c, delta, byte);
    return byte;
}

// The delta that codes `byte` on `channel`: the encoder's direction.
inline uint32_t EncodeChannelByte(MultimediaPredictor* predictor, uint32_t channel, uint32_t byte)
{
    ChannelPredictor* c = &predictor->channels[channel];
    uint32_t delta = (PredictChannelByte(predictor, c) - byte) & 0xFF;
    UpdateChannel(predictor, c, delta, byte);
    return delta;
}
