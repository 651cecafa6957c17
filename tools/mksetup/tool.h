// What mksetup's commands share: their tables, messages, and the check of an
// archive as the setup program will read it.
#pragma once
#include <cstdint>
#include <string>

#include "tools/mksetup/command_line.h"

namespace mksetup
{

// The compression levels' names, by level (an entry's METHOD - '0'): 0
// stores, 1 to 5 compress, fastest to best.
inline constexpr const char* kLevelNames[] = {"store", "fastest", "fast", "normal", "good", "best"};
inline constexpr int kLevelCount = sizeof kLevelNames / sizeof kLevelNames[0];
// The level's name; "?" for a level outside them.
inline const char* LevelName(int level)
{
    return level >= 0 && level < kLevelCount ? kLevelNames[level] : "?";
}

extern const CommandSpec kBuildCommand;
extern const CommandSpec kListCommand;
extern const CommandSpec kTestCommand;
extern const CommandSpec kExtractCommand;

int RunBuild(const CommandLine& line);
int RunList(const CommandLine& line);
int RunTest(const CommandLine& line);
int RunExtract(const CommandLine& line);

// "mksetup: message" on standard error; returns `exitCode`.
int Fail(int exitCode, const std::string& message);
void Warn(const std::string& message);

// What a test of every entry found.
struct TestOutcome
{
    int exitCode = kExitOk; // of the first failure
    int files = 0;
    int failed = 0;
    uint64_t unpacked = 0; // bytes decoded
};

// Decodes every entry of the archive in `path` and compares its checksum,
// as the setup program would install it (names it would refuse fail too).
// Prints a line per entry (failures only when quiet) and a progress line by
// `total` unpacked bytes when `progressLabel` is set.
TestOutcome TestArchive(const std::string& path, const std::string& password, int verbosity,
                        const char* progressLabel = nullptr, uint64_t total = 0);

// The setup program finds the archive only where its scan looks, and only
// when nothing in front of it looks like an archive: false with a message
// when the archive in `path` is not found at `expectedOffset`.
bool CheckPlacement(const std::string& path, int64_t expectedOffset, std::string* error);

// Whether `path` is a setup file (or archive) that mksetup made.
bool IsSetupFileOfMksetup(const std::string& path);

} // namespace mksetup
