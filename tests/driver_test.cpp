#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "extract/extract.h"
#include "extract/format.h"
#include "pack/archive_writer.h"
#include "tests/support/test_support.h"

using namespace testing_support;
using Failures = std::vector<ExtractionReports::Failure>;

namespace
{
class Extraction : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        target_ = dir_.Join("target");
        MakeDirectory(target_);
    }

    // Writes the setup file (program image + archive) and extracts it.
    int Run(const std::vector<uint8_t>& archive, size_t imageSize = 4096)
    {
        setupFile_ = dir_.Join("Setup.exe");
        WriteFileBytes(setupFile_, BehindProgramImage(archive, imageSize));
        char targetBuffer[260];
        std::strcpy(targetBuffer, target_.c_str());
        int result = extraction_.Run(&reports_, setupFile_, targetBuffer);
        EXPECT_EQ(std::string(targetBuffer), target_ + "\\");
        return result;
    }

    std::string At(const std::string& relative) { return target_ + "\\" + relative; }

    TempDir dir_;
    std::string target_, setupFile_;
    ExtractionReports reports_;
    TestExtraction extraction_;
};

pack::SourceEntry SourceFile(const std::string& name, const std::string& text)
{
    pack::SourceEntry e;
    e.name = name;
    e.data = Bytes(text);
    e.dosTime = 0x2B980000;
    return e;
}

RawEntry WithTime(RawEntry e, uint32_t dosTime, uint32_t attributes = 0x20)
{
    e.dosTime = dosTime;
    e.attributes = attributes;
    return e;
}
} // namespace

TEST_F(Extraction, StoredEntriesAreWrittenWithChecksumTimeAndAttributes)
{
    std::vector<uint8_t> big(100000);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = (uint8_t)(i * 7 + i / 251);
    std::vector<RawEntry> entries = {
        DirectoryEntry("docs"),
        DirectoryEntry("empty"),
        WithTime(StoredEntry("docs\\readme.txt", Bytes("read me\r\n")), 0x2B980000),
        WithTime(StoredEntry("Corvan.exe", big), 0x5A8C6B2F, 0x21),
        StoredEntry("deep/er/path.bin", Bytes("slashes become backslashes")),
        StoredEntry("zero.bin", {}),
    };
    ASSERT_EQ(Run(ArchiveOf(entries)), 0);
    EXPECT_TRUE(reports_.Quiet());
    // The empty folder is made too; folders of directory entries get their
    // entries' times, after the files inside are written.
    EXPECT_EQ(ListTree(target_),
              (std::vector<std::string>{"Corvan.exe", "deep", "deep\\er", "deep\\er\\path.bin",
                                        "docs", "docs\\readme.txt", "empty", "zero.bin"}));
    EXPECT_EQ(ModifiedDosTime(At("empty")), 0x2B980000u);
    EXPECT_EQ(ModifiedDosTime(At("docs")), 0x2B980000u);
    EXPECT_EQ(FileBytes(At("docs\\readme.txt")), Bytes("read me\r\n"));
    EXPECT_EQ(FileBytes(At("Corvan.exe")), big);
    EXPECT_EQ(FileBytes(At("deep\\er\\path.bin")), Bytes("slashes become backslashes"));
    EXPECT_EQ(FileBytes(At("zero.bin")).size(), 0u);
    EXPECT_EQ(ModifiedDosTime(At("docs\\readme.txt")), 0x2B980000u); // 24 December 2001
    EXPECT_EQ(ModifiedDosTime(At("Corvan.exe")), 0x5A8C6B2Fu);
    EXPECT_TRUE(IsReadOnly(At("Corvan.exe")));
    EXPECT_FALSE(IsReadOnly(At("docs\\readme.txt")));
    // The progress line named every file entry.
    EXPECT_EQ(reports_.progress, (std::vector<std::string>{"docs\\readme.txt", "Corvan.exe",
                                                           "deep\\er\\path.bin", "zero.bin"}));
}

TEST_F(Extraction, LanguageFilesOfUnchosenLanguagesAreLeftOutAndOldCopiesDeleted)
{
    extraction_.languages[0].selected = 0; // Deutsch
    extraction_.languages[2].selected = 0; // further languages
    WriteFileText(At("CORVA_DE.HLP"), "old German help");
    WriteFileText(At("corva_fr.lng"), "old French module");
    std::vector<RawEntry> entries = {
        StoredEntry("CORVA_DE.HLP", Bytes("German")),
        StoredEntry("CORVA_US.HLP", Bytes("English")),
        StoredEntry("corva_fr.lng", Bytes("French")),
        StoredEntry("CORVA_IT.HTM", Bytes("Italian")),
        StoredEntry("help\\CORVA_DE.HLP", Bytes("not a language file: point not at 8")),
        StoredEntry("CORVAPRP.GIF", Bytes("prefix without underscore")),
        StoredEntry("CORVA_D", Bytes("too short")),
        StoredEntry("Corvan.exe", Bytes("program")),
    };
    ASSERT_EQ(Run(ArchiveOf(entries)), 0);
    EXPECT_EQ(ListTree(target_),
              (std::vector<std::string>{"CORVAPRP.GIF", "CORVA_D", "CORVA_US.HLP", "Corvan.exe",
                                        "help", "help\\CORVA_DE.HLP"}));
    EXPECT_EQ(FileBytes(At("CORVA_US.HLP")), Bytes("English"));
    // Skipped entries still show in the progress line.
    EXPECT_EQ(reports_.progress.size(), entries.size());
}

