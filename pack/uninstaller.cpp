/*
 * Builds the payload entry that carries the uninstaller. It finds the image beside the running
 * program or takes a given path, reads it, and checks that it carries no list yet and can serve as
 * the uninstaller. It then appends a list with a record for every installed file and folder and
 * one for itself, closed by a trailer of magic, the records' length and their CRC-32. ListBytes
 * makes the list for both UninstallListBytes and AddUninstaller; AddUninstaller runs it twice
 * because its own record needs the final image size.
 */
#include "pack/uninstaller.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <sys/stat.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "common/build_settings.h"
#include "common/uninstall_list.h"
#include "extract/extract.h"
#include "pack/folder_source.h"
#include "pack/program_image.h"

namespace pack
{
namespace
{
const char kExeExtension[] = ".exe";
const uint32_t kArchiveAttribute = 0x20;

bool SameNameIgnoringCase(const std::string& a, const std::string& b)
{
    // Each byte is lowered by std::tolower as unsigned char, since a negative char is not allowed
    // there; the sizes are compared first, which also keeps std::equal within b.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](char x, char y)
                      { return std::tolower((unsigned char)x) == std::tolower((unsigned char)y); });
}

void Put32(std::vector<uint8_t>* out, uint32_t value)
{
    // Writes little-endian, low byte first: 0x12345678 gives 78 56 34 12.
    for (int shift = 0; shift < 32; shift += 8)
        out->push_back((uint8_t)(value >> shift));
}

void PutRecord(std::vector<uint8_t>* out, uint8_t kind, uint8_t flags, uint32_t size,
               uint32_t dosTime, const std::string& name)
{
    // A record is kind, flags, the name's length in two bytes low first, size and DOS time in four
    // bytes each, then the name without a terminator.
    out->push_back(kind);
    out->push_back(flags);
    out->push_back((uint8_t)name.size());
    out->push_back((uint8_t)(name.size() >> 8));
    Put32(out, size);
    Put32(out, dosTime);
    out->insert(out->end(), name.begin(), name.end());
}

// The bytes of the file at `path`; false with why it cannot be read (it is
// missing, a folder, not to be read by this user).
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* problem)
{
    struct stat info;
    // The folder test comes first so a folder gets its own message rather than whatever opening or
    // reading it reports.
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
    {
        *problem = "it is a folder";
        return false;
    }
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
    {
        *problem = std::strerror(errno);
        return false;
    }
    bytes->clear();
    uint8_t piece[65536];
    // Reads in 64 KiB pieces until fread returns 0, at end of file or on an error; ferror then
    // tells the two apart.
    for (size_t n; (n = std::fread(piece, 1, sizeof piece, file)) > 0;)
        bytes->insert(bytes->end(), piece, piece + n);
    bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed)
        *problem = "a read failed";
    return !failed;
}

// The folder part of a path, with its separator; empty when there is none.
std::string FolderOf(const std::string& path)
{
    // Either separator counts: "a/b\mksetup" gives "a/b\".
    size_t separator = path.find_last_of("/\\");
    return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}
} // namespace

std::vector<std::string> UninstallerCandidates(const std::string& programPath)
{
    std::string folder = FolderOf(programPath);
    // A bare program name, or an empty path when the system does not tell, falls back to the
    // current folder.
    if (folder.empty())
        folder = "./";
    // The second candidate reuses the path's own last separator: "build/host/" gives
    // "build/host/../win64/" followed by the file name.
    char separator = folder.back();
    return {folder + kUninstallerFileName,
            folder + ".." + separator + "win64" + separator + kUninstallerFileName};
}

std::string RunningProgramPath()
{
#if defined(_WIN32)
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    // A length equal to the buffer means the path may be cut short, so it is returned as empty.
    return length > 0 && length < sizeof path ? std::string(path, length) : std::string();
#else
    char path[4096];
    // readlink writes no terminator, so the string is built from the returned length; a result
    // that fills the buffer may be cut short and is refused.
    ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    return length > 0 && (size_t)length < sizeof path ? std::string(path, (size_t)length)
                                                      : std::string();
#endif
}

bool FindDefaultUninstaller(std::string* path, std::string* error)
{
    std::vector<std::string> candidates = UninstallerCandidates(RunningProgramPath());
    for (const std::string& candidate : candidates)
    {
        struct stat info;
        // Only a regular file counts; a folder of that name is passed over.
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode))
        {
            *path = candidate;
            return true;
        }
    }
    *error = "no uninstaller at " + candidates[0] + " or " + candidates[1] +
             ": build the win64 preset or give --uninstaller EXE";
    return false;
}

bool NamesUninstaller(const std::string& argument)
{
    // The extension's length without its terminator is 4: "x.exe" and "A.EXE" qualify, while
    // ".exe" alone and "-o.exe" do not.
    size_t extension = sizeof kExeExtension - 1;
    return argument.size() > extension && argument[0] != '-' &&
           SameNameIgnoringCase(argument.substr(argument.size() - extension), kExeExtension);
}

