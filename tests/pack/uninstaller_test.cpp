// mksetup build --uninstaller: the payload's UnInst.exe with the list of
// installed files behind its image, the option's forms and refusals, and
// the uninstaller's reading of sound, damaged and hostile lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/uninstall_list.h"
#include "pack/uninstaller.h"
#include "tests/pack/tool_runner.h"
#include "tests/support/test_support.h"
#include "tools/mksetup/commands.h"
#include "uninstall/list_reader.h"

using namespace testing_support;

namespace
{
using tool_runner::Native;
using tool_runner::Outcome;
using tool_runner::RunTool;

// One item of the list as the tests compare it; operator== compares all five fields, so EXPECT_EQ
// on two vectors of items checks both their order and their contents.
struct Listed
{
    uint8_t kind, flags;
    std::string name;
    // Size and time default to zero, so a folder item can be written with three fields; the reader
    // refuses a folder record whose size or time is not zero.
    uint32_t size = 0, dosTime = 0;
    bool operator==(const Listed& o) const
    {
        return kind == o.kind && flags == o.flags && name == o.name && size == o.size &&
               dosTime == o.dosTime;
    }
};

// Lets gtest print items in failure messages; the time is shown in hex and std::dec restores
// decimal output for whatever follows on the stream.
std::ostream& operator<<(std::ostream& out, const Listed& l)
{
    return out << (l.kind == kUninstallFolder ? "folder " : "file ") << l.name
               << (l.flags ? " (read-only)" : "") << " size " << l.size << " time 0x" << std::hex
               << l.dosTime << std::dec;
}

// The list as the uninstaller reads it from its whole file; false when it
// refuses the file.
bool ReadList(const std::vector<uint8_t>& file, std::vector<Listed>* items)
{
    // A file shorter than the trailer cannot hold one, and this check comes first because the
    // pointer below would otherwise start before the data.
    if (file.size() < (size_t)kUninstallTrailerSize)
        return false;
    UninstallListPlace place;
    // The trailer is read from the file's last kUninstallTrailerSize bytes; the whole file size is
    // passed as well, since a records size larger than the file has to be refused.
    if (!LocateUninstallList(file.data() + file.size() - kUninstallTrailerSize, file.size(),
                             &place))
        return false;
    // place.offset counts from the start of the whole file, not from the trailer.
    const uint8_t* records = file.data() + place.offset;
    // The checksum covers every record and is checked before any item is read, so a damaged list
    // gives no items at all instead of a partial list.
    if (!CheckUninstallRecords(records, place.size, place.crc))
        return false;
    // Items are cleared only after both checks pass, so a refused file leaves the caller's vector
    // as it was.
    items->clear();
    uint32_t offset = 0;
    UninstallItem item;
    // NextUninstallItem moves offset past each record it reads, and the loop stops once it returns
    // false.
    while (NextUninstallItem(records, place.size, &offset, &item))
        items->push_back({item.kind, item.flags, std::string(item.name, item.nameLength), item.size,
                          item.dosTime});
    return true;
}

// Builds one raw record: kind, flags, a 16-bit little-endian name length, then size and time as
// 32-bit little-endian values at their offsets, then the name. For "Html", r[2] is 4 and r[3] is
// 0.
std::vector<uint8_t> Record(uint8_t kind, uint8_t flags, const std::string& name, uint32_t size = 0,
                            uint32_t dosTime = 0)
{
    std::vector<uint8_t> r(kUninstallRecordHeaderSize + name.size());
    r[0] = kind;
    r[1] = flags;
    r[2] = (uint8_t)name.size();
    r[3] = (uint8_t)(name.size() >> 8);
    // Bytes are written lowest first. A size of 16384 (0x4000) becomes 00 40 00 00.
    for (int i = 0; i < 4; ++i)
    {
        r[kUninstallRecordSizeOffset + i] = (uint8_t)(size >> (8 * i));
        r[kUninstallRecordTimeOffset + i] = (uint8_t)(dosTime >> (8 * i));
    }
    std::copy(name.begin(), name.end(), r.begin() + kUninstallRecordHeaderSize);
    return r;
}

// Appends a 32-bit value low byte first, the same order Record uses for its fields.
void Put32(std::vector<uint8_t>* out, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out->push_back((uint8_t)(value >> shift));
}

// The offsets in the damage tests assume the records begin sizeof kImage - 1 bytes into the file,
// which is the image text without its terminating zero.
const char kImage[] = "MZ image of the uninstaller";

// An image followed by records and a trailer whose size and checksum fit them.
std::vector<uint8_t> FileWithRecords(const std::vector<uint8_t>& records)
{
    // The layout is image, records, magic, records size, CRC; the last three make up the trailer
    // that ReadList finds at the end.
    std::vector<uint8_t> file = Bytes(kImage);
    file.insert(file.end(), records.begin(), records.end());
    file.insert(file.end(), kUninstallListMagic, kUninstallListMagic + sizeof kUninstallListMagic);
    Put32(&file, (uint32_t)records.size());
    // The CRC covers the records only, not the image in front of them.
    Put32(&file, pack::Crc32(records.data(), records.size()));
    return file;
}

// A product folder (one read-only file, nested folders) and an uninstaller
// image, in a folder of their own.
struct BuildFolder
{
    // Four product files in two nested folders; with UnInst.exe added by the build, the tool
    // reports "5 files, 2 folders".
    BuildFolder()
    {
        product = dir.Join("product");
        MakeDirectory(product);
        MakeDirectory(product + "\\help");
        MakeDirectory(product + "\\help\\deep");
        WriteFileText(product + "\\Corvan.exe", "MZ program");
        WriteFileText(product + "\\help\\readme.txt", "read me");
        WriteFileText(product + "\\help\\deep\\x.txt", "deep");
        WriteFileText(product + "\\noise.bin", "noise");
        // Makes noise.bin's record carry kUninstallInstalledReadOnly; the destructor clears the
        // attribute again.
        SetReadOnly(product + "\\noise.bin", true);
        // A 3000-byte image of 0x90 bytes that starts with MZ; every installed UnInst.exe must
        // begin with exactly these bytes.
        image.assign(3000, 0x90);
        image[0] = 'M';
        image[1] = 'Z';
        MakeDirectory(dir.Join("built"));
        uninstaller = Native(dir.Join("built\\UnInst.exe"));
        WriteFileBytes(uninstaller, image);
        output = Native(dir.Join("Setup.exe"));
        product = Native(product);
    }
    // The destructor body runs before dir's own destructor, so the read-only attributes of the
    // source and of each install, installed1 to installedN, are cleared first.
    ~BuildFolder()
    {
        SetReadOnly(product + "/noise.bin", false);
        for (int i = 1; i <= installs; ++i)
            SetReadOnly(Native(dir.Join("installed" + std::to_string(i) + "\\noise.bin")), false);
    }

