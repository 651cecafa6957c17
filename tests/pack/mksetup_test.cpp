// mksetup as a user runs it: exit codes, messages, the files it leaves (and
// does not leave), the names it takes and refuses, and the checks that a
// setup file finds its archive.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "extract/format.h"
#include "pack/archive_writer.h"
#include "pack/folder_source.h"
#include "tests/pack/pack_inputs.h"
#include "tests/pack/program_images.h"
#include "tests/pack/tool_runner.h"
#include "tests/support/test_support.h"
#include "tools/reference/pictures.h"
#include "tools/reference/sound.h"
#include "tools/mksetup/commands.h"

using namespace testing_support;

namespace
{
using program_images::ProgramImage;
using tool_runner::Native;
using tool_runner::Outcome;
using tool_runner::RunTool;

// Names of the entries in archive order, as `mksetup list -q` shows them.
std::vector<std::string> ListedNames(const std::string& setupFile)
{
    Outcome o = RunTool({"list", "-q", setupFile});
    EXPECT_EQ(o.exitCode, 0) << o.err;
    std::vector<std::string> names;
    size_t begin = 0;
    while (begin < o.out.size())
    {
        size_t end = o.out.find('\n', begin);
        if (end == std::string::npos)
            end = o.out.size();
        names.push_back(o.out.substr(begin, end - begin));
        begin = end + 1;
    }
    return names;
}

// Files of a folder whose name starts with a dot: the tool's temporary files.
std::vector<std::string> HiddenFiles(const std::string& folder)
{
    std::vector<std::string> hidden;
    for (const std::string& name : ListTree(folder))
        if (name[0] == '.')
            hidden.push_back(name);
    return hidden;
}

class Mksetup : public ::testing::Test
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
        product_ = Native(product_);
        output_ = Native(dir_.Join("Setup.exe"));
        stub_ = Native(dir_.Join("stub.exe"));
        WriteFileBytes(stub_, ProgramImage(20000));
    }

    // The placeholders of a case's arguments replaced.
    std::string Expand(std::string text) const
    {
        const std::pair<const char*, std::string> kPlaces[] = {
            {"{PRODUCT}", product_},
            {"{OUT}", output_},
            {"{STUB}", stub_},
            {"{DIR}", Native(dir_.path())},
            {"{TARGET}", Native(dir_.Join("target"))},
        };
        for (const auto& place : kPlaces)
        {
            for (size_t at; (at = text.find(place.first)) != std::string::npos;)
                text.replace(at, std::strlen(place.first), place.second);
        }
        return text;
    }

    TempDir dir_;
    std::string product_, output_, stub_;
};

