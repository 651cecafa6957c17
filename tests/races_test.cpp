// Changes inside the target folder while the run goes on: another program of
// the user swaps a folder or a file for a link between two entries (from the
// callback that reports an entry's start, when the entry's file, if it has
// one, is made and open). Nothing outside the target folder may change, and
// the run may not report success. The swap is made as a Unix process makes it
// (see UnixRename); under Wine the same test also tries it as a Windows
// program, which the folders and the file held by the run refuse.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "extract/extract.h"
#include "tests/support/test_support.h"

using namespace testing_support;
using Failures = std::vector<ExtractionReports::Failure>;

namespace
{
const uint32_t kOldTime = 0x2B980000; // 24 December 2001, outside's every time
const uint32_t kEntryTime = 0x5A8C6B2F;

RawEntry Entry(const std::string& name, const std::string& text, uint32_t attributes = 0x20)
{
    RawEntry e = StoredEntry(name, Bytes(text));
    e.attributes = attributes;
    e.dosTime = kEntryTime;
    return e;
}

RawEntry Folder(const std::string& name)
{
    RawEntry e = DirectoryEntry(name);
    e.dosTime = kEntryTime;
    return e;
}

// What is outside the target folder: every file and folder with its bytes,
// time and read-only attribute.
struct Item
{
    std::vector<uint8_t> bytes;
    uint32_t time;
    bool readOnly;
    bool operator==(const Item& o) const
    {
        return bytes == o.bytes && time == o.time && readOnly == o.readOnly;
    }
};

std::map<std::string, Item> Snapshot(const std::string& root)
{
    std::map<std::string, Item> items;
    items["."] = {{}, ModifiedDosTime(root), false};
    for (const std::string& name : ListTree(root))
    {
        std::string path = root + "\\" + name;
        items[name] = {DirectoryExists(path) ? std::vector<uint8_t>() : FileBytes(path),
                       ModifiedDosTime(path), IsReadOnly(path)};
    }
    return items;
}

void PrintTo(const Item& item, std::ostream* out)
{
    *out << "{" << item.bytes.size() << " bytes, time " << std::hex << item.time << std::dec
         << (item.readOnly ? ", read-only}" : "}");
}

// A swap: when the entry `at` starts, `swapped` (relative to the target
// folder) is moved aside and a link to `pointsAt` (relative to the outside
// folder, "" for the folder itself) takes its place.
struct SwapCase
{
    const char* what;
    std::vector<RawEntry> entries;
    const char* at;
    const char* swapped;
    const char* pointsAt;
    // The entry whose failure is reported.
    const char* refused;
};

const SwapCase kSwapCases[] = {
    {"the folder being written into",
     {Entry("Html\\a.htm", "a"), Entry("Html\\b.htm", "b")},
     "Html\\a.htm",
     "Html",
     "",
     "Html\\a.htm"},
    {"the parent of the folder being written into",
     {Entry("Help\\Html\\a.htm", "a"), Entry("Help\\Html\\b.htm", "b")},
     "Help\\Html\\a.htm",
     "Help",
     "",
     "Help\\Html\\a.htm"},
    {"a folder made by a directory entry",
     {Folder("Docs"), Entry("first.txt", "first"), Entry("Docs\\b.htm", "b")},
     "first.txt",
     "Docs",
     "",
     "Docs\\b.htm"},
    {"a folder made by a directory entry, when its time is set",
     {Folder("Docs"), Entry("first.txt", "first"), Entry("second.txt", "second")},
     "first.txt",
     "Docs",
     "",
     "Docs"},
    {"the file before its time and attributes are set",
     {Entry("kept.txt", "ours", 0x21), Entry("after.txt", "after")},
     "kept.txt",
     "kept.txt",
     "kept.txt",
     "kept.txt"},
};

class Races : public ::testing::Test
{
  protected:
    // The case's folders: target, outside (what the links point at) and
    // aside (where the swapped things go).
    void Prepare(const std::string& name)
    {
        base_ = dir_.Join(name);
        MakeDirectory(base_);
        MakeDirectory(Target());
        MakeDirectory(Outside());
        MakeDirectory(Aside());
        // Names the entries would write, there to be overwritten, stamped
        // or deleted.
        MakeDirectory(Outside() + "\\Html");
        const char* const kOutsideFiles[] = {"a.htm", "b.htm", "kept.txt", "Html\\a.htm",
                                             "Html\\b.htm"};
        for (const char* file : kOutsideFiles)
            WriteFileText(Outside() + "\\" + file, std::string("outside ") + file);
        for (const char* file : kOutsideFiles)
            SetModifiedDosTime(Outside() + "\\" + file, kOldTime);
        SetModifiedDosTime(Outside() + "\\Html", kOldTime);
        SetModifiedDosTime(Outside(), kOldTime);
    }

