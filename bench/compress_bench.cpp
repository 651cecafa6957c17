// Compression benchmark: archive sizes and compression speed per level on a
// folder (the mixed corpus of bench/make_corpus.sh), against baselines
// measured in the same run: `tar | gzip -9` of the same files, and zlib at
// levels 9, 6 and 1 file by file.
//
// Speeds are processor time (this process, and the tar and gzip processes for
// the pipe), so that other work on a shared machine does not count against
// them; the zlib rows of the same run are the baseline to compare against.
//
// Every figure is the best of ROUNDS runs (default 1), the rounds of all
// methods interleaved, so that a burst of other work spoils one round only.
//
// usage: compress_bench CORPUS_DIR [LEVELS [solid|each|both [ROUNDS]]]
//   LEVELS e.g. 1,3,5 (default 1,2,3,4,5); `solid` leaves out the non-solid
//   runs, `each` the solid ones.
#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "pack/archive_writer.h"
#include "pack/folder_source.h"

namespace
{
// The archive of the entries; a build that fails ends the program.
std::vector<uint8_t> Archive(const std::vector<pack::SourceEntry>& entries,
                             const pack::WriteOptions& options)
{
    std::vector<uint8_t> archive;
    std::string error;
    if (!pack::BuildArchive(entries, options, &archive, &error))
    {
        std::fprintf(stderr, "compress_bench: %s\n", error.c_str());
        std::exit(1);
    }
    return archive;
}

// Processor time of this process, in seconds.
double ProcessSeconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

// Processor time of the finished child processes, in seconds.
double ChildSeconds()
{
    rusage usage;
    getrusage(RUSAGE_CHILDREN, &usage);
    return (double)usage.ru_utime.tv_sec + (double)usage.ru_utime.tv_usec * 1e-6 +
           (double)usage.ru_stime.tv_sec + (double)usage.ru_stime.tv_usec * 1e-6;
}

struct Result
{
    uint64_t bytes;
    double seconds;
};

Result ZlibPerFile(const std::vector<pack::SourceEntry>& entries, int level)
{
    Result r = {0, 0};
    double start = ProcessSeconds();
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
    r.seconds = ProcessSeconds() - start;
    return r;
}

Result TarGzip(const std::string& dir)
{
    std::string command = "tar -C '" + dir + "' --sort=name -cf - . | gzip -9 | wc -c";
    Result r = {0, 0};
    double start = ChildSeconds();
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return r;
    unsigned long long size = 0;
    if (std::fscanf(pipe, "%llu", &size) != 1)
        size = 0;
    pclose(pipe);
    r.bytes = size;
    r.seconds = ChildSeconds() - start;
    return r;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: %s CORPUS_DIR [LEVELS [solid|each|both [ROUNDS]]]\n", argv[0]);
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
    std::string which = argc > 3 ? argv[3] : "";
    int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 1;

    std::vector<pack::SourceEntry> entries;
    std::string error;
    // In the order mksetup gives a solid archive (alike files together); the
    // order does not change a non-solid archive's size.
    // The bytes are read once, before anything is timed.
    if (!pack::CollectFolder(dir, {}, &entries, &error, true) || !pack::LoadEntryData(&entries, &error))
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
    std::printf("corpus %s: %zu files, %.1f MB; speeds in MB of input per second of processor time, best of %d\n\n",
                dir.c_str(), files, mb, rounds);

    // Profiling runs may leave out the baselines (ratios then read 0).
    bool baselines = std::getenv("COMPRESS_BENCH_NO_BASELINE") == nullptr;
    struct Method
    {
        std::string name;
        int level; // 0: a baseline
        bool solid;
        Result best;
    };
    std::vector<Method> methods;
    if (baselines)
    {
        methods.push_back({"tar | gzip -9 (pipe)", 0, true, {0, 0}});
        methods.push_back({"zlib -9 per file", 0, false, {0, 0}});
        methods.push_back({"zlib -6 per file", 0, false, {0, 0}});
        methods.push_back({"zlib -1 per file", 0, false, {0, 0}});
    }
    for (int solid = 1; solid >= 0; --solid)
    {
        if ((solid && which == "each") || (!solid && which == "solid"))
            continue;
        for (int level : levels)
        {
            char name[64];
            std::snprintf(name, sizeof name, "mksetup -m%d%s", level, solid ? " --solid" : "");
            methods.push_back({name, level, solid != 0, {0, 0}});
        }
    }
    for (int round = 0; round < rounds; ++round)
    {
        for (size_t m = 0; m < methods.size(); ++m)
        {
            Method& method = methods[m];
            Result r;
            if (method.level == 0)
            {
                if (m == 0)
                    r = TarGzip(dir);
                else
                    r = ZlibPerFile(entries, m == 1 ? 9 : m == 2 ? 6 : 1);
            }
            else
            {
                pack::WriteOptions options;
                options.level = method.level;
                options.solid = method.solid;
                double start = ProcessSeconds();
                std::vector<uint8_t> archive = Archive(entries, options);
                r = {archive.size(), ProcessSeconds() - start};
            }
            if (round == 0 || r.seconds < method.best.seconds)
                method.best = r;
        }
    }

    Result none = {0, 0};
    const Result& tar = baselines ? methods[0].best : none;
    const Result& z9 = baselines ? methods[1].best : none;
    const Result& z1 = baselines ? methods[3].best : none;
    auto speedOf = [&](const Result& r) { return r.seconds > 0 ? mb / r.seconds : 0.0; };
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    std::printf("%-26s %12s %8s %10s %9s %8s %8s %8s\n", "method", "bytes", "of input", "vs tar|gz9",
                "vs zlib9", "MB/s", "vs zlib1", "vs zlib9");
    bool first = true;
    for (const Method& method : methods)
    {
        if (method.level != 0 && first)
        {
            std::printf("\n");
            first = false;
        }
        const Result& r = method.best;
        double speed = speedOf(r);
        std::printf("%-26s %12llu %8.4f %10.4f %9.4f %8.1f %8.2f %8.2f\n", method.name.c_str(),
                    (unsigned long long)r.bytes, ratio((double)r.bytes, (double)total),
                    ratio((double)r.bytes, (double)tar.bytes), ratio((double)r.bytes, (double)z9.bytes),
                    speed, ratio(speed, speedOf(z1)), ratio(speed, speedOf(z9)));
    }
    return 0;
}