TEST_F(Extraction, UnsupportedVersionIsReportedAndLeavesTheOldFileAlone)
{
    // A file of the entry's name stays as it was: no time, no attributes.
    WriteFileText(At("newer.bin"), "the user's file");
    uint32_t before = ModifiedDosTime(At("newer.bin"));
    RawEntry newer = WithTime(StoredEntry("newer.bin", Bytes("needs a newer extractor")),
                              0x2B980000, 0x21);
    newer.unpackVersion = 29;
    ASSERT_EQ(Run(ArchiveOf({StoredEntry("before.txt", Bytes("kept")), newer,
                             StoredEntry("after.txt", Bytes("not reached"))})),
              kExtractFailed);
    EXPECT_EQ(ListTree(target_), (std::vector<std::string>{"before.txt", "newer.bin"}));
    EXPECT_EQ(FileBytes(At("newer.bin")), Bytes("the user's file"));
    EXPECT_EQ(ModifiedDosTime(At("newer.bin")), before);
    EXPECT_FALSE(IsReadOnly(At("newer.bin")));
    EXPECT_EQ(reports_.failures, (Failures{{"newer.bin", kFailureUnsupportedVersion}}));
}

TEST_F(Extraction, FirstEntryContinuedFromAnotherVolumeExtractsNothing)
{
    RawEntry continued = StoredEntry("part.bin", Bytes("second half"));
    continued.flags |= kFileContinuedBefore;
    EXPECT_EQ(Run(ArchiveOf({continued, StoredEntry("b.txt", Bytes("b"))})), kExtractNoArchive);
    EXPECT_TRUE(ListTree(target_).empty());

    // Later in the archive the flag means nothing.
    EXPECT_EQ(Run(ArchiveOf({StoredEntry("a.txt", Bytes("a")), continued})), 0);
    EXPECT_EQ(FileBytes(At("part.bin")), Bytes("second half"));
}

TEST_F(Extraction, EntryContinuedInANextVolumeEndsTheRunAsTheArchiveEnds)
{
    RawEntry split = StoredEntry("split.bin", Bytes("first half"));
    split.flags |= kFileContinuedAfter;
    // The first half alone does not match the whole file's checksum.
    split.crc = Crc32(Bytes("first half and second half"));
    EXPECT_EQ(Run(ArchiveOf({StoredEntry("a.txt", Bytes("a")), split})), kExtractBadChecksum);
    EXPECT_FALSE(FileExists(At("split.bin")));
    split.crc = Crc32(Bytes("first half"));
    EXPECT_EQ(Run(ArchiveOf({split})), 0);
}

TEST_F(Extraction, ReadOnlyFileInTheWayIsReportedWithItsFullPath)
{
    WriteFileText(At("locked.txt"), "old content");
    {
        FileBlocker blocker(At("locked.txt"));
        EXPECT_EQ(Run(ArchiveOf({WithTime(StoredEntry("locked.txt", Bytes("new")), 0x2B980000, 0x20),
                                 StoredEntry("after.txt", Bytes("not reached"))})),
                  1);
    }
    EXPECT_EQ(reports_.failures, (Failures{{At("locked.txt"), kFailureCannotCreate}}));
    // It still shows in the progress line, after its failure.
    EXPECT_EQ(reports_.progress, (std::vector<std::string>{"locked.txt"}));
    EXPECT_EQ(FileBytes(At("locked.txt")), Bytes("old content"));
    // The file that stayed is not the entry's: it keeps its attributes.
    EXPECT_TRUE(IsReadOnly(At("locked.txt")));
    EXPECT_FALSE(FileExists(At("after.txt")));
}

