// Multimedia benchmark: archive sizes and compression speed of sampled data
// packed with multimedia data allowed (mksetup's `--multimedia auto`) against
// the same files packed as LZ data only (`--multimedia off`), the baseline
// measured in the same run. The sound is synthetic (tools/reference/sound.h:
// tones under an envelope with light noise), each kind in a WAVE file and as
// the same samples without a header; the pictures too
// (tools/reference/pictures.h: a photograph-like picture as 24- and 32-bit
// BMP files, flat-colour graphics as a 24-bit one); noise and silence, where
// multimedia data lose; with a corpus folder, also the folder as one solid
// archive and file by file, and solid with two of the sound files added. A second table sets
// each headerless file against its WAVE file.
//
// Speeds are processor time of this process, best of ROUNDS interleaved
// runs. Every archive is read back with `mksetup test` and must decode to
// its checksums.
//
// usage: sound_bench [--seconds S] [--levels 1,3,5] [--rounds N] [--file FILE]...
//                    [--corpus DIR]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "pack/archive_writer.h"
#include "pack/folder_source.h"
#include "tools/mksetup/commands.h"
#include "tools/reference/pictures.h"
#include "tools/reference/sound.h"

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
        std::fprintf(stderr, "sound_bench: %s\n", error.c_str());
        std::exit(1);
    }
    return archive;
}

using Bytes = std::vector<uint8_t>;

double ProcessSeconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

struct Measured
{
    uint64_t bytes = 0;
    double seconds = 0;
    bool decodes = true;
};

// Builds the archive, times it, and reads it back with mksetup test.
Measured Pack(const std::vector<pack::SourceEntry>& entries, int level, bool solid,
              bool multimedia)
{
    pack::WriteOptions options;
    options.level = level;
    options.solid = solid;
    options.multimedia = multimedia;
    Measured m;
    double start = ProcessSeconds();
    Bytes archive = Archive(entries, options);
    m.seconds = ProcessSeconds() - start;
    m.bytes = archive.size();
    char path[] = "/tmp/sound_bench_XXXXXX";
    int fd = mkstemp(path);
    FILE* f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    m.decodes = f && std::fwrite(archive.data(), 1, archive.size(), f) == archive.size();
    if (f)
        std::fclose(f);
    m.decodes = m.decodes && mksetup::RunCommand({"test", "-q", path}) == 0;
    std::remove(path);
    return m;
}

pack::SourceEntry Entry(const std::string& name, Bytes data)
{
    pack::SourceEntry e;
    e.name = name;
    e.data = std::move(data);
    return e;
}

Bytes ReadFile(const std::string& path)
{
    Bytes data;
    if (FILE* f = std::fopen(path.c_str(), "rb"))
    {
        uint8_t buffer[65536];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
            data.insert(data.end(), buffer, buffer + n);
        std::fclose(f);
    }
    return data;
}

struct Input
{
    std::string name;
    std::vector<pack::SourceEntry> entries;
    bool solid;
    int wave; // headerless samples: the index of the same samples' WAVE file; else -1
};

struct Row
{
    const Input* input;
    int level;
    Measured off, on;
};
} // namespace

