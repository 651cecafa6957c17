// The whole extraction driver on a file: archive scan, block walk, names,
// stored, compressed, solid and encrypted entries, checksums, times and
// attributes. The target directory lies in a private temporary folder, which
// must hold nothing but the input file and the target directory afterwards;
// the target directory is wiped between runs.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "common/build_settings.h"
#include "common/language_files.h"
#include "common/ui_texts.h"
#include "extract/extract.h"

namespace
{
namespace fs = std::filesystem;

void IgnoreText(void*, int, const char*) {}
void IgnoreBox(void*, const char*, const char*, unsigned) {}

struct Workspace
{
    fs::path root;
    fs::path input;
    fs::path target;
    UiSink sink{IgnoreText, IgnoreBox, nullptr};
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
        PlatformRegisterUiSink(&sink);
        CutLanguagePrefixPattern();
    }
};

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
    ExtractionSettings settings;
    settings.password = kArchivePassword;
    settings.chooseEntry = ChooseLanguageFile;
    settings.chooser = languages;
    settings.fileErrorText = UiText(kTextFileError, kUiLanguageEnglish);
    ExtractPayload(&w.sink, w.input.c_str(), targetDir, &settings);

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
