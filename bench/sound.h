// Synthetic sampled sound for the benchmarks: tones under an envelope with
// light noise, as PCM sample data (the bytes of a WAVE file's data chunk).
#pragma once
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace bench_sound
{

// `seconds` of sound at 44,100 frames per second, `channels` samples a frame,
// `bits` 8 (unsigned bytes) or 16 (signed, little-endian). Each channel holds
// two tones that fade in and out, plus noise at about 1/500 of full scale.
inline std::vector<uint8_t> Pcm(double seconds, uint32_t channels, uint32_t bits, uint32_t seed)
{
    const uint32_t rate = 44100;
    const double pi = 3.141592653589793;
    const uint32_t frames = (uint32_t)(seconds * rate);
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
            int32_t sample = (int32_t)std::lround(v * 32767.0);
            out.push_back((uint8_t)sample);
            out.push_back((uint8_t)(sample >> 8));
        }
    }
    return out;
}

} // namespace bench_sound
