// The damage sweep: a solid, encrypted setup file of about 60 files is cut at
// many offsets and has single bits flipped at many places, and every damaged
// copy is extracted into a fenced folder, each in a child process with a time
// limit. For every copy:
//   - the process ends on its own within the limit (no crash, no hang);
//   - nothing appears in the fence but the setup file and the target folder;
//   - a run that reports success has written every entry, each exactly;
//   - a cut copy, or one with a bit flipped in a header, writes nothing: the
//     walk over every header before the first write finds it;
//   - with a bit flipped in an entry's data, found while decoding, every
//     entry that lies wholly before the damage is there and exact.
// Prints the counts and exits non-zero when any rule was broken.
//
// usage: damage_sweep [CUTS FLIPS [SEED]]      (default 1200 cuts, 1200 flips)
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/build_settings.h"
#include "extract/extract.h"
#include "pack/archive_writer.h"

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
        std::fprintf(stderr, "damage_sweep: %s\n", error.c_str());
        std::exit(1);
    }
    return archive;
}

const char kPassword[] = "Sweep";
const size_t kImageSize = 4096;
const unsigned kSecondsPerRun = 20;

struct Entry
{
    std::string name; // as stored, '\' separated
    std::vector<uint8_t> data;
    size_t end; // file offset just past the entry's data
};

std::vector<uint8_t> Content(size_t index, std::mt19937* random)
{
    std::vector<uint8_t> data;
    size_t size = 200 + (*random)() % 6000;
    switch (index % 4)
    {
    case 0: // text
        for (size_t i = 0; data.size() < size; ++i)
        {
            std::string line = "line " + std::to_string(i * 7 % 113) + " of file " +
                               std::to_string(index) + "\r\n";
            data.insert(data.end(), line.begin(), line.end());
        }
        break;
    case 1: // noise
        for (size_t i = 0; i < size; ++i)
            data.push_back((uint8_t)(*random)());
        break;
    case 2: // runs
        for (size_t i = 0; i < size; ++i)
            data.push_back((uint8_t)(i / 37 % 5));
        break;
    default: // like the file before, slightly changed
        data.assign(size, 'a');
        for (size_t i = 0; i < size; i += 97)
            data[i] = (uint8_t)(*random)();
        break;
    }
    return data;
}

std::string HostPath(std::string path)
{
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

bool ReadFile(const std::string& path, std::vector<uint8_t>* data)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    data->clear();
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        data->insert(data->end(), buffer, buffer + n);
    fclose(f);
    return true;
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f || fwrite(data, 1, size, f) != size || fclose(f) != 0)
    {
        perror(path.c_str());
        exit(2);
    }
}

void RemoveTree(const std::string& path)
{
    struct stat info;
    if (lstat(path.c_str(), &info) != 0)
        return;
    if (S_ISDIR(info.st_mode))
    {
        chmod(path.c_str(), 0700);
        if (DIR* dir = opendir(path.c_str()))
        {
            while (dirent* e = readdir(dir))
            {
                std::string name = e->d_name;
                if (name != "." && name != "..")
                    RemoveTree(path + "/" + name);
            }
            closedir(dir);
        }
        rmdir(path.c_str());
        return;
    }
    chmod(path.c_str(), 0600);
    unlink(path.c_str());
}

std::set<std::string> Listing(const std::string& root, const std::string& relative = "")
{
    std::set<std::string> names;
    std::string dir = relative.empty() ? root : root + "/" + relative;
    if (DIR* d = opendir(dir.c_str()))
    {
        while (dirent* e = readdir(d))
        {
            std::string name = e->d_name;
            if (name == "." || name == "..")
                continue;
            std::string child = relative.empty() ? name : relative + "/" + name;
            names.insert(child);
            struct stat info;
            if (lstat((root + "/" + child).c_str(), &info) == 0 && S_ISDIR(info.st_mode))
                for (const std::string& n : Listing(root, child))
                    names.insert(n);
        }
        closedir(d);
    }
    return names;
}

struct Counts
{
    int runs = 0, crashes = 0, hangs = 0, outside = 0, falseSuccess = 0, lostBefore = 0;
    int writtenBeforeDamageFound = 0;
    std::map<int, int> results;
};

// Where damage is found: in front of the first write (cuts, the marker and
// every header), or while decoding (an entry's data).
enum FoundBy
{
    kFoundByTheWalk,
    kFoundWhileDecoding,
};

