// The decoder of an earlier version, measured beside the current one by
// decode_bench: compiled from that version's extract/ folder inside a
// namespace of its own (bench/earlier_decoder.cpp), so that its record may
// differ from today's. It needs only the interface every version since the
// decoder's own record has: DecodeEntry over a record with a window, a byte
// source and a byte sink.
#pragma once
#include <stdint.h>

struct EarlierDecoder;

EarlierDecoder* NewEarlierDecoder(uint8_t* window,
                                  int32_t (*read)(void* owner, uint8_t* buffer, int32_t count),
                                  int32_t (*write)(void* owner, const uint8_t* bytes, int32_t count),
                                  void* owner);
void EarlierDecodeEntry(EarlierDecoder* decoder, int32_t unpackedSize, int solid);
void FreeEarlierDecoder(EarlierDecoder* decoder);
