// The earlier decoder's sources, found first through -iquote (the folder of
// CORVANE_BASELINE_DECODER), wrapped in a namespace: every name of that
// version stays apart from today's. The C headers they include are included
// here first, outside the namespace.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace earlier
{
#include "extract/decoder.cpp"
#include "extract/multimedia.cpp"
} // namespace earlier

#include "earlier_decoder.h"

struct EarlierDecoder
{
    earlier::DecoderState state;
};

EarlierDecoder* NewEarlierDecoder(uint8_t* window,
                                  int32_t (*read)(void* owner, uint8_t* buffer, int32_t count),
                                  int32_t (*write)(void* owner, const uint8_t* bytes, int32_t count),
                                  void* owner)
{
    EarlierDecoder* d = (EarlierDecoder*)calloc(1, sizeof(EarlierDecoder));
    d->state.decodeWindow = window;
    d->state.source.read = read;
    d->state.source.owner = owner;
    d->state.sink.write = write;
    d->state.sink.owner = owner;
    return d;
}

void EarlierDecodeEntry(EarlierDecoder* decoder, int32_t unpackedSize, int solid)
{
    earlier::DecodeEntry(&decoder->state, unpackedSize, solid);
}

void FreeEarlierDecoder(EarlierDecoder* decoder)
{
    free(decoder);
}
