// mksetup build and test as a user runs them: exit codes, messages, the
// files they leave, and the checks that a setup file finds its archive.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pack/archive_writer.h"
#include "tests/pack/pack_inputs.h"
#include "tests/support/test_support.h"
#include "tools/mksetup/commands.h"

using namespace testing_support;

namespace
{
struct Outcome
{
    int exitCode;
    std::string out, err;
};

Outcome RunTool(const std::vector<std::string>& args)
{
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    Outcome o;
    o.exitCode = mksetup::RunCommand(args);
    o.out = ::testing::internal::GetCapturedStdout();
    o.err = ::testing::internal::GetCapturedStderr();
    return o;
}

// A path as the tool takes it on this system.
std::string Native(std::string path)
{
#if !defined(_WIN32)
    std::replace(path.begin(), path.end(), '\\', '/');
#endif
    return path;
}

class BuildCommand : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        product_ = dir_.Join("product");
        MakeDirectory(product_);
        MakeDirectory(product_ + "\\help");
        WriteFileBytes(product_ + "\\Corvan.exe", pack_inputs::ExecutableLike(150000, 1));
        WriteFileBytes(product_ + "\\help\\readme.txt", pack_inputs::Text(40000, 2));
        WriteFileBytes(product_ + "\\noise.bin", pack_inputs::RandomBytes(5000, 3));
        output_ = Native(dir_.Join("Setup.exe"));
        product_ = Native(product_);
    }

    TempDir dir_;
    std::string product_, output_;
};

TEST_F(BuildCommand, BuildsAVerifiedSetupFileBehindTheStub)
{
    std::string stub = Native(dir_.Join("stub.exe"));
    WriteFileBytes(stub, std::vector<uint8_t>(20000, 0x90));
    Outcome o = RunTool({"build", "--stub", stub, "-m5", "--solid", "--encrypt", "--password", "pw",
                     "-o", output_, product_});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_NE(o.out.find("3 files"), std::string::npos) << o.out;
    std::vector<uint8_t> file = FileBytes(output_);
    ASSERT_GT(file.size(), 20007u);
    EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 20000),
              std::vector<uint8_t>(20000, 0x90));
    const uint8_t marker[7] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 20000, file.begin() + 20007),
              std::vector<uint8_t>(marker, marker + 7));

    Outcome good = RunTool({"test", "--password", "pw", output_});
    EXPECT_EQ(good.exitCode, 0) << good.out;
    EXPECT_NE(good.out.find("3 files, 0 failed"), std::string::npos) << good.out;
    Outcome bad = RunTool({"test", "--password", "wrong", output_});
    EXPECT_NE(bad.exitCode, 0) << bad.out;
}

// `mksetup test` fails an archive the setup program could not install: a
// damaged entry, and an entry that claims 2 GiB or more.
TEST_F(BuildCommand, TestFailsEntriesTheSetupProgramWouldNotInstall)
{
    RawEntry good = StoredEntry("good.txt", Bytes("fine"));
    RawEntry damaged = StoredEntry("damaged.txt", Bytes("checksum"));
    damaged.crc ^= 1;
    RawEntry huge = StoredEntry("huge.bin", Bytes("small"));
    huge.unpackedSize = 0x80000000u;
    struct Case
    {
        const char* what;
        std::vector<RawEntry> entries;
        int exitCode;
        const char* failedName;
    } cases[] = {
        {"all good", {good}, 0, nullptr},
        {"wrong checksum", {good, damaged}, 1, "FAILED  damaged.txt"},
        // The walk ends there, as the extractor's does.
        {"2 GiB unpacked", {good, huge}, 1, "damaged block"},
    };
    for (const Case& c : cases)
    {
        WriteFileBytes(output_, ArchiveOf(c.entries));
        Outcome o = RunTool({"test", output_});
        EXPECT_EQ(o.exitCode, c.exitCode) << c.what << "\n" << o.out;
        if (c.failedName)
        {
            EXPECT_NE((o.out + o.err).find(c.failedName), std::string::npos)
                << c.what << "\n" << o.out << o.err;
        }
        EXPECT_NE(o.out.find("ok      good.txt"), std::string::npos) << c.what << "\n" << o.out;
    }
}

