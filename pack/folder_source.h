// Reading a product folder into archive entries.
#pragma once
#include <ctime>
#include <string>
#include <vector>

#include "pack/archive_writer.h"

namespace pack
{

// MS-DOS date and time (local time) of a moment; times before 1980 become
// 1 January 1980, 00:00:00.
uint32_t DosTimeFromUnix(time_t moment);

// Every folder and file below `root`, folders before their contents, names
// sorted bytewise within a folder; names use '\'. With `order` non-empty, the
// names it lists come first, in its order, and the rest follow sorted.
// With `groupAlike` (for a solid archive, where a file compresses better
// after one like it) the rest are all folders in that order, then the files
// by extension (ASCII letters folded to lower case), then by file name, then
// by path.
// False with a message in `error` when something cannot be read or a name or
// size cannot be carried by the archive.
bool CollectFolder(const std::string& root, const std::vector<std::string>& order,
                   std::vector<SourceEntry>* entries, std::string* error,
                   bool groupAlike = false);

} // namespace pack
