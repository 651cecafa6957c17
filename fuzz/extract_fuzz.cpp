// The whole extraction driver on a file: archive scan, block walk, names,
// stored, compressed, solid and encrypted entries, checksums, times and
// attributes. The target directory lies in a private temporary folder, which
// must hold nothing but the input file and the target directory afterwards;
// the target directory is wiped between runs. A run that reports success must
// have written every entry it had to, as the archive describes it.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/build_settings.h"
#include "common/language_files.h"
#include "extract/archive.h"
#include "extract/extract.h"
#include "platform/code_page.h"

namespace
{
namespace fs = std::filesystem;

struct Workspace
{
    fs::path root;
    fs::path input;
    fs::path target;
    Workspace()
    {
        char pattern[] = "/tmp/corvane-extract-fuzz-XXXXXX";
        if (!mkdtemp(pattern))
            abort();
        root = pattern;
        input = root / "in.bin";
        target = root / "out";
        // Relative paths, if any slipped through, would land here too.
        if (chdir(root.c_str()) != 0)
            abort();
    }
};

// What the run reported besides the entries started.
struct Reports
{
    std::vector<EntryFailure> failures;
    int damage = 0;
    int refusals = 0;
};

// Every failure is told, once, and the report tells what the result does
// not: result 3 is one bad checksum or the archive's damage, result 1 one
// failure of another kind or the target's refusal; a success or a missing
// archive tells nothing.
void ExpectReportsTellTheResult(int result, const Reports& reports)
{
    size_t told = reports.failures.size() + (size_t)reports.damage + (size_t)reports.refusals;
    bool badChecksum = reports.failures.size() == 1 && reports.failures[0] == kFailureBadChecksum;
    bool truthful = false;
    if (result == kExtractDamaged)
        truthful = told == 1 && (reports.damage == 1 || badChecksum);
    else if (result == kExtractFailed)
        truthful = told == 1 && reports.damage == 0 && !badChecksum;
    else
        truthful = told == 0;
    if (!truthful)
    {
        fprintf(stderr, "result %d with %zu failures, %d damage reports and %d refusals\n", result,
                reports.failures.size(), reports.damage, reports.refusals);
        abort();
    }
}

// The target's disk: the same on every machine, and small enough that
// entries claiming large sizes are refused for want of room.
const uint64_t kFakeDiskFree = 64u << 20;
const uint32_t kFakeDiskUnit = 4096;
bool FakeDisk(const char*, uint64_t* freeBytes, uint32_t* unitBytes)
{
    *freeBytes = kFakeDiskFree;
    *unitBytes = kFakeDiskUnit;
    return true;
}

// The setup program's choice: language files of languages not chosen are
// left out, and an old copy is deleted.
EntryChoice ChooseLanguageFile(const char* name, void* table)
{
    const LanguageEntry* row = MatchLanguageFile((const LanguageEntry*)table, name);
    return row && !row->selected ? kEntryDiscard : kEntryWrite;
}

Workspace* theWorkspace = nullptr;

// The folder goes when the fuzzer exits.
void RemoveWorkspace()
{
    std::error_code ec;
    if (theWorkspace)
        fs::remove_all(theWorkspace->root, ec);
}

Workspace& TheWorkspace()
{
    if (!theWorkspace)
    {
        theWorkspace = new Workspace();
        atexit(RemoveWorkspace);
    }
    return *theWorkspace;
}

// An entry's name as the host's system layer writes it: '/' for '\\', the
// code page's bytes in UTF-8.
std::string HostName(const char* stored)
{
    std::string name;
    for (const char* p = stored; *p; ++p)
    {
        char bytes[kUtf8BytesPerAnsiByte];
        name.append(bytes, (size_t)Utf8OfAnsiByte((uint8_t)*p, bytes));
    }
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

// After a run that reported success: every entry the run had to write is
// there as the archive describes it. The archive is walked again with the
// reader, apart from the driver; of entries with the same name the last one
// counts.
void ExpectEveryWantedEntry(const char* input, const fs::path& target, LanguageEntry* languages)
{
    ExtractionContext* context = CreateExtractionContext();
    context->archiveFile = fopen(input, "rb");
    if (!context->archiveFile)
        abort();
    LocateResult located = LocatePayloadArchive(context);
    if (located == kLocateNone || !StartArchiveWalk(context, located))
    {
        fprintf(stderr, "success on a file without a sound archive\n");
        abort();
    }
    struct Expected
    {
        bool folder;
        uint32_t size, checksum;
        int kind;
    };
    std::map<std::string, Expected> expected;
    for (;;)
    {
        int found = FindNextBlock(context, kWalkStopAtSubBlocks | kBlockFile);
        if (found == kWalkDamaged)
        {
            fprintf(stderr, "success on a damaged archive\n");
            abort();
        }
        if (found == 0)
            break;
        if (context->lastBlockType == kBlockFile)
        {
            ApplyHostAttributes(context);
            const FileHeader* h = &context->fileHeader;
            if (ChooseLanguageFile(context->entryName, languages) == kEntryWrite &&
                !(h->ATTR & kAttrVolumeLabel))
            {
                expected[HostName(context->entryName)] = {
                    (h->ATTR & kAttrDirectory) != 0, h->UNP_SIZE, h->FILE_CRC, context->formatKind};
            }
        }
        SeekStream(context->archiveFile, context->nextBlockPos, kSeekFromStart);
    }
    fclose(context->archiveFile);
    context->archiveFile = nullptr;
    for (const auto& e : expected)
    {
        fs::path path = target / e.first;
        std::error_code ec;
        if (e.second.folder)
        {
            if (!fs::is_directory(fs::symlink_status(path, ec)))
            {
                fprintf(stderr, "success without the folder %s\n", e.first.c_str());
                abort();
            }
            continue;
        }
        std::vector<uint8_t> bytes;
        FILE* file = fopen(path.c_str(), "rb");
        if (!file)
        {
            fprintf(stderr, "success without the file %s\n", e.first.c_str());
            abort();
        }
        uint8_t chunk[65536];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, file)) > 0)
            bytes.insert(bytes.end(), chunk, chunk + n);
        fclose(file);
        uint32_t sum = e.second.kind == kFormatOldSignature
                           ? RotateAddChecksum(0, bytes.data(), (uint32_t)bytes.size())
                           : ~Crc32Update(&context->crc, 0xFFFFFFFFu, bytes.data(), (uint32_t)bytes.size());
        if (bytes.size() != e.second.size || sum != e.second.checksum)
        {
            fprintf(stderr, "success with %s not as the archive has it\n", e.first.c_str());
            abort();
        }
    }
    DestroyExtractionContext(context);
}

