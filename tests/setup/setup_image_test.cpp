// The setup program's image as the system loads it: the dialog template with
// its controls, the picture and the icon, the manifest, the version, all in
// the German resource language; the DLLs it imports; its size.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/setup/setup_test_support.h"
#include "tests/support/test_support.h"

namespace
{
// Every resource lookup asks for this language only, so a resource present just in another
// language is reported as missing.
const WORD kGerman = MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN);

class SetupImage : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        path_ = setup_tests::SetupExePath();
        // Loads the setup file as data and image resources, so its resources can be read without
        // running its code or resolving its imports; a failed load stops each test at the ASSERT.
        module_ = LoadLibraryExA(path_.c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(nullptr, module_) << path_;
    }
    void TearDown() override
    {
        // A module may be missing here because googletest still calls TearDown after a fatal
        // failure in SetUp.
        if (module_)
            FreeLibrary(module_);
    }

    // The resource's bytes in the German language; empty when it is missing.
    std::vector<uint8_t> Resource(LPCSTR type, int name)
    {
        // The bytes are copied out of the mapped image, so the vector stays valid after TearDown
        // frees the module.
        HRSRC found = FindResourceExA(module_, type, MAKEINTRESOURCEA(name), kGerman);
        if (!found)
            return {};
        const uint8_t* bytes = (const uint8_t*)LockResource(LoadResource(module_, found));
        return std::vector<uint8_t>(bytes, bytes + SizeofResource(module_, found));
    }

    std::string path_;
    HMODULE module_ = nullptr;
};

// Reads a dialog template field by field.
class TemplateReader
{
  public:
    // Keeps a reference, so the byte vector must outlive the reader.
    explicit TemplateReader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    // A little-endian 16-bit read. Past the end it yields 0 but still advances, so Overrun can
    // report a short template afterwards.
    uint16_t Word()
    {
        uint16_t v = 0;
        if (pos_ + 2 <= bytes_.size())
            std::memcpy(&v, &bytes_[pos_], 2);
        pos_ += 2;
        return v;
    }
    uint32_t Dword()
    {
        uint32_t low = Word();
        return low | ((uint32_t)Word() << 16);
    }
    // The same rule for one byte: out of range gives 0 and still moves on.
    uint8_t Byte() { return pos_ < bytes_.size() ? bytes_[pos_++] : (pos_++, 0); }
    // A name or an ordinal ("#128").
    std::string NameOrOrdinal()
    {
        // 0xFFFF marks an ordinal, rendered as "#" followed by the next word. Otherwise the name
        // is UTF-16 characters up to the zero terminator, each cut to its low byte, which is
        // enough for the ASCII names compared here.
        uint16_t first = Word();
        if (first == 0xFFFF)
            return "#" + std::to_string(Word());
        std::string text;
        // The position check ends the loop if a name runs off the end of the data.
        for (uint16_t c = first; c != 0 && pos_ <= bytes_.size(); c = Word())
            text += (char)c;
        return text;
    }
    // Rounds up to a multiple of four, counted from the resource's first byte: 13 becomes 16, and
    // 16 stays.
    void AlignToDword() { pos_ = (pos_ + 3) & ~(size_t)3; }
    bool Overrun() const { return pos_ > bytes_.size(); }

  private:
    const std::vector<uint8_t>& bytes_;
    size_t pos_ = 0;
};