// Running the setup again over an install: a read-only file at an entry's
// place is the product's own from the earlier install when the entry itself
// is read-only, and is replaced (read-only again after); a file the user made
// read-only while its entry is not stays, and the run ends with the file
// error.
TEST_F(Extraction, AReinstallReplacesTheProductsOwnReadOnlyFilesOnly)
{
    const uint32_t kReadOnly = 0x21, kWritable = 0x20;
    struct Case
    {
        const char* what;
        uint32_t entryAttributes;
        int result;
    } const kCases[] = {
        {"the product's read-only file", kReadOnly, 0},
        {"a file the user made read-only", kWritable, kExtractFailed},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.what);
        RemoveTree(target_);
        MakeDirectory(target_);
        std::vector<uint8_t> archive =
            ArchiveOf({WithTime(StoredEntry("LICENSE.TXT", Bytes("license 1.20")), 0x5A8C6B2F,
                                c.entryAttributes),
                       StoredEntry("after.txt", Bytes("after"))});
        WriteFileText(At("LICENSE.TXT"), "license 1.10");
        SetReadOnly(At("LICENSE.TXT"), true);
        EXPECT_EQ(Run(archive), c.result) << reports_.Summary();
        EXPECT_TRUE(IsReadOnly(At("LICENSE.TXT")));
        if (c.result == 0)
        {
            EXPECT_TRUE(reports_.Quiet());
            EXPECT_EQ(FileBytes(At("LICENSE.TXT")), Bytes("license 1.20"));
            EXPECT_EQ(ModifiedDosTime(At("LICENSE.TXT")), 0x5A8C6B2Fu);
            EXPECT_EQ(FileBytes(At("after.txt")), Bytes("after"));
            // And so again, as every further run over the install.
            EXPECT_EQ(Run(archive), 0) << reports_.Summary();
            EXPECT_EQ(FileBytes(At("LICENSE.TXT")), Bytes("license 1.20"));
            EXPECT_TRUE(IsReadOnly(At("LICENSE.TXT")));
        }
        else
        {
            EXPECT_EQ(reports_.failures, (Failures{{At("LICENSE.TXT"), kFailureCannotCreate}}));
            EXPECT_EQ(FileBytes(At("LICENSE.TXT")), Bytes("license 1.10"));
            EXPECT_FALSE(FileExists(At("after.txt")));
        }
        SetReadOnly(At("LICENSE.TXT"), false);
    }
}

// Every folder of a directory entry gets the entry's time, however many
// there are, the outer ones too (a folder made inside another moves the
// outer one's time), after the files inside are written.
TEST_F(Extraction, EveryFolderGetsItsTime)
{
    const int kFlat = 300, kDeep = 20;
    struct Layout
    {
        const char* what;
        std::function<std::string(int)> name; // of the i-th folder
        int count;
        int filesEvery; // a file is written into every this many folders
    } const kLayouts[] = {
        {"side by side", [](int i) { return "d" + std::to_string(i); }, kFlat, 50},
        {"one inside the other",
         [](int i) {
             std::string name = "n";
             for (int level = 0; level < i; ++level)
                 name += "\\n";
             return name;
         },
         kDeep, 1},
    };
    for (const Layout& layout : kLayouts)
    {
        SCOPED_TRACE(layout.what);
        RemoveTree(target_);
        MakeDirectory(target_);
        // A distinct time for each: 24 December 2001, i minutes past midnight.
        auto timeOf = [](int i) {
            return 0x2B980000u | (uint32_t)(i / 60) << 11 | (uint32_t)(i % 60) << 5;
        };
        std::vector<RawEntry> entries;
        for (int i = 0; i < layout.count; ++i)
        {
            RawEntry folder = DirectoryEntry(layout.name(i));
            entries.push_back(WithTime(folder, timeOf(i), folder.attributes));
        }
        for (int i = 0; i < layout.count; i += layout.filesEvery)
            entries.push_back(StoredEntry(layout.name(i) + "\\f.txt", Bytes("inside")));
        ASSERT_EQ(Run(ArchiveOf(entries)), 0) << reports_.Summary();
        int wrong = 0;
        for (int i = 0; i < layout.count; ++i)
            if (ModifiedDosTime(At(layout.name(i))) != timeOf(i))
                ++wrong;
        EXPECT_EQ(wrong, 0) << "of " << layout.count << " folders";
    }
}

TEST_F(Extraction, ChecksumFailureDeletesTheFileAndNamesTheEntry)
{
    RawEntry bad = StoredEntry("sub\\bad.bin", Bytes("payload"));
    bad.crc ^= 1;
    EXPECT_EQ(Run(ArchiveOf({bad, StoredEntry("after.txt", Bytes("not reached"))})),
              kExtractBadChecksum);
    EXPECT_FALSE(FileExists(At("sub\\bad.bin")));
    EXPECT_FALSE(FileExists(At("after.txt")));
    EXPECT_EQ(reports_.failures, (Failures{{"sub\\bad.bin", kFailureBadChecksum}}));
    EXPECT_TRUE(reports_.damage.empty());
}