    // The UnInst.exe that the setup file installs, extracted into a fresh
    // folder (the read-only file would refuse being installed over).
    std::vector<uint8_t> InstalledUninstaller()
    {
        // installs both counts the extractions and names the new folder; Installed relies on it
        // naming the most recent one.
        std::string target = Native(dir.Join("installed" + std::to_string(++installs)));
        Outcome o = RunTool({"extract", output, target});
        EXPECT_EQ(o.exitCode, 0) << o.err;
        return FileBytes(target + "/UnInst.exe");
    }
    // A file of the last install, by its name in the list.
    std::string Installed(const std::string& name) const
    {
        // Valid only after InstalledUninstaller has run at least once; with installs still 0, this
        // would name a folder that was never made.
        std::string path = dir.Join("installed" + std::to_string(installs) + "\\" + name);
        return Native(path);
    }

    TempDir dir;
    std::string product, uninstaller, output;
    std::vector<uint8_t> image;
    int installs = 0;
};

// Each test gets a fresh BuildFolder, and its files are gone when the test ends.
class UninstallerBuild : public ::testing::Test
{
  protected:
    BuildFolder f_;
};

TEST_F(UninstallerBuild, TheSetupFileInstallsUnInstExeWithTheListOfEverythingItInstalls)
{
    Outcome o =
        RunTool({"build", "-m3", "--uninstaller", f_.uninstaller, "-o", f_.output, f_.product});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    // The five files include UnInst.exe itself; the two folders are help and help\deep.
    EXPECT_NE(o.out.find("5 files, 2 folders"), std::string::npos) << o.out;
    Outcome listing = RunTool({"list", "-q", f_.output});
    // This guard comes before substr, because size() - 11 would wrap around for a shorter listing.
    ASSERT_GE(listing.out.size(), 11u) << listing.out;
    EXPECT_EQ(listing.out.substr(listing.out.size() - 11), "UnInst.exe\n")
        << "the uninstaller is the last entry, at the root\n"
        << listing.out;

    std::vector<uint8_t> installed = f_.InstalledUninstaller();
    // The installed file must be longer than the image, because the list follows the image.
    ASSERT_GT(installed.size(), f_.image.size());
    EXPECT_TRUE(std::equal(f_.image.begin(), f_.image.end(), installed.begin()));
    std::vector<Listed> items;
    ASSERT_TRUE(ReadList(installed, &items));
    // Files in the archive's order, the uninstaller last, each with the size
    // and the time that the install gave it; then the folders, each after
    // its parent.
    auto file = [&](uint8_t flags, const std::string& name)
    {
        std::string path = f_.Installed(name);
        // The expected size and time come from the extracted copy, so the list must describe the
        // files as the install left them.
        return Listed{kUninstallFile, flags, name, (uint32_t)FileBytes(path).size(),
                      ModifiedDosTime(path)};
    };
    const std::vector<Listed> expected = {
        file(0, "Corvan.exe"),
        file(0, "help\\deep\\x.txt"),
        file(0, "help\\readme.txt"),
        file(kUninstallInstalledReadOnly, "noise.bin"),
        file(0, "UnInst.exe"),
        {kUninstallFolder, 0, "help"},
        {kUninstallFolder, 0, "help\\deep"},
    };
    EXPECT_EQ(expected, items);
    // "MZ program" is 10 bytes long.
    EXPECT_EQ(items[0].size, 10u);
    // The uninstaller's own record gives the size of the whole file, list included.
    EXPECT_EQ(items[4].size, installed.size());
}

TEST_F(UninstallerBuild, TheOptionTakesAnExeNameAndLeavesTheFolderAlone)
{
    // The option is accepted before -o, between -o and the folder, and after the folder.
    const std::vector<std::vector<std::string>> named = {
        {"build", "--uninstaller", f_.uninstaller, "-o", f_.output, f_.product},
        {"build", "-o", f_.output, "--uninstaller", f_.uninstaller, f_.product},
        {"build", "-o", f_.output, f_.product, "--uninstaller", f_.uninstaller},
    };
    for (const auto& args : named)
    {
        Outcome o = RunTool(args);
        EXPECT_EQ(o.exitCode, 0) << o.err;
        std::vector<Listed> items;
        EXPECT_TRUE(ReadList(f_.InstalledUninstaller(), &items));
    }
    // Without an EXE the tool looks beside itself and in the Windows build
    // tree; here neither holds one, and the message names both places.
    std::vector<std::string> places = pack::UninstallerCandidates(pack::RunningProgramPath());
    ASSERT_EQ(places.size(), 2u);
    // The earlier output is removed first, so the FileExists check below shows that the failed
    // build wrote nothing.
    std::remove(f_.output.c_str());
    // With no EXE after --uninstaller, the following folder is still taken as the product, and the
    // tool falls back to searching the two candidate paths.
    Outcome o = RunTool({"build", "-o", f_.output, "--uninstaller", f_.product});
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_NE(o.err.find("no uninstaller at " + places[0] + " or " + places[1]), std::string::npos)
        << o.err;
    EXPECT_FALSE(FileExists(f_.output));
}

// The directory part of the program path is kept with its own separator, and a bare name gets
// "./". The Windows tree path is that directory plus ../win64.
TEST(UninstallerPlaces, BesideTheToolThenInTheWindowsBuildTree)
{
    struct Case
    {
        const char* program;
        const char* beside;
        const char* windowsTree;
    } cases[] = {
        {"/src/build/host/mksetup", "/src/build/host/UnInst.exe",
         "/src/build/host/../win64/UnInst.exe"},
        {"C:\\Tools\\mksetup.exe", "C:\\Tools\\UnInst.exe", "C:\\Tools\\..\\win64\\UnInst.exe"},
        {"mksetup", "./UnInst.exe", "./../win64/UnInst.exe"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pack::UninstallerCandidates(c.program),
                  std::vector<std::string>({c.beside, c.windowsTree}))
            << c.program;
}

// Each case starts from a fresh BuildFolder; every refusal must exit with 1, print its message and
// leave no setup file.
TEST(UninstallerBuildRefusal, AFolderWithAnUnInstExeAndAnUninstallerThatCarriesAList)
{
    struct Case
    {
        const char* what;
        std::function<void(BuildFolder*)> prepare;
        const char* message;
    } cases[] = {
        {"the folder holds one",
         [](BuildFolder* f) { WriteFileText(f->product + "/uninst.EXE", "the vendor's own"); },
         "the folder already holds uninst.EXE"},
        {"the uninstaller carries a list",
         [](BuildFolder* f)
         {
             std::vector<uint8_t> list;
             std::string error;
             // An empty list is enough to mark the image as already carrying one.
             ASSERT_TRUE(pack::UninstallListBytes({}, &list, &error)) << error;
             std::vector<uint8_t> carrying = f->image;
             carrying.insert(carrying.end(), list.begin(), list.end());
             WriteFileBytes(f->uninstaller, carrying);
         },
         "already carries a list of installed files"},
        {"the uninstaller is missing", [](BuildFolder* f) { std::remove(f->uninstaller.c_str()); },
         "cannot read the uninstaller"},
    };
    for (const Case& c : cases)
    {
        BuildFolder f;
        c.prepare(&f);
        Outcome o = RunTool({"build", "--uninstaller", f.uninstaller, "-o", f.output, f.product});
        EXPECT_EQ(o.exitCode, 1) << c.what;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << c.what << "\n" << o.err;
        EXPECT_FALSE(FileExists(f.output)) << c.what;
    }
}

TEST(UninstallList, TheChecksumIsTheStandardCrc32)
{
    const char kCheck[] = "123456789";
    // sizeof kCheck - 1 drops the terminating zero, so the CRC covers the nine digits only.
    EXPECT_EQ(0xCBF43926u, UninstallListCrc((const uint8_t*)kCheck, sizeof kCheck - 1));
}

// The writer refuses a name when it builds the list, and the reader when it
// reads one: the names that could leave the folder, and those the
// extraction refuses (devices, a trailing point or blank).
TEST(UninstallList, NamesThatCouldLeaveTheFolderOrCannotBeFilesAreRefused)
{
    struct Case
    {
        std::string name;
        // carried means the writer accepts the name and the reader accepts it in both a file
        // record and a folder record.
        bool carried;
    } cases[] = {
        {"Corvan.exe", true},
        {"help\\index.htm", true},
        {"..name", true},
        {"a b\\c d", true},
        {"CONSOLE.txt", true},
        {"COM10", true},
        {std::string(kUninstallNameMax, 'n'), true},
        {std::string(kUninstallNameMax + 1, 'n'), false},
        {"...", false},
        {"sub\\. .\\x", false},
        {"sub\\\\x", false},
        {"\\root", false},
        {"trail\\", false},
        {"C:x", false},
        {"a/b", false},
        {"what?.txt", false},
        {"star*.txt", false},
        {"pipe|name", false},
        {"quote\"name", false},
        {"tab\tname", false},
        {"NUL", false},
        {"nul.txt", false},
        {"COM1", false},
        {"sub\\LPT9.log\\x", false},
        {"CONIN$", false},
        {"conout$.txt", false},
        {"AUX", false},
        {"README.", false},
        {"name ", false},
        {"sub.\\x", false},
        {"sub \\x", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        pack::SourceEntry entry;
        entry.name = c.name;
        std::vector<uint8_t> list;
        std::string error;
        EXPECT_EQ(c.carried, pack::UninstallListBytes({entry}, &list, &error));
        if (!c.carried)
        {
            EXPECT_NE(error.find("the uninstaller cannot carry this name"), std::string::npos)
                << error;
        }
        std::vector<Listed> items;
        // FileWithRecords supplies a matching size and checksum, so only the name check can make
        // the reader refuse.
        EXPECT_EQ(c.carried, ReadList(FileWithRecords(Record(kUninstallFile, 0, c.name)), &items));
        EXPECT_EQ(c.carried,
                  ReadList(FileWithRecords(Record(kUninstallFolder, 0, c.name)), &items));
    }
}

TEST(UninstallList, DamagedOrHostileListsAreRefusedWhole)
{
    // The good list holds one file with a size and a time, followed by one folder.
    std::vector<uint8_t> records = Record(kUninstallFile, 0, "Corvan.exe", 16384, 0x5B912C4E);
    std::vector<uint8_t> folder = Record(kUninstallFolder, 0, "Html");
    records.insert(records.end(), folder.begin(), folder.end());
    const std::vector<uint8_t> good = FileWithRecords(records);
    std::vector<Listed> items;
    ASSERT_TRUE(ReadList(good, &items));
    EXPECT_EQ(items, std::vector<Listed>({{kUninstallFile, 0, "Corvan.exe", 16384, 0x5B912C4E},
                                          {kUninstallFolder, 0, "Html"}}));

    // The trailer starts kUninstallTrailerSize bytes before the end; the magic-byte case changes
    // the fourth byte of that trailer.
    const size_t trailer = good.size() - kUninstallTrailerSize;
    const size_t sizeField = trailer + kUninstallTrailerSizeOffset;
    auto withSize = [&](uint32_t size)
    {
        std::vector<uint8_t> f = good;
        for (int i = 0; i < 4; ++i)
            f[sizeField + i] = (uint8_t)(size >> (8 * i));
        return f;
    };
    auto changed = [&](size_t at, uint8_t value)
    {
        std::vector<uint8_t> f = good;
        f[at] = value;
        return f;
    };
    // These damaged records go through FileWithRecords, which recomputes the size and CRC, so only
    // the record checks themselves can refuse them.
    std::vector<uint8_t> cutShort(records.begin(), records.end() - 1);
    std::vector<uint8_t> unknownKind = records;
    // The kind byte becomes 3, which this test treats as neither file nor folder.
    unknownKind[0] = 3;
    std::vector<uint8_t> leaving = Record(kUninstallFile, 0, "..\\..\\Windows\\win.ini");
    std::vector<uint8_t> longerThanRecords = Record(kUninstallFile, 0, "Corvan.exe");
    longerThanRecords[2] = 200; // the name runs past the records
    std::vector<uint8_t> folderWithSize = Record(kUninstallFolder, 0, "Html", 1);
    std::vector<uint8_t> folderWithTime = Record(kUninstallFolder, 0, "Html", 0, 0x5B912C4E);
    std::vector<uint8_t> deviceName = Record(kUninstallFile, 0, "Html\\con.htm");

    struct Case
    {
        const char* what;
        std::vector<uint8_t> file;
    } cases[] = {
        {"no list at all", Bytes("MZ an uninstaller as built, without a list")},
        {"shorter than a trailer", Bytes("CvUnLis")},
        {"a wrong magic byte", changed(trailer + 3, 'x')},
        {"records of size zero", withSize(0)},
        {"records larger than the file", withSize((uint32_t)good.size())},
        {"records larger than the limit", withSize(kUninstallListMaxBytes + 1)},
        {"a changed name byte", changed(sizeof kImage - 1 + kUninstallRecordHeaderSize, 'c')},
        {"a changed size byte", changed(sizeof kImage - 1 + kUninstallRecordSizeOffset, 1)},
        {"a changed checksum", changed(good.size() - 1, (uint8_t)(good.back() ^ 1))},
        {"a record cut short", FileWithRecords(cutShort)},
        {"a name past the records", FileWithRecords(longerThanRecords)},
        {"an unknown kind", FileWithRecords(unknownKind)},
        {"a name that leaves the folder", FileWithRecords(leaving)},
        {"a folder with a size", FileWithRecords(folderWithSize)},
        {"a folder with a time", FileWithRecords(folderWithTime)},
        {"a device's name", FileWithRecords(deviceName)},
    };
    // The same vector is reused for every case, since a refusal only needs the false return.
    for (const Case& c : cases)
        EXPECT_FALSE(ReadList(c.file, &items)) << c.what;
}
} // namespace
