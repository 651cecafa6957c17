#include "tools/mksetup/stub.h"

#include <cstdio>

#include "extract/format.h"
#include "tools/mksetup/output_file.h"

namespace mksetup
{
namespace
{
const char kStubFileName[] = "setup.exe";

uint32_t Get32(const std::vector<uint8_t>& bytes, size_t at)
{
    return (uint32_t)bytes[at] | (uint32_t)bytes[at + 1] << 8 | (uint32_t)bytes[at + 2] << 16 |
           (uint32_t)bytes[at + 3] << 24;
}

// Why the bytes are no Windows program image (empty when they are one): the
// MS-DOS header's "MZ", its pointer to the "PE\0\0" signature, and behind
// the file header the optional header of a 32- or 64-bit image.
std::string ImageProblem(const std::vector<uint8_t>& image)
{
    const size_t kPeOffsetField = 0x3C;
    const size_t kFileHeaderSize = 20;
    const uint16_t kPe32Magic = 0x10B, kPe32PlusMagic = 0x20B;
    if (image.size() < kPeOffsetField + 4 || image[0] != 'M' || image[1] != 'Z')
        return "it does not start with the MZ header of a Windows program";
    uint32_t pe = Get32(image, kPeOffsetField);
    if ((uint64_t)pe + 4 + kFileHeaderSize + 2 > image.size() || Get32(image, pe) != 0x00004550)
        return "its MZ header points to no PE header";
    size_t magicAt = pe + 4 + kFileHeaderSize;
    uint16_t magic = (uint16_t)(image[magicAt] | image[magicAt + 1] << 8);
    if (magic != kPe32Magic && magic != kPe32PlusMagic)
        return "its PE header has no optional header of a 32- or 64-bit image";
    return "";
}
} // namespace

bool ReadStub(const std::string& path, std::vector<uint8_t>* stub, std::string* error)
{
    std::string problem = InputFileProblem(path);
    if (!problem.empty())
    {
        *error = "the stub: " + problem;
        return false;
    }
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
    {
        *error = "cannot open the stub " + path;
        return false;
    }
    const long kLargestStub = kLastFoundArchiveOffset;
    long size = std::fseek(file, 0, SEEK_END) == 0 ? std::ftell(file) : -1;
    if (size > kLargestStub)
    {
        std::fclose(file);
        *error = "the stub " + path + " is " + std::to_string(size) +
                 " bytes; the setup program finds an archive only within its first " +
                 std::to_string(kLargestStub) + " bytes";
        return false;
    }
    stub->resize(size > 0 ? (size_t)size : 0);
    bool read = size >= 0 && std::fseek(file, 0, SEEK_SET) == 0 &&
                std::fread(stub->data(), 1, stub->size(), file) == stub->size();
    std::fclose(file);
    if (!read)
    {
        *error = "cannot read the stub " + path;
        return false;
    }
    problem = ImageProblem(*stub);
    if (!problem.empty())
    {
        *error = "the stub " + path + " is not a Windows program: " + problem +
                 "; give the setup program (setup.exe of the Windows build)";
        return false;
    }
    return true;
}

std::vector<std::string> DefaultStubCandidates(const std::string& programPath)
{
    if (programPath.empty())
        return {};
    std::string folder = FolderOf(programPath);
#if defined(_WIN32)
    const std::string separator = "\\";
#else
    const std::string separator = "/";
#endif
    return {folder + separator + kStubFileName,
            FolderOf(folder) + separator + "win64" + separator + kStubFileName};
}

} // namespace mksetup