TEST_F(Extraction, EntriesThatWouldLeaveTheTargetAreRefused)
{
    WriteFileText(dir_.Join("outside.txt"), "must survive");
    for (size_t i = 0; i < kEntryNameCaseCount; ++i)
    {
        const EntryNameCase& c = kEntryNameCases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CheckEntryName(c.name), c.fault);
        reports_.Clear();
        RemoveTree(target_);
        MakeDirectory(target_);
        RawEntry entry = StoredEntry(c.name, Bytes("entry"));
        int result = Run(ArchiveOf({StoredEntry("first.txt", Bytes("1")), entry,
                                    StoredEntry("after.txt", Bytes("after"))}));
        EXPECT_EQ(FileBytes(dir_.Join("outside.txt")), Bytes("must survive"));
        EXPECT_TRUE(FileExists(At("first.txt")));
        if (c.fault == kNameSafe)
        {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(FileBytes(At(c.name)), Bytes("entry"));
            EXPECT_TRUE(FileExists(At("after.txt")));
            continue;
        }
        EXPECT_EQ(result, kExtractFailed);
        EXPECT_FALSE(FileExists(At("after.txt")));
        std::string stored = c.name; // the name as the walk normalised it
        std::replace(stored.begin(), stored.end(), '/', '\\');
        EXPECT_EQ(reports_.failures, (Failures{{stored, kFailureRefusedName}}));
        // Refused before its data: not in the progress line.
        EXPECT_EQ(reports_.progress, (std::vector<std::string>{"first.txt"}));
    }
}

// A disk of the size a case gives, in place of the system's answer.
class FakeDisk
{
  public:
    FakeDisk(uint64_t freeBytes, uint32_t unitBytes)
    {
        freeBytes_ = freeBytes;
        unitBytes_ = unitBytes;
        asked_.clear();
        PlatformDiskSpaceHook = Answer;
    }
    ~FakeDisk() { PlatformDiskSpaceHook = nullptr; }
    FakeDisk(const FakeDisk&) = delete;
    FakeDisk& operator=(const FakeDisk&) = delete;
    // The folders asked, in order.
    static const std::vector<std::string>& Asked() { return asked_; }

  private:
    static bool Answer(const char* folder, uint64_t* freeBytes, uint32_t* unitBytes)
    {
        asked_.push_back(folder);
        *freeBytes = freeBytes_;
        *unitBytes = unitBytes_;
        return true;
    }
    static uint64_t freeBytes_;
    static uint32_t unitBytes_;
    static std::vector<std::string> asked_;
};
uint64_t FakeDisk::freeBytes_;
uint32_t FakeDisk::unitBytes_;
std::vector<std::string> FakeDisk::asked_;

const uint32_t kCluster = 4096;

