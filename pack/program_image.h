// Windows program images as mksetup takes them: the setup program that goes
// in front of the archive and the uninstaller it carries. Each says what it
// is in its version resource ("InternalName" and "ProductName",
// common/program_names.h), so that another program given in its place (the
// product's own program, a setup file, the other one of the two) is refused
// before anything is written.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace pack
{

// Why the bytes are no Windows program image (empty when they are one): the
// MS-DOS header's "MZ", its pointer to the "PE\0\0" signature, and behind
// the file header the optional header of a 32- or 64-bit image.
std::string ImageProblem(const std::vector<uint8_t>& image);

// The strings of the image's version resource (the first table of its
// "StringFileInfo"); false when it has none that can be read.
bool ReadVersionStrings(const std::vector<uint8_t>& image, std::string* internalName,
                        std::string* productName);

enum ProgramRole
{
    kSetupProgram,
    kUninstallerProgram,
};

// Why `image`, read from `path`, is not the program of `role` (empty when it
// is): no program, or a version resource that names another program or
// none.
std::string ProgramRoleProblem(const std::vector<uint8_t>& image, const std::string& path,
                               ProgramRole role);

} // namespace pack
