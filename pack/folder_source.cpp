#include "pack/folder_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dirent.h>
#include <sys/stat.h>
#endif

namespace pack
{
namespace
{
const uint64_t kLargestEntry = 0x7FFFFFFFu; // sizes are signed 32-bit in the extractor

struct FoundItem
{
    std::string relative; // '\' separated
    bool isDirectory;
    time_t modified;
    bool writable;
};

#if defined(_WIN32)
time_t FileTimeToUnix(const FILETIME& t)
{
    uint64_t ticks = (uint64_t)t.dwHighDateTime << 32 | t.dwLowDateTime;
    return (time_t)(ticks / 10000000ull - 11644473600ull);
}

// The items of one folder level, unsorted.
bool ReadFolderLevel(const std::string& root, const std::string& relative,
                     std::vector<FoundItem>* items, std::string* error)
{
    std::string pattern = root + "\\" + relative + (relative.empty() ? "*" : "\\*");
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA(pattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
    {
        *error = "cannot read folder " + root + "\\" + relative;
        return false;
    }
    do
    {
        std::string name = data.cFileName;
        if (name == "." || name == "..")
            continue;
        FoundItem item;
        item.relative = relative.empty() ? name : relative + "\\" + name;
        item.isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        item.modified = FileTimeToUnix(data.ftLastWriteTime);
        item.writable = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0;
        items->push_back(item);
    } while (FindNextFileA(find, &data));
    FindClose(find);
    return true;
}

std::string HostPath(const std::string& root, const std::string& relative)
{
    return root + "\\" + relative;
}
#else
// The items of one folder level, unsorted.
bool ReadFolderLevel(const std::string& root, const std::string& relative,
                     std::vector<FoundItem>* items, std::string* error)
{
    std::string hostDir = root;
    if (!relative.empty())
    {
        std::string part = relative;
        std::replace(part.begin(), part.end(), '\\', '/');
        hostDir += "/" + part;
    }
    DIR* dir = opendir(hostDir.c_str());
    if (!dir)
    {
        *error = "cannot read folder " + hostDir + ": " + strerror(errno);
        return false;
    }
    while (dirent* e = readdir(dir))
    {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat info;
        std::string hostPath = hostDir + "/" + name;
        if (stat(hostPath.c_str(), &info) != 0)
        {
            closedir(dir);
            *error = "cannot read " + hostPath + ": " + strerror(errno);
            return false;
        }
        if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode))
            continue; // devices, sockets and the like are no product files
        if (name.find('\\') != std::string::npos)
        {
            closedir(dir);
            *error = "the name " + hostPath + " contains a backslash";
            return false;
        }
        FoundItem item;
        item.relative = relative.empty() ? name : relative + "\\" + name;
        item.isDirectory = S_ISDIR(info.st_mode);
        item.modified = info.st_mtime;
        item.writable = (info.st_mode & S_IWUSR) != 0;
        items->push_back(item);
    }
    closedir(dir);
    return true;
}

std::string HostPath(const std::string& root, const std::string& relative)
{
    std::string part = relative;
    std::replace(part.begin(), part.end(), '\\', '/');
    return root + "/" + part;
}
#endif

// Every item below `relative`, folders followed by their contents, sorted
// bytewise within each folder.
bool ListFolder(const std::string& root, const std::string& relative, std::vector<FoundItem>* out,
                std::string* error)
{
    std::vector<FoundItem> items;
    if (!ReadFolderLevel(root, relative, &items, error))
        return false;
    std::sort(items.begin(), items.end(),
              [](const FoundItem& a, const FoundItem& b) { return a.relative < b.relative; });
    for (const FoundItem& item : items)
    {
        out->push_back(item);
        if (item.isDirectory && !ListFolder(root, item.relative, out, error))
            return false;
    }
    return true;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* data, std::string* error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
    {
        *error = "cannot open " + path;
        return false;
    }
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    if (size < 0 || (uint64_t)size > kLargestEntry)
    {
        *error = path + " is 2 GiB or larger; the archive carries smaller files only";
        return false;
    }
    in.seekg(0, std::ios::beg);
    data->resize((size_t)size);
    if (size > 0 && !in.read(reinterpret_cast<char*>(data->data()), size))
    {
        *error = "cannot read " + path;
        return false;
    }
    return true;
}
} // namespace

