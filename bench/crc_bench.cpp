// CRC-32 benchmark: Crc32Update with the tables alone (slicing by 8) and
// folded with the carry-less multiply, against memcpy of the same bytes, in
// one run, over pieces of several sizes as the driver hands them over (a
// whole entry of 256 bytes up to a window's delivery of a megabyte). Built
// for the host with the flags of mksetup (-O2) and of the setup program
// (-Os), and for Windows with the setup program's flags (run it under Wine).
//
// usage: crc_bench [--mb N] [--rounds N]
//   --mb     bytes checksummed per round and piece size, in MB (default 64)
//   --rounds rounds, each measurement once per round; best kept (default 7)
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bench/bench_clock.h"
#include "extract/checksum.h"

namespace
{
const uint32_t kPieceSizes[] = {256, 4096, 65536, 1 << 20};
const uint32_t kPieces = sizeof kPieceSizes / sizeof kPieceSizes[0];

enum Measure
{
    kMemcpy,
    kTables,
    kFolded,
    kMeasures
};
} // namespace

int main(int argc, char** argv)
{
    uint32_t megabytes = 64, rounds = 7;
    for (int i = 1; i < argc; i += 2)
    {
        if (i + 1 < argc && !strcmp(argv[i], "--mb"))
            megabytes = (uint32_t)atoi(argv[i + 1]);
        else if (i + 1 < argc && !strcmp(argv[i], "--rounds"))
            rounds = (uint32_t)atoi(argv[i + 1]);
        else
        {
            fprintf(stderr, "usage: crc_bench [--mb N] [--rounds N]\n");
            return 2;
        }
    }
    if (megabytes == 0 || rounds == 0)
    {
        fprintf(stderr, "crc_bench: --mb and --rounds take a count\n");
        return 2;
    }
    // A whole number of the largest pieces.
    size_t size = ((size_t)megabytes * 1000000u + kPieceSizes[kPieces - 1] - 1) /
                  kPieceSizes[kPieces - 1] * kPieceSizes[kPieces - 1];
    uint8_t* data = (uint8_t*)malloc(size);
    uint8_t* copy = (uint8_t*)malloc(size);
    if (!data || !copy)
        return 1;
    uint32_t seed = 1;
    for (size_t i = 0; i < size; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        data[i] = (uint8_t)(seed >> 24);
    }
    CrcTable tables, folded;
    BuildCrcTable(&tables);
    tables.carrylessFolding = 0;
    BuildCrcTable(&folded);
    const bool folds = folded.carrylessFolding != 0;

    // Every piece a CRC of its own, as every entry's; their sum is compared
    // between the two ways.
    auto checksumPieces = [&](const CrcTable* table, uint32_t piece) {
        uint32_t sum = 0;
        for (size_t at = 0; at < size; at += piece)
            sum += ~Crc32Update(table, 0xFFFFFFFFu, data + at, piece);
        return sum;
    };
    double best[kPieces][kMeasures];
    bool same = true;
    for (uint32_t p = 0; p < kPieces; ++p)
        for (int m = 0; m < kMeasures; ++m)
            best[p][m] = 1e30;
    for (uint32_t r = 0; r < rounds; ++r)
        for (uint32_t p = 0; p < kPieces; ++p)
        {
            uint32_t sums[kMeasures] = {};
            for (int m = 0; m < kMeasures; ++m)
            {
                if (m == kFolded && !folds)
                    continue;
                double start = Now();
                if (m == kMemcpy)
                    memcpy(copy, data, size);
                else
                    sums[m] = checksumPieces(m == kTables ? &tables : &folded, kPieceSizes[p]);
                double seconds = Now() - start;
                if (seconds < best[p][m])
                    best[p][m] = seconds;
            }
            same = same && (!folds || sums[kFolded] == sums[kTables]);
        }

    printf("CRC-32: %.1f MB per measurement, best of %u rounds; carry-less multiply: %s;\n"
           "both ways give the same CRCs: %s\n",
           size / 1e6, rounds, folds ? "available" : "not available", same ? "yes" : "NO");
    printf("  %-10s %12s %12s %12s %10s\n", "piece", "memcpy MB/s", "tables MB/s", "folded MB/s",
           "/ tables");
    for (uint32_t p = 0; p < kPieces; ++p)
    {
        double memcpyRate = size / best[p][kMemcpy] / 1e6;
        double tablesRate = size / best[p][kTables] / 1e6;
        printf("  %-10u %12.1f %12.1f", kPieceSizes[p], memcpyRate, tablesRate);
        if (folds)
        {
            double foldedRate = size / best[p][kFolded] / 1e6;
            printf(" %12.1f %9.2fx", foldedRate, foldedRate / tablesRate);
        }
        printf("\n");
    }
    free(data);
    free(copy);
    return same ? 0 : 1;
}