// Before the first write every header is walked and the target checked: a
// cut or damaged setup file, a target too long for the deepest entry, a disk
// without room, and the caller's last word end the run with nothing written
// and nothing deleted: the target folder is as it was.
TEST_F(Extraction, NothingIsWrittenBeforeTheArchiveAndTheTargetAreChecked)
{
    // Names long enough that the deepest one passes 259 characters by one
    // below the target folder, and one that just fits.
    std::string deep = "Html\\" + std::string(259 - target_.size() - 5, 'd');
    pack::WriteOptions options; // as mksetup writes: an end block is promised
    options.level = 3;
    options.solid = true;
    options.encrypt = true;
    options.password = extraction_.password;
    std::vector<pack::SourceEntry> entries = {
        SourceFile("one.txt", std::string(5000, '1')), SourceFile("CORVA_DE.HLP", "Hilfe"),
        SourceFile("two.txt", "two"), SourceFile("three.txt", "three"),
        SourceFile(deep.substr(0, deep.size() - 1), "just fits")};
    std::vector<uint8_t> sound = PackedArchive(entries, options);
    std::vector<pack::SourceEntry> tooDeepEntries = entries;
    tooDeepEntries.back().name = deep;
    std::vector<uint8_t> tooDeep = PackedArchive(tooDeepEntries, options);
    size_t third = FindEntryHeader(sound, "two.txt");
    std::vector<uint8_t> cut(sound.begin(), sound.begin() + third + 40);
    std::vector<uint8_t> cutBetween(sound.begin(), sound.begin() + third);
    std::vector<uint8_t> flipped = sound;
    flipped[third + 33] ^= 0x04;
    RawEntry continued = StoredEntry("part.bin", Bytes("second half"));
    continued.flags |= kFileContinuedBefore;
    // The sound archive's files take two clusters (one.txt) and three of one
    // (the German help is not written); the old two.txt, which it replaces,
    // and the old help, which goes, free two.
    const uint64_t kNeeded = (2 + 3 - 2) * kCluster;

    struct Case
    {
        const char* what;
        const std::vector<uint8_t>* archive;
        uint64_t freeBytes;
        bool callerSaysNo;
        int result;
        bool damage;
        std::vector<ExtractionReports::Refusal> refusals;
    };
    const std::string target = target_ + "\\";
    std::vector<uint8_t> continuedArchive = ArchiveOf({continued, StoredEntry("b.txt", Bytes("b"))});
    const Case cases[] = {
        {"too long for the deepest entry", &tooDeep, kNeeded, false, kExtractFailed, false,
         {{target, kTargetPathTooLong}}},
        {"not enough space", &sound, kNeeded - 1, false, kExtractFailed, false,
         {{target, kTargetNoSpace}}},
        {"cut inside an entry", &cut, kNeeded, false, kExtractDamaged, true, {}},
        {"cut between two blocks", &cutBetween, kNeeded, false, kExtractDamaged, true, {}},
        {"a damaged header", &flipped, kNeeded, false, kExtractDamaged, true, {}},
        {"a first entry continued from another volume", &continuedArchive, kNeeded, false,
         kExtractNoArchive, false, {}},
        {"the caller says no", &sound, kNeeded, true, kExtractFailed, false, {}},
    };
    extraction_.languages[0].selected = 0; // Deutsch: its help file goes
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        reports_.Clear();
        RemoveTree(target_);
        MakeDirectory(target_);
        WriteFileText(At("CORVA_DE.HLP"), "old German help");
        WriteFileText(At("two.txt"), "the user's two");
        FakeDisk disk(c.freeBytes, kCluster);
        reports_.allowFirstWrite = !c.callerSaysNo;
        EXPECT_EQ(Run(*c.archive), c.result);
        EXPECT_EQ(ListTree(target_), (std::vector<std::string>{"CORVA_DE.HLP", "two.txt"}));
        EXPECT_EQ(FileBytes(At("CORVA_DE.HLP")), Bytes("old German help"));
        EXPECT_EQ(FileBytes(At("two.txt")), Bytes("the user's two"));
        EXPECT_TRUE(reports_.progress.empty());
        EXPECT_TRUE(reports_.failures.empty());
        EXPECT_EQ(reports_.damage,
                  c.damage ? std::vector<std::string>{setupFile_} : std::vector<std::string>{});
        EXPECT_EQ(reports_.refusals, c.refusals);
    }

    // The same archive extracts, the deepest entry included, into an empty
    // target on a disk with just the room its five clusters need.
    reports_.Clear();
    reports_.allowFirstWrite = true;
    RemoveTree(target_);
    MakeDirectory(target_);
    FakeDisk disk(5 * kCluster, kCluster);
    EXPECT_EQ(Run(sound), 0);
    EXPECT_EQ(reports_.Summary(), "");
    EXPECT_EQ(FileBytes(At(deep.substr(0, deep.size() - 1))), Bytes("just fits"));
    EXPECT_FALSE(FileExists(At("CORVA_DE.HLP")));
}

