// Synthetic uncompressed pictures for the tests and benchmarks, as BMP
// files of 24 or 32 bits a pixel: a photograph-like picture (smooth
// gradients and soft shapes under light noise, as a camera sees them) and
// flat-colour graphics (a few colours in rectangles, discs and thin lines,
// as a program's artwork).
#pragma once
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace pictures
{

// A picture as rows of 8-bit red, green and blue samples, top row first.
struct Picture
{
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb; // width * height * 3
};

inline uint8_t Clamp(double v)
{
    return (uint8_t)std::lround(std::fmax(0.0, std::fmin(255.0, v)));
}

// Gradients in each colour across the picture, soft bright and dark patches,
// and noise of about 1% of full scale in every sample.
inline Picture PhotoLike(uint32_t width, uint32_t height, uint32_t seed)
{
    Picture p;
    p.width = width;
    p.height = height;
    p.rgb.resize((size_t)width * height * 3);
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 2.5);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    struct Patch
    {
        double x, y, radius, strength[3];
    };
    std::vector<Patch> patches(12);
    for (Patch& patch : patches)
    {
        patch.x = unit(rng) * width;
        patch.y = unit(rng) * height;
        patch.radius = (0.05 + 0.2 * unit(rng)) * width;
        for (double& s : patch.strength)
            s = (unit(rng) - 0.5) * 160.0;
    }
    for (uint32_t y = 0; y < height; ++y)
    {
        for (uint32_t x = 0; x < width; ++x)
        {
            const double u = (double)x / width, v = (double)y / height;
            double c[3] = {70 + 120 * v + 30 * std::sin(6.0 * u), 90 + 80 * u * v,
                           160 - 90 * v + 20 * std::cos(5.0 * u + 2.0 * v)};
            for (const Patch& patch : patches)
            {
                const double dx = x - patch.x, dy = y - patch.y;
                const double fall = std::exp(-(dx * dx + dy * dy) / (patch.radius * patch.radius));
                for (int k = 0; k < 3; ++k)
                    c[k] += patch.strength[k] * fall;
            }
            uint8_t* out = &p.rgb[((size_t)y * width + x) * 3];
            for (int k = 0; k < 3; ++k)
                out[k] = Clamp(c[k] + noise(rng));
        }
    }
    return p;
}

// White ground, filled rectangles and discs in a handful of colours, and
// one-pixel lines: what LZ data codes best.
inline Picture FlatGraphics(uint32_t width, uint32_t height, uint32_t seed)
{
    static const uint8_t kColours[][3] = {{0x30, 0x60, 0xC0},
                                          {0xE0, 0x40, 0x20},
                                          {0x20, 0xA0, 0x50},
                                          {0x20, 0x20, 0x20},
                                          {0xF0, 0xC0, 0x10}};
    Picture p;
    p.width = width;
    p.height = height;
    p.rgb.assign((size_t)width * height * 3, 0xFF);
    std::mt19937 rng(seed);
    auto below = [&](uint32_t n) { return (uint32_t)(rng() % n); };
    auto set = [&](uint32_t x, uint32_t y, const uint8_t* colour)
    {
        if (x < width && y < height)
            for (int k = 0; k < 3; ++k)
                p.rgb[((size_t)y * width + x) * 3 + k] = colour[k];
    };
    for (int shape = 0; shape < 24; ++shape)
    {
        const uint8_t* colour = kColours[below(5)];
        const uint32_t x0 = below(width), y0 = below(height);
        const uint32_t w = 8 + below(width / 4), h = 8 + below(height / 4);
        switch (shape % 3)
        {
        case 0:
            for (uint32_t y = y0; y < y0 + h; ++y)
                for (uint32_t x = x0; x < x0 + w; ++x)
                    set(x, y, colour);
            break;
        case 1:
            for (uint32_t y = y0; y < y0 + 2 * h; ++y)
                for (uint32_t x = x0; x < x0 + 2 * h; ++x)
                {
                    const double dx = (double)x - x0 - h, dy = (double)y - y0 - h;
                    if (dx * dx + dy * dy <= (double)h * h)
                        set(x, y, colour);
                }
            break;
        default:
            for (uint32_t x = x0; x < x0 + w * 2; ++x)
                set(x, y0 + (x - x0) / 3, colour);
            break;
        }
    }
    return p;
}

// The picture as a BMP file of 24 bits a pixel (blue, green, red) or 32
// (and an unused byte of 0), rows bottom up, each padded to 4 bytes.
inline std::vector<uint8_t> BmpFile(const Picture& picture, uint32_t bitsPerPixel)
{
    const uint32_t pixelBytes = bitsPerPixel / 8;
    const uint32_t rowBytes = (picture.width * pixelBytes + 3) / 4 * 4;
    const uint32_t headerBytes = 14 + 40;
    const uint32_t imageBytes = rowBytes * picture.height;
    std::vector<uint8_t> out;
    out.reserve(headerBytes + imageBytes);
    auto put16 = [&](uint32_t v)
    {
        out.push_back((uint8_t)v);
        out.push_back((uint8_t)(v >> 8));
    };
    auto put32 = [&](uint32_t v)
    {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    out.push_back('B');
    out.push_back('M');
    put32(headerBytes + imageBytes);
    put32(0);
    put32(headerBytes);
    put32(40); // the information header
    put32(picture.width);
    put32(picture.height);
    put16(1); // planes
    put16(bitsPerPixel);
    put32(0); // not compressed
    put32(imageBytes);
    put32(2835); // 72 dots an inch
    put32(2835);
    put32(0);
    put32(0);
    for (uint32_t row = picture.height; row-- > 0;)
    {
        const uint8_t* rgb = &picture.rgb[(size_t)row * picture.width * 3];
        for (uint32_t x = 0; x < picture.width; ++x)
        {
            out.push_back(rgb[3 * x + 2]);
            out.push_back(rgb[3 * x + 1]);
            out.push_back(rgb[3 * x]);
            if (pixelBytes == 4)
                out.push_back(0);
        }
        out.insert(out.end(), rowBytes - picture.width * pixelBytes, 0);
    }
    return out;
}

} // namespace pictures
