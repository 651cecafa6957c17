// Generated inputs for the compressor's tests: deterministic, made by code.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace pack_inputs
{

// A small deterministic generator (xorshift).
class Random
{
  public:
    // The seed is scaled and offset before use, so nearby seeds such as 1 and 2 start from very
    // different states.
    explicit Random(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint32_t Next()
    {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        // Three shift-xor steps mix the 64-bit state; the returned value is bits 16 to 47 of it.
        return (uint32_t)(state_ >> 16);
    }
    // Below(0) returns 0 without calling Next, so it leaves the state unchanged.
    uint32_t Below(uint32_t n) { return n ? Next() % n : 0; }

  private:
    uint64_t state_;
};

inline std::vector<uint8_t> RandomBytes(size_t size, uint64_t seed)
{
    Random r(seed);
    std::vector<uint8_t> out(size);
    // Each byte takes the low 8 bits of one Next() call.
    for (auto& b : out)
        b = (uint8_t)r.Next();
    return out;
}

// Prose-like text from a small vocabulary, with lines and punctuation.
inline std::vector<uint8_t> Text(size_t size, uint64_t seed)
{
    static const char* const kWords[] = {
        "the",     "setup",   "program", "installs", "files",   "into",    "a",
        "folder",  "of",      "your",    "choice",   "and",     "creates", "shortcuts",
        "window",  "archive", "entry",   "compressed", "data",  "is",      "checked",
        "against", "its",     "checksum", "before",  "it",      "becomes", "visible",
        "Corvane", "help",    "language", "German",  "English", "version", "1.20"};
    Random r(seed);
    std::string s;
    while (s.size() < size)
    {
        // The divisor is the vocabulary's entry count, so every word can be picked.
        s += kWords[r.Below(sizeof kWords / sizeof kWords[0])];
        uint32_t p = r.Below(20);
        // p is 0 with a 1-in-20 chance (sentence end with CRLF), 1 for a comma, otherwise a space.
        s += p == 0 ? ".\r\n" : p == 1 ? ", " : " ";
    }
    // The loop overshoots by part of a word; resize cuts to exactly `size`, so size 0 gives an
    // empty result.
    s.resize(size);
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Executable-like data: instruction-like byte groups with small immediates,
// tables of ascending addresses and zero padding.
inline std::vector<uint8_t> ExecutableLike(size_t size, uint64_t seed)
{
    static const uint8_t kOpcodes[][3] = {{0x48, 0x8B, 0x45}, {0x48, 0x89, 0xC7}, {0xE8, 0, 0},
                                          {0x0F, 0x84, 0},    {0x85, 0xC0, 0x74}, {0xC3, 0, 0},
                                          {0x55, 0x48, 0x89}, {0x41, 0x57, 0x41}};
    Random r(seed);
    std::vector<uint8_t> out;
    uint32_t address = 0x401000;
    while (out.size() < size)
    {
        // Kinds 0 to 6 (7 in 10) write a 4-byte instruction group, 7 and 8 an address, and 9 a
        // zero run.
        uint32_t kind = r.Below(10);
        if (kind < 7)
        {
            const uint8_t* op = kOpcodes[r.Below(8)];
            out.insert(out.end(), op, op + 3);
            // The immediate is 0, 8, 16 or 24.
            out.push_back((uint8_t)(r.Below(4) * 8));
        }
        else if (kind < 9)
        {
            // Addresses only grow, by 16 to 79 each time, and are written low byte first.
            address += 16 + r.Below(64);
            for (int i = 0; i < 4; ++i)
                out.push_back((uint8_t)(address >> (8 * i)));
        }
        else
        {
            out.insert(out.end(), 8 + r.Below(24), 0);
        }
    }
    out.resize(size);
    return out;
}

// Random blocks, some repeated from far back: matches at distances near and
// past the 1 MiB window, long runs, and short repeats.
inline std::vector<uint8_t> Repetitive(size_t size, uint64_t seed)
{
    Random r(seed);
    std::vector<uint8_t> out;
    while (out.size() < size)
    {
        uint32_t kind = r.Below(6);
        // Kind 0 copies up to 600 bytes; the others use up to 80.
        size_t length = 1 + r.Below(kind == 0 ? 600 : 80);
        // With nothing written yet, kinds 0 to 2 fall to the last branch and emit random bytes.
        if (kind <= 2 && !out.empty())
        {
            // Copying byte by byte lets a distance shorter than the length repeat a short period:
            // distance 1 and length 5 give five copies of the last byte.
            size_t distance = 1 + r.Below((uint32_t)std::min<size_t>(out.size(), (1u << 20) + 4096));
            for (size_t i = 0; i < length; ++i)
                out.push_back(out[out.size() - distance]);
        }
        else if (kind == 3)
        {
            out.insert(out.end(), length * 4, (uint8_t)r.Next());
        }
        else
        {
            for (size_t i = 0; i < length; ++i)
                out.push_back((uint8_t)(r.Below(kind == 4 ? 4 : 256)));
        }
    }
    out.resize(size);
    return out;
}

} // namespace pack_inputs