// Walks the extended dialog template in its stored order: header first, then the font fields that
// DS_SETFONT adds, then each item. Every read moves the position, so skipping a field would
// misread every field that follows.
TEST_F(SetupImage, DialogTemplateHasTheControlsOfTheSetupDialog)
{
    std::vector<uint8_t> bytes = Resource(RT_DIALOG, 100);
    ASSERT_FALSE(bytes.empty()) << "no German dialog 100";
    TemplateReader t(bytes);
    EXPECT_EQ(1, t.Word()) << "extended template version";
    EXPECT_EQ(0xFFFF, t.Word()) << "extended template signature";
    t.Dword(); // help id
    EXPECT_EQ((DWORD)WS_EX_TOPMOST, t.Dword());
    EXPECT_EQ((DWORD)(WS_POPUP | WS_VISIBLE | WS_CAPTION | DS_MODALFRAME | DS_SETFONT | DS_3DLOOK),
              t.Dword());
    uint16_t count = t.Word();
    int16_t x = (int16_t)t.Word(), y = (int16_t)t.Word();
    int16_t cx = (int16_t)t.Word(), cy = (int16_t)t.Word();
    EXPECT_EQ(0, x);
    EXPECT_EQ(0, y);
    EXPECT_EQ(330, cx);
    EXPECT_EQ(226, cy);
    // Three empty names: no menu, the default dialog class, and an empty caption stored in the
    // template.
    EXPECT_EQ("", t.NameOrOrdinal()) << "menu";
    EXPECT_EQ("", t.NameOrOrdinal()) << "class";
    EXPECT_EQ("", t.NameOrOrdinal()) << "caption";
    // These fields are present only because the style includes DS_SETFONT: point size, weight,
    // italic flag, character set and face name.
    EXPECT_EQ(8, t.Word()) << "points";
    EXPECT_EQ(0, t.Word()) << "weight";
    EXPECT_EQ(0, t.Byte()) << "italic";
    EXPECT_EQ(1, t.Byte()) << "character set";
    EXPECT_EQ("MS Sans Serif", t.NameOrOrdinal());

    // Every entry below uses child, which includes WS_VISIBLE, except 107, which is the only
    // control that starts hidden.
    const DWORD child = WS_CHILD | WS_VISIBLE;
    struct Control
    {
        int32_t id;
        const char* className;
        DWORD style;
        const char* text;
        int16_t x, y, cx, cy;
    };
    // Listed in template order, which the reader follows item by item. The -1 id with text "#1" is
    // a bitmap static that names bitmap resource 1 by ordinal.
    const Control expected[] = {
        {1, "Button", child | BS_PUSHBUTTON | WS_TABSTOP, "OK", 62, 205, 100, 18},
        {2, "Button", child | BS_PUSHBUTTON | WS_TABSTOP, "", 178, 205, 100, 18},
        {101, "Static", child | SS_CENTER | SS_CENTERIMAGE, "", 3, 10, 324, 35},
        {-1, "Static", child | SS_BITMAP, "#1", 55, 52, 87, 90},
        {102, "Static", child | SS_RIGHT, "", 13, 151, 73, 10},
        {103, "Edit", child | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, "", 94, 150, 204, 12},
        {7, "Button", child | BS_PUSHBUTTON | WS_TABSTOP, "...", 300, 150, 13, 13},
        {104, "Button", child | BS_GROUPBOX, "", 197, 63, 100, 74},
        {201, "Button", child | BS_AUTOCHECKBOX | WS_TABSTOP, "Deutsch", 209, 83, 80, 10},
        {202, "Button", child | BS_AUTOCHECKBOX | WS_TABSTOP, "English", 209, 101, 80, 10},
        {203, "Button", child | BS_AUTOCHECKBOX | WS_TABSTOP, "", 209, 119, 85, 10},
        {105, "Button", child | BS_AUTOCHECKBOX | WS_TABSTOP, "", 94, 169, 149, 10},
        {106, "Button", child | BS_AUTOCHECKBOX | WS_TABSTOP, "", 94, 187, 149, 10},
        {107, "Static", WS_CHILD | SS_LEFT, "", 64, 175, 243, 10},
    };
    // A wrong count stops the test before any item is read, since the loop would otherwise parse
    // past the real items.
    ASSERT_EQ(sizeof expected / sizeof expected[0], count);
    for (const Control& control : expected)
    {
        SCOPED_TRACE("control " + std::to_string(control.id));
        // Each item starts on a four-byte boundary.
        t.AlignToDword();
        t.Dword(); // help id
        EXPECT_EQ(0u, t.Dword()) << "extended style";
        EXPECT_EQ(control.style, t.Dword());
        int16_t position[4];
        for (int16_t& p : position)
            p = (int16_t)t.Word();
        EXPECT_EQ(control.x, position[0]);
        EXPECT_EQ(control.y, position[1]);
        EXPECT_EQ(control.cx, position[2]);
        EXPECT_EQ(control.cy, position[3]);
        EXPECT_EQ(control.id, (int32_t)t.Dword());
        std::string className = t.NameOrOrdinal();
        // The predefined classes may be stored by their ordinals; class
        // names compare without regard to case.
        const char* const kOrdinals[][2] = {{"#128", "button"}, {"#129", "edit"}, {"#130", "static"}};
        std::transform(className.begin(), className.end(), className.begin(),
                       [](char c) { return (char)std::tolower((unsigned char)c); });
        for (const auto& ordinal : kOrdinals)
            if (className == ordinal[0])
                className = ordinal[1];
        std::string expectedClass = control.className;
        std::transform(expectedClass.begin(), expectedClass.end(), expectedClass.begin(),
                       [](char c) { return (char)std::tolower((unsigned char)c); });
        EXPECT_EQ(expectedClass, className);
        EXPECT_EQ(control.text, t.NameOrOrdinal());
        // The creation-data size comes first, and that many bytes are skipped unread.
        uint16_t extra = t.Word();
        for (uint16_t i = 0; i < extra; ++i)
            t.Byte();
        // Stops at the first item that ran past the end, since later reads would only compare
        // zeros.
        ASSERT_FALSE(t.Overrun());
    }
}