uint32_t DosTimeFromUnix(time_t moment)
{
    struct tm parts;
#if defined(_WIN32)
    if (localtime_s(&parts, &moment) != 0)
        return (1u << 5 | 1u) << 16;
#else
    if (!localtime_r(&moment, &parts))
        return (1u << 5 | 1u) << 16;
#endif
    if (parts.tm_year < 80)
        return (1u << 5 | 1u) << 16; // 1 January 1980
    if (parts.tm_year > 207)
        parts.tm_year = 207;
    uint32_t date = (uint32_t)(parts.tm_year - 80) << 9 | (uint32_t)(parts.tm_mon + 1) << 5 |
                    (uint32_t)parts.tm_mday;
    uint32_t time = (uint32_t)parts.tm_hour << 11 | (uint32_t)parts.tm_min << 5 |
                    (uint32_t)(parts.tm_sec / 2);
    return date << 16 | time;
}

bool CollectFolder(const std::string& root, const std::vector<std::string>& order,
                   std::vector<SourceEntry>* entries, std::string* error, bool groupAlike)
{
    std::vector<FoundItem> items;
    if (!ListFolder(root, "", &items, error))
        return false;
    std::map<std::string, size_t> rank;
    for (size_t i = 0; i < order.size(); ++i)
    {
        std::string name = order[i];
        std::replace(name.begin(), name.end(), '/', '\\');
        rank.emplace(name, i);
    }
    auto rankOf = [&](const FoundItem& item) {
        auto found = rank.find(item.relative);
        return found == rank.end() ? order.size() : found->second;
    };
    // Sort keys of the unlisted entries: folders (0) before files (1), then
    // extension, file name and path.
    struct Key
    {
        int kind;
        std::string extension, leaf;
    };
    auto keyOf = [](const FoundItem& item) {
        Key key;
        key.kind = item.isDirectory ? 0 : 1;
        size_t slash = item.relative.rfind('\\');
        std::string leaf = slash == std::string::npos ? item.relative : item.relative.substr(slash + 1);
        for (char& c : leaf)
            if (c >= 'A' && c <= 'Z')
                c = (char)(c - 'A' + 'a');
        size_t dot = leaf.rfind('.');
        if (dot != std::string::npos && dot > 0)
            key.extension = leaf.substr(dot + 1);
        key.leaf = leaf;
        return key;
    };
    if (!order.empty() || groupAlike)
    {
        std::stable_sort(items.begin(), items.end(), [&](const FoundItem& a, const FoundItem& b) {
            size_t ra = rankOf(a), rb = rankOf(b);
            if (ra != rb || ra < order.size() || !groupAlike)
                return ra < rb;
            Key ka = keyOf(a), kb = keyOf(b);
            if (ka.kind != kb.kind)
                return ka.kind < kb.kind;
            if (ka.kind == 0)
                return false; // folders keep their order
            if (ka.extension != kb.extension)
                return ka.extension < kb.extension;
            if (ka.leaf != kb.leaf)
                return ka.leaf < kb.leaf;
            return a.relative < b.relative;
        });
    }
    for (const FoundItem& item : items)
    {
        std::string problem = EntryNameProblem(item.relative);
        if (!problem.empty())
        {
            *error = item.relative + ": " + problem;
            return false;
        }
        SourceEntry entry;
        entry.name = item.relative;
        entry.isDirectory = item.isDirectory;
        entry.dosTime = DosTimeFromUnix(item.modified);
        entry.attributes = item.isDirectory ? 0x10 : 0x20;
        if (!item.writable && !item.isDirectory)
            entry.attributes |= 0x01;
        if (!item.isDirectory && !ReadWholeFile(HostPath(root, item.relative), &entry.data, error))
            return false;
        entries->push_back(std::move(entry));
    }
    return true;
}

} // namespace pack
