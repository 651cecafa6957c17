#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "extract/extract.h"
#include "extract/format.h"
#include "tests/support/test_support.h"

using namespace testing_support;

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
        std::vector<uint8_t> file(imageSize, 0x90);
        file.insert(file.end(), archive.begin(), archive.end());
        setupFile_ = dir_.Join("Setup.exe");
        WriteFileBytes(setupFile_, file);
        char targetBuffer[260];
        std::strcpy(targetBuffer, target_.c_str());
        int result = extraction_.Run(ui_.window(), setupFile_, targetBuffer);
        EXPECT_EQ(std::string(targetBuffer), target_ + "\\");
        return result;
    }

    std::string At(const std::string& relative) { return target_ + "\\" + relative; }

    TempDir dir_;
    std::string target_, setupFile_;
    UiRecorder ui_;
    TestExtraction extraction_;
};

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
    EXPECT_TRUE(ui_.boxes.empty());
    EXPECT_EQ(ListTree(target_),
              (std::vector<std::string>{"Corvan.exe", "deep", "deep\\er", "deep\\er\\path.bin",
                                        "docs", "docs\\readme.txt", "zero.bin"}));
    EXPECT_EQ(FileBytes(At("docs\\readme.txt")), Bytes("read me\r\n"));
    EXPECT_EQ(FileBytes(At("Corvan.exe")), big);
    EXPECT_EQ(FileBytes(At("deep\\er\\path.bin")), Bytes("slashes become backslashes"));
    EXPECT_EQ(FileBytes(At("zero.bin")).size(), 0u);
    EXPECT_EQ(ModifiedDosTime(At("docs\\readme.txt")), 0x2B980000u); // 24 December 2001
    EXPECT_EQ(ModifiedDosTime(At("Corvan.exe")), 0x5A8C6B2Fu);
    EXPECT_TRUE(IsReadOnly(At("Corvan.exe")));
    EXPECT_FALSE(IsReadOnly(At("docs\\readme.txt")));
    // The progress line named every file entry.
    EXPECT_EQ(ui_.progress, (std::vector<std::string>{"docs\\readme.txt", "Corvan.exe",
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
    EXPECT_EQ(ui_.progress.size(), entries.size());
}

TEST_F(Extraction, UnsupportedVersionEndsTheRunAfterTheEntry)
{
    RawEntry newer = StoredEntry("newer.bin", Bytes("needs a newer extractor"));
    newer.unpackVersion = 29;
    ASSERT_EQ(Run(ArchiveOf({StoredEntry("before.txt", Bytes("kept")), newer,
                             StoredEntry("after.txt", Bytes("not reached"))})),
              1);
    EXPECT_EQ(ListTree(target_), (std::vector<std::string>{"before.txt"}));
    EXPECT_TRUE(ui_.boxes.empty());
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
    ASSERT_EQ(ui_.boxes.size(), 1u);
    EXPECT_EQ(ui_.boxes[0].text, "Cannot install file.");
    EXPECT_EQ(ui_.boxes[0].caption, At("locked.txt"));
    EXPECT_EQ(ui_.boxes[0].flags, (unsigned)(kMbOk | kMbIconError));
    EXPECT_EQ(FileBytes(At("locked.txt")), Bytes("old content"));
    // The attribute step still applies ATTR (0x20) to the file that stayed.
    EXPECT_FALSE(IsReadOnly(At("locked.txt")));
    EXPECT_FALSE(FileExists(At("after.txt")));
}

TEST_F(Extraction, ChecksumFailureDeletesTheFileAndNamesTheEntry)
{
    extraction_.uiLanguage = kUiLanguageGerman;
    RawEntry bad = StoredEntry("sub\\bad.bin", Bytes("payload"));
    bad.crc ^= 1;
    EXPECT_EQ(Run(ArchiveOf({bad, StoredEntry("after.txt", Bytes("not reached"))})),
              kExtractBadChecksum);
    EXPECT_FALSE(FileExists(At("sub\\bad.bin")));
    EXPECT_FALSE(FileExists(At("after.txt")));
    ASSERT_EQ(ui_.boxes.size(), 1u);
    EXPECT_EQ(ui_.boxes[0].text, "Kann nicht die Datei installieren.");
    EXPECT_EQ(ui_.boxes[0].caption, "sub\\bad.bin");
}

TEST_F(Extraction, EntriesThatWouldLeaveTheTargetAreRefused)
{
    WriteFileText(dir_.Join("outside.txt"), "must survive");
    struct Case
    {
        const char* name;
    };
    const char* names[] = {"..\\outside.txt", "sub\\..\\..\\outside.txt", "\\outside.txt",
                           "/outside.txt",    "C:outside.txt",          "file.txt:stream",
                           "a\\.. \\outside.txt", "...",
                           // Devices, wherever they stand, whatever their extension.
                           "NUL", "con.txt", "sub\\Com1.log", "lpt9", "aux .dat", "prn\\x.txt",
                           "COM\xB9.txt"};
    for (const char* name : names)
    {
        SCOPED_TRACE(name);
        ui_.boxes.clear();
        RawEntry evil = StoredEntry(name, Bytes("evil"));
        EXPECT_EQ(Run(ArchiveOf({StoredEntry("first.txt", Bytes("1")), evil,
                                 StoredEntry("after.txt", Bytes("not reached"))})),
                  kExtractFailed);
        EXPECT_EQ(FileBytes(dir_.Join("outside.txt")), Bytes("must survive"));
        EXPECT_TRUE(FileExists(At("first.txt")));
        EXPECT_FALSE(FileExists(At("after.txt")));
        ASSERT_EQ(ui_.boxes.size(), 1u);
        EXPECT_EQ(ui_.boxes[0].text, "Cannot install file.");
    }
    // Names that only look alike are fine.
    EXPECT_EQ(Run(ArchiveOf({StoredEntry("..name", Bytes("a")), StoredEntry("a..b\\c..", Bytes("b")),
                             StoredEntry("CONFIG.SYS", Bytes("c")), StoredEntry("COM10.txt", Bytes("d")),
                             StoredEntry("nul_list.txt", Bytes("e")), StoredEntry("auxiliary", Bytes("f"))})),
              0);
    EXPECT_TRUE(FileExists(At("..name")));
    EXPECT_EQ(FileBytes(At("CONFIG.SYS")), Bytes("c"));
    EXPECT_EQ(FileBytes(At("COM10.txt")), Bytes("d"));
}

TEST_F(Extraction, TooLongPathsAndHugeSizesAreRefused)
{
    std::string longName(260 - target_.size(), 'x'); // one past the limit with the backslash
    RawEntry tooLong = StoredEntry(longName, Bytes("x"));
    EXPECT_EQ(Run(ArchiveOf({tooLong})), kExtractFailed);
    ASSERT_EQ(ui_.boxes.size(), 1u);
    EXPECT_EQ(ui_.boxes[0].caption, longName);
    EXPECT_TRUE(ListTree(target_).empty());

    std::string fits(259 - target_.size() - 1, 'y');
    EXPECT_EQ(Run(ArchiveOf({StoredEntry(fits, Bytes("y"))})), 0);
    EXPECT_TRUE(FileExists(At(fits)));

    RawEntry huge = StoredEntry("huge.bin", Bytes("small really"));
    huge.unpackedSize = 0x80000000u;
    ui_.boxes.clear();
    EXPECT_EQ(Run(ArchiveOf({huge})), kExtractFailed);
    EXPECT_EQ(ui_.boxes.size(), 1u);
    EXPECT_FALSE(FileExists(At("huge.bin")));
}

TEST_F(Extraction, DamagedBlockEndsTheArchiveQuietly)
{
    std::vector<uint8_t> archive = ArchiveOf({StoredEntry("kept.txt", Bytes("kept"))});
    size_t damaged = archive.size();
    AppendEntry(&archive, StoredEntry("lost.txt", Bytes("lost")));
    archive[damaged + 5] = 3; // HEAD_SIZE below 7
    archive[damaged + 6] = 0;
    EXPECT_EQ(Run(archive), 0);
    EXPECT_EQ(ListTree(target_), (std::vector<std::string>{"kept.txt"}));
}

// A directory's walk goes on from its data position; a header that points
// back at itself (no size flag, PACK_SIZE as large as the header) must not
// keep the setup program going round.
TEST_F(Extraction, DirectoryThatPointsBackEndsTheArchive)
{
    std::vector<uint8_t> archive = ArchiveOf({StoredEntry("kept.txt", Bytes("kept"))});
    RawEntry loop = DirectoryEntry("dir");
    loop.flags = 0x0000;
    size_t at = archive.size();
    AppendEntry(&archive, loop);
    uint16_t headSize = (uint16_t)(archive.size() - at);
    for (uint32_t packSize : {(uint32_t)headSize, (uint32_t)headSize + 7, (uint32_t)at + headSize})
    {
        SCOPED_TRACE(packSize);
        std::vector<uint8_t> bad(archive.begin(), archive.begin() + at);
        RawEntry e = loop;
        e.data.clear();
        AppendEntry(&bad, e);
        for (int i = 0; i < 4; ++i)
            bad[at + 7 + i] = (uint8_t)(packSize >> (8 * i));
        AppendEntry(&bad, StoredEntry("after.txt", Bytes("after")));
        EXPECT_EQ(Run(bad), 0);
        EXPECT_TRUE(FileExists(At("kept.txt")));
        EXPECT_FALSE(FileExists(At("after.txt")));
    }
}

// Removal takes files only: a folder where a file goes is an error, as it is
// on Windows.
TEST_F(Extraction, FolderInTheWayOfAFileIsReported)
{
    MakeDirectory(At("item"));
    EXPECT_EQ(Run(ArchiveOf({StoredEntry("item", Bytes("file")), StoredEntry("after.txt", Bytes("a"))})),
              kExtractFailed);
    EXPECT_TRUE(DirectoryExists(At("item")));
    ASSERT_EQ(ui_.boxes.size(), 1u);
    EXPECT_EQ(ui_.boxes[0].caption, At("item"));
}

TEST_F(Extraction, SubBlocksAndOtherBlocksAreSteppedOver)
{
    std::vector<uint8_t> archive = ArchiveOf({StoredEntry("a.txt", Bytes("a"))});
    const uint8_t sub[] = {0x00, 0x00, 0x77, 0x00, 0x80, 0x0B, 0x00, 0x03, 0x00, 0x00, 0x00, 9, 9, 9};
    archive.insert(archive.end(), sub, sub + sizeof sub);
    const uint8_t comment[] = {0x00, 0x00, 0x75, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00};
    archive.insert(archive.end(), comment, comment + sizeof comment);
    AppendEntry(&archive, StoredEntry("b.txt", Bytes("b")));
    EXPECT_EQ(Run(archive), 0);
    EXPECT_EQ(ListTree(target_), (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST_F(Extraction, MissingArchiveOrFileGivesResultTwo)
{
    EXPECT_EQ(Run(std::vector<uint8_t>(100, 0x52)), kExtractNoArchive);
    char targetBuffer[260];
    std::strcpy(targetBuffer, target_.c_str());
    EXPECT_EQ(extraction_.Run(ui_.window(), dir_.Join("absent.exe"), targetBuffer),
              kExtractNoArchive);
}

TEST_F(Extraction, EmptyNameIsRunThroughAndOldSignatureUsesItsChecksum)
{
    EXPECT_EQ(Run(ArchiveOf({StoredEntry("", Bytes("nothing")), StoredEntry("x.txt", Bytes("x"))})),
              0);
    EXPECT_EQ(ListTree(target_), (std::vector<std::string>{"x.txt"}));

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
    ASSERT_EQ(ui_.boxes.size(), 1u);
    EXPECT_EQ(ui_.boxes[0].caption, "old15.bin");

    // Unless its checksum is that of nothing.
    RawEntry empty = old;
    empty.crc = 0;
    ui_.boxes.clear();
    EXPECT_EQ(Run(ArchiveOf({empty})), 0);
    EXPECT_TRUE(FileExists(At("old15.bin")));
    EXPECT_EQ(FileBytes(At("old15.bin")).size(), 0u);
}
