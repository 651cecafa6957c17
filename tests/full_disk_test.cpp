// Writes that fail, as on a full disk, are found before success is claimed:
// the error box names the file, the partial file is deleted, the run fails.
// The disk is made "full" by a limit on the size of files the process may
// write (4 KiB): on the host the test sets it after writing its setup file;
// under Wine the test's command sets it for the whole process (see
// tests/CMakeLists.txt), so the setup file stays below it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/resource.h>
#endif

#include "extract/extract.h"
#include "pack/archive_writer.h"
#include "tests/support/test_support.h"

using namespace testing_support;

namespace
{
const size_t kFileSizeLimit = 4096;

pack::SourceEntry File(const std::string& name, std::vector<uint8_t> data)
{
    pack::SourceEntry e;
    e.name = name;
    e.data = std::move(data);
    e.dosTime = 0x2B980000;
    return e;
}

// Limits the size of files this process writes from now on; a write past it
// fails instead of stopping the process.
class FileSizeLimit
{
  public:
    FileSizeLimit()
    {
#if !defined(_WIN32)
        signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &kept_);
        struct rlimit limit = kept_;
        limit.rlim_cur = kFileSizeLimit;
        setrlimit(RLIMIT_FSIZE, &limit);
#endif
    }
    ~FileSizeLimit()
    {
#if !defined(_WIN32)
        setrlimit(RLIMIT_FSIZE, &kept_);
#endif
    }

  private:
#if !defined(_WIN32)
    struct rlimit kept_;
#endif
};
} // namespace

TEST(FullDisk, AFileThatDoesNotFitIsReportedAndDeleted)
{
    struct Case
    {
        const char* what;
        size_t size;
    };
    // Past the limit after a first part, and (with a file of that size
    // there already) not a byte.
    const Case cases[] = {{"6,000 bytes", 6000}, {"a file larger than the limit", 100000}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::string target = dir.Join("target");
        MakeDirectory(target);
        std::vector<uint8_t> big(c.size);
        for (size_t i = 0; i < big.size(); ++i)
            big[i] = (uint8_t)(i % 7 == 0 ? i / 7 : 'a'); // packs small
        pack::WriteOptions options;
        options.level = 3;
        std::vector<uint8_t> archive = PackedArchive(
            {File("small.txt", Bytes("fits")), File("big.bin", big), File("after.txt", Bytes("after"))},
            options);
        std::vector<uint8_t> setup = BehindProgramImage(archive, 512);
        ASSERT_LT(setup.size(), kFileSizeLimit);
        std::string setupFile = dir.Join("Setup.exe");
        WriteFileBytes(setupFile, setup);

        ExtractionReports reports;
        TestExtraction extraction;
        char buffer[260];
        std::strcpy(buffer, target.c_str());
        int result;
        {
            FileSizeLimit limit;
            result = extraction.Run(&reports, setupFile, buffer);
        }
        EXPECT_EQ(result, kExtractFailed);
        EXPECT_EQ(ListTree(target), (std::vector<std::string>{"small.txt"}));
        EXPECT_EQ(FileBytes(target + "\\small.txt"), Bytes("fits"));
        EXPECT_EQ(reports.failures, (std::vector<ExtractionReports::Failure>{
                                        {target + "\\big.bin", kFailureWriteFailed}}));
    }
}
