/*
 * Loads the setup program that mksetup puts in front of the archive, and lists where to look for
 * it when none is named. ReadStub checks the file in a fixed order, and the first failure sets the
 * message and returns false: the file must be usable, no longer than the span the setup program
 * scans, fully readable, not a setup file mksetup made, and marked by its version resource as the
 * setup program. DefaultStubCandidates only builds paths and does not check that they exist.
 */
#include "tools/mksetup/stub.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "extract/format.h"
#include "pack/program_image.h"
#include "tools/mksetup/output_file.h"
#include "tools/mksetup/tool.h"

namespace mksetup
{
namespace
{
const char kStubFileName[] = "setup.exe";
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
        *error = "cannot open the stub " + path + ": " + std::strerror(errno);
        return false;
    }
    // A longer stub would push the archive past the last offset the setup program searches, so it
    // is refused before any byte is read.
    const long kLargestStub = kLastFoundArchiveOffset;
    // A failed seek or ftell leaves size at -1. That passes the size check but then fails the read
    // below with an empty buffer.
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
    // Only a read that fills the whole buffer counts; a short read is reported as a failure.
    bool read = size >= 0 && std::fseek(file, 0, SEEK_SET) == 0 &&
                std::fread(stub->data(), 1, stub->size(), file) == stub->size();
    std::fclose(file);
    if (!read)
    {
        *error = "cannot read the stub " + path + ": " + std::strerror(errno);
        return false;
    }
    // A setup file is the setup program with an archive behind it: its
    // version resource is the setup program's.
    if (IsSetupFileOfMksetup(path))
    {
        *error = "the stub " + path +
                 " is a setup file made by mksetup, not the setup program itself; give "
                 "setup.exe of the Windows build";
        return false;
    }
    // A setup file would pass this check, because its version resource is the setup program's;
    // that is why the separate test above comes first.
    problem = pack::ProgramRoleProblem(*stub, path, pack::kSetupProgram);
    if (!problem.empty())
    {
        *error = "the stub " + problem;
        return false;
    }
    return true;
}

std::vector<std::string> DefaultStubCandidates(const std::string& programPath)
{
    // An empty program path gives no candidates, so the caller has nothing to try.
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
