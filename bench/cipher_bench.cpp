// Cipher benchmark: DecipherBlocks as ReadPacked runs it (a kept key setup
// per entry, then every block of the entry's packed data) against memcpy of
// the same bytes, measured in one run; every path the processor has apart;
// the key setup from a new password. Built for the host with the
// flags of mksetup (-O2) and of the setup program (-Os), and for Windows with
// the setup program's flags (run it under Wine).
//
// With the cache setting CORVANE_BASELINE_CIPHER pointing at the cipher.cpp
// of an earlier version, that cipher runs on the same bytes in the same
// rounds, and its output is compared with the current one's.
//
// usage: cipher_bench [--mb N] [--entry BYTES] [--rounds N]
//   --mb     bytes deciphered per round, in MB (default 16)
//   --entry  bytes per entry, a multiple of 16 (default 3,024: the mean packed
//            entry of the product-like corpus at -m5 --solid)
//   --rounds rounds, each measurement once per round; best kept (default 9)
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bench/bench_clock.h"
#include "extract/cipher.h"

#if CORVANE_HAS_BASELINE_CIPHER
// The earlier cipher, compiled with its functions renamed (bench/CMakeLists.txt).
void BaselinePrepareCipher(CipherState* cipher, const CrcTable* crc, const char* password);
void BaselineDecipherBlocks(CipherState* cipher, uint8_t* data, uint32_t count);
#endif

namespace
{
const char kPassword[] = "Crvn";

// Measures 0 to kCipherPaths - 1 are DecipherBlocks on that path.
enum Measure
{
    kMemcpy = kCipherPaths,
    kBaseline,
    kMeasures
};

const char* const kMeasureNames[kMeasures] = {
    "scalar path (2 blocks, lane tables)",
    "shuffle path (2 x 8 blocks, 32-byte regs)",
    "permute path (16 blocks, 64-byte regs)",
    "memcpy",
    "earlier DecipherBlocks",
};
} // namespace

int main(int argc, char** argv)
{
    uint32_t megabytes = 16, entry = 3024, rounds = 9;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        if (!strcmp(argv[i], "--mb"))
            megabytes = (uint32_t)atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--entry"))
            entry = (uint32_t)atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--rounds"))
            rounds = (uint32_t)atoi(argv[i + 1]);
        else
        {
            fprintf(stderr, "usage: cipher_bench [--mb N] [--entry BYTES] [--rounds N]\n");
            return 2;
        }
    }
    if (entry == 0 || entry % kCipherBlockSize != 0 || megabytes == 0 || rounds == 0)
    {
        fprintf(stderr, "cipher_bench: --entry takes a multiple of 16, --mb and --rounds a count\n");
        return 2;
    }
    uint32_t entries = megabytes * 1000000u / entry;
    size_t size = (size_t)entries * entry;
    uint8_t* cipherText = (uint8_t*)malloc(size);
    uint8_t* work = (uint8_t*)malloc(size);
    uint8_t* expected = (uint8_t*)malloc(size);
    if (!cipherText || !work || !expected)
        return 1;
    uint32_t seed = 1;
    for (size_t i = 0; i < size; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        cipherText[i] = (uint8_t)(seed >> 24);
    }

    CrcTable crc;
    BuildCrcTable(&crc);
    static CipherState cipher;
    PrepareCipher(&cipher, &crc, kPassword);
    const int32_t chosen = cipher.path;
    bool same = true;

    // One entry after another, as the driver reads them.
    auto decipherAll = [&](int32_t path)
    {
        for (uint32_t e = 0; e < entries; ++e)
        {
            PrepareCipher(&cipher, &crc, kPassword);
            cipher.path = path;
            DecipherBlocks(&cipher, work + (size_t)e * entry, entry / kCipherBlockSize);
        }
    };
    memcpy(work, cipherText, size);
    decipherAll(kCipherPathScalar);
    memcpy(expected, work, size);

    double best[kMeasures];
    for (int m = 0; m < kMeasures; ++m)
        best[m] = 1e30;
    for (uint32_t r = 0; r < rounds; ++r)
        for (int m = 0; m < kMeasures; ++m)
        {
#if !CORVANE_HAS_BASELINE_CIPHER
            if (m == kBaseline)
                continue;
#endif
            if (m < kCipherPaths && !CipherPathAvailable(m))
                continue;
            memcpy(work, cipherText, size);
            double start = Now();
            if (m == kMemcpy)
                memcpy(work, cipherText, size);
#if CORVANE_HAS_BASELINE_CIPHER
            else if (m == kBaseline)
                for (uint32_t e = 0; e < entries; ++e)
                {
                    BaselinePrepareCipher(&cipher, &crc, kPassword);
                    BaselineDecipherBlocks(&cipher, work + (size_t)e * entry,
                                           entry / kCipherBlockSize);
                }
#endif
            else
                decipherAll(m);
            double seconds = Now() - start;
            if (seconds < best[m])
                best[m] = seconds;
            if (m != kMemcpy)
                same = same && memcmp(work, expected, size) == 0;
        }

    // The key setup from a password: once per run (later entries keep it).
    const uint32_t kSetups = 200;
    double setupStart = Now();
    for (uint32_t i = 0; i < kSetups; ++i)
    {
        cipher.setupKept = 0;
        PrepareCipher(&cipher, &crc, kPassword);
    }
    double setupSeconds = (Now() - setupStart) / kSetups;

    printf(
        "cipher: %u entries of %u bytes (%.1f MB), password of %u characters, best of %u rounds;\n"
        "DecipherBlocks takes the %s; output of every path the same: %s\n",
        entries, entry, size / 1e6, (unsigned)strlen(kPassword), rounds, kMeasureNames[chosen],
        same ? "yes" : "NO");
    double scalarRate = size / best[kCipherPathScalar] / 1e6;
    const int kPrintOrder[kMeasures] = {kMemcpy, kCipherPathScalar, kCipherPathShuffle,
                                        kCipherPathPermute, kBaseline};
    for (int m : kPrintOrder)
    {
        if (best[m] >= 1e30)
        {
            if (m != kBaseline)
                printf("  %-44s (not on this processor)\n", kMeasureNames[m]);
            continue;
        }
        double rate = size / best[m] / 1e6;
        printf("  %-44s %9.1f MB/s   %6.2fx scalar\n", kMeasureNames[m], rate, rate / scalarRate);
    }
    printf("  key setup from a password: %.1f us\n", setupSeconds * 1e6);
    free(cipherText);
    free(work);
    free(expected);
    return same ? 0 : 1;
}
