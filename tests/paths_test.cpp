#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/paths.h"
#include "tests/support/test_support.h"

using namespace testing_support;

namespace
{
struct PathCase
{
    const char* input;
    const char* appended;
    const char* cutAtBackslash;
    const char* cutAtSeparator;
    uint16_t nameOffset;
};

const PathCase kPathCases[] = {
    {"C:\\WINDOWS", "C:\\WINDOWS\\", "C:\\", "C:\\", 3},
    {"C:\\", "C:\\", "C:\\", "C:\\", 3},
    {"C:\\a\\b.txt", "C:\\a\\b.txt\\", "C:\\a", "C:\\a", 5},
    {"C:\\a\\", "C:\\a\\", "C:\\a", "C:\\a", 5},
    {"C:/a/b", "C:/a/b\\", "", "C:/a", 5},
    {"ab\\c", "ab\\c\\", "ab\\", "ab", 3},
    {"name", "name\\", "", "", 0},
    {"", "", "", "", 0},
    // A trailing slash is no backslash: one is appended after it.
    {"C:\\a/", "C:\\a/\\", "C:\\", "C:\\a", 5},
};

std::string Apply(void (*operation)(char*), const char* input)
{
    char buffer[kPathBufferSize];
    std::strcpy(buffer, input);
    operation(buffer);
    return buffer;
}
} // namespace

TEST(PathHelpers, ExampleTable)
{
    for (const PathCase& c : kPathCases)
    {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(Apply(AppendBackslash, c.input), c.appended);
        EXPECT_EQ(Apply(TruncateAtLastBackslash, c.input), c.cutAtBackslash);
        EXPECT_EQ(Apply(TruncateAtLastSeparator, c.input), c.cutAtSeparator);
        EXPECT_EQ(FileNameOffset(c.input), c.nameOffset);
    }
}

TEST(PathHelpers, PathMissingTellsFilesAndFoldersFromNothing)
{
    TempDir dir;
    WriteFileText(dir.Join("file.txt"), "x");
    EXPECT_EQ(PathMissing(dir.path().c_str()), 0);
    EXPECT_EQ(PathMissing(dir.Join("file.txt").c_str()), 0);
    EXPECT_EQ(PathMissing(dir.Join("absent").c_str()), 2);
    EXPECT_EQ(PathMissing(dir.Join("absent\\deeper").c_str()), 2);
}

TEST(PathHelpers, CreateDirectoryTreeCreatesEveryMissingLevel)
{
    TempDir dir;
    std::string target = dir.Join("new1\\new2\\new3");
    EXPECT_EQ(CreateDirectoryTree(target.c_str()), 0);
    EXPECT_TRUE(DirectoryExists(dir.Join("new1")));
    EXPECT_TRUE(DirectoryExists(dir.Join("new1\\new2")));
    EXPECT_TRUE(DirectoryExists(target));
    // An existing directory is not created again.
    EXPECT_EQ(CreateDirectoryTree(target.c_str()), 2);
    EXPECT_EQ(CreateDirectoryTree(dir.path().c_str()), 2);
}

TEST(PathHelpers, CreateDirectoryTreeSeparatesLevelsOnlyAtBackslashes)
{
    TempDir dir;
    // The parent of a/b is missing and slashes do not separate levels here.
    std::string target = dir.path() + "\\a/b";
    EXPECT_EQ(CreateDirectoryTree(target.c_str()), 2);
    EXPECT_FALSE(DirectoryExists(dir.Join("a")));
}

TEST(PathHelpers, CreateDirectoryTreeFailsBelowAFile)
{
    TempDir dir;
    WriteFileText(dir.Join("file"), "x");
    EXPECT_NE(CreateDirectoryTree(dir.Join("file\\sub").c_str()), 0);
}

#if defined(_WIN32)
#include <windows.h>

TEST(PathHelpers, CreateDirectoryTreeOnAMissingDriveFails)
{
    // Find a drive letter that does not exist.
    DWORD drives = GetLogicalDrives();
    char letter = 0;
    for (char c = 'Q'; c <= 'Y'; ++c)
        if (!(drives & (1u << (c - 'A'))))
            letter = c;
    ASSERT_NE(letter, 0);
    std::string target = std::string(1, letter) + ":\\a\\b";
    EXPECT_EQ(CreateDirectoryTree(target.c_str()), 2);
}
#endif

// The setup installs only into a full path: a drive letter, a colon and a
// backslash, or a UNC path with server and share.
TEST(PathHelpers, FullPathsAreDriveRootedOrUnc)
{
    struct Case
    {
        const char* path;
        bool full;
    };
    const Case cases[] = {
        {"C:\\Program Files\\Corvan", true},
        {"d:\\", true},
        {"Z:\\tmp", true},
        {"\\\\server\\share", true},
        {"\\\\server\\share\\Corvan", true},
        {"Corvan", false},
        {"Program Files\\Corvan", false},
        {"C:Corvan", false},       // relative to drive C's current folder
        {"C:", false},
        {"\\Corvan", false},       // relative to the current drive
        {"C:/Program Files", false}, // a slash: no level the folder creation tells
        {"1:\\x", false},
        {"\\\\server", false},
        {"\\\\server\\", false},
        {"\\\\\\share", false},
        {"\\\\server\\\\x", false},
        {"\\\\.\\PhysicalDrive0", false}, // device namespaces
        {"\\\\?\\C:\\Corvan", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsFullPath(c.path), c.full) << c.path;
}