    std::string Target() const
    {
        return base_ + "\\target";
    }
    std::string Outside() const
    {
        return base_ + "\\outside";
    }
    std::string Aside() const
    {
        return base_ + "\\aside";
    }

    // Runs the entries; `hook` runs when the entry `at` starts.
    int Run(const std::vector<RawEntry>& entries, const std::string& at, std::function<void()> hook)
    {
        std::string setup = base_ + "\\Setup.exe";
        WriteFileBytes(setup, BehindProgramImage(ArchiveOf(entries), 512));
        char target[260];
        std::strcpy(target, Target().c_str());
        struct Listener
        {
            ExtractionReports* reports;
            std::string at;
            std::function<void()> hook;
        } listener = {&reports_, at, std::move(hook)};
        ExtractionSettings settings = extraction_.Settings(&reports_);
        settings.listener = &listener;
        settings.entryStarted = [](void* to, const char* name)
        {
            Listener* l = (Listener*)to;
            l->reports->progress.push_back(name);
            if (l->at == name && l->hook)
                l->hook();
        };
        settings.entryFailed = [](void* to, const char* path, EntryFailure reason) {
            ((Listener*)to)->reports->failures.push_back({path, reason});
        };
        settings.archiveDamaged = [](void* to, const char* path)
        { ((Listener*)to)->reports->damage.push_back(path); };
        settings.targetRefused = [](void* to, const char* targetDir, TargetRefusal reason,
                                    const ArchiveSurvey* survey)
        {
            ExtractionReports* reports = ((Listener*)to)->reports;
            reports->refusals.push_back({targetDir, reason});
            reports->surveys.emplace_back(*survey);
        };
        settings.beforeFirstWrite = [](void* to, const ArchiveSurvey* survey)
        {
            ExtractionReports* reports = ((Listener*)to)->reports;
            reports->surveys.emplace_back(*survey);
            return reports->allowFirstWrite;
        };
        reports_.Clear();
        return ExtractPayload(setup.c_str(), target, &settings);
    }

    TempDir dir_;
    std::string base_;
    ExtractionReports reports_;
    TestExtraction extraction_;
};
} // namespace

TEST_F(Races, ASwapAtAnEntryBoundaryChangesNothingOutsideAndIsNoSuccess)
{
    int round = 0;
    for (const SwapCase& c : kSwapCases)
    {
        SCOPED_TRACE(c.what);
        Prepare("case" + std::to_string(++round));
        std::map<std::string, Item> before = Snapshot(Outside());
        std::string swapped = Target() + "\\" + c.swapped;
        std::string link = Outside() + (*c.pointsAt ? std::string("\\") + c.pointsAt : "");
        bool swappedIt = false;
        int result = Run(c.entries, c.at,
                         [&] {
                             swappedIt = UnixRename(swapped, Aside() + "\\" + c.swapped) &&
                                         UnixMakeLink(swapped, link);
                         });
        ASSERT_TRUE(swappedIt) << "the hook's swap";
        EXPECT_EQ(result, kExtractFailed);
        EXPECT_EQ(reports_.failures,
                  (Failures{{Target() + "\\" + c.refused, kFailureLinkInTheWay}}));
        EXPECT_EQ(Snapshot(Outside()), before);
        // Links stay under Wine when the work folder goes.
        UnixRemoveLink(swapped);
    }
}

#if defined(_WIN32)
// As a Windows program would try them, the same swaps are refused while the
// run holds the folder or the file; the run then goes on undisturbed.
TEST_F(Races, HeldFoldersAndTheFileBeingWrittenCannotBeMovedByOthers)
{
    int round = 0;
    for (const SwapCase& c : kSwapCases)
    {
        std::string at = c.at;
        if (at == "first.txt")
            continue; // that folder is not held between its entries
        SCOPED_TRACE(c.what);
        Prepare("held" + std::to_string(++round));
        std::string swapped = Target() + "\\" + c.swapped;
        DWORD error = 0;
        int result = Run(c.entries, c.at,
                         [&]
                         {
                             if (!MoveFileA(swapped.c_str(), (Aside() + "\\" + c.swapped).c_str()))
                                 error = GetLastError();
                         });
        EXPECT_EQ(error, (DWORD)ERROR_SHARING_VIOLATION);
        EXPECT_EQ(result, 0) << reports_.Summary();
        for (const RawEntry& e : c.entries)
        {
            if (!DirectoryExists(Target() + "\\" + e.name))
            {
                EXPECT_EQ(FileBytes(Target() + "\\" + e.name), e.data) << e.name;
            }
        }
    }
}
#endif
