// Carrying the uninstaller in a setup file: the payload entry "UnInst.exe" at
// the folder's root, its image followed by the list of everything the setup
// file installs (layout: common/uninstall_list.h).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "pack/archive_writer.h"

namespace pack
{

// Where mksetup looks for the uninstaller when none is named, in this order:
// UnInst.exe beside the running program (the Windows build puts mksetup.exe
// and UnInst.exe side by side, and so may a vendor's tool folder), then in the
// Windows build tree beside the program's own tree (build/host/mksetup finds
// build/win64/UnInst.exe).
std::vector<std::string> UninstallerCandidates(const std::string& programPath);
// The running program's path; empty when the system does not tell.
std::string RunningProgramPath();
// The first candidate of the running program that is a file; false with a
// message naming the places looked at when there is none.
bool FindDefaultUninstaller(std::string* path, std::string* error);

// Whether the argument after --uninstaller names the uninstaller (a name
// ending in ".exe") rather than being the next option or the folder.
bool NamesUninstaller(const std::string& argument);

// The records and trailer that describe `entries` (files in their order,
// then the folders sorted bytewise). False with a message when a name cannot
// be carried or the list passes its limit.
bool UninstallListBytes(const std::vector<SourceEntry>& entries, std::vector<uint8_t>* list,
                        std::string* error);

// Appends the entry "UnInst.exe": the uninstaller image read from `path`,
// followed by the list of `entries` and of itself. False with a message when
// the folder already holds an UnInst.exe, the image cannot be read or already
// carries a list, or the list cannot be made.
bool AddUninstaller(const std::string& path, std::vector<SourceEntry>* entries, std::string* error);

} // namespace pack