int main(int argc, char** argv)
{
    double seconds = 8;
    std::vector<int> levels = {1, 3, 5};
    int rounds = 1;
    std::vector<std::string> files;
    std::string corpus;
    for (int i = 1; i < argc; ++i)
    {
        std::string a = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!value)
        {
            std::fprintf(stderr, "usage: %s [--seconds S] [--levels 1,3,5] [--rounds N] "
                                 "[--file FILE]... [--corpus DIR]\n", argv[0]);
            return 2;
        }
        ++i;
        if (a == "--seconds")
            seconds = std::atof(value);
        else if (a == "--rounds")
            rounds = std::max(1, std::atoi(value));
        else if (a == "--file")
            files.push_back(value);
        else if (a == "--corpus")
            corpus = value;
        else if (a == "--levels")
        {
            levels.clear();
            for (const char* p = value; *p; ++p)
                if (*p >= '1' && *p <= '5')
                    levels.push_back(*p - '0');
        }
    }

    // Each kind of sound as a WAVE file, then its samples alone.
    struct Kind
    {
        const char* name;
        uint32_t channels, bits;
    };
    const Kind kinds[] = {{"16-bit stereo", 2, 16}, {"16-bit mono", 1, 16},
                          {"8-bit mono", 1, 8},     {"8-bit stereo", 2, 8},
                          {"24-bit mono", 1, 24}};
    std::vector<Input> inputs;
    Bytes stereo16, mono8;
    for (size_t k = 0; k < sizeof kinds / sizeof kinds[0]; ++k)
    {
        const Kind& kind = kinds[k];
        Bytes pcm = sound::Pcm(seconds, kind.channels, kind.bits, (uint32_t)k + 1);
        Bytes wave = sound::WaveFile(pcm, kind.channels, kind.bits);
        if (k == 0)
            stereo16 = wave;
        if (kind.channels == 1 && kind.bits == 8)
            mono8 = wave;
        const int waveIndex = (int)inputs.size();
        inputs.push_back({std::string(kind.name) + " WAVE", {Entry("tones.wav", wave)}, false, -1});
        inputs.push_back(
            {std::string(kind.name) + " headerless", {Entry("tones.pcm", pcm)}, false, waveIndex});
    }
    {
        const pictures::Picture photo = pictures::PhotoLike(800, 600, 1);
        inputs.push_back({"photo 24-bit BMP", {Entry("photo.bmp", pictures::BmpFile(photo, 24))},
                          false, -1});
        inputs.push_back({"photo 32-bit BMP", {Entry("photo.bmp", pictures::BmpFile(photo, 32))},
                          false, -1});
        inputs.push_back({"graphics 24-bit BMP",
                          {Entry("graphics.bmp",
                                 pictures::BmpFile(pictures::FlatGraphics(800, 600, 2), 24))},
                          false, -1});
    }
    {
        // Noise and silence of the 16-bit stereo file's size.
        Bytes noise(stereo16.size() - 44);
        uint32_t x = 12345;
        for (uint8_t& b : noise)
        {
            x = x * 1103515245u + 12345u;
            b = (uint8_t)(x >> 23);
        }
        inputs.push_back(
            {"16-bit stereo noise", {Entry("noise.wav", sound::WaveFile(noise, 2, 16))}, false, -1});
        inputs.push_back({"16-bit stereo silence",
                          {Entry("silence.wav", sound::WaveFile(Bytes(noise.size(), 0), 2, 16))},
                          false, -1});
    }
    for (const std::string& path : files)
    {
        Bytes data = ReadFile(path);
        if (data.empty())
        {
            std::fprintf(stderr, "sound_bench: cannot read %s\n", path.c_str());
            return 1;
        }
        const size_t slash = path.find_last_of('/');
        inputs.push_back({path, {Entry(path.substr(slash + 1), data)}, false, -1});
    }
    if (!corpus.empty())
    {
        std::vector<pack::SourceEntry> entries;
        std::string error;
        if (!pack::CollectFolder(corpus, {}, &entries, &error, true) ||
            !pack::LoadEntryData(&entries, &error))
        {
            std::fprintf(stderr, "sound_bench: %s\n", error.c_str());
            return 1;
        }
        inputs.push_back({"corpus, each file", entries, false, -1});
        inputs.push_back({"corpus, solid", entries, true, -1});
        entries.push_back(Entry("sound\\stereo16.wav", stereo16));
        entries.push_back(Entry("sound\\mono8.wav", mono8));
        inputs.push_back({"corpus and 2 WAVs, solid", entries, true, -1});
    }

    std::vector<Row> rows;
    for (const Input& input : inputs)
        for (int level : levels)
            rows.push_back({&input, level, {}, {}});
    const size_t rowsPerInput = levels.size();
    for (int round = 0; round < rounds; ++round)
    {
        for (Row& row : rows)
        {
            for (int multimedia = 0; multimedia < 2; ++multimedia)
            {
                Measured m = Pack(row.input->entries, row.level, row.input->solid, multimedia != 0);
                Measured& best = multimedia ? row.on : row.off;
                if (round == 0 || m.seconds < best.seconds)
                    best = m;
                best.decodes = best.decodes && m.decodes;
            }
        }
    }

    std::printf("sound: %.1f s at 44,100 frames a second; sizes in bytes, speeds in MB of input per "
                "second of processor time (best of %d)\n\n",
                seconds, rounds);
    std::printf("%-28s %5s %12s %12s %10s %9s %9s %9s\n", "input", "level", "off", "auto",
                "auto/off", "MB/s off", "MB/s auto", "auto/off");
    bool allDecode = true;
    for (const Row& row : rows)
    {
        uint64_t in = 0;
        for (const pack::SourceEntry& e : row.input->entries)
            in += e.data.size();
        double mb = (double)in / 1e6;
        double speedOff = mb / row.off.seconds, speedOn = mb / row.on.seconds;
        std::printf("%-28s %5d %12llu %12llu %10.4f %9.2f %9.2f %9.2f%s\n",
                    row.input->name.c_str(), row.level, (unsigned long long)row.off.bytes,
                    (unsigned long long)row.on.bytes, (double)row.on.bytes / (double)row.off.bytes,
                    speedOff, speedOn, speedOn / speedOff,
                    row.off.decodes && row.on.decodes ? "" : "  DOES NOT DECODE");
        allDecode = allDecode && row.off.decodes && row.on.decodes;
    }

    std::printf("\nthe same samples without a header and in a WAVE file, packed with auto\n\n");
    std::printf("%-28s %5s %12s %12s %16s\n", "samples", "level", "WAVE", "headerless",
                "headerless/WAVE");
    for (size_t r = 0; r < rows.size(); ++r)
    {
        const Row& row = rows[r];
        if (row.input->wave < 0)
            continue;
        const Row& wave = rows[(size_t)row.input->wave * rowsPerInput + r % rowsPerInput];
        std::printf("%-28s %5d %12llu %12llu %16.4f\n", row.input->name.c_str(), row.level,
                    (unsigned long long)wave.on.bytes, (unsigned long long)row.on.bytes,
                    (double)row.on.bytes / (double)wave.on.bytes);
    }
    return allDecode ? 0 : 1;
}