// Extracts `file` in a child process; its result code, or -1000 - signal.
int ExtractInChild(const std::string& fence, const std::string& target)
{
    pid_t child = fork();
    if (child < 0)
    {
        perror("fork");
        exit(2);
    }
    if (child == 0)
    {
        alarm(kSecondsPerRun);
        // Relative paths, if any slipped through, would land in the fence.
        if (chdir(fence.c_str()) != 0)
            _exit(200);
        ExtractionSettings settings = {};
        settings.password = kPassword;
        char targetDir[260];
        snprintf(targetDir, sizeof targetDir, "%s", target.c_str());
        int result = ExtractPayload((fence + "/Setup.exe").c_str(), targetDir, &settings);
        _exit(result & 0xFF);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFSIGNALED(status))
        return -1000 - WTERMSIG(status);
    int code = WEXITSTATUS(status);
    return code == 255 ? -1 : code;
}

void Check(const std::string& what, const std::vector<uint8_t>& file, size_t damageAt,
           FoundBy foundBy, const std::vector<Entry>& entries, const std::string& work,
           Counts* counts)
{
    std::string fence = work + "/fence";
    std::string target = fence + "/target";
    RemoveTree(fence);
    mkdir(fence.c_str(), 0700);
    mkdir(target.c_str(), 0700);
    WriteFile(fence + "/Setup.exe", file.data(), file.size());
    int result = ExtractInChild(fence, target);
    counts->runs += 1;
    counts->results[result] += 1;
    bool bad = false;
    if (result == -1000 - SIGALRM)
    {
        counts->hangs += 1;
        bad = true;
    }
    else if (result <= -1000)
    {
        counts->crashes += 1;
        bad = true;
    }
    std::set<std::string> inFence = Listing(fence);
    for (const std::string& name : inFence)
    {
        if (name != "Setup.exe" && name != "target" && name.compare(0, 7, "target/") != 0)
        {
            counts->outside += 1;
            bad = true;
            fprintf(stderr, "%s: written outside the target: %s\n", what.c_str(), name.c_str());
        }
    }
    if (foundBy == kFoundByTheWalk && !Listing(target).empty())
    {
        counts->writtenBeforeDamageFound += 1;
        bad = true;
        fprintf(stderr, "%s: written before the damage was found: %s\n", what.c_str(),
                Listing(target).begin()->c_str());
    }
    bool allThere = true;
    std::string notThere;
    for (const Entry& e : entries)
    {
        std::vector<uint8_t> got;
        bool exact = ReadFile(target + "/" + HostPath(e.name), &got) && got == e.data;
        allThere = allThere && exact;
        if (!exact)
            notThere += " " + e.name;
        if (!exact && e.end <= damageAt && foundBy == kFoundWhileDecoding)
        {
            counts->lostBefore += 1;
            bad = true;
            fprintf(stderr, "%s: %s lay before the damage and is not there exactly\n",
                    what.c_str(), e.name.c_str());
        }
    }
    if (result == 0 && !allThere)
    {
        counts->falseSuccess += 1;
        bad = true;
        if (getenv("SWEEP_KEEP"))
            WriteFile(std::string(getenv("SWEEP_KEEP")) + "/" + std::to_string(damageAt) + ".exe",
                      file.data(), file.size());
        fprintf(stderr, "%s: success, yet not there exactly:%s\n", what.c_str(), notThere.c_str());
    }
    if (bad)
        fprintf(stderr, "%s: result %d\n", what.c_str(), result);
}
} // namespace

