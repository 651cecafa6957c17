// Synthetic sampled sound for the tests, seeds and benchmarks: tones under
// an envelope with light noise, as PCM sample data (the bytes of a WAVE
// file's data chunk), and WAVE files around such data.
#pragma once
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace sound
{

const uint32_t kFrameRate = 44100; // frames a second

// `frames` frames of sound at 44,100 frames per second, `channels` samples a
// frame, `bits` 8 (unsigned bytes), 16 or 24 (signed, little-endian). Each
// channel holds two tones that fade in and out, plus noise at about 1/500 of
// full scale.
inline std::vector<uint8_t> PcmFrames(uint32_t frames, uint32_t channels, uint32_t bits,
                                      uint32_t seed)
{
    const uint32_t rate = kFrameRate;
    const double pi = 3.141592653589793;
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 0.002);
    std::vector<uint8_t> out;
    out.reserve((size_t)frames * channels * bits / 8);
    for (uint32_t f = 0; f < frames; ++f)
    {
        double t = (double)f / rate;
        for (uint32_t c = 0; c < channels; ++c)
        {
            // A note every half second: a quick attack and a slow decay.
            double sinceNote = std::fmod(t + 0.13 * c, 0.5);
            double envelope = (1.0 - std::exp(-sinceNote * 200.0)) * std::exp(-sinceNote * 4.0);
            double pitch = 220.0 * std::pow(2.0, (double)((uint32_t)(t * 2) % 12) / 12.0);
            double v = envelope * (0.55 * std::sin(2 * pi * pitch * t) +
                                   0.2 * std::sin(2 * pi * pitch * 2.01 * t + c)) +
                       noise(rng);
            v = std::fmax(-1.0, std::fmin(1.0, v));
            if (bits == 8)
            {
                out.push_back((uint8_t)std::lround(v * 127.0 + 128.0));
                continue;
            }
            const double fullScale = bits == 24 ? 8388607.0 : 32767.0;
            int32_t sample = (int32_t)std::lround(v * fullScale);
            for (uint32_t b = 0; b < bits / 8; ++b)
                out.push_back((uint8_t)(sample >> (8 * b)));
        }
    }
    return out;
}

// `seconds` of such sound.
inline std::vector<uint8_t> Pcm(double seconds, uint32_t channels, uint32_t bits, uint32_t seed)
{
    return PcmFrames((uint32_t)(seconds * kFrameRate), channels, bits, seed);
}

// How WaveFile lays out the file around the sample data.
struct WaveLayout
{
    // The format chunk in the extensible form (40 bytes, the PCM subtype);
    // else the plain 16 bytes.
    bool extensible = false;
    // Bodies of "LIST" chunks before and after the data chunk (none when
    // empty); an odd size gets its pad byte.
    std::string listBefore, listAfter;
    // The format tag written (1: PCM), for files of other formats.
    uint16_t formatTag = 1;
};

// A RIFF/WAVE file of the PCM data `pcm`: `channels` samples a frame of
// `bits` (8 or 16) each, 44,100 frames a second.
inline std::vector<uint8_t> WaveFile(const std::vector<uint8_t>& pcm, uint32_t channels,
                                     uint32_t bits, const WaveLayout& layout = {})
{
    std::vector<uint8_t> out;
    out.reserve(pcm.size() + layout.listBefore.size() + layout.listAfter.size() + 128);
    auto put16 = [&](uint32_t v) {
        out.push_back((uint8_t)v);
        out.push_back((uint8_t)(v >> 8));
    };
    auto put32 = [&](uint32_t v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    auto tag = [&](const char* id) {
        for (int i = 0; i < 4; ++i)
            out.push_back((uint8_t)id[i]);
    };
    auto list = [&](const std::string& body) {
        if (body.empty())
            return;
        tag("LIST");
        put32((uint32_t)body.size());
        out.insert(out.end(), body.begin(), body.end());
        if (body.size() & 1)
            out.push_back(0);
    };
    const uint32_t rate = kFrameRate, frame = channels * bits / 8;
    tag("RIFF");
    put32(0); // filled in below
    tag("WAVE");
    tag("fmt ");
    put32(layout.extensible ? 40 : 16);
    put16(layout.extensible ? 0xFFFE : layout.formatTag);
    put16(channels);
    put32(rate);
    put32(rate * frame);
    put16(frame);
    put16(bits);
    if (layout.extensible)
    {
        static const uint8_t kPcmSubtype[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        put16(22);   // the extension's size
        put16(bits); // valid bits
        put32(channels == 2 ? 3 : 4); // speaker positions
        out.insert(out.end(), kPcmSubtype, kPcmSubtype + 16);
    }
    list(layout.listBefore);
    tag("data");
    put32((uint32_t)pcm.size());
    out.insert(out.end(), pcm.begin(), pcm.end());
    if (pcm.size() & 1)
        out.push_back(0);
    list(layout.listAfter);
    uint32_t riff = (uint32_t)out.size() - 8;
    for (int i = 0; i < 4; ++i)
        out[4 + i] = (uint8_t)(riff >> (8 * i));
    return out;
}

} // namespace sound