// The survey handed over before the first write: the entries the run
// writes, their paths and what they take on the disk, less the old files
// they replace when the disk looks too full.
TEST_F(Extraction, TheSurveyCountsWhatTheRunWrites)
{
    std::vector<RawEntry> entries = {
        DirectoryEntry("docs"),
        StoredEntry("docs\\a.txt", std::vector<uint8_t>(5000, 'a')), // two clusters
        StoredEntry("b.txt", std::vector<uint8_t>(100, 'b')),        // one
        StoredEntry("empty.txt", {}),                                // none
        StoredEntry("CORVA_DE.HLP", std::vector<uint8_t>(9000, 'h')), // not chosen
        StoredEntry("skipped.bin", std::vector<uint8_t>(9000, 's')),  // not chosen
        StoredEntry("..\\refused.txt", Bytes("refused at its turn")),
    };
    extraction_.languages[0].selected = 0;
    extraction_.skipped = {"skipped.bin"};
    std::vector<uint8_t> archive = ArchiveOf(entries);
    {
        FakeDisk disk(1 << 20, kCluster);
        reports_.allowFirstWrite = false;
        EXPECT_EQ(Run(archive), kExtractFailed);
        ASSERT_EQ(reports_.surveys.size(), 1u);
        const ExtractionReports::Survey& s = reports_.surveys[0];
        EXPECT_EQ(s.files, 3u);
        EXPECT_EQ(s.folders, 1u);
        EXPECT_EQ(s.bytes, 5100u);
        EXPECT_EQ(s.longestName, "docs\\a.txt");
        EXPECT_EQ(s.longestPath, target_.size() + 1 + 10);
        EXPECT_TRUE(s.diskKnown);
        EXPECT_EQ(s.bytesFree, 1u << 20);
        EXPECT_EQ(s.bytesNeeded, 3u * kCluster);
        EXPECT_EQ(FakeDisk::Asked(), (std::vector<std::string>{target_ + "\\"}));
        EXPECT_TRUE(ListTree(target_).empty());
    }

    // A missing target is asked through its nearest folder that exists.
    std::string missing = target_ + "\\new\\deeper";
    {
        FakeDisk disk(1 << 20, kCluster);
        reports_.Clear();
        char targetBuffer[260];
        std::strcpy(targetBuffer, missing.c_str());
        EXPECT_EQ(extraction_.Run(&reports_, setupFile_, targetBuffer), kExtractFailed);
        EXPECT_EQ(FakeDisk::Asked(), (std::vector<std::string>{target_ + "\\"}));
    }

    // A target on a drive that is not there: no disk to ask, sizes counted in
    // bytes, and the run goes on to the caller's last word.
    {
        FakeDisk disk(1 << 20, kCluster);
        reports_.Clear();
        reports_.allowFirstWrite = false;
        char targetBuffer[260] = "Q:\\Corvan";
        EXPECT_EQ(extraction_.Run(&reports_, setupFile_, targetBuffer), kExtractFailed);
        EXPECT_TRUE(FakeDisk::Asked().empty());
        ASSERT_EQ(reports_.surveys.size(), 1u);
        EXPECT_FALSE(reports_.surveys[0].diskKnown);
        EXPECT_EQ(reports_.surveys[0].bytesNeeded, 5100u);
        EXPECT_TRUE(reports_.refusals.empty());
    }

    // On a disk that looks too full, the old files that the run replaces
    // and the old copies it deletes count as room.
    struct Case
    {
        const char* what;
        std::vector<std::pair<std::string, size_t>> oldFiles;
        bool fits;
    };
    const Case cases[] = {
        {"no old files", {}, false},
        {"an old b.txt", {{"b.txt", 3000}}, true},
        {"an old copy of the unchosen help", {{"CORVA_DE.HLP", 10}}, true},
        {"an old file the run does not touch", {{"other.txt", 3000}}, false},
        {"an old empty file", {{"b.txt", 0}}, false},
    };
    reports_.allowFirstWrite = true;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        reports_.Clear();
        RemoveTree(target_);
        MakeDirectory(target_);
        for (const auto& old : c.oldFiles)
            WriteFileBytes(At(old.first), std::vector<uint8_t>(old.second, 'o'));
        FakeDisk disk(2 * kCluster, kCluster);
        EXPECT_EQ(Run(archive), kExtractFailed); // the refused name, or no room
        if (c.fits)
        {
            EXPECT_TRUE(reports_.refusals.empty());
            EXPECT_TRUE(FileExists(At("docs\\a.txt")));
        }
        else
        {
            EXPECT_EQ(reports_.refusals,
                      (std::vector<ExtractionReports::Refusal>{{target_ + "\\", kTargetNoSpace}}));
            EXPECT_FALSE(FileExists(At("docs\\a.txt")));
        }
    }
}

TEST_F(Extraction, HugeSizesAreRefused)
{
    RawEntry huge = StoredEntry("huge.bin", Bytes("h"));
    huge.unpackedSize = 0x80000000u;
    EXPECT_EQ(Run(ArchiveOf({StoredEntry("a.txt", Bytes("a")), huge})), kExtractDamaged);
    EXPECT_TRUE(ListTree(target_).empty());
    // A stored entry of one byte that claims 2 GiB less one: damage, not a
    // file of one byte.
    huge.unpackedSize = 0x7FFFFFFFu;
    reports_.Clear();
    EXPECT_EQ(Run(ArchiveOf({StoredEntry("a.txt", Bytes("a")), huge})), kExtractDamaged);
    EXPECT_TRUE(ListTree(target_).empty());
    EXPECT_EQ(reports_.damage, (std::vector<std::string>{setupFile_}));
}

