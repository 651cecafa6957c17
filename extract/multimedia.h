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
    // E0 (no change), then a pair per weight: E(2k-1) for Kk - 1, E(2k) for Kk + 1.
    kPredictorErrorSums = 1 + 2 * kPredictorWeights,
    // A channel adapts one weight after each this many of its bytes.
    kAdaptInterval = 32,
    // A weight is lowered only while at least -kWeightLimit, raised only while
    // below kWeightLimit: it stays within -17..16.
    kWeightLimit = 16,
    // The prediction carries three fraction bits.
    kPredictionFractionBits = 3,
    // D2..D4 reach back three bytes before D1.
    kHistoryLead = 3,
};

// One byte channel's predictor. Every field is zero at the start of a
// non-solid entry; a solid entry and a new code-length block carry it over.
//
// The prediction for a byte is 8·lastByte + K1·D1 + K2·D2 + K3·D3 + K4·D4 +
// K5·channelDelta, in eighths: D1 is the channel's last byte difference
// (lastDelta), D2 how much D1 changed against the difference before, D3 and
// D4 the D2 of the two bytes before. Every kAdaptInterval bytes one weight
// moves by one, chosen by error sums over the interval: E0 = sum of |d|,
// and per input x of K1..K5, E(2k-1) = sum of |d - x| and E(2k) = sum of
// |d + x|, with d = 8 · (coded delta as a signed byte).
struct ChannelPredictor
{
    // K1..K5, -17..16.
    int32_t weights[kPredictorWeights];
    // The channel's last byte minus its byte before, as a signed byte:
    // -128..127.
    int32_t lastDelta;
    // The channel's last byte, 0..255.
    uint32_t lastByte;
    // Bytes of this channel so far (wraps; only its value modulo
    // kAdaptInterval matters: the place of the byte in its interval is
    // byteCount - 1 modulo kAdaptInterval).
    uint32_t byteCount;
    // Per byte of the current interval, by place: the coded delta, and
    // channelDelta as it was for the byte; the error sums are taken from
    // them at the interval's end (AdaptChannelWeights).
    int8_t codedDeltas[kAdaptInterval];
    int8_t sharedDeltas[kAdaptInterval];
    // D1 of every byte of the interval at kHistoryLead + place, and before
    // them D1 of the last three bytes of the interval before: D2..D4 of each
    // byte follow from its D1 and those of the three bytes before it.
    int8_t firstDeltas[kHistoryLead + kAdaptInterval];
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

// At the end of an interval of kAdaptInterval bytes: moves one weight of
// `channel` towards the smallest of the interval's error sums (none for E0;
// the first of equal sums), and starts the next interval.
void AdaptChannelWeights(ChannelPredictor* channel);

// The first half of a byte's step on channel `c`: counts the byte, enters its
// D1, and returns the prediction (0..255). `place` receives the byte's place
// in its interval, for UpdateChannel.
inline uint32_t PredictChannelByte(ChannelPredictor* c, int32_t channelDelta, uint32_t* place)
{
    *place = c->byteCount & (kAdaptInterval - 1);
    c->byteCount += 1;
    int8_t* first = c->firstDeltas + kHistoryLead + *place;
    const int32_t d1 = c->lastDelta;
    first[0] = (int8_t)d1;
    const int32_t d2 = d1 - first[-1];
    const int32_t d3 = first[-1] - first[-2];
    const int32_t d4 = first[-2] - first[-3];
    const int32_t* k = c->weights;
    int32_t p = 8 * (int32_t)c->lastByte + k[0] * d1 + k[1] * d2 + k[2] * d3 + k[3] * d4 +
                k[4] * channelDelta;
    // Arithmetic shift: a negative prediction keeps its low bits.
    return (uint32_t)(p >> kPredictionFractionBits) & 0xFF;
}

// The second half, the same in both directions: the state update after the
// byte at `place`, coded as `delta` (0..255), stands for `byte`.
inline void UpdateChannel(ChannelPredictor* c, int32_t* channelDelta, uint32_t place,
                          uint32_t delta, uint32_t byte)
{
    c->codedDeltas[place] = (int8_t)(uint8_t)delta;
    c->sharedDeltas[place] = (int8_t)*channelDelta;
    c->lastDelta = (int32_t)(int8_t)(uint8_t)(byte - c->lastByte);
    *channelDelta = c->lastDelta;
    c->lastByte = byte;
    if (place == kAdaptInterval - 1)
        AdaptChannelWeights(c);
}

// The byte that `delta` codes on channel `c`.
inline uint32_t DecodeChannelByte(ChannelPredictor* c, int32_t* channelDelta, uint32_t delta)
{
    uint32_t place;
    uint32_t byte = (PredictChannelByte(c, *channelDelta, &place) - delta) & 0xFF;
    UpdateChannel(c, channelDelta, place, delta, byte);
    return byte;
}

// The delta that codes `byte` on channel `c`: the encoder's direction.
inline uint32_t EncodeChannelByte(ChannelPredictor* c, int32_t* channelDelta, uint32_t byte)
{
    uint32_t place;
    uint32_t delta = (PredictChannelByte(c, *channelDelta, &place) - byte) & 0xFF;
    UpdateChannel(c, channelDelta, place, delta, byte);
    return delta;
}
