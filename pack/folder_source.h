// Reading a product folder into archive entries: names checked and converted
// as the setup program will store them, sizes and times read; the files'
// bytes stay where they are until the archive is written.
#pragma once
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "pack/archive_writer.h"

namespace pack
{

// MS-DOS date and time (local time) of a moment; times before 1980 become
// 1 January 1980, 00:00:00.
uint32_t DosTimeFromUnix(time_t moment);

struct FolderOptions
{
    // Names ('/' or '\' separated, UTF-8) that go first, in this order.
    std::vector<std::string> order;
    // For a solid archive, where a file compresses better after one like it:
    // the rest are all folders in the folder's order, then the files by
    // extension (ASCII letters folded to lower case), then by file name, then
    // by path.
    bool groupAlike = false;
    // Asked for every file with its host path: a reason leaves the file out.
    std::function<std::string(const std::string& hostPath)> leaveOut;
};

// Every folder and file below `root`, folders before their contents, names
// sorted bytewise within a folder (after `order`); names use '\' and
// Windows-1252. False when a name or size cannot be carried by the archive
// (every such file is named in `problems`, with why) or a folder cannot be
// read. Files left out are named in `leftOut`, with why.
bool CollectFolder(const std::string& root, const FolderOptions& options,
                   std::vector<SourceEntry>* entries, std::vector<std::string>* problems,
                   std::vector<std::string>* leftOut = nullptr);

// The same with the problems in one message.
bool CollectFolder(const std::string& root, const std::vector<std::string>& order,
                   std::vector<SourceEntry>* entries, std::string* error, bool groupAlike = false);

// Reads every entry's bytes into its `data` (for benchmarks and tests that
// want them at hand).
bool LoadEntryData(std::vector<SourceEntry>* entries, std::string* error);

// Opens a host file for reading by its UTF-8 path.
FILE* OpenHostFile(const std::string& utf8Path);

} // namespace pack
