// A plain, slow second implementation of the RAR 2.0 decoder, written apart
// from extract/decoder.cpp and extract/multimedia.cpp: three-byte look-ahead,
// the four-comparison search for the code length, byte-by-byte copies, the
// multimedia predictor step by step, and the end of damaged input kept as an
// absolute bit position. The tests and the fuzz targets run both and
// compare every observable result.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace reference
{

struct Table
{
    uint32_t symbolCount = 0;
    uint32_t limit[16] = {};
    uint32_t firstIndex[16] = {};
    uint32_t symbols[298] = {};
};

void BuildTable(const uint8_t* lengths, Table* table, uint32_t n);
// Decodes against `table` with the 16-bit look-ahead `look`; sets *bits to the
// code length consumed.
uint32_t DecodeLook(const Table& table, uint32_t look, uint32_t* bits);

struct Decoder
{
    Decoder();
    // Back to the state of a new decoder, keeping the buffers' memory.
    void Reset();
    std::vector<uint8_t> window;
    uint32_t writePos = 0;
    uint32_t flushPos = 0;
    std::vector<uint8_t> input; // 8,192 bytes
    uint8_t prevLengths[1028] = {};
    uint32_t inputPos = 0;
    uint32_t bitPos = 0;
    uint32_t inputEnd = 0;
    uint32_t prevMatchDistance = 0;
    uint32_t prevMatchLength = 0;
    uint32_t matchLength = 0;
    uint32_t matchDistance = 0;
    uint32_t history[4] = {};
    uint32_t historyCount = 0;
    uint32_t multimediaMode = 0;
    int32_t channelCount = 0;
    int32_t currentChannel = 0;
    Table preCode, main, distance, length, channels[4];
    // The multimedia predictor, per channel: weights K1..K5, deltas D1..D4,
    // the last delta and byte, the byte count and the error sums E0..E10; and
    // the delta of the last byte of any channel.
    struct Audio
    {
        int32_t K[5] = {};
        int32_t D[4] = {};
        int32_t lastDelta = 0;
        uint32_t lastByte = 0;
        uint32_t count = 0;
        uint32_t E[11] = {};
    } audio[4];
    int32_t channelDelta = 0;
    int32_t unpackedLeft = 0;

    // Where inputBuffer[0] lies in the entry's packed data, and whether a
    // refill has come back empty.
    uint64_t bufferBase = 0;
    bool drained = false;
    // The entry's packed data and how much of it has been handed out.
    const uint8_t* packed = nullptr;
    size_t packedSize = 0;
    size_t packedRead = 0;

    std::vector<uint8_t> output; // everything flushed, all entries

  private:
    struct NoBuffers
    {
    };
    explicit Decoder(NoBuffers) {}
};

// Decodes one entry, appending its flushed bytes to decoder->output.
void DecodeEntry(Decoder* decoder, const uint8_t* packed, size_t packedSize, int32_t unpackedSize,
                 bool solid);

} // namespace reference
