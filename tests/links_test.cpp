// Links inside the target folder: nothing is written, deleted, time-stamped
// or given attributes through them. On the host the links are made here; under
// Wine, where programs cannot make them, the test's fixture makes them on the
// Unix side before the run (CORVANE_LINK_FIXTURE): the target folder holds
//   sub    -> ../outside        (a folder link)
//   x.txt  -> ../outside/new.txt (a link to nothing yet)
//   y.txt  -> ../outside/kept.txt
//   CORVA_DE.HLP -> ../outside/CORVA_DE.HLP
// and outside/ holds kept.txt and CORVA_DE.HLP.
#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "extract/extract.h"
#include "tests/support/test_support.h"

using namespace testing_support;

namespace
{
class Links : public ::testing::Test
{
  protected:
    void SetUp() override
    {
#if defined(_WIN32)
        const char* fixture = getenv("CORVANE_LINK_FIXTURE");
        ASSERT_TRUE(fixture && *fixture) << "the links are made by the test's fixture";
        root_ = std::string("Z:") + fixture;
        for (char& c : root_)
            if (c == '/')
                c = '\\';
#else
        root_ = dir_.path();
        MakeDirectory(root_ + "\\outside");
        MakeDirectory(root_ + "\\target");
        WriteFileText(root_ + "\\outside\\kept.txt", "outside");
        WriteFileText(root_ + "\\outside\\CORVA_DE.HLP", "outside help");
        const std::string t = dir_.path() + "/target/";
        ASSERT_EQ(symlink("../outside", (t + "sub").c_str()), 0);
        ASSERT_EQ(symlink("../outside/new.txt", (t + "x.txt").c_str()), 0);
        ASSERT_EQ(symlink("../outside/kept.txt", (t + "y.txt").c_str()), 0);
        ASSERT_EQ(symlink("../outside/CORVA_DE.HLP", (t + "CORVA_DE.HLP").c_str()), 0);
#endif
        keptTime_ = ModifiedDosTime(Outside("kept.txt"));
    }

    int Extract(const std::vector<RawEntry>& entries)
    {
        std::vector<uint8_t> file = BehindProgramImage(ArchiveOf(entries), 512);
        std::string setup = dir_.Join("Setup.exe");
        WriteFileBytes(setup, file);
        char target[260];
        std::strcpy(target, (root_ + "\\target").c_str());
        reports_.Clear();
        return extraction_.Run(&reports_, setup, target);
    }

    std::string Outside(const std::string& name) { return root_ + "\\outside\\" + name; }

    // Outside the target folder everything is as the fixture made it.
    void ExpectOutsideUntouched()
    {
        EXPECT_EQ(ListTree(root_ + "\\outside"),
                  (std::vector<std::string>{"CORVA_DE.HLP", "kept.txt"}));
        EXPECT_EQ(FileBytes(Outside("kept.txt")), Bytes("outside"));
        EXPECT_EQ(FileBytes(Outside("CORVA_DE.HLP")), Bytes("outside help"));
        EXPECT_EQ(ModifiedDosTime(Outside("kept.txt")), keptTime_);
        EXPECT_FALSE(IsReadOnly(Outside("kept.txt")));
    }

    TempDir dir_;
    std::string root_;
    uint32_t keptTime_ = 0;
    ExtractionReports reports_;
    TestExtraction extraction_;
};

RawEntry ReadOnlyEntry(const std::string& name, const std::string& text)
{
    RawEntry e = StoredEntry(name, Bytes(text));
    e.attributes = 0x21;
    e.dosTime = 0x2B980000;
    return e;
}
} // namespace

TEST_F(Links, NothingIsWrittenThroughAFolderLink)
{
    EXPECT_EQ(Extract({ReadOnlyEntry("sub\\evil.txt", "evil")}), kExtractFailed);
    EXPECT_EQ(reports_.failures, (std::vector<ExtractionReports::Failure>{
                                     {root_ + "\\target\\sub\\evil.txt", kFailureLinkInTheWay}}));
    ExpectOutsideUntouched();

    // Nor is a folder made there, or a folder entry that is a link taken.
    EXPECT_EQ(Extract({StoredEntry("sub\\deeper\\evil.txt", Bytes("evil"))}), kExtractFailed);
    EXPECT_EQ(Extract({DirectoryEntry("sub")}), kExtractFailed);
    ExpectOutsideUntouched();
}

TEST_F(Links, WhatALinkPointsAtIsNotDeletedAsAnOldCopy)
{
    extraction_.languages[0].selected = 0; // German files are left out, old copies deleted
    EXPECT_EQ(Extract({StoredEntry("CORVA_DE.HLP", Bytes("German")),
                       StoredEntry("after.txt", Bytes("after"))}),
              0);
    ExpectOutsideUntouched();
    EXPECT_EQ(FileBytes(root_ + "\\target\\after.txt"), Bytes("after"));
}

TEST_F(Links, NothingIsWrittenOrStampedThroughAFileLink)
{
    // Under Wine a link to a file looks like a plain file; its real path
    // tells it apart.
    EXPECT_EQ(Extract({ReadOnlyEntry("x.txt", "evil")}), kExtractFailed);
    EXPECT_EQ(Extract({ReadOnlyEntry("y.txt", "evil")}), kExtractFailed);
    EXPECT_EQ(reports_.failures, (std::vector<ExtractionReports::Failure>{
                                     {root_ + "\\target\\y.txt", kFailureLinkInTheWay}}));
    ExpectOutsideUntouched();
}
