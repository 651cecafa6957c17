// The stub: the setup program that goes in front of the archive.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace mksetup
{

// Reads the stub at `path` and checks that it is the setup program (its
// version resource says so; not a setup file made of it) within the bytes
// the setup program's scan covers. False with a message.
bool ReadStub(const std::string& path, std::vector<uint8_t>* stub, std::string* error);

// Where mksetup looks for the setup program when no stub is named, in this
// order: setup.exe beside the running program (the Windows build puts
// mksetup.exe and setup.exe side by side, and so may a vendor's tool
// folder), then in the Windows build tree beside the program's own tree
// (build/host/mksetup finds build/win64/setup.exe).
std::vector<std::string> DefaultStubCandidates(const std::string& programPath);

} // namespace mksetup