// Damage in front of an entry is found by the walk before the first write:
// the run ends with the damage result and the error box, and nothing is
// written, whatever the damage.
TEST_F(Extraction, DamagedOrCutHeadersEndTheRunAsDamage)
{
    struct Case
    {
        const char* what;
        std::function<void(std::vector<uint8_t>*, size_t)> spoil;
    };
    auto patch = [](size_t offset, std::vector<uint8_t> bytes, bool fixChecksum) {
        return [=](std::vector<uint8_t>* a, size_t at) {
            std::copy(bytes.begin(), bytes.end(), a->begin() + at + offset);
            if (fixChecksum)
                FixHeaderChecksum(a, at);
        };
    };
    const Case cases[] = {
        {"HEAD_SIZE 3", patch(5, {3, 0}, true)},
        {"HEAD_SIZE below the name's end", patch(5, {34, 0}, true)},
        {"a packed size of 2 GiB", patch(7, {0, 0, 0, 0x80}, true)},
        {"an unpacked size of 2 GiB", patch(11, {0, 0, 0, 0x80}, true)},
        {"a directory whose size points back", patch(3, {0xE0, 0x00}, true)},
        {"a flipped name byte", patch(32 + 1, {'v'}, false)},
        {"a header cut by the end of the file",
         [](std::vector<uint8_t>* a, size_t at) { a->resize(at + 20); }},
        {"a file that ends between two blocks", [](std::vector<uint8_t>* a, size_t at) {
             a->resize(at);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        reports_.Clear();
        RemoveTree(target_);
        MakeDirectory(target_);
        pack::WriteOptions options; // as mksetup writes: an end block is promised
        std::vector<pack::SourceEntry> entries = {SourceFile("one.txt", "one"),
                                                  SourceFile("two.txt", "two"),
                                                  SourceFile("three.txt", "three")};
        std::vector<uint8_t> archive = PackedArchive(entries, options);
        size_t second = FindEntryHeader(archive, "two.txt");
        c.spoil(&archive, second);
        EXPECT_EQ(Run(archive), kExtractDamaged);
        EXPECT_TRUE(ListTree(target_).empty());
        EXPECT_TRUE(reports_.failures.empty());
        EXPECT_TRUE(reports_.progress.empty());
        EXPECT_EQ(reports_.damage, (std::vector<std::string>{setupFile_}));
    }
    // The same archive whole extracts, and so does one without the promise
    // that ends at a block's end.
    reports_.Clear();
    EXPECT_EQ(Run(ArchiveOf({StoredEntry("one.txt", Bytes("one"))})), 0);
    EXPECT_TRUE(reports_.Quiet());
}

// A signing tool appends a certificate table behind the archive, on an 8-byte
// boundary with zero bytes in front of it, and names it in the program's PE
// header; neither are blocks of the archive.
TEST_F(Extraction, ASignedSetupFileEndsWhereItsCertificateTableBegins)
{
    const size_t kImageSize = 1024, kPeHeader = 0x80;
    const size_t kSecurityEntry = kPeHeader + 4 + 20 + 112 + 4 * 8; // PE32+
    const std::vector<uint8_t> certificate(200, 0x30); // read as a block, it would be damage
    // The program image, naming a table at `tableAt` (none: 0).
    auto image = [&](uint32_t tableAt) {
        std::vector<uint8_t> bytes(kImageSize, 0);
        bytes[0] = 'M';
        bytes[1] = 'Z';
        bytes[0x3C] = (uint8_t)kPeHeader;
        std::memcpy(&bytes[kPeHeader], "PE\0\0", 4);
        bytes[kPeHeader + 4 + 20] = 0x0B; // optional header magic 0x20B
        bytes[kPeHeader + 4 + 20 + 1] = 0x02;
        uint32_t tableSize = tableAt ? (uint32_t)certificate.size() : 0;
        std::memcpy(&bytes[kSecurityEntry], &tableAt, 4);
        std::memcpy(&bytes[kSecurityEntry + 4], &tableSize, 4);
        return bytes;
    };
    struct Case
    {
        const char* what;
        bool named;       // the PE header names the table
        bool endBlock;    // the archive ends in one
        uint8_t filler;   // of the bytes in front of the table
        size_t extra;     // filler bytes beyond the alignment's
        int result;
    };
    const Case cases[] = {
        {"table named, end block", true, true, 0, 0, 0},
        {"table named, no end block", true, false, 0, 0, 0},
        {"table not named", false, false, 0, 0, kExtractDamaged},
        {"other bytes than zeros in front of the table", true, false, 0x55, 0, kExtractDamaged},
        {"eight zeros more than the alignment needs", true, false, 0, 8, kExtractDamaged},
    };
    for (const Case& c : cases)
    {
        for (size_t residue = 0; residue < 8; ++residue)
        {
            SCOPED_TRACE(std::string(c.what) + ", archive length mod 8 = " + std::to_string(residue));
            std::vector<uint8_t> end = c.endBlock ? EndBlock() : std::vector<uint8_t>();
            size_t base = ArchiveOf({StoredEntry("a.txt", {})}).size() + end.size();
            std::vector<uint8_t> a((residue + 8 - base % 8) % 8, 'a');
            std::vector<uint8_t> archive = ArchiveOf({StoredEntry("a.txt", a)});
            archive.insert(archive.end(), end.begin(), end.end());
            ASSERT_EQ(archive.size() % 8, residue);
            size_t fill = (8 - (kImageSize + archive.size()) % 8) % 8 + c.extra;
            if (c.filler != 0 && fill == 0)
                continue; // nothing to fill
            uint32_t tableAt = (uint32_t)(kImageSize + archive.size() + fill);
            std::vector<uint8_t> file = image(c.named ? tableAt : 0);
            file.insert(file.end(), archive.begin(), archive.end());
            file.insert(file.end(), fill, c.filler);
            file.insert(file.end(), certificate.begin(), certificate.end());
            reports_.Clear();
            RemoveTree(target_);
            MakeDirectory(target_);
            EXPECT_EQ(Run(file, 0), c.result);
            EXPECT_EQ(FileBytes(At("a.txt")), c.result == 0 ? a : std::vector<uint8_t>());
        }
    }
}

// A directory entry's data are not looked into: what they hold is neither
// extracted nor listed.
TEST_F(Extraction, DataOfADirectoryEntryAreSteppedOver)
{
    std::vector<uint8_t> hidden;
    AppendEntry(&hidden, StoredEntry("hidden.exe", Bytes("not in the listing")));
    RawEntry dir = DirectoryEntry("dir");
    dir.data = hidden;
    EXPECT_EQ(Run(ArchiveOf({dir, StoredEntry("after.txt", Bytes("after"))})), 0);
    EXPECT_EQ(ListTree(target_), (std::vector<std::string>{"after.txt", "dir"}));
}

// Removal takes files only: a folder where a file goes is an error, as it is
// on Windows.
TEST_F(Extraction, FolderInTheWayOfAFileIsReported)
{
    MakeDirectory(At("item"));
    EXPECT_EQ(Run(ArchiveOf({StoredEntry("item", Bytes("file")), StoredEntry("after.txt", Bytes("a"))})),
              kExtractFailed);
    EXPECT_TRUE(DirectoryExists(At("item")));
    EXPECT_EQ(reports_.failures, (Failures{{At("item"), kFailureCannotCreate}}));
}

TEST_F(Extraction, SubBlocksAndOtherBlocksAreSteppedOver)
{
    std::vector<uint8_t> archive = ArchiveOf({StoredEntry("a.txt", Bytes("a"))});
    const uint8_t sub[] = {0x00, 0x00, 0x77, 0x00, 0x80, 0x0B, 0x00, 0x03, 0x00, 0x00, 0x00, 9, 9, 9};
    size_t subAt = archive.size();
    archive.insert(archive.end(), sub, sub + sizeof sub);
    FixHeaderChecksum(&archive, subAt);
    const uint8_t comment[] = {0x00, 0x00, 0x75, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00};
    size_t commentAt = archive.size();
    archive.insert(archive.end(), comment, comment + sizeof comment);
    FixHeaderChecksum(&archive, commentAt);
    AppendEntry(&archive, StoredEntry("b.txt", Bytes("b")));
    EXPECT_EQ(Run(archive), 0);
    EXPECT_EQ(ListTree(target_), (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST_F(Extraction, MissingArchiveOrFileGivesResultTwo)
{
    EXPECT_EQ(Run(std::vector<uint8_t>(100, 0x52)), kExtractNoArchive);
    char targetBuffer[260];
    std::strcpy(targetBuffer, target_.c_str());
    EXPECT_EQ(extraction_.Run(&reports_, dir_.Join("absent.exe"), targetBuffer), kExtractNoArchive);
}

TEST_F(Extraction, OldSignatureUsesItsChecksum)
{
    // "RE~^" archive: the main header is the 13 bytes from the signature on,
    // and the data checksum is the 16-bit rotate-add sum.
    std::vector<uint8_t> image(64, 0);
    std::memcpy(&image[28], "RSFX", 4);
    std::vector<uint8_t> old = {0x52, 0x45, 0x7E, 0x5E, 0, 0, 13, 0, 0, 0, 0, 0, 0};
    old[5] = 13;
    old[6] = 0;
    RawEntry entry = StoredEntry("abc.txt", Bytes("abc"));
    entry.crc = 0x0556;
    AppendEntry(&old, entry);
    RawEntry wrong = StoredEntry("wrong.txt", Bytes("abc"));
    AppendEntry(&old, wrong); // carries a CRC-32, which does not match the sum
    image.insert(image.end(), old.begin(), old.end());
    EXPECT_EQ(Run(image, 0), kExtractBadChecksum);
    EXPECT_EQ(FileBytes(At("abc.txt")), Bytes("abc"));
    EXPECT_FALSE(FileExists(At("wrong.txt")));
}

TEST_F(Extraction, CompressedEntryOfAnOldVersionGetsNoData)
{
    RawEntry old = StoredEntry("old15.bin", Bytes("compressed data of version 1.5"));
    old.method = 0x33;
    old.unpackVersion = 15;
    EXPECT_EQ(Run(ArchiveOf({old})), kExtractBadChecksum);
    EXPECT_FALSE(FileExists(At("old15.bin")));
    EXPECT_EQ(reports_.failures, (Failures{{"old15.bin", kFailureBadChecksum}}));

    // Unless its checksum is that of nothing.
    RawEntry empty = old;
    empty.crc = 0;
    reports_.Clear();
    EXPECT_EQ(Run(ArchiveOf({empty})), 0);
    EXPECT_TRUE(FileExists(At("old15.bin")));
    EXPECT_EQ(FileBytes(At("old15.bin")).size(), 0u);
}
