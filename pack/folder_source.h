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

// A pattern that leaves names out of the folder, as `mksetup build
// --exclude` takes it: shell-style wildcards (* any run of characters and ?
// one character, neither across a '/'; [abc], [a-z] and [!abc] one character
// of a set or not of it; no escapes) on the stored names, letters compared
// as Windows compares them (without regard to case). A pattern without a '/'
// (a leading or trailing one aside) matches the name of any file or folder
// at any depth; with one, the path from the folder ('/' or '\' between the
// names; a leading '/' changes nothing). A trailing '/' matches folders only.
// A folder that matches is left out with everything in it.
struct ExcludePattern
{
    std::string given;  // as on the command line, for messages
    std::string stored; // in the stored names' form: '\' between names, Windows-1252
    bool wholePath = false;
    bool foldersOnly = false;
};
// The pattern of `text` (as the command line gives it); false with the
// reason when a character has no place in the stored names' code page or
// nothing is left to match.
bool MakeExcludePattern(const std::string& text, ExcludePattern* pattern, std::string* problem);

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
    // Files and folders left out by their names.
    std::vector<ExcludePattern> exclude;
    // A link in the folder whose target lies outside it is followed like the
    // others (else refused).
    bool followLinks = false;
};

// What reading the folder found besides its entries.
struct FolderReport
{
    // What stops the build, each naming its file with why: names and sizes
    // the archive cannot carry, folders that cannot be read, links that lead
    // out of the folder or round in a loop.
    std::vector<std::string> problems;
    // Files left out, with why (the leaveOut callback, and what is no file or
    // folder: named pipes, devices, sockets).
    std::vector<std::string> leftOut;
    // Host paths of what the exclude patterns left out.
    std::vector<std::string> excluded;
    // Lines of `order` and patterns of `exclude` that named nothing.
    std::vector<std::string> unusedOrder, unusedExcludes;
};

// Every folder and file below `root`, folders before their contents, names
// sorted bytewise within a folder (after `order`); names use '\' and
// Windows-1252. A link is taken as what it names when that lies inside
// `root` (or with `followLinks`). False when anything in `report.problems`
// stops the build.
bool CollectFolder(const std::string& root, const FolderOptions& options,
                   std::vector<SourceEntry>* entries, FolderReport* report);

// The same with the problems alone, and with them in one message.
bool CollectFolder(const std::string& root, const FolderOptions& options,
                   std::vector<SourceEntry>* entries, std::vector<std::string>* problems,
                   std::vector<std::string>* leftOut = nullptr);
bool CollectFolder(const std::string& root, const std::vector<std::string>& order,
                   std::vector<SourceEntry>* entries, std::string* error, bool groupAlike = false);

// Reads every entry's bytes into its `data` (for benchmarks and tests that
// want them at hand).
bool LoadEntryData(std::vector<SourceEntry>* entries, std::string* error);

// Opens a host file for reading by its UTF-8 path.
FILE* OpenHostFile(const std::string& utf8Path);
// The size, times and identity of an open host file; false when the system
// does not tell.
bool TakeHostFileStamp(FILE* file, HostFileStamp* stamp);

} // namespace pack