namespace
{
bool ListBytes(const std::vector<const SourceEntry*>& entries, std::vector<uint8_t>* list,
               std::string* error)
{
    std::vector<uint8_t> records;
    std::vector<std::string> folders;
    for (const SourceEntry* listed : entries)
    {
        const SourceEntry& entry = *listed;
        // Folder names are checked too, before the folder test, so every record carries a checked
        // name.
        if (!UninstallNameFitsList(entry.name.c_str(), (uint32_t)entry.name.size()) ||
            CheckEntryName(entry.name.c_str()) != kNameSafe)
        {
            *error = entry.name +
                     ": the uninstaller cannot carry this name (an empty, \".\" or \"..\" "
                     "component, a device name, a component that ends in a point or a blank, "
                     "or a character that Windows names cannot hold)";
            return false;
        }
        if (entry.isDirectory)
        {
            folders.push_back(entry.name);
            continue;
        }
        if (entry.Size() > 0xFFFFFFFFu)
        {
            *error = entry.name + ": the uninstaller's list holds sizes below 4 GiB";
            return false;
        }
        // Bit 0 of the attributes sets the installed-read-only flag; no other attribute bit is
        // carried.
        uint8_t flags = (entry.attributes & 0x01) ? kUninstallInstalledReadOnly : 0;
        PutRecord(&records, kUninstallFile, flags, (uint32_t)entry.Size(), entry.dosTime,
                  entry.name);
    }
    // A parent's name is a prefix of its children's and sorts before them.
    std::sort(folders.begin(), folders.end());
    // Folders follow all files: files a and b with folder d give records a, b, d.
    for (const std::string& folder : folders)
        PutRecord(&records, kUninstallFolder, 0, 0, 0, folder);
    // Only the records are held to the limit; the trailer after them is not counted.
    if (records.size() > (size_t)kUninstallListMaxBytes)
    {
        *error = "the list of installed files takes " + std::to_string(records.size()) +
                 " bytes; the uninstaller reads at most " +
                 std::to_string((long)kUninstallListMaxBytes);
        return false;
    }
    *list = records;
    // The trailer follows the records: magic, then the records' length and their CRC-32, each four
    // bytes low first.
    list->insert(list->end(), kUninstallListMagic,
                 kUninstallListMagic + sizeof kUninstallListMagic);
    Put32(list, (uint32_t)records.size());
    Put32(list, Crc32(records.data(), records.size()));
    return true;
}
} // namespace

bool UninstallListBytes(const std::vector<SourceEntry>& entries, std::vector<uint8_t>* list,
                        std::string* error)
{
    std::vector<const SourceEntry*> listed;
    for (const SourceEntry& entry : entries)
        listed.push_back(&entry);
    return ListBytes(listed, list, error);
}

bool AddUninstaller(const std::string& path, std::vector<SourceEntry>* entries, std::string* error)
{
    for (const SourceEntry& entry : *entries)
    {
        // A clash in any letter case is refused: "uninst.EXE" counts as the uninstaller's name.
        if (SameNameIgnoringCase(entry.name, kUninstallerFileName))
        {
            *error = std::string("the folder already holds ") + entry.name +
                     "; --uninstaller puts the real " + kUninstallerFileName +
                     " there: remove the folder's copy or leave out --uninstaller";
            return false;
        }
    }
    SourceEntry uninstaller;
    uninstaller.name = kUninstallerFileName;
    uninstaller.attributes = kArchiveAttribute;
    std::string problem;
    if (!ReadWholeFile(path, &uninstaller.data, &problem))
    {
        *error = "cannot read the uninstaller " + path + ": " + problem;
        return false;
    }
    const std::vector<uint8_t>& image = uninstaller.data;
    // The magic is looked for where a trailer would begin, kUninstallTrailerSize bytes from the
    // end.
    if (image.size() >= (size_t)kUninstallTrailerSize &&
        std::memcmp(image.data() + image.size() - kUninstallTrailerSize, kUninstallListMagic,
                    sizeof kUninstallListMagic) == 0)
    {
        *error = path + " already carries a list of installed files; give the uninstaller as built";
        return false;
    }
    problem = ProgramRoleProblem(image, path, kUninstallerProgram);
    if (!problem.empty())
    {
        *error = "--uninstaller: " + problem;
        return false;
    }
    struct stat info;
    uninstaller.dosTime =
        DosTimeFromUnix(stat(path.c_str(), &info) == 0 ? info.st_mtime : time(nullptr));

    // The list names what the archive holds: each file's size and time. The
    // uninstaller's own record holds the size of its image with the list,
    // whose length does not depend on that size.
    SourceEntry self;
    self.name = uninstaller.name;
    self.attributes = uninstaller.attributes;
    self.dosTime = uninstaller.dosTime;
    self.sourcePath = path;
    // listed holds pointers into *entries, so the vector must not grow until the last ListBytes
    // has run; the push_back comes only after.
    std::vector<const SourceEntry*> listed;
    listed.reserve(entries->size() + 1);
    for (const SourceEntry& entry : *entries)
        listed.push_back(&entry);
    listed.push_back(&self);
    std::vector<uint8_t> list;
    // The first pass only measures the list; its length is the same whatever size self records,
    // since the size field has a fixed width.
    if (!ListBytes(listed, &list, error))
        return false;
    self.sourceSize = image.size() + list.size();
    // The second pass builds the list again, now with self's size set to the image plus the list.
    if (!ListBytes(listed, &list, error))
        return false;
    if (image.size() + list.size() > 0x7FFFFFFFu)
    {
        *error = "the uninstaller with its list would be 2 GiB or larger";
        return false;
    }
    uninstaller.data.insert(uninstaller.data.end(), list.begin(), list.end());
    entries->push_back(std::move(uninstaller));
    return true;
}

} // namespace pack
