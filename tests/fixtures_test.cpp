// The real archives made by the format's own archiver: their FILE_CRC fields
// are the ground truth for the reader, the decoder and the cipher.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "extract/archive.h"
#include "extract/context.h"
#include "extract/extract.h"
#include "tests/support/test_support.h"

using namespace testing_support;

namespace
{
class Fixtures : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        target_ = dir_.Join("out");
        MakeDirectory(target_);
    }
    int Extract(const std::string& fixture, const char* password = "")
    {
        char buffer[260];
        std::strcpy(buffer, target_.c_str());
        extraction_.password = password;
        return extraction_.Run(&reports_, FixturePath(fixture), buffer);
    }
    std::string At(const std::string& relative) { return target_ + "\\" + relative; }

    TempDir dir_;
    std::string target_;
    ExtractionReports reports_;
    TestExtraction extraction_;
};
} // namespace

TEST_F(Fixtures, CompressedEntriesOfASolidArchiveDecode)
{
    REQUIRE_FIXTURES();
    ASSERT_EQ(Extract("SOLID.RAR"), 0);
    EXPECT_EQ(FileBytes(At("SOLID1.TXT")).size(), 15840u);
    EXPECT_EQ(FileBytes(At("SOLID2.TXT")).size(), 13800u);
    EXPECT_TRUE(reports_.Quiet());

    // The second entry continues the first's stream, so the first is decoded
    // even when it is not written.
    extraction_.skipped = {"SOLID1.TXT"};
    WriteFileText(At("SOLID2.TXT"), "old");
    WriteFileText(At("SOLID1.TXT"), "user's copy");
    int result = Extract("SOLID.RAR");
    extraction_.skipped.clear();
    ASSERT_EQ(result, 0);
    EXPECT_EQ(FileBytes(At("SOLID1.TXT")), Bytes("user's copy"));
    EXPECT_EQ(Crc32(FileBytes(At("SOLID2.TXT"))), 0x28833332u);

    ASSERT_EQ(Extract("BIGLZ.RAR"), 0);
    std::vector<uint8_t> big = FileBytes(At("BIGLZ.BIN"));
    EXPECT_EQ(big.size(), 167936u);
    EXPECT_EQ(Crc32(big), 0x46CE9077u);
}

TEST_F(Fixtures, DirectoriesAndNamesWithAZeroByte)
{
    REQUIRE_FIXTURES();
    // The last entry's stored name ends at a zero byte after "????.txt".
    // '?' cannot stand in a Windows file name: the entry is refused by its
    // name, on every system.
    ASSERT_EQ(Extract("Rar2.rar"), kExtractFailed);
    EXPECT_EQ(reports_.failures,
              (std::vector<ExtractionReports::Failure>{{"????.txt", kFailureRefusedName}}));
    EXPECT_EQ(ListTree(target_),
              (std::vector<std::string>{"exe", "exe\\test.exe", "jpg", "jpg\\test.jpg"}));
    EXPECT_EQ(Crc32(FileBytes(At("exe\\test.exe"))), 0xCFB109C8u);
    EXPECT_EQ(Crc32(FileBytes(At("jpg\\test.jpg"))), 0x088814E3u);
}

TEST_F(Fixtures, SubBlocksAndForeignHostsAreHandled)
{
    REQUIRE_FIXTURES();
    ASSERT_EQ(Extract("rar2-unix-owner.rar"), 0);
    EXPECT_EQ(ListTree(target_), (std::vector<std::string>{"file.txt"}));
    EXPECT_EQ(FileBytes(At("file.txt")).size(), 4u);
    EXPECT_FALSE(IsReadOnly(At("file.txt"))); // a Unix host's mode becomes 0x20
}