TEST_F(SetupImage, PictureAndIconHaveTheirSizesAndSixteenColours)
{
    std::vector<uint8_t> bitmap = Resource(RT_BITMAP, 1);
    // A bitmap resource starts directly with its info header, without the file header that a .bmp
    // file has.
    ASSERT_GE(bitmap.size(), sizeof(BITMAPINFOHEADER)) << "no German bitmap 1";
    BITMAPINFOHEADER header;
    std::memcpy(&header, bitmap.data(), sizeof header);
    EXPECT_EQ(131, header.biWidth);
    // abs accepts both bottom-up (positive) and top-down (negative) heights.
    EXPECT_EQ(147, std::abs(header.biHeight));
    // 4 bits per pixel gives the sixteen colours.
    EXPECT_EQ(4, header.biBitCount);

    std::vector<uint8_t> group = Resource(RT_GROUP_ICON, 1);
    // The check needs six bytes of directory header plus one 14-byte entry. The image count sits
    // at bytes 4-5; the first entry's width, height and colour count are at 6, 7 and 8, and its
    // icon resource id is at 18-19.
    ASSERT_GE(group.size(), 6u + 14u) << "no German icon 1";
    EXPECT_EQ(1, group[4] | (group[5] << 8)) << "one image";
    EXPECT_EQ(32, group[6]);
    EXPECT_EQ(32, group[7]);
    EXPECT_EQ(16, group[8]) << "colours";
    int imageId = group[18] | (group[19] << 8);
    std::vector<uint8_t> image = Resource(RT_ICON, imageId);
    ASSERT_GE(image.size(), sizeof(BITMAPINFOHEADER));
    std::memcpy(&header, image.data(), sizeof header);
    EXPECT_EQ(32, header.biWidth);
    // An icon image stores the colour bitmap and the AND mask stacked, so its header height is
    // twice 32.
    EXPECT_EQ(64, header.biHeight) << "colour image and mask";
    EXPECT_EQ(4, header.biBitCount);
}