int main(int argc, char** argv)
{
    int cuts = argc > 2 ? atoi(argv[1]) : 1200;
    int flips = argc > 2 ? atoi(argv[2]) : 1200;
    unsigned seed = argc > 3 ? (unsigned)atoi(argv[3]) : 1;
    std::mt19937 random(seed);

    // The product: about 60 files in a few folders.
    std::vector<pack::SourceEntry> sources;
    const char* const folders[] = {"", "Help\\", "Html\\Images\\", "Samples\\"};
    for (size_t i = 0; i < 60; ++i)
    {
        pack::SourceEntry e;
        e.name = std::string(folders[i % 4]) + "file" + std::to_string(i) + ".dat";
        e.data = Content(i, &random);
        e.dosTime = 0x5A8C6B2F;
        sources.push_back(e);
    }
    for (const char* folder : {"Help", "Html", "Html\\Images", "Samples"})
    {
        pack::SourceEntry d;
        d.name = folder;
        d.isDirectory = true;
        d.attributes = 0x10;
        sources.insert(sources.begin(), d);
    }
    pack::WriteOptions options;
    options.level = 3;
    options.solid = true;
    options.encrypt = true;
    options.password = kPassword;
    std::vector<uint8_t> archive = Archive(sources, options);
    // A stand-in program image, then the archive.
    std::vector<uint8_t> file;
    file.reserve(kImageSize + archive.size());
    file.resize(kImageSize, 0x90);
    std::copy(archive.begin(), archive.end(), std::back_inserter(file));

    // Where each entry ends in the file: its header, found by its name, plus
    // the header and packed sizes.
    std::vector<Entry> entries;
    for (const pack::SourceEntry& s : sources)
    {
        if (s.isDirectory)
            continue;
        auto at = std::search(file.begin() + kImageSize, file.end(), s.name.begin(), s.name.end());
        size_t header = (size_t)(at - file.begin()) - 32;
        size_t headSize = file[header + 5] | file[header + 6] << 8;
        uint32_t packed;
        memcpy(&packed, &file[header + 7], 4);
        entries.push_back({s.name, s.data, header + headSize + packed});
    }

    char pattern[] = "/tmp/corvane-sweep-XXXXXX";
    if (!mkdtemp(pattern))
        return 2;
    std::string work = pattern;
    // The bytes of the marker and of every header, which the walk checks.
    std::vector<bool> inHeader(file.size(), false);
    {
        size_t at = kImageSize;
        size_t mainSize = file[at + 7 + 5] | file[at + 7 + 6] << 8;
        std::fill(inHeader.begin() + (ptrdiff_t)at, inHeader.begin() + (ptrdiff_t)(at + 7 + mainSize),
                  true);
        at += 7 + mainSize;
        while (at + 7 <= file.size())
        {
            size_t headSize = file[at + 5] | file[at + 6] << 8;
            uint32_t data = 0;
            if (file[at + 4] & 0x80)
                memcpy(&data, &file[at + 7], 4);
            std::fill(inHeader.begin() + (ptrdiff_t)at, inHeader.begin() + (ptrdiff_t)(at + headSize),
                      true);
            at += headSize + data;
        }
    }

    Counts counts;
    Check("whole", file, file.size(), kFoundWhileDecoding, entries, work, &counts);
    if (counts.results[0] != 1)
    {
        fprintf(stderr, "the undamaged setup file does not install\n");
        return 1;
    }
    counts = Counts();

    // Cuts: every block boundary, then offsets spread over the archive.
    std::vector<size_t> cutAt;
    for (const Entry& e : entries)
        cutAt.push_back(e.end);
    while ((int)cutAt.size() < cuts)
        cutAt.push_back(kImageSize + random() % archive.size());
    for (size_t at : cutAt)
    {
        std::vector<uint8_t> cut(file.begin(), file.begin() + at);
        Check("cut at " + std::to_string(at), cut, at, kFoundByTheWalk, entries, work, &counts);
    }
    // Single bit flips: half in the archive's headers and their neighbourhood
    // (where a flip is not caught by a data checksum), half anywhere.
    for (int i = 0; i < flips; ++i)
    {
        size_t at;
        if (i % 2 == 0)
        {
            const Entry& e = entries[random() % entries.size()];
            size_t header = e.end - 32; // near the next header, or the end block
            at = std::min(file.size() - 1, header + random() % 96);
        }
        else
        {
            at = kImageSize + random() % archive.size();
        }
        std::vector<uint8_t> flipped = file;
        flipped[at] ^= (uint8_t)(1u << (random() % 8));
        Check("bit flip at " + std::to_string(at), flipped, at,
              inHeader[at] ? kFoundByTheWalk : kFoundWhileDecoding, entries, work, &counts);
    }
    RemoveTree(work);

    printf("damaged setup files: %d (%zu cuts, %d bit flips), file of %zu bytes with %zu entries\n",
           counts.runs, cutAt.size(), flips, file.size(), entries.size());
    printf("results:");
    for (const auto& r : counts.results)
        printf(" %d: %d", r.first, r.second);
    printf("\ncrashes %d, hangs %d, written outside %d, false successes %d, written before "
           "header damage was found %d, entries before damage in the data lost %d\n",
           counts.crashes, counts.hangs, counts.outside, counts.falseSuccess,
           counts.writtenBeforeDamageFound, counts.lostBefore);
    return counts.crashes + counts.hangs + counts.outside + counts.falseSuccess +
                   counts.writtenBeforeDamageFound + counts.lostBefore
               ? 1
               : 0;
}