TEST_F(BuildCommand, SameFolderAndOptionsGiveIdenticalFiles)
{
    for (const char* level : {"-m0", "-m1", "-m3", "-m5"})
    {
        std::string second = Native(dir_.Join("Second.exe"));
        ASSERT_EQ(RunTool({"build", level, "--solid", "-o", output_, product_}).exitCode, 0);
        ASSERT_EQ(RunTool({"build", level, "--solid", "-o", second, product_}).exitCode, 0);
        EXPECT_EQ(FileBytes(output_), FileBytes(second)) << level;
    }
}

TEST_F(BuildCommand, StubsTheSetupProgramCannotReadThroughFailAndLeaveNoOutput)
{
    struct StubCase
    {
        const char* name;
        std::vector<uint8_t> stub;
        const char* message;
    };
    std::vector<uint8_t> falseMarker(30000, 0x90);
    const uint8_t marker[10] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00, 0xAA, 0xBB, 0x73};
    std::copy(marker, marker + 10, falseMarker.begin() + 12000);
    const StubCase cases[] = {
        {"a stub past the scanned range", std::vector<uint8_t>(249997, 0x90), "stub is 249997 bytes"},
        {"a stub with a false marker", falseMarker, "false archive marker at offset 12000"},
    };
    for (const StubCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string stub = Native(dir_.Join("stub.exe"));
        WriteFileBytes(stub, c.stub);
        WriteFileBytes(output_, {1, 2, 3}); // an older output
        Outcome o = RunTool({"build", "--stub", stub, "-m3", "-o", output_, product_});
        EXPECT_NE(o.exitCode, 0);
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        std::vector<uint8_t> left = FileBytes(output_);
        EXPECT_TRUE((!FileExists(output_) || left == std::vector<uint8_t>{1, 2, 3}));
    }
    // The largest stub that the scan still covers works.
    std::string stub = Native(dir_.Join("stub.exe"));
    WriteFileBytes(stub, std::vector<uint8_t>(249996, 0x90));
    Outcome o = RunTool({"build", "--stub", stub, "-m1", "-o", output_, product_});
    EXPECT_EQ(o.exitCode, 0) << o.err;
}

// Names of the file headers in archive order, as `mksetup list` shows them.
std::vector<std::string> ListedNames(const std::string& setupFile)
{
    Outcome o = RunTool({"list", setupFile});
    EXPECT_EQ(o.exitCode, 0) << o.err;
    std::vector<std::string> names;
    size_t begin = 0;
    while (begin < o.out.size())
    {
        size_t end = o.out.find('\n', begin);
        if (end == std::string::npos)
            end = o.out.size();
        std::string line = o.out.substr(begin, end - begin);
        if (line.find("  file ") != std::string::npos)
            names.push_back(line.substr(line.rfind(' ') + 1));
        begin = end + 1;
    }
    return names;
}