TEST_F(SetupImage, ManifestAndVersionDescribeTheSetupOfCorvane120)
{
    std::vector<uint8_t> bytes = Resource(RT_MANIFEST, 1);
    std::string manifest(bytes.begin(), bytes.end());
    // A plain substring search: each part must appear with exactly this spelling and quoting,
    // wherever it sits in the manifest.
    for (const char* part :
         {"level=\"highestAvailable\"", "name=\"Microsoft.Windows.Common-Controls\"",
          "version=\"6.0.0.0\"", ">true</dpiAware>",
          "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",
          "<supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"/>"})
        EXPECT_NE(std::string::npos, manifest.find(part)) << part;

    std::vector<uint8_t> version = Resource(RT_VERSION, 1);
    ASSERT_FALSE(version.empty()) << "no German version resource";
    struct Value
    {
        const char* query;
        const char* expected;
    };
    // The string-table key begins with 0407, the value of kGerman. A table stored under another
    // key makes VerQueryValueA fail, and the ASSERT stops the test.
    for (const Value& v : {Value{"\\StringFileInfo\\040704E4\\ProductName", "Corvane"},
                           Value{"\\StringFileInfo\\040704E4\\ProductVersion", "1.20"},
                           Value{"\\StringFileInfo\\040704E4\\FileVersion", "1.20"}})
    {
        char* text = nullptr;
        UINT length = 0;
        ASSERT_TRUE(VerQueryValueA(version.data(), v.query, (void**)&text, &length)) << v.query;
        EXPECT_EQ(v.expected, std::string(text)) << v.query;
    }
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(version.data(), "\\", (void**)&fixed, &length));
    // MAKELONG puts 1 in the high word and 20 in the low word, matching the 1.20 of the string
    // values.
    EXPECT_EQ(MAKELONG(20, 1), fixed->dwProductVersionMS);
    EXPECT_EQ(MAKELONG(20, 1), fixed->dwFileVersionMS);
}

TEST_F(SetupImage, ImportsOnlySystemDllsAndStaysSmall)
{
    std::vector<uint8_t> file = testing_support::FileBytes(path_);
    // The archive scan allows far more; this is the budget of the setup image.
    EXPECT_LE(file.size(), 94208u);
    // Guards the fixed-offset reads below; read32 also returns 0 for any field past the end of the
    // file, which ends the loops instead of reading outside the data.
    ASSERT_GT(file.size(), 0x200u);

    auto read32 = [&](size_t at) {
        uint32_t v = 0;
        if (at + 4 <= file.size())
            std::memcpy(&v, &file[at], 4);
        return v;
    };
    auto read16 = [&](size_t at) { return (uint16_t)(read32(at) & 0xFFFF); };
    // The DOS header field at 0x3C gives the offset of the PE header.
    size_t pe = read32(0x3C);
    ASSERT_EQ(0x00004550u, read32(pe)) << "PE signature";
    // These fields sit in the file header after the four-byte signature: section count at +6 and
    // optional-header size at +20. The optional header itself starts at +24.
    uint16_t sectionCount = read16(pe + 6);
    uint16_t optionalSize = read16(pe + 20);
    size_t optional = pe + 24;
    ASSERT_EQ(0x20B, read16(optional)) << "PE32+";
    // In a PE32+ optional header the data directories start at 112, and the import table is the
    // second 8-byte entry.
    uint32_t importRva = read32(optional + 112 + 8);
    ASSERT_NE(0u, importRva);
    size_t sections = optional + optionalSize;
    // Maps an RVA to a file offset through the 40-byte section headers, reading virtual size at 8,
    // address at 12 and raw offset at 20. It returns 0 when no section holds the RVA, which ends
    // the loops below.
    auto fileOffset = [&](uint32_t rva) -> size_t {
        for (uint16_t i = 0; i < sectionCount; ++i)
        {
            size_t s = sections + i * 40;
            uint32_t virtualSize = read32(s + 8), virtualAddress = read32(s + 12);
            uint32_t rawOffset = read32(s + 20);
            if (rva >= virtualAddress && rva < virtualAddress + virtualSize)
                return rawOffset + (rva - virtualAddress);
        }
        return 0;
    };
    const std::vector<std::string> allowed = {"kernel32.dll", "user32.dll", "gdi32.dll",
                                              "advapi32.dll", "shell32.dll", "ole32.dll",
                                              "msvcrt.dll"};
    std::vector<std::string> imported;
    // Import descriptors are 20 bytes each, with the DLL name's RVA at +12. The list ends at a
    // zero name, and at most 64 descriptors are read.
    for (size_t d = fileOffset(importRva); d && read32(d + 12) != 0 && imported.size() < 64; d += 20)
    {
        std::string name;
        for (size_t p = fileOffset(read32(d + 12)); p && p < file.size() && file[p]; ++p)
            name += (char)std::tolower(file[p]);
        imported.push_back(name);
        EXPECT_NE(allowed.end(), std::find(allowed.begin(), allowed.end(), name)) << name;
    }
    EXPECT_NE(imported.end(), std::find(imported.begin(), imported.end(), "user32.dll"));
}

} // namespace