TEST_F(Fixtures, EveryMethodDecodesTheSameContent)
{
    REQUIRE_FIXTURES();
    std::vector<uint8_t> expected = FileBytes(FixturePath("test_v2.expected.bin"));
    ASSERT_EQ(expected.size(), 16384u);
    // pMM.bin is multimedia data: an LZ block that switches at once to a
    // three-channel multimedia block, and a second multimedia block inside
    // the data that keeps the current channel.
    ASSERT_EQ(Extract("test_v2.rar"), 0);
    for (const char* name : {"p0.bin", "p1.bin", "p2.bin", "p3.bin", "p4.bin", "p5.bin", "pMM.bin"})
    {
        SCOPED_TRACE(name);
        EXPECT_EQ(FileBytes(At(name)), expected);
    }
    EXPECT_TRUE(reports_.Quiet());
}

TEST_F(Fixtures, EncryptedEntryWithTheWrongPasswordFailsItsChecksum)
{
    REQUIRE_FIXTURES();
    EXPECT_EQ(Extract("rar20-password-compressed.rar", "not the password"), kExtractBadChecksum);
    EXPECT_FALSE(FileExists(At("SECRET.TXT")));
}

TEST_F(Fixtures, EncryptedEntryDecodesWithItsPassword)
{
    REQUIRE_FIXTURES();
    ASSERT_EQ(Extract("rar20-password-compressed.rar", "password"), 0);
    std::vector<uint8_t> secret = FileBytes(At("SECRET.TXT"));
    EXPECT_EQ(secret.size(), 87u);
    EXPECT_EQ(Crc32(secret), 0x967E05A2u);
}

// Every entry of every fixture, its data run through the reader, the cipher
// and the decoder as the extraction runs them, matches its checksum: names a
// Windows folder cannot hold ("????.txt") included, since only the data count
// here.
TEST(FixtureChecksums, EveryEntryOfEveryFixtureMatches)
{
    REQUIRE_FIXTURES();
    struct Fixture
    {
        const char* name;
        const char* password;
        int entries;
    };
    const Fixture fixtures[] = {
        {"BIGLZ.RAR", "", 1},          {"Rar2.rar", "", 3},
        {"SOLID.RAR", "", 2},          {"rar2-unix-owner.rar", "", 1},
        {"test_v2.rar", "", 7},        {"rar20-password-compressed.rar", "password", 1},
    };
    for (const Fixture& f : fixtures)
    {
        SCOPED_TRACE(f.name);
        ExtractionContext* context = CreateExtractionContext();
        ASSERT_NE(context, nullptr);
        context->archiveFile = OpenShared(FixturePath(f.name).c_str(), "rb", kShareDenyWrite);
        ASSERT_NE(context->archiveFile, nullptr);
        context->windowBuffer = (uint8_t*)PlatformAllocZero(kWindowSize);
        LocateResult located = LocatePayloadArchive(context);
        ASSERT_NE(located, kLocateNone);
        ASSERT_TRUE(StartArchiveWalk(context, located));
        std::strcpy(context->password, f.password);
        int files = 0, matched = 0;
        for (int found; (found = FindNextBlock(context, kWalkStopAtSubBlocks | kBlockFile)) != 0;)
        {
            ASSERT_NE(found, kWalkDamaged);
            if (context->lastBlockType == kBlockFile)
                ApplyHostAttributes(context);
            if (context->lastBlockType == kBlockFile && !(context->fileHeader.ATTR & kAttrNoData))
            {
                const FileHeader* h = &context->fileHeader;
                SeekStream(context->archiveFile, (int32_t)((uint32_t)context->nextBlockPos - h->PACK_SIZE),
                           kSeekFromStart);
                ByteSink checksumOnly = {[](void*, const uint8_t*, int32_t count) { return count; },
                                         nullptr};
                StartEntryData(context, &checksumOnly);
                EXPECT_EQ(RunEntryData(context), 0);
                ++files;
                if (EntryChecksumMatches(context))
                    ++matched;
                else
                    ADD_FAILURE() << context->entryName << " does not match its checksum";
            }
            SeekStream(context->archiveFile, context->nextBlockPos, kSeekFromStart);
        }
        EXPECT_EQ(files, f.entries);
        EXPECT_EQ(matched, f.entries);
        CloseStream(context->archiveFile);
        context->archiveFile = nullptr;
        DestroyExtractionContext(context);
    }
}