TEST(BuildOrder, SolidArchivesPutAlikeFilesTogetherAfterTheListedOnes)
{
    TempDir dir;
    std::string product = dir.Join("product");
    MakeDirectory(product);
    MakeDirectory(product + "\\sub");
    MakeDirectory(product + "\\sub\\deeper");
    const char* const kFiles[] = {"README",    "a.dll",     "b.TXT",           "z.dll",
                                  "sub\\c.txt", "sub\\a.txt", "sub\\deeper\\a.txt"};
    for (size_t i = 0; i < sizeof kFiles / sizeof kFiles[0]; ++i)
        WriteFileBytes(product + "\\" + kFiles[i], pack_inputs::Text(3000 + 100 * i, i));
    std::string orderFile = Native(dir.Join("order.txt"));
    WriteFileText(orderFile, "sub/c.txt\nz.dll\n");
    struct Case
    {
        const char* name;
        std::vector<std::string> options;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"solid: folders, then by extension, file name and path",
         {"-m3", "--solid"},
         {"sub", "sub\\deeper", "README", "a.dll", "z.dll", "sub\\a.txt", "sub\\deeper\\a.txt", "b.TXT",
          "sub\\c.txt"}},
        {"solid with an order file: the listed names first",
         {"-m3", "--solid", "--order", orderFile},
         {"sub\\c.txt", "z.dll", "sub", "sub\\deeper", "README", "a.dll", "sub\\a.txt",
          "sub\\deeper\\a.txt", "b.TXT"}},
        {"not solid: the folder's order",
         {"-m3"},
         {"README", "a.dll", "b.TXT", "sub", "sub\\a.txt", "sub\\c.txt", "sub\\deeper",
          "sub\\deeper\\a.txt", "z.dll"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string output = Native(dir.Join("Setup.exe"));
        std::vector<std::string> args = {"build"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"-o", output, Native(product)});
        Outcome built = RunTool(args);
        ASSERT_EQ(built.exitCode, 0) << built.err;
        EXPECT_EQ(ListedNames(output), c.expected);
        // Every file comes out in its folder with its bytes.
        std::string target = dir.Join("target" + std::to_string(&c - cases));
        Outcome extracted = RunTool({"extract", output, Native(target)});
        EXPECT_EQ(extracted.exitCode, 0) << extracted.err;
        for (size_t i = 0; i < sizeof kFiles / sizeof kFiles[0]; ++i)
            EXPECT_TRUE(FileBytes(target + "\\" + kFiles[i]) == pack_inputs::Text(3000 + 100 * i, i))
                << kFiles[i];
        EXPECT_TRUE(DirectoryExists(target + "\\sub\\deeper"));
    }
    // The same folder and options give the same order every time.
    std::string first = Native(dir.Join("First.exe")), second = Native(dir.Join("Second.exe"));
    ASSERT_EQ(RunTool({"build", "-m1", "--solid", "-o", first, Native(product)}).exitCode, 0);
    ASSERT_EQ(RunTool({"build", "-m1", "--solid", "-o", second, Native(product)}).exitCode, 0);
    EXPECT_EQ(FileBytes(first), FileBytes(second));
}

TEST_F(BuildCommand, RefusesBadOptionsWithAMessage)
{
    const std::vector<std::vector<std::string>> cases = {
        {"build", "-o", output_},
        {"build", "--method", "ultra", "-o", output_, product_},
        {"build", "--password", "pw", "-o", output_, product_},
        {"build", "-o", output_, Native(dir_.Join("missing"))},
    };
    for (const auto& args : cases)
    {
        Outcome o = RunTool(args);
        EXPECT_NE(o.exitCode, 0) << args[1];
        EXPECT_NE(o.err.find("mksetup: "), std::string::npos) << args[1];
    }
}
} // namespace

TEST(EntryNames, NamesTheSetupProgramWouldRefuseAreRefused)
{
    struct Case
    {
        std::string name;
        const char* problem; // part of the message; empty when the name is fine
    };
    const Case cases[] = {
        {"Corvan.exe", ""},
        {"help\\index.htm", ""},
        {std::string(235, 'n'), ""},
        {std::string(236, 'n'), "would pass 259 characters"},
        {"", "empty"},
        {std::string("zero\0byte", 9), "zero byte"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string problem = pack::EntryNameProblem(c.name);
        if (*c.problem == 0)
            EXPECT_EQ(problem, "");
        else
            EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
    // The writer refuses exactly the names the extractor refuses.
    static const char* const kSaid[] = {"", "absolute", "colon", "\"..\"", "device", "empty"};
    for (size_t i = 0; i < kEntryNameCaseCount; ++i)
    {
        const EntryNameCase& c = kEntryNameCases[i];
        SCOPED_TRACE(c.name);
        std::string problem = pack::EntryNameProblem(c.name);
        if (c.fault == kNameSafe)
            EXPECT_EQ(problem, "");
        else
            EXPECT_NE(problem.find(kSaid[c.fault]), std::string::npos) << problem;
    }
}

#if !defined(_WIN32)
TEST_F(BuildCommand, RefusesAFolderWithANameTheSetupProgramWouldRefuse)
{
    // A colon is an ordinary character in a host file name.
    WriteFileText(product_ + "/data:stream.txt", "x");
    Outcome o = RunTool({"build", "-m3", "-o", output_, product_});
    EXPECT_NE(o.exitCode, 0);
    EXPECT_NE(o.err.find("data:stream.txt: the name contains a colon"), std::string::npos) << o.err;
    EXPECT_FALSE(FileExists(output_));
}
#endif