TEST_F(Mksetup, BuildsAVerifiedSetupFileBehindTheStub)
{
    Outcome o = RunTool({"build", "--stub", stub_, "-m5", "--solid", "--encrypt", "--password",
                         "pw", "-o", output_, product_});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    // The summary: counts, sizes, the ratio as a share of the input, times.
    EXPECT_NE(o.out.find("3 files, 1 folder;"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("% of the input"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("verifying"), std::string::npos) << o.out;
    std::vector<uint8_t> file = FileBytes(output_);
    ASSERT_GT(file.size(), 20007u);
    EXPECT_TRUE(std::equal(file.begin(), file.begin() + 20000, ProgramImage(20000).begin()));
    EXPECT_TRUE(std::equal(kMarkerBlock, kMarkerBlock + kMarkerSize, file.begin() + 20000));
    EXPECT_TRUE(HiddenFiles(dir_.path()).empty());

    Outcome good = RunTool({"test", "--password", "pw", output_});
    EXPECT_EQ(good.exitCode, 0) << good.out;
    EXPECT_NE(good.out.find("3 files, 0 failed"), std::string::npos) << good.out;
    Outcome bad = RunTool({"test", "--password=wrong", output_});
    EXPECT_EQ(bad.exitCode, 3) << bad.out;
    EXPECT_NE(bad.out.find("FAILED  Corvan.exe"), std::string::npos) << bad.out;
}

TEST_F(Mksetup, CompressesByDefaultAndListsATableWithTotals)
{
    ASSERT_EQ(RunTool({"build", "--no-stub", "-o", output_, product_}).exitCode, 0);
    Outcome o = RunTool({"list", output_});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_NE(o.out.find("normal   "), std::string::npos) << o.out; // level 3 by default
    EXPECT_NE(o.out.find("folder"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("help\\readme.txt"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("195000"), std::string::npos) << o.out; // the total size
    EXPECT_NE(o.out.find("3 files, 1 folder"), std::string::npos) << o.out;
    // The raw fields with -v.
    Outcome raw = RunTool({"list", "-v", output_});
    EXPECT_NE(raw.out.find("0x33"), std::string::npos) << raw.out;
    EXPECT_NE(raw.out.find("directory"), std::string::npos) << raw.out;
}

// `mksetup test` fails an archive the setup program could not install: a
// damaged entry, an entry that claims 2 GiB or more, a name it refuses.
TEST_F(Mksetup, TestFailsEntriesTheSetupProgramWouldNotInstall)
{
    RawEntry good = StoredEntry("good.txt", Bytes("fine"));
    RawEntry damaged = StoredEntry("damaged.txt", Bytes("checksum"));
    damaged.crc ^= 1;
    RawEntry huge = StoredEntry("huge.bin", Bytes("small"));
    huge.unpackedSize = 0x80000000u;
    RawEntry refused = StoredEntry("what?.txt", Bytes("name"));
    struct Case
    {
        const char* what;
        std::vector<RawEntry> entries;
        int exitCode;
        const char* failedName;
    } cases[] = {
        {"all good", {good}, 0, nullptr},
        {"wrong checksum", {good, damaged}, 3, "FAILED  damaged.txt"},
        // The walk ends there, as the extractor's does.
        {"2 GiB unpacked", {good, huge}, 3, "damaged block"},
        {"a name Windows cannot hold", {good, refused}, 1, "REFUSED what?.txt"},
    };
    for (const Case& c : cases)
    {
        WriteFileBytes(output_, ArchiveOf(c.entries));
        Outcome o = RunTool({"test", output_});
        EXPECT_EQ(o.exitCode, c.exitCode) << c.what << "\n" << o.out;
        if (c.failedName)
        {
            EXPECT_NE(o.All().find(c.failedName), std::string::npos) << c.what << "\n" << o.All();
        }
        EXPECT_NE(o.out.find("ok      good.txt"), std::string::npos) << c.what << "\n" << o.out;
    }
}

// extract, list and test see the same entries: a directory entry's data,
// which hold a whole block here, are stepped over by all three.
TEST_F(Mksetup, ListTestAndExtractSeeTheSameEntries)
{
    std::vector<uint8_t> hidden;
    AppendEntry(&hidden, StoredEntry("hidden.exe", Bytes("behind a folder")));
    RawEntry folder = DirectoryEntry("dir");
    folder.data = hidden;
    WriteFileBytes(output_, ArchiveOf({folder, StoredEntry("shown.txt", Bytes("shown"))}));
    Outcome listing = RunTool({"list", "-q", output_});
    EXPECT_EQ(listing.exitCode, 0) << listing.All();
    EXPECT_EQ(listing.out.find("hidden.exe"), std::string::npos) << listing.out;
    EXPECT_NE(listing.out.find("shown.txt"), std::string::npos) << listing.out;
    Outcome test = RunTool({"test", output_});
    EXPECT_EQ(test.exitCode, 0) << test.All();
    EXPECT_EQ(test.out.find("hidden.exe"), std::string::npos) << test.out;
    std::string target = Native(dir_.Join("target"));
    Outcome extract = RunTool({"extract", output_, target});
    EXPECT_EQ(extract.exitCode, 0) << extract.All();
    EXPECT_EQ(ListTree(target), (std::vector<std::string>{"dir", "shown.txt"}));
}

// The line of `name` in a `mksetup list` table.
std::string ListedLine(const std::string& listing, const std::string& name)
{
    size_t at = listing.find(" " + name + "\n");
    if (at == std::string::npos)
        return "";
    size_t begin = listing.rfind('\n', at);
    return listing.substr(begin == std::string::npos ? 0 : begin + 1, at - begin + name.size());
}

// Sampled data goes as multimedia data with --multimedia auto (the default),
// found by its content: the samples of WAVE files, the same without a header,
// the pixels of BMP photos; never with off. A flat-colour picture and noise
// stay LZ data. Auto never makes the file larger, the list shows which
// entries went through multimedia data of how many channels, and test and
// extract give every file back.
TEST_F(Mksetup, SampledDataGoesAsMultimediaDataWhereThatIsSmaller)
{
    const pictures::Picture photo = pictures::PhotoLike(160, 120, 10);
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {
        {"stereo16.wav", sound::WaveFile(sound::Pcm(1.0, 2, 16, 7), 2, 16)},
        {"mono8.wav", sound::WaveFile(sound::Pcm(1.0, 1, 8, 8), 1, 8)},
        {"hiss.wav", sound::WaveFile(pack_inputs::RandomBytes(20000, 9), 1, 16)},
        {"tones.pcm", sound::Pcm(0.5, 2, 16, 11)},
        {"photo.bmp", pictures::BmpFile(photo, 24)},
        {"graphics.bmp", pictures::BmpFile(pictures::FlatGraphics(160, 120, 12), 24)},
    };
    for (const auto& file : files)
        WriteFileBytes(product_ + "\\" + file.first, file.second);
    const std::string off = Native(dir_.Join("off.rar"));
    for (bool solid : {false, true})
    {
        SCOPED_TRACE(solid ? "solid" : "not solid");
        std::vector<std::string> common = {"build", "--no-stub", "-m5"};
        if (solid)
            common.push_back("--solid");
        std::vector<std::string> autoArgs = common, offArgs = common;
        autoArgs.insert(autoArgs.end(), {"-o", output_, product_});
        offArgs.insert(offArgs.end(), {"--multimedia", "off", "-o", off, product_});
        ASSERT_EQ(RunTool(autoArgs).exitCode, 0);
        ASSERT_EQ(RunTool(offArgs).exitCode, 0);
        EXPECT_LE(FileBytes(output_).size() * 4, FileBytes(off).size() * 3);

        Outcome listed = RunTool({"list", output_});
        ASSERT_EQ(listed.exitCode, 0) << listed.All();
        for (const char* stereo : {"stereo16.wav", "tones.pcm"})
        {
            const std::string line = ListedLine(listed.out, stereo);
            EXPECT_TRUE(line.find(" 2 ch ") != std::string::npos ||
                        line.find(" 4 ch ") != std::string::npos ||
                        line.find(" 2+4 ch ") != std::string::npos)
                << stereo << "\n" << listed.out;
        }
        EXPECT_NE(ListedLine(listed.out, "mono8.wav").find(" 1 ch "), std::string::npos)
            << listed.out;
        EXPECT_NE(ListedLine(listed.out, "photo.bmp").find(" 3 ch "), std::string::npos)
            << listed.out;
        for (const char* plain : {"hiss.wav", "graphics.bmp", "Corvan.exe", "help\\readme.txt"})
            EXPECT_EQ(ListedLine(listed.out, plain).find(" ch "), std::string::npos)
                << plain << "\n" << listed.out;
        EXPECT_EQ(RunTool({"test", "-q", output_}).exitCode, 0);
        const std::string target = solid ? "solid" : "each";
        Outcome extracted = RunTool({"extract", "-q", output_, Native(dir_.Join(target))});
        ASSERT_EQ(extracted.exitCode, 0) << extracted.All();
        for (const auto& file : files)
            EXPECT_TRUE(FileBytes(dir_.Join(target + "\\" + file.first)) == file.second)
                << file.first;

        Outcome plain = RunTool({"list", off});
        ASSERT_EQ(plain.exitCode, 0) << plain.All();
        EXPECT_EQ(plain.out.find(" ch "), std::string::npos) << plain.out;
    }
    Outcome wrong = RunTool({"build", "--multimedia", "on", "-o", output_, product_});
    EXPECT_EQ(wrong.exitCode, 64);
    EXPECT_NE(wrong.err.find("unknown --multimedia on (auto or off)"), std::string::npos)
        << wrong.err;
}

// The listing decodes the entries: the format's own archiver's multimedia
// entry shows its three channels, an entry that does not decode a "?".
TEST(MksetupList, ShowsTheChannelsOfRealMultimediaEntries)
{
    REQUIRE_FIXTURES();
    Outcome listed = RunTool({"list", Native(FixturePath("test_v2.rar"))});
    ASSERT_EQ(listed.exitCode, 0) << listed.All();
    EXPECT_NE(ListedLine(listed.out, "pMM.bin").find(" 3 ch "), std::string::npos) << listed.out;
    EXPECT_EQ(ListedLine(listed.out, "p5.bin").find(" ch "), std::string::npos) << listed.out;
    Outcome wrongPassword =
        RunTool({"list", "--password=wrong", Native(FixturePath("rar20-password-compressed.rar"))});
    EXPECT_EQ(wrongPassword.exitCode, 0) << wrongPassword.All();
    EXPECT_NE(wrongPassword.out.find(" ?      "), std::string::npos) << wrongPassword.out;
}

TEST_F(Mksetup, SameFolderAndOptionsGiveIdenticalFiles)
{
    for (const char* level : {"-m0", "-m1", "-m3", "-m5"})
    {
        std::string second = Native(dir_.Join("Second.exe"));
        ASSERT_EQ(
            RunTool({"build", level, "--solid", "--stub", stub_, "-o", output_, product_}).exitCode,
            0);
        ASSERT_EQ(
            RunTool({"build", level, "--solid", "--stub", stub_, "-o", second, product_}).exitCode,
            0);
        EXPECT_EQ(FileBytes(output_), FileBytes(second)) << level;
    }
}

// The command line as its users know it, and the failures of the issue's
// table: each row a command, its exit status, what it says, and a path
// that must not be there afterwards.
TEST_F(Mksetup, CommandLines)
{
    // A setup file, an enciphered one, one cut short, and files that are no
    // archives.
    std::string setup = Native(dir_.Join("Made.exe"));
    ASSERT_EQ(RunTool({"build", "-q", "--stub", stub_, "-o", setup, product_}).exitCode, 0);
    ASSERT_EQ(RunTool({"build", "-q", "--encrypt", "--stub", stub_, "-o",
                       Native(dir_.Join("Secret.exe")), product_})
                  .exitCode,
              0);
    std::vector<uint8_t> bytes = FileBytes(setup);
    bytes.resize(bytes.size() - 40000);
    WriteFileBytes(dir_.Join("Cut.exe"), bytes);
    WriteFileText(dir_.Join("plain.txt"), "no archive here");
    WriteFileBytes(dir_.Join("program.elf"), {0x7F, 'E', 'L', 'F', 2, 1, 1, 0});
    // Cut inside its first entry: the walk meets damage before any entry.
    bytes.resize(FileBytes(stub_).size() + 60);
    WriteFileBytes(dir_.Join("CutEarly.exe"), bytes);
    // The other program, a program of no one's, a folder with no files.
    WriteFileBytes(dir_.Join("UnInst.exe"), program_images::UninstallerImage(4000));
    WriteFileBytes(dir_.Join("Other.exe"), ProgramImage(4000, "tool", "Another Product"));
    WriteFileBytes(dir_.Join("Unnamed.exe"), ProgramImage(4000, "", ""));
    MakeDirectory(dir_.Join("empty"));
    MakeDirectory(dir_.Join("empty\\sub"));
    WriteFileText(dir_.Join("order.txt"), "Corvan.exe\nno\\such.txt\n");
    WriteFileText(dir_.Join("cert.pem"), "-----BEGIN CERTIFICATE-----\n");
    WriteFileText(dir_.Join("locked.pem"), "-----BEGIN ENCRYPTED PRIVATE KEY-----\nMIIF\n");
    struct Case
    {
        std::vector<std::string> args;
        int exitCode;
        const char* says;             // in standard output or error
        const char* absent = nullptr; // a path that must not exist afterwards
        bool silent = false;          // nothing on standard output
        const char* never = nullptr;  // words the output must not hold
    };
    const std::string made = "{DIR}/Made.exe", cut = "{DIR}/Cut.exe";
    const Case cases[] = {
        {{"--version"}, 0, "mksetup 1."},
        {{"--help"}, 0, "64   usage error"},
        {{"build", "--help"}, 0, "usage: mksetup build [OPTIONS] -o OUT DIR"},
        {{"build", "-h"}, 0, "default: 3, normal"},
        {{"list", "--help"}, 0, "usage: mksetup list"},
        {{"test", "--help"}, 0, "usage: mksetup test"},
        {{"extract", "--help"}, 0, "usage: mksetup extract"},
        {{"help", "extract"}, 0, "--languages LIST"},
        {{"list", "--version"}, 0, "mksetup 1."},
        {{}, 64, "usage: mksetup COMMAND"},
        {{"pack", "{PRODUCT}"}, 64, "unknown command pack"},
        // Unknown options and missing values, in every command.
        {{"build", "--frobnicate", "-o", "{OUT}", "{PRODUCT}"},
         64,
         "unknown option --frobnicate",
         "{OUT}"},
        {{"list", "--frobnicate", made}, 64, "unknown option --frobnicate"},
        {{"test", "-x", made}, 64, "unknown option -x"},
        {{"extract", made, "-x"}, 64, "unknown option -x"},
        {{"extract", made, "--password"}, 64, "--password needs PW", "--password"},
        {{"extract", made, "{TARGET}", "--languages"}, 64, "--languages needs LIST", "{TARGET}"},
        {{"build", "--stub"}, 64, "--stub needs EXE"},
        {{"build", "-o", "{OUT}", "--sign", "x.pem"}, 64, "--sign needs CERT KEY", "{OUT}"},
        {{"build", "--solid=yes", "-o", "{OUT}", "{PRODUCT}"},
         64,
         "--solid takes no value",
         "{OUT}"},
        {{"build", "-qv", "-o", "{OUT}", "{PRODUCT}"}, 64, "unknown option -qv", "{OUT}"},
        {{"build", "{PRODUCT}"}, 64, "-o OUT", nullptr},
        {{"build", "-o", "{OUT}"}, 64, "missing arguments"},
        {{"build", "-o", "{OUT}", "{PRODUCT}", "{DIR}"}, 64, "unexpected argument", "{OUT}"},
        {{"build", "--method=ultra", "-o", "{OUT}", "{PRODUCT}"},
         64,
         "unknown method ultra",
         "{OUT}"},
        {{"build", "--password", "pw", "-o", "{OUT}", "{PRODUCT}"},
         64,
         "--password goes with --encrypt",
         "{OUT}"},
        {{"build", "--stub", "{STUB}", "--no-stub", "-o", "{OUT}", "{PRODUCT}"},
         64,
         "exclude each other"},
        {{"list"}, 64, "missing arguments"},
        {{"extract", made}, 64, "missing arguments"},
        // Options as --name=value, -xVALUE, and -- before an argument that
        // looks like one.
        {{"build", "-q", "--stub={STUB}", "-m1", "--output={OUT}", "--", "{PRODUCT}"},
         0,
         "",
         nullptr,
         true},
        {{"build", "-q", "--method", "best", "--stub", "{STUB}", "-o{OUT}", "{PRODUCT}"},
         0,
         "",
         nullptr,
         true},
        {{"test", "-q", made}, 0, "", nullptr, true},
        // Files that are missing, no archive, cut short.
        {{"extract", "{DIR}/nosuch.exe", "{TARGET}"}, 2, "cannot open", "{TARGET}"},
        {{"extract", "{DIR}/plain.txt", "{TARGET}"}, 2, "no archive found", "{TARGET}"},
        {{"extract", "{DIR}", "{TARGET}"}, 2, "is a folder", "{TARGET}"},
        {{"list", "{DIR}/nosuch.exe"}, 2, "cannot open"},
        {{"test", "{DIR}/plain.txt"}, 2, "no archive found"},
        {{"list", cut}, 3, "damaged or cut short"},
        {{"test", cut}, 3, "damaged block"},
        // Each failure is named with its reason.
        {{"extract", cut, "{TARGET}"}, 3, "Cut.exe: the archive is damaged or cut short here"},
        {{"extract", "--password", "wrong", "{DIR}/Secret.exe", "{TARGET}"},
         3,
         "does not match its checksum: damaged data or a wrong password"},
        // Builds that fail before anything is written.
        {{"build", "-o", "{OUT}", "{DIR}/missing"}, 1, "is not a folder", "{OUT}"},
        {{"build", "--stub", "{PRODUCT}", "-o", "{OUT}", "{PRODUCT}"}, 1, "is a folder", "{OUT}"},
        {{"build", "--stub", "{DIR}/program.elf", "-o", "{OUT}", "{PRODUCT}"},
         1,
         "not even a Windows program",
         "{OUT}"},
        {{"build", "--stub", "{DIR}/nosuch.exe", "-o", "{OUT}", "{PRODUCT}"},
         1,
         "cannot open",
         "{OUT}"},
        {{"build", "-o", "{PRODUCT}", "{PRODUCT}"}, 1, "is a folder; give the setup file's name"},
        {{"build", "--order", "{DIR}/nosuch.txt", "-o", "{OUT}", "{PRODUCT}"},
         1,
         "order file",
         "{OUT}"},
        {{"build", "--no-stub", "-o", "{OUT}", "{PRODUCT}"}, 0, "warning: "},
        // Messages that say what happened and what to do.
        {{"build", "-o", "{OUT}", "{DIR}/empty"}, 1, "holds no files", "{OUT}"},
        {{"build", "--exclude", "*", "-o", "{OUT}", "{PRODUCT}"},
         1,
         "holds no files that --exclude leaves in",
         "{OUT}"},
        {{"build", "-q", "--stub", "{STUB}", "--exclude", "*.tmp", "-o", "{OUT}", "{PRODUCT}"},
         0,
         "--exclude *.tmp matches nothing"},
        {{"build", "-q", "--stub", "{STUB}", "--order", "{DIR}/order.txt", "-o", "{OUT}",
          "{PRODUCT}"},
         0,
         "no\\such.txt names nothing in"},
        {{"build", "--store", "-m3", "-o", "{OUT}", "{PRODUCT}"}, 64, "--store is -m0", "{OUT}"},
        {{"build", "-m", "fast", "--store", "-o", "{OUT}", "{PRODUCT}"},
         64,
         "cannot go with -m fast",
         "{OUT}"},
        {{"build", "--sign", "{DIR}/cert.pem", "-o", "{OUT}", "{PRODUCT}"},
         64,
         "--sign needs CERT KEY: KEY is missing before -o",
         "{OUT}",
         false,
         "unexpected argument"},
        {{"build", "-q", "--stub", "{STUB}", "--sign", "{DIR}/cert.pem", "{DIR}/locked.pem", "-o",
          "{OUT}", "{PRODUCT}"},
         1,
         "is protected by a pass phrase: mksetup signs with an unencrypted key only",
         "{OUT}"},
        {{"build", "--order", "{DIR}/nosuch.txt", "-o", "{OUT}", "{PRODUCT}"},
         1,
         "such file",
         "{OUT}"},
        {{"build", "--exclude", "", "-o", "{OUT}", "{PRODUCT}"}, 64, "--exclude", "{OUT}"},
        // Programs that are not the one the option names.
        {{"build", "--stub", "{DIR}/UnInst.exe", "-o", "{OUT}", "{PRODUCT}"},
         1,
         "is the uninstaller, not the setup program",
         "{OUT}"},
        {{"build", "--stub", made, "-o", "{OUT}", "{PRODUCT}"},
         1,
         "is a setup file made by mksetup, not the setup program itself",
         "{OUT}"},
        {{"build", "--stub", "{DIR}/Other.exe", "-o", "{OUT}", "{PRODUCT}"},
         1,
         "names it \"tool\" of \"Another Product\"",
         "{OUT}"},
        {{"build", "--stub", "{DIR}/Unnamed.exe", "-o", "{OUT}", "{PRODUCT}"},
         1,
         "has no version resource that names it",
         "{OUT}"},
        {{"build", "--stub", "{STUB}", "--uninstaller", "{STUB}", "-o", "{OUT}", "{PRODUCT}"},
         1,
         "is the setup program, not the uninstaller",
         "{OUT}"},
        {{"build", "--stub", "{STUB}", "--uninstaller", "{DIR}/Other.exe", "-o", "{OUT}",
          "{PRODUCT}"},
         1,
         "is not the uninstaller of Corvane",
         "{OUT}"},
        {{"build", "--stub", "{STUB}", "--uninstaller", "{DIR}/program.elf.exe", "-o", "{OUT}",
          "{PRODUCT}"},
         1,
         "cannot read the uninstaller",
         "{OUT}"},
        // A wrong password is named as the likely cause at the first
        // enciphered entry.
        {{"test", "--password", "wrong", "{DIR}/Secret.exe"}, 3, "the password may be wrong"},
        {{"extract", "--password", "wrong", "{DIR}/Secret.exe", "{TARGET}"},
         3,
         "the password may be wrong"},
        {{"test", cut}, 3, "the archive is damaged or cut short at offset"},
        {{"test", "{DIR}/CutEarly.exe"},
         3,
         "cut short at offset 20028, after 0 entries: nothing behind it is read",
         nullptr,
         false,
         "of 0"},
        // -v where a command shows more, and only there.
        {{"test", "-v", made}, 0, ", CRC "},
        {{"test", "--help"}, 0, "-v, --verbose           show each entry's size"},
        {{"extract", "-v", made, "{TARGET}"}, 64, "unknown option -v", "{TARGET}"},
        {{"extract", "--help"}, 0, "", nullptr, false, "--verbose"},
    };
    for (const Case& c : cases)
    {
        std::vector<std::string> args;
        std::string shown;
        for (const std::string& a : c.args)
        {
            args.push_back(Native(Expand(a)));
            shown += a + " ";
        }
        SCOPED_TRACE(shown);
        RemoveTree(dir_.Join("target"));
        std::remove(output_.c_str());
        Outcome o = RunTool(args);
        EXPECT_EQ(o.exitCode, c.exitCode) << o.All();
        EXPECT_NE(o.All().find(c.says), std::string::npos) << o.All();
        if (c.exitCode != 0)
        {
            EXPECT_NE(o.err, "") << "a failure says what went wrong";
        }
        if (c.silent)
        {
            EXPECT_EQ(o.out, "");
        }
        if (c.never)
        {
            EXPECT_EQ(o.All().find(c.never), std::string::npos) << o.All();
        }
        if (c.absent)
        {
            std::string absent = Expand(c.absent);
            EXPECT_FALSE(FileExists(absent) || DirectoryExists(absent)) << absent;
        }
        EXPECT_TRUE(HiddenFiles(dir_.path()).empty());
    }
}

// The README shows the build command's help as a copy: it must be the help
// the tool prints.
TEST(MksetupHelp, TheReadmeShowsTheBuildCommandsHelpAsPrinted)
{
    std::string path = CORVANE_README;
#if defined(_WIN32)
    // Under Wine the host's root is drive Z:.
    path = "Z:" + path;
#endif
    std::vector<uint8_t> bytes = FileBytes(path);
    const std::string readme(bytes.begin(), bytes.end());
    const std::string lead = "`mksetup build --help`:\n\n```\n";
    size_t start = readme.find(lead);
    ASSERT_NE(std::string::npos, start) << "the README at " << path << " no longer shows it";
    start += lead.size();
    size_t end = readme.find("```\n", start);
    ASSERT_NE(std::string::npos, end);
    Outcome help = RunTool({"build", "--help"});
    EXPECT_EQ(0, help.exitCode);
    EXPECT_EQ(help.out, readme.substr(start, end - start));
}

// The manual page is made from the tables of the help: every option of
// every command's help is in it, under the command's heading.
TEST(MksetupHelp, TheManualPageHoldsEveryOptionOfEveryCommand)
{
    const std::string page = mksetup::ManualPageText();
    ASSERT_EQ(page.rfind(".TH MKSETUP 1 ", 0), 0u);
    for (const char* command : {"build", "list", "test", "extract"})
    {
        SCOPED_TRACE(command);
        size_t heading = page.find(std::string(".SS \"mksetup ") + command + " ");
        ASSERT_NE(heading, std::string::npos);
        size_t next = page.find(".SS ", heading + 1);
        const std::string section = page.substr(heading, next - heading);
        Outcome help = RunTool({command, "--help"});
        size_t options = 0;
        // Option lines: "  -o, --output OUT ..." and "      --stub EXE ...".
        for (const std::string lead : {"\n  -", "\n      --"})
            for (size_t at = help.out.find(lead); at != std::string::npos;
                 at = help.out.find(lead, at + 1))
            {
                size_t dashes = help.out.find("--", at);
                size_t end = help.out.find_first_of(" \n", dashes);
                std::string name = help.out.substr(dashes + 2, end - dashes - 2);
                std::string troff = "\\-\\-"; // troff's dashes
                for (char c : name)
                    troff += c == '-' ? std::string("\\-") : std::string(1, c);
                EXPECT_NE(section.find(troff), std::string::npos) << name;
                ++options;
            }
        EXPECT_GE(options, 4u);
    }
}

#if defined(CORVANE_DEMO_DIR)
// The README's sample build and list of the demo product are what the tool
// prints for them (the files' times aside).
TEST(MksetupReadme, TheSampleBuildAndListAreTheDemosOwn)
{
    std::vector<uint8_t> bytes = FileBytes("Z:" CORVANE_README);
    const std::string readme(bytes.begin(), bytes.end());
    const std::string buildLine =
        "$ mksetup build -m5 --solid --encrypt -o Setup.exe build/win64/demo\n";
    const std::string listLine = "$ mksetup list Setup.exe\n";
    size_t build = readme.find(buildLine);
    ASSERT_NE(build, std::string::npos);
    size_t list = readme.find(listLine, build);
    ASSERT_NE(list, std::string::npos);
    size_t end = readme.find("```\n", list);
    ASSERT_NE(end, std::string::npos);
    const std::string shownBuild =
        readme.substr(build + buildLine.size(), list - build - buildLine.size());
    const std::string shownList =
        readme.substr(list + listLine.size(), end - list - listLine.size());

    TempDir dir;
    const std::string output = Native(dir.Join("Setup.exe"));
    Outcome built = RunTool({"build", "-m5", "--solid", "--encrypt", "--stub",
                             "Z:" CORVANE_SETUP_PROGRAM, "-o", output, "Z:" CORVANE_DEMO_DIR});
    ASSERT_EQ(built.exitCode, 0) << built.err;
    Outcome listed = RunTool({"list", output});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    // The paths as the README gives them; no times.
    auto shown = [&](std::string text)
    {
        for (size_t at; (at = text.find(output)) != std::string::npos;)
            text.replace(at, output.size(), "Setup.exe");
        return std::regex_replace(text, std::regex("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d"),
                                  "TIME");
    };
    auto upToStub = [](const std::string& line) { return line.substr(0, line.find("; stub")); };
    EXPECT_EQ(upToStub(shown(built.out)), upToStub(shownBuild));
    EXPECT_EQ(shown(listed.out), shown(shownList));
}
#endif

TEST_F(Mksetup, TheOutputAndEarlierSetupFilesAreLeftOutOfTheFolder)
{
    std::string inside = Native(product_ + "/Setup.exe");
    std::string earlier = Native(product_ + "/Setup-1.0.exe");
    ASSERT_EQ(RunTool({"build", "--stub", stub_, "-o", earlier, product_}).exitCode, 0);
    for (int round = 0; round < 2; ++round)
    {
        Outcome o = RunTool({"build", "--stub", stub_, "-o", inside, product_});
        ASSERT_EQ(o.exitCode, 0) << o.err;
        EXPECT_NE(o.err.find("Setup-1.0.exe: a setup file made by mksetup"), std::string::npos)
            << o.err;
        if (round == 1)
        {
            EXPECT_NE(o.err.find("Setup.exe: the setup file being written"), std::string::npos)
                << o.err;
        }
        EXPECT_EQ(ListedNames(inside), (std::vector<std::string>{"Corvan.exe", "help",
                                                                 "help\\readme.txt", "noise.bin"}));
    }
    // A program that merely carries no archive of mksetup's is packed.
    WriteFileBytes(product_ + "/Tool.exe", ProgramImage(3000));
    ASSERT_EQ(RunTool({"build", "--stub", stub_, "-o", output_, product_}).exitCode, 0);
    std::vector<std::string> names = ListedNames(output_);
    EXPECT_NE(std::find(names.begin(), names.end(), "Tool.exe"), names.end());
}

TEST_F(Mksetup, AFailedBuildLeavesTheEarlierFileAndNothingElse)
{
    struct StubCase
    {
        const char* name;
        std::vector<uint8_t> stub;
        const char* message;
    };
    std::vector<uint8_t> falseMarker = ProgramImage(30000);
    const uint8_t marker[10] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00, 0xAA, 0xBB, 0x73};
    std::copy(marker, marker + 10, falseMarker.begin() + 12000);
    const StubCase cases[] = {
        {"a stub past the scanned range", ProgramImage(249997), "is 249997 bytes"},
        {"a stub with a false marker", falseMarker, "false archive marker at offset 12000"},
        {"no program", std::vector<uint8_t>(3000, 0x90), "not even a Windows program"},
    };
    for (const StubCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        WriteFileBytes(stub_, c.stub);
        WriteFileBytes(output_, {1, 2, 3}); // an older output
        Outcome o = RunTool({"build", "--stub", stub_, "-m3", "-o", output_, product_});
        EXPECT_EQ(o.exitCode, 1);
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        EXPECT_EQ(FileBytes(output_), (std::vector<uint8_t>{1, 2, 3}));
        EXPECT_TRUE(HiddenFiles(dir_.path()).empty());
    }
    // The largest stub that the scan still covers works.
    WriteFileBytes(stub_, ProgramImage(249996));
    Outcome o = RunTool({"build", "--stub", stub_, "-m1", "-o", output_, product_});
    EXPECT_EQ(o.exitCode, 0) << o.err;
}

// Names as Windows reads them: refused with the file and the reason before
// anything is written; names in Windows-1252 taken and stored in it. The
// folder is made with the host's own names (UTF-8 on Linux, UTF-16 on
// Windows); the Linux and Windows builds store the same bytes.
TEST_F(Mksetup, NamesAreCheckedAsWindowsReadsThem)
{
    struct Case
    {
        std::vector<std::string> files; // UTF-8
        const char* says;               // empty: taken
        const char* stored;             // the name's bytes in the archive
    };
    std::vector<Case> cases = {
        // Written with \x65 for 'e' and \x75 for 'u', which hex escapes would take in.
        {{"Gr\xC3\xBC\xC3\x9F\x65.txt"}, "", "Gr\xFC\xDF\x65.txt"},
        {{"\xE2\x82\xAC\x75ro.txt", "caf\xC3\xA9"}, "", "\x80\x75ro.txt"},
        {{"\xE6\x97\xA5\xE6\x9C\xAC.txt"}, "has no place in Windows-1252", nullptr},
        {{"\xCE\xA9mega.txt"}, "U+03A9", nullptr},
#if !defined(_WIN32)
        // Names a Linux folder can hold and Windows cannot.
        {{"a*b.txt"}, "'*', which Windows names cannot hold", nullptr},
        {{"x?.txt"}, "'?'", nullptr},
        {{"a|b"}, "'|'", nullptr},
        {{"say \"hi\""}, "'\"'", nullptr},
        {{"bell\x07.txt"}, "control character 0x07", nullptr},
        {{"CONIN$"}, "device", nullptr},
        {{"conout$.log"}, "device", nullptr},
        {{"trailing."}, "ends in a dot or a blank", nullptr},
        {{"trailing "}, "ends in a dot or a blank", nullptr},
        {{"README.txt", "Readme.txt"}, "differs from README.txt only in case", nullptr},
        {{"\xC3\x84rger.txt", "\xC3\xA4rger.txt"}, "only in case", nullptr},
        {{"back\\slash"}, "backslash", nullptr},
        {{"latin\xE9.txt"}, "not UTF-8", nullptr},
#endif
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.files[0]);
        TempDir dir;
        std::string product = Native(dir.Join("product"));
        MakeDirectory(product);
        WriteFileText(product + "/ok.txt", "fine");
        for (const std::string& name : c.files)
        {
#if defined(_WIN32)
            std::wstring wide(name.size(), L'\0');
            wide.resize((size_t)MultiByteToWideChar(CP_UTF8, 0, name.c_str(), (int)name.size(),
                                                    &wide[0], (int)wide.size()));
            std::wstring path = std::wstring(product.begin(), product.end()) + L"\\" + wide;
            FILE* f = _wfopen(path.c_str(), L"wb");
#else
            FILE* f = std::fopen((product + "/" + name).c_str(), "wb");
#endif
            ASSERT_TRUE(f != nullptr);
            std::fputs("x", f);
            std::fclose(f);
        }
        std::string output = Native(dir.Join("Setup.exe"));
        Outcome o = RunTool({"build", "--stub", stub_, "-o", output, product});
        if (*c.says)
        {
            EXPECT_EQ(o.exitCode, 1) << o.All();
            EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
            EXPECT_NE(o.err.find(c.files.back()), std::string::npos) << "names the file: " << o.err;
            EXPECT_FALSE(FileExists(output));
            EXPECT_TRUE(HiddenFiles(dir.path()).empty());
            continue;
        }
        ASSERT_EQ(o.exitCode, 0) << o.err;
        std::vector<uint8_t> file = FileBytes(output);
        std::vector<uint8_t> stored = Bytes(c.stored);
        EXPECT_NE(std::search(file.begin(), file.end(), stored.begin(), stored.end()), file.end());
        // Shown as the host names it; the setup program's extraction writes
        // the file of that name.
        EXPECT_NE(RunTool({"list", output}).out.find(c.files[0]), std::string::npos);
        Outcome extracted = RunTool({"extract", "-q", output, Native(dir.Join("target"))});
        EXPECT_EQ(extracted.exitCode, 0) << extracted.err;
        EXPECT_EQ(ListTree(dir.Join("target")).size(), c.files.size() + 1);
#if !defined(_WIN32)
        // Back under the host's own (UTF-8) name, so that the folder and its
        // round trip compare equal.
        for (const std::string& name : c.files)
        {
            struct stat info;
            EXPECT_EQ(stat((Native(dir.Join("target")) + "/" + name).c_str(), &info), 0) << name;
        }
#endif
    }
}

TEST(BuildOrder, SolidArchivesPutAlikeFilesTogetherAfterTheListedOnes)
{
    TempDir dir;
    std::string product = dir.Join("product");
    MakeDirectory(product);
    MakeDirectory(product + "\\sub");
    MakeDirectory(product + "\\sub\\deeper");
    const char* const kFiles[] = {
        "README", "a.dll", "b.TXT", "z.dll", "sub\\c.txt", "sub\\a.txt", "sub\\deeper\\a.txt"};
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
         {"sub", "sub\\deeper", "README", "a.dll", "z.dll", "sub\\a.txt", "sub\\deeper\\a.txt",
          "b.TXT", "sub\\c.txt"}},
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
        std::string output = Native(dir.Join("Setup.bin"));
        std::vector<std::string> args = {"build", "--no-stub"};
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
            EXPECT_TRUE(FileBytes(target + "\\" + kFiles[i]) ==
                        pack_inputs::Text(3000 + 100 * i, i))
                << kFiles[i];
        EXPECT_TRUE(DirectoryExists(target + "\\sub\\deeper"));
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
    static const char* const kSaid[] = {
        "",       "absolute", "colon",       "\"..\"",
        "device", "empty",    "cannot hold", "ends in a dot or a blank"};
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

// extract walks every header and checks its target before the first write:
// a cut or damaged setup file and a target too long for the deepest entry
// leave the target as it was, with a message that says so.
TEST_F(Mksetup, ExtractWritesNothingWhenTheFileOrTheTargetIsRefused)
{
    std::string made = Native(dir_.Join("Made.exe"));
    ASSERT_EQ(RunTool({"build", "-q", "--stub", stub_, "-o", made, product_}).exitCode, 0);
    std::vector<uint8_t> whole = FileBytes(made);
    size_t second = FindEntryHeader(whole, "help\\readme.txt");
    ASSERT_LT(second, whole.size());
    std::vector<uint8_t> cut(whole.begin(), whole.begin() + (ptrdiff_t)second + 50);
    std::vector<uint8_t> flipped = whole;
    flipped[second + 34] ^= 0x20;
    std::string cutFile = Native(dir_.Join("Cut.exe")), flippedFile = Native(dir_.Join("Flipped.exe"));
    WriteFileBytes(cutFile, cut);
    WriteFileBytes(flippedFile, flipped);
    // The deepest entry, help\readme.txt, passes 259 characters by one below
    // a folder this long.
    std::string shortTarget = Native(dir_.Join("t"));
    std::string longTarget = shortTarget + std::string(260 - 1 - 15 - shortTarget.size(), 'x');
    struct Case
    {
        const char* what;
        std::string file, target;
        int exitCode;
        const char* says;
    };
    const Case cases[] = {
        {"cut download", cutFile, shortTarget, 3, "damaged or cut short"},
        {"damaged header", flippedFile, shortTarget, 3, "damaged or cut short"},
        {"too long for the deepest entry", made, longTarget, 1, "too long a folder for help"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        RemoveTree(c.target);
        MakeDirectory(c.target);
        WriteFileText(c.target + "\\CORVA_DE.HLP", "old help");
        Outcome o = RunTool({"extract", "--languages", "US", c.file, c.target});
        EXPECT_EQ(o.exitCode, c.exitCode);
        EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(ListTree(c.target), std::vector<std::string>{"CORVA_DE.HLP"});
        RemoveTree(c.target);
    }
}

// Archives with an archive comment and file comments, embedded as the
// format's own archiver writes them: list -v shows a stored comment and says
// that a packed one is packed; test passes; extract writes what it writes
// without the comments.
TEST_F(Mksetup, CommentsAreListedAndChangeNothingThatIsExtracted)
{
    std::vector<pack::SourceEntry> entries;
    for (const auto& file : {std::make_pair("Corvan.exe", pack_inputs::ExecutableLike(30000, 4)),
                             std::make_pair("help\\readme.txt", pack_inputs::Text(9000, 5))})
    {
        pack::SourceEntry e;
        e.name = file.first;
        e.data = file.second;
        e.dosTime = 0x5A8C6B2F;
        entries.push_back(e);
    }
    struct Case
    {
        const char* what;
        int level;
        bool encrypt;
    };
    const Case cases[] = {{"stored", 0, false},
                          {"stored, enciphered", 0, true},
                          {"compressed, solid, enciphered", 3, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        pack::WriteOptions options;
        options.level = c.level;
        options.solid = c.level > 0;
        options.encrypt = c.encrypt;
        options.password = CORVANE_TEST_PASSWORD;
        std::vector<uint8_t> archive = PackedArchive(entries, options);
        std::vector<uint8_t> commented =
            WithComments(archive, CommentBlock("Corvane 1.20\r\nThe archive's comment"),
                         {{"Corvan.exe", CommentBlock("the program's comment")},
                          {"help\\readme.txt", CommentBlock("packed bytes", true)}});
        std::string plainFile = Native(dir_.Join("plain.exe"));
        std::string commentedFile = Native(dir_.Join("commented.exe"));
        std::vector<uint8_t> image = ProgramImage(20000);
        std::vector<uint8_t> bytes = image;
        bytes.insert(bytes.end(), archive.begin(), archive.end());
        WriteFileBytes(plainFile, bytes);
        bytes = image;
        bytes.insert(bytes.end(), commented.begin(), commented.end());
        WriteFileBytes(commentedFile, bytes);

        Outcome listed = RunTool({"list", "-v", commentedFile});
        EXPECT_EQ(listed.exitCode, 0) << listed.err;
        for (const char* shown :
             {"archive comment (stored, 35 bytes):\n  | Corvane 1.20\n  | The archive's comment\n",
              "comment (stored, 21 bytes):\n            | the program's comment\n",
              "comment: packed (method 0x33, version 2.0), 12 bytes for 36; not shown"})
            EXPECT_NE(listed.out.find(shown), std::string::npos) << shown << "\n" << listed.out;
        EXPECT_EQ(RunTool({"list", commentedFile}).exitCode, 0);
        Outcome tested = RunTool({"test", commentedFile});
        EXPECT_EQ(tested.exitCode, 0) << tested.out << tested.err;
        std::string plainTarget = Native(dir_.Join("plain-target"));
        std::string commentedTarget = Native(dir_.Join("commented-target"));
        RemoveTree(plainTarget);
        RemoveTree(commentedTarget);
        EXPECT_EQ(RunTool({"extract", "-q", plainFile, plainTarget}).exitCode, 0);
        Outcome extracted = RunTool({"extract", "-q", commentedFile, commentedTarget});
        EXPECT_EQ(extracted.exitCode, 0) << extracted.err;
        EXPECT_EQ(ListTree(commentedTarget), ListTree(plainTarget));
        for (const pack::SourceEntry& e : entries)
            EXPECT_EQ(FileBytes(commentedTarget + "\\" + e.name), e.data) << e.name;
    }
}

#if !defined(_WIN32)
// Cases that need POSIX: named pipes and devices, a file-size limit and a
// pipe as input, some run as a child process of the real program.
class MksetupOnPosix : public Mksetup
{
  protected:
    // Runs a shell command line; its exit status.
    int Shell(const std::string& command)
    {
        int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const std::string program_ = MKSETUP_PROGRAM;
};

TEST_F(MksetupOnPosix, OutputsThatAreNoRegularFilesAreRefusedAndKept)
{
    std::string fifo = Native(dir_.Join("pipe"));
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string link = Native(dir_.Join("link.exe"));
    WriteFileText(dir_.Join("real.exe"), "real");
    ASSERT_EQ(symlink("real.exe", link.c_str()), 0);
    std::string device = Native(dir_.Join("device"));
    bool haveDevice = mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    struct Case
    {
        std::string path;
        const char* says;
        mode_t kind;
    } cases[] = {
        {fifo, "is a named pipe", S_IFIFO},
        {link, "is a symbolic link", S_IFLNK},
        {device, "is a device", S_IFCHR},
    };
    for (const Case& c : cases)
    {
        if (c.kind == S_IFCHR && !haveDevice)
            continue; // making a device node needs privileges
        SCOPED_TRACE(c.path);
        Outcome o = RunTool({"build", "--stub", stub_, "-o", c.path, product_});
        EXPECT_EQ(o.exitCode, 1);
        EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
        struct stat info;
        ASSERT_EQ(lstat(c.path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & S_IFMT, c.kind);
    }
    EXPECT_EQ(FileBytes(dir_.Join("real.exe")), Bytes("real"));
    EXPECT_TRUE(HiddenFiles(dir_.path()).empty());
}

TEST_F(MksetupOnPosix, AWriteThatFailsLeavesNothing)
{
    // 20 KiB of file size: the setup file is larger.
    std::string command = "ulimit -f 20; exec '" + program_ + "' build --stub '" + stub_ +
                          "' -o '" + output_ + "' '" + product_ + "' 2>'" +
                          Native(dir_.Join("err.txt")) + "'";
    EXPECT_EQ(Shell("sh -c \"" + command + "\""), 1);
    std::vector<uint8_t> said = FileBytes(dir_.Join("err.txt"));
    EXPECT_NE(std::string(said.begin(), said.end()).find("File too large"), std::string::npos);
    EXPECT_FALSE(FileExists(output_));
    EXPECT_TRUE(HiddenFiles(dir_.path()).empty());
}

TEST_F(MksetupOnPosix, InputThatCannotBeSoughtIsRefused)
{
    std::string setup = Native(dir_.Join("Made.exe"));
    ASSERT_EQ(RunTool({"build", "-q", "--stub", stub_, "-o", setup, product_}).exitCode, 0);
    for (const char* command : {"test", "list"})
    {
        SCOPED_TRACE(command);
        EXPECT_EQ(Shell("cat '" + setup + "' | '" + program_ + "' " + command +
                        " /dev/stdin 2>/dev/null"),
                  2);
    }
    Outcome o = RunTool({"extract", "/dev/null", Native(dir_.Join("target"))});
    EXPECT_EQ(o.exitCode, 2);
    EXPECT_NE(o.err.find("not a regular file"), std::string::npos) << o.err;
    EXPECT_FALSE(DirectoryExists(dir_.Join("target")));
}

TEST_F(MksetupOnPosix, SignedSetupFilesPassTheTestAndInstall)
{
    std::string key = Native(dir_.Join("key.pem")), certificate = Native(dir_.Join("cert.pem"));
    ASSERT_EQ(
        Shell("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=Corvane-test -keyout '" +
              key + "' -out '" + certificate + "' 2>/dev/null"),
        0);
    std::string unsignedFile = Native(dir_.Join("Unsigned.exe"));
    ASSERT_EQ(RunTool({"build", "-q", "--stub", stub_, "-o", unsignedFile, product_}).exitCode, 0);
    Outcome o =
        RunTool({"build", "--stub", stub_, "--sign", certificate, key, "-o", output_, product_});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_NE(o.out.find("signed"), std::string::npos) << o.out;
    std::vector<uint8_t> signedBytes = FileBytes(output_), plain = FileBytes(unsignedFile);
    // The certificate table follows the archive.
    EXPECT_GT(signedBytes.size(), plain.size() + 500);
    EXPECT_EQ(RunTool({"test", output_}).exitCode, 0);
    Outcome extracted = RunTool({"extract", "-q", output_, Native(dir_.Join("target"))});
    EXPECT_EQ(extracted.exitCode, 0) << extracted.err;
    EXPECT_EQ(FileBytes(dir_.Join("target\\help\\readme.txt")), pack_inputs::Text(40000, 2));
    // A key that is not there: nothing written.
    std::remove(output_.c_str());
    Outcome failed = RunTool({"build", "--stub", stub_, "--sign", certificate,
                              Native(dir_.Join("none.pem")), "-o", output_, product_});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_NE(failed.err.find("cannot sign"), std::string::npos) << failed.err;
    EXPECT_FALSE(FileExists(output_));
    EXPECT_TRUE(HiddenFiles(dir_.path()).empty());
}

// A signing tool puts the certificate table on an 8-byte boundary behind the
// archive, with up to 7 zero bytes in front of it: they end the archive,
// whether it ends in an end block (as mksetup writes it) or not (as other
// writers do), signed once or with a second signature nested in the first.
TEST_F(MksetupOnPosix, SignedSetupFilesEndAtTheirCertificateTableWhateverTheirLength)
{
    std::string key = Native(dir_.Join("key.pem")), certificate = Native(dir_.Join("cert.pem"));
    ASSERT_EQ(
        Shell("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=Corvane-test -keyout '" +
              key + "' -out '" + certificate + "' 2>/dev/null"),
        0);
    const std::vector<uint8_t> image = ProgramImage(20000);
    ASSERT_EQ(image.size() % 8, 0u);
    const std::string sign = "osslsigncode sign -certs '" + certificate + "' -key '" + key + "'";
    for (bool endBlock : {true, false})
    {
        for (size_t residue = 0; residue < 8; ++residue)
        {
            SCOPED_TRACE(std::string(endBlock ? "end block" : "no end block") + ", length mod 8 = " +
                         std::to_string(residue));
            std::vector<uint8_t> tail = endBlock ? EndBlock() : std::vector<uint8_t>();
            size_t base = image.size() + ArchiveOf({StoredEntry("a.txt", {})}).size() +
                          ArchiveOf({StoredEntry("sub\\b.txt", Bytes("b"))}).size() - 20 +
                          tail.size();
            std::vector<uint8_t> a((residue + 8 - base % 8) % 8 + 8, 'a');
            std::vector<uint8_t> archive =
                ArchiveOf({StoredEntry("a.txt", a), StoredEntry("sub\\b.txt", Bytes("b"))});
            archive.insert(archive.end(), tail.begin(), tail.end());
            std::vector<uint8_t> file = image;
            file.insert(file.end(), archive.begin(), archive.end());
            ASSERT_EQ(file.size() % 8, residue);
            std::string unsignedFile = Native(dir_.Join("unsigned.exe"));
            std::string once = Native(dir_.Join("once.exe")), twice = Native(dir_.Join("twice.exe"));
            WriteFileBytes(unsignedFile, file);
            std::remove(once.c_str());
            std::remove(twice.c_str());
            ASSERT_EQ(Shell(sign + " -in '" + unsignedFile + "' -out '" + once + "' >/dev/null"), 0);
            ASSERT_EQ(Shell(sign + " -nest -in '" + once + "' -out '" + twice + "' >/dev/null"), 0);
            for (const std::string& signedFile : {once, twice})
            {
                SCOPED_TRACE(signedFile == once ? "signed once" : "signed twice");
                // The zero bytes between the archive and the table.
                std::vector<uint8_t> bytes = FileBytes(signedFile);
                const size_t kSecurityEntry = 0x40 + 4 + 20 + 112 + 4 * 8;
                uint32_t table = bytes[kSecurityEntry] | bytes[kSecurityEntry + 1] << 8 |
                                 bytes[kSecurityEntry + 2] << 16 | (uint32_t)bytes[kSecurityEntry + 3] << 24;
                EXPECT_EQ(table, file.size() + (8 - residue) % 8);
                EXPECT_EQ(RunTool({"test", "-q", signedFile}).exitCode, 0);
                std::string target = Native(dir_.Join("target"));
                RemoveTree(target);
                Outcome extracted = RunTool({"extract", "-q", signedFile, target});
                EXPECT_EQ(extracted.exitCode, 0) << extracted.err;
                EXPECT_EQ(FileBytes(target + "\\a.txt"), a);
                EXPECT_EQ(FileBytes(target + "\\sub\\b.txt"), Bytes("b"));
            }
        }
    }
}

TEST_F(MksetupOnPosix, SizesTheFormatCannotHoldAreRefusedBeforePacking)
{
    // Sparse files: their sizes are real, their bytes cost nothing (and are
    // never read).
    struct Case
    {
        std::vector<std::pair<const char*, off_t>> files;
        const char* says;
    } cases[] = {
        {{{"a.bin", 1200000000}, {"b.bin", 1200000000}},
         "the setup program reads at most 2147483647"},
        {{{"huge.bin", (off_t)0x80000000}}, "huge.bin: the file is 2 GiB or larger"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.says);
        TempDir dir;
        std::string product = Native(dir.Join("product"));
        MakeDirectory(product);
        for (const auto& file : c.files)
        {
            std::string path = product + "/" + file.first;
            WriteFileText(path, "");
            ASSERT_EQ(truncate(path.c_str(), file.second), 0);
        }
        std::string output = Native(dir.Join("Setup.exe"));
        Outcome o = RunTool({"build", "--stub", stub_, "-o", output, product});
        EXPECT_EQ(o.exitCode, 1);
        EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
        EXPECT_FALSE(FileExists(output));
        EXPECT_TRUE(HiddenFiles(dir.path()).empty());
    }
}

TEST_F(MksetupOnPosix, ANameTheSetupProgramWouldRefuseStopsTheBuild)
{
    // A colon is an ordinary character in a host file name.
    WriteFileText(product_ + "/data:stream.txt", "x");
    Outcome o = RunTool({"build", "-m3", "-o", output_, product_});
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_NE(o.err.find("data:stream.txt: the name contains a colon"), std::string::npos) << o.err;
    EXPECT_FALSE(FileExists(output_));
}
#endif

namespace
{
// --exclude: shell patterns on the stored names, at any depth without a
// '/', from DIR with one, folders only with a trailing '/'.
TEST_F(Mksetup, ExcludedNamesStayOut)
{
    MakeDirectory(product_ + "/.git");
    WriteFileText(product_ + "/.git/HEAD", "ref");
    MakeDirectory(product_ + "/help/build");
    WriteFileText(product_ + "/help/build/x.o", "object");
    WriteFileText(product_ + "/help/readme.txt~", "backup");
    WriteFileText(product_ + "/build", "a file named build");
    struct Case
    {
        std::vector<std::string> patterns;
        std::vector<std::string> listed;
    };
    const std::vector<std::string> all = {".git",
                                          ".git\\HEAD",
                                          "build",
                                          "Corvan.exe",
                                          "help",
                                          "help\\build",
                                          "help\\build\\x.o",
                                          "help\\readme.txt",
                                          "help\\readme.txt~",
                                          "noise.bin"};
    const Case cases[] = {
        {{}, all},
        {{".git", "*~"},
         {"build", "Corvan.exe", "help", "help\\build", "help\\build\\x.o", "help\\readme.txt",
          "noise.bin"}},
        // A trailing '/' keeps the file named build; case does not count.
        {{"BUILD/"},
         {".git", ".git\\HEAD", "build", "Corvan.exe", "help", "help\\readme.txt",
          "help\\readme.txt~", "noise.bin"}},
        // With a '/': the path from DIR; '*' does not cross a '/'.
        {{"help/build", "help/*.txt"},
         {".git", ".git\\HEAD", "build", "Corvan.exe", "help", "help\\readme.txt~", "noise.bin"}},
        {{"*/x.o", "[.n]*", "help/readme.tx?"},
         {"build", "Corvan.exe", "help", "help\\build", "help\\build\\x.o", "help\\readme.txt~"}},
    };
    for (const Case& c : cases)
    {
        std::vector<std::string> args = {"build", "-q", "--stub", stub_, "-o", output_};
        std::string shown;
        for (const std::string& p : c.patterns)
        {
            args.push_back("--exclude");
            args.push_back(p);
            shown += p + " ";
        }
        SCOPED_TRACE(shown);
        args.push_back(product_);
        Outcome o = RunTool(args);
        ASSERT_EQ(o.exitCode, 0) << o.All();
        std::vector<std::string> names = ListedNames(output_), listed = c.listed;
        std::sort(names.begin(), names.end());
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(names, listed);
    }
}
} // namespace

#if !defined(_WIN32)
namespace
{
// Links in DIR: one that stays inside is packed as what it names, one that
// leads out is refused and named unless --follow-links, a loop is one error;
// pipes, devices and sockets are left out with a warning each.
TEST_F(MksetupOnPosix, LinksAndSpecialFilesInTheFolder)
{
    std::string outside = Native(dir_.Join("outside"));
    MakeDirectory(outside);
    WriteFileText(outside + "/secret.txt", "from elsewhere");
    struct Case
    {
        const char* name;
        std::function<void(const std::string& product)> make;
        bool followLinks;
        int exitCode;
        const char* says;              // in the messages
        std::vector<std::string> more; // entries besides the product's own
        int messageLines = -1;         // lines of standard error, when it matters
    };
    const Case cases[] = {
        {"a link to a file inside",
         [](const std::string& p) { symlink("help/readme.txt", (p + "/readme.lnk").c_str()); },
         false,
         0,
         "",
         {"readme.lnk"}},
        {"a link to a folder inside",
         [](const std::string& p) { symlink("help", (p + "/docs").c_str()); },
         false,
         0,
         "",
         {"docs", "docs\\readme.txt"}},
        {"a link to a file outside",
         [&](const std::string& p)
         { symlink((outside + "/secret.txt").c_str(), (p + "/s.txt").c_str()); },
         false,
         1,
         "s.txt: a link to",
         {}},
        {"a link to a folder outside, followed",
         [&](const std::string& p) { symlink(outside.c_str(), (p + "/ext").c_str()); },
         true,
         0,
         "",
         {"ext", "ext\\secret.txt"}},
        {"a loop",
         [](const std::string& p) { symlink("..", (p + "/help/up").c_str()); },
         false,
         1,
         "a loop (remove the link)",
         {},
         2},
        {"a dangling link",
         [](const std::string& p) { symlink("nowhere", (p + "/gone").c_str()); },
         false,
         1,
         "gone",
         {}},
        {"a named pipe",
         [](const std::string& p) { mkfifo((p + "/fifo").c_str(), 0600); },
         false,
         0,
         "warning: left out ",
         {}},
        {"a link to a named pipe",
         [&](const std::string& p)
         {
             mkfifo((outside + "/fifo2").c_str(), 0600);
             symlink((outside + "/fifo2").c_str(), (p + "/pipe.lnk").c_str());
         },
         true,
         0,
         "named pipe behind a link",
         {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir folder;
        std::string product = Native(folder.Join("product"));
        MakeDirectory(product);
        MakeDirectory(product + "/help");
        WriteFileText(product + "/help/readme.txt", "read me");
        c.make(product);
        std::vector<std::string> args = {"build", "-q", "--stub", stub_, "-o", output_, product};
        if (c.followLinks)
            args.insert(args.begin() + 1, "--follow-links");
        std::remove(output_.c_str());
        Outcome o = RunTool(args);
        EXPECT_EQ(o.exitCode, c.exitCode) << o.All();
        EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
        if (c.messageLines >= 0)
        {
            EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), c.messageLines) << o.err;
        }
        if (c.exitCode != 0)
        {
            EXPECT_FALSE(FileExists(output_));
            continue;
        }
        std::vector<std::string> expected = {"help", "help\\readme.txt"};
        expected.insert(expected.end(), c.more.begin(), c.more.end());
        std::sort(expected.begin(), expected.end());
        std::vector<std::string> names = ListedNames(output_);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, expected);
    }
}

// A file rewritten while it is read, its size kept: the change is found by
// its times or its identity, through a hook after the first piece read.
TEST(FolderReading, AFileChangedWhileItIsReadStopsTheBuild)
{
    const size_t kSize = 3 << 20; // three pieces
    struct Case
    {
        const char* name;
        void (*change)(const std::string& path, size_t size);
        const char* says;
    };
    const Case cases[] = {
        {"rewritten in place",
         [](const std::string& path, size_t size)
         {
             FILE* f = std::fopen(path.c_str(), "r+b");
             std::vector<uint8_t> other(size, 'B');
             std::fwrite(other.data(), 1, other.size(), f);
             std::fclose(f);
         },
         "changed while it was read"},
        {"rewritten with its modification time put back",
         [](const std::string& path, size_t size)
         {
             struct stat before;
             stat(path.c_str(), &before);
             FILE* f = std::fopen(path.c_str(), "r+b");
             std::vector<uint8_t> other(size, 'C');
             std::fwrite(other.data(), 1, other.size(), f);
             std::fclose(f);
             struct timespec times[2] = {before.st_atim, before.st_mtim};
             utimensat(AT_FDCWD, path.c_str(), times, 0);
         },
         "its change time moved"},
        {"replaced by another file of its size",
         [](const std::string& path, size_t size)
         {
             std::string other = path + ".new";
             WriteFileBytes(other, std::vector<uint8_t>(size, 'D'));
             std::rename(other.c_str(), path.c_str());
         },
         "changed while it was read"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string product = dir.path() + "/product";
        MakeDirectory(product);
        std::string file = product + "/big.bin";
        WriteFileBytes(file, std::vector<uint8_t>(kSize, 'A'));
        std::vector<pack::SourceEntry> entries;
        std::string error;
        ASSERT_TRUE(pack::CollectFolder(product, {}, &entries, &error)) << error;
        pack::WriteOptions options;
        options.level = 0;
        int pieces = 0;
        options.pieceRead = [&](const std::string& path, uint64_t)
        {
            if (++pieces == 1)
                c.change(path, kSize);
        };
        std::vector<uint8_t> archive;
        EXPECT_FALSE(pack::BuildArchive(entries, options, &archive, &error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_NE(error.find("big.bin"), std::string::npos) << error;
    }
    // Unchanged, the same file goes through.
    TempDir dir;
    std::string product = dir.path() + "/product";
    MakeDirectory(product);
    WriteFileBytes(product + "/big.bin", std::vector<uint8_t>(kSize, 'A'));
    std::vector<pack::SourceEntry> entries;
    std::string error;
    ASSERT_TRUE(pack::CollectFolder(product, {}, &entries, &error)) << error;
    pack::WriteOptions options;
    std::vector<uint8_t> archive;
    EXPECT_TRUE(pack::BuildArchive(entries, options, &archive, &error)) << error;
}
} // namespace
#endif

#if defined(_WIN32)
namespace
{
// Runs a host program by its host path, with host paths for its Windows
// paths (Wine starts host programs; its own call makes no links, and under
// Wine a link to a file shows as a plain file), and waits until `done` holds:
// the host program may run after its process seems to have ended. False when
// not under Wine or `done` never holds.
bool RunOnHost(const std::string& program, const std::vector<std::string>& paths,
               const std::function<bool()>& done)
{
    typedef char*(CDECL * UnixNameProc)(const WCHAR*);
    UnixNameProc unixName = (UnixNameProc)(void*)GetProcAddress(GetModuleHandleA("kernel32.dll"),
                                                                "wine_get_unix_file_name");
    if (!unixName)
        return false;
    std::string commandLine = program;
    for (const std::string& path : paths)
    {
        WCHAR wide[MAX_PATH];
        MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, MAX_PATH);
        char* name = unixName(wide);
        commandLine += std::string(" ") + (name ? name : "");
        HeapFree(GetProcessHeap(), 0, name);
    }
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back(0);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info))
        return false;
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    const DWORD kWaitMs = 20000;
    for (DWORD start = GetTickCount(); GetTickCount() - start < kWaitMs; Sleep(20))
        if (done())
            return true;
    return false;
}

// An OUT that is a host link to a file is refused, as on Linux, and what it
// names is kept.
TEST_F(Mksetup, AnOutputThatIsAHostLinkIsRefusedUnderWine)
{
    const std::string real = Native(dir_.Join("real.exe"));
    WriteFileText(real, "real");
    const std::string link = Native(dir_.Join("Linked.exe"));
    ASSERT_TRUE(RunOnHost("/bin/ln -s", {real, link},
                          [&]
                          { return GetFileAttributesA(link.c_str()) != INVALID_FILE_ATTRIBUTES; }))
        << "runs under Wine only";
    Outcome o = RunTool({"build", "--stub", stub_, "-o", link, product_});
    EXPECT_EQ(o.exitCode, 1) << o.All();
    EXPECT_NE(o.err.find("is a link; give the path of the file itself"), std::string::npos)
        << o.err;
    EXPECT_EQ(FileBytes(real), Bytes("real"));
    EXPECT_TRUE(HiddenFiles(dir_.path()).empty());
    // The link goes on the host's side: deleting it here would delete what
    // it names.
    EXPECT_TRUE(RunOnHost("/bin/rm", {link},
                          [&]
                          { return GetFileAttributesA(link.c_str()) == INVALID_FILE_ATTRIBUTES; }));
    EXPECT_EQ(FileBytes(real), Bytes("real"));
}
} // namespace
#endif