void MakeWritable(const fs::path& top)
{
    std::error_code ec;
    fs::permissions(top, fs::perms::owner_all, fs::perm_options::add, ec);
    if (fs::is_directory(top, ec))
        for (auto& e : fs::recursive_directory_iterator(top, ec))
            fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Workspace& w = TheWorkspace();
    // The first byte picks which language rows are selected.
    uint32_t selection = size > 0 ? data[0] : 0xFF;
    LanguageEntry languages[kLanguageRowCount + 1];
    int row = 0;
    for (const LanguageEntry* entry = kLanguageRows; row <= kLanguageRowCount; ++entry, ++row)
    {
        languages[row] = *entry;
        languages[row].selected = (int16_t)((selection >> (row & 7)) & 1);
    }

    FILE* f = fopen(w.input.c_str(), "wb");
    if (!f)
        abort();
    if (size > 1)
        fwrite(data + 1, 1, size - 1, f);
    fclose(f);
    fs::create_directory(w.target);

    char targetDir[260];
    snprintf(targetDir, sizeof targetDir, "%s", w.target.c_str());
    ExtractionSettings settings = {};
    settings.password = kArchivePassword;
    settings.chooseEntry = ChooseLanguageFile;
    settings.chooser = languages;
    Reports reports;
    settings.entryFailed = [](void* to, const char*, EntryFailure reason)
    { ((Reports*)to)->failures.push_back(reason); };
    settings.archiveDamaged = [](void* to, const char*) { ((Reports*)to)->damage += 1; };
    settings.targetRefused = [](void* to, const char*, TargetRefusal, const ArchiveSurvey*)
    { ((Reports*)to)->refusals += 1; };
    settings.listener = &reports;
    PlatformDiskSpaceHook = FakeDisk;
    int result = ExtractPayload(w.input.c_str(), targetDir, &settings);
    ExpectReportsTellTheResult(result, reports);
    if (result == kExtractOk)
        ExpectEveryWantedEntry(w.input.c_str(), w.target, languages);
    // Damage in the headers and a refused target are found before the first
    // write: nothing is there.
    if ((reports.damage > 0 || reports.refusals > 0) && !fs::is_empty(w.target))
    {
        fprintf(stderr, "written before the archive or the target was refused\n");
        abort();
    }

    for (auto& e : fs::directory_iterator(w.root))
    {
        if (e.path() != w.input && e.path() != w.target)
        {
            fprintf(stderr, "written outside the target directory: %s\n", e.path().c_str());
            abort();
        }
    }
    MakeWritable(w.target);
    fs::remove_all(w.target);
    return 0;
}
