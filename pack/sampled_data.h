// Finds sampled data (sound, the pixels of uncompressed images) by its
// content: such data is a sequence of frames of 1 to 4 byte channels whose
// bytes change little from one frame to the next, so the bytes minus those
// one frame before (or the change of that difference) take fewer bits than
// the bytes themselves. The multimedia data codes exactly such differences,
// one channel per byte of a frame, with a predictor that learns the rest.
//
// Both tests look at a sample of a block's bytes only: runs spread over the
// block, whose differences at strides 1 to 4 are taken per channel. The
// first (LooksSampled) is cheap and turns away most other data (text,
// executables' code, compressed data); the second (EstimateSampledBits)
// tells the block writer which channel counts may pay, and the plans of
// those decide.
#pragma once
#include <cstddef>
#include <cstdint>

#include "extract/multimedia.h"

namespace pack
{

// Whether, for some channel count, the channels' differences take fewer
// values than their bytes do: the bits to tell apart the values seen, summed
// over the channels.
bool LooksSampled(const uint8_t* bytes, size_t count);

// Estimated bits of `count` bytes as multimedia data of each channel count
// (index 1 to kMaxChannels; index 0 unused): the order-0 entropy of each
// channel's differences of the first or second order, whichever is smaller,
// over the sample. The code-length blocks are not counted.
struct SampledEstimate
{
    uint64_t bits[kMaxChannels + 1];
    // The bytes themselves, order-0 per channel, over the same sample.
    uint64_t plainBits[kMaxChannels + 1];
};
void EstimateSampledBits(const uint8_t* bytes, size_t count, SampledEstimate* estimate);

} // namespace pack
