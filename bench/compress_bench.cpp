// Compression benchmark: archive sizes and compression speed per level on a
// folder (the mixed corpus of bench/make_corpus.sh), against baselines
// measured in the same run: `tar | gzip -9` of the same files, and zlib
// level 9 (and its speed at levels 1 and 6) file by file.
//
// usage: compress_bench CORPUS_DIR [LEVELS [solid]]   LEVELS e.g. 1,3,5 (default 1,2,3,4,5);
// `solid` leaves out the non-solid runs.
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pack/archive_writer.h"
#include "pack/folder_source.h"

namespace
{
double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct ZlibResult
{
    uint64_t bytes;
    double seconds;
};

ZlibResult ZlibPerFile(const std::vector<pack::SourceEntry>& entries, int level)
{
    ZlibResult r = {0, 0};
    double start = Now();
    std::vector<uint8_t> out;
    for (const auto& e : entries)
    {
        if (e.isDirectory)
            continue;
        uLongf size = compressBound((uLong)e.data.size());
        out.resize(size);
        compress2(out.data(), &size, e.data.data(), (uLong)e.data.size(), level);
        // An installer stores what does not shrink.
        r.bytes += std::min<uint64_t>(size, e.data.size());
    }
    r.seconds = Now() - start;
    return r;
}

uint64_t TarGzipSize(const std::string& dir, double* seconds)
{
    std::string command = "tar -C '" + dir + "' --sort=name -cf - . | gzip -9 | wc -c";
    double start = Now();
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return 0;
    unsigned long long size = 0;
    if (std::fscanf(pipe, "%llu", &size) != 1)
        size = 0;
    pclose(pipe);
    *seconds = Now() - start;
    return size;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: %s CORPUS_DIR [LEVELS]\n", argv[0]);
        return 2;
    }
    std::string dir = argv[1];
    std::vector<int> levels = {1, 2, 3, 4, 5};
    if (argc > 2)
    {
        levels.clear();
        for (const char* p = argv[2]; *p; ++p)
            if (*p >= '1' && *p <= '5')
                levels.push_back(*p - '0');
    }

    std::vector<pack::SourceEntry> entries;
    std::string error;
    if (!pack::CollectFolder(dir, {}, &entries, &error))
    {
        std::fprintf(stderr, "compress_bench: %s\n", error.c_str());
        return 1;
    }
    uint64_t total = 0;
    size_t files = 0;
    for (const auto& e : entries)
    {
        total += e.data.size();
        files += e.isDirectory ? 0 : 1;
    }
    const double mb = (double)total / 1e6;
    std::printf("corpus %s: %zu files, %.1f MB\n\n", dir.c_str(), files, mb);

    // Profiling runs may leave out the baselines (ratios then read 0).
    bool baselines = std::getenv("COMPRESS_BENCH_NO_BASELINE") == nullptr;
    double tarSeconds = 0;
    uint64_t tarSize = baselines ? TarGzipSize(dir, &tarSeconds) : 0;
    ZlibResult none = {0, 1e30};
    ZlibResult z9 = baselines ? ZlibPerFile(entries, 9) : none;
    ZlibResult z6 = baselines ? ZlibPerFile(entries, 6) : none;
    ZlibResult z1 = baselines ? ZlibPerFile(entries, 1) : none;

    std::printf("%-28s %12s %8s %10s %9s %9s\n", "method", "bytes", "ratio", "vs tar|gz9", "MB/s",
                "vs zlib6");
    auto row = [&](const char* name, uint64_t bytes, double seconds) {
        double speed = seconds > 0 ? mb / seconds : 0;
        double zlib6Speed = mb / z6.seconds;
        std::printf("%-28s %12llu %8.4f %10.4f %9.1f %9.2f\n", name, (unsigned long long)bytes,
                    (double)bytes / (double)total, (double)bytes / (double)tarSize, speed,
                    speed / zlib6Speed);
        std::fflush(stdout);
    };
    row("tar | gzip -9 (pipe)", tarSize, tarSeconds);
    row("zlib -9 per file", z9.bytes, z9.seconds);
    row("zlib -6 per file", z6.bytes, z6.seconds);
    row("zlib -1 per file", z1.bytes, z1.seconds);

    bool onlySolid = argc > 3 && std::string(argv[3]) == "solid";
    for (int solid = 1; solid >= (onlySolid ? 1 : 0); --solid)
    {
        for (int level : levels)
        {
            pack::WriteOptions options;
            options.level = level;
            options.solid = solid != 0;
            double start = Now();
            std::vector<uint8_t> archive = pack::BuildArchive(entries, options);
            double seconds = Now() - start;
            char name[64];
            std::snprintf(name, sizeof name, "mksetup -m%d%s", level, solid ? " --solid" : "");
            row(name, archive.size(), seconds);
        }
        if (solid)
            std::printf("\n");
    }
    return 0;
}
