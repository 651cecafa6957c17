// Synthetic tables for the tests and benchmarks: tab-separated text rows of
// a running number, words drawn from a large vocabulary (made of syllables,
// as a product's names, places and codes are) and a small number, as a
// data export writes them. Every word recurs, but rarely near its last use:
// matches of near-equal worth follow one another, where lazy parsing stops
// paying.
#pragma once
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace tables
{

inline std::vector<uint8_t> WordTable(size_t size, uint32_t seed, uint32_t vocabulary = 100000,
                                      uint32_t wordsPerRow = 12)
{
    static const char* const kSyllables[] = {"ka", "to", "ri", "me", "lo", "sa", "na", "be", "du",
                                             "fi", "go", "he", "ju", "mi", "no", "pa", "qu", "re",
                                             "si", "tu", "va", "we", "xo", "ya", "ze"};
    const uint32_t syllableCount = sizeof kSyllables / sizeof kSyllables[0];
    std::mt19937 rng(seed);
    std::vector<std::string> words(vocabulary);
    for (std::string& word : words)
        for (uint32_t n = 1 + rng() % 4; n > 0; --n)
            word += kSyllables[rng() % syllableCount];
    std::string out;
    out.reserve(size + 256);
    for (uint32_t row = 1; out.size() < size; ++row)
    {
        out += std::to_string(row);
        for (uint32_t w = 0; w < wordsPerRow; ++w)
        {
            out += '\t';
            out += words[rng() % vocabulary];
        }
        out += '\t';
        out += std::to_string(rng() % 100);
        out += '\n';
    }
    out.resize(size);
    return std::vector<uint8_t>(out.begin(), out.end());
}

} // namespace tables
