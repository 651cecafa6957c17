// Writes a synthetic table file for the compression benchmark
// (tools/reference/tables.h: tab-separated rows of numbers and of words from a
// large vocabulary), deterministic for a given size.
//
// usage: make_table OUTFILE [MB]   (default 25 MB)
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tools/reference/tables.h"

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: %s OUTFILE [MB]\n", argv[0]);
        return 2;
    }
    const long mb = argc > 2 ? std::atol(argv[2]) : 25;
    if (mb <= 0)
    {
        std::fprintf(stderr, "make_table: the size is a number of MB\n");
        return 2;
    }
    const std::vector<uint8_t> table = tables::WordTable((size_t)mb * 1000 * 1000, 7);
    FILE* f = std::fopen(argv[1], "wb");
    if (!f || std::fwrite(table.data(), 1, table.size(), f) != table.size() || std::fclose(f) != 0)
    {
        std::fprintf(stderr, "make_table: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
