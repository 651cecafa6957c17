#include "pack/folder_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dirent.h>
#include <sys/stat.h>
#endif

#include "extract/format.h"
#include "pack/windows_names.h"

namespace pack
{
namespace
{
const uint32_t kAttributeReadOnly = 0x01;
const uint32_t kAttributeDirectory = 0x10;
const uint32_t kAttributeArchive = 0x20;

struct FoundItem
{
    std::string stored;   // the relative name as stored: '\' separated, Windows-1252
    std::string hostPath; // UTF-8
    bool isDirectory;
    time_t modified;
    bool writable;
    uint64_t size;
};

// One name as the host gives it, before it is checked.
struct HostName
{
    std::string shown;  // UTF-8, for messages and host paths
    std::string stored; // Windows-1252; empty when it has no stored form
    std::string problem;
    FoundItem item;
};

#if defined(_WIN32)
std::wstring WideFromUtf8(const std::string& text)
{
    int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), (int)text.size(), nullptr, 0);
    std::wstring wide((size_t)n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), (int)text.size(), &wide[0], n);
    return wide;
}

std::string Utf8FromWide(const std::wstring& wide)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), (int)wide.size(), nullptr, 0, nullptr,
                                nullptr);
    std::string text((size_t)n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), (int)wide.size(), &text[0], n, nullptr, nullptr);
    return text;
}

// The root as given on the command line (the ANSI code page) in UTF-8.
std::string RootInUtf8(const std::string& root)
{
    int n = MultiByteToWideChar(CP_ACP, 0, root.c_str(), (int)root.size(), nullptr, 0);
    std::wstring wide((size_t)n, L'\0');
    MultiByteToWideChar(CP_ACP, 0, root.c_str(), (int)root.size(), &wide[0], n);
    return Utf8FromWide(wide);
}

time_t FileTimeToUnix(const FILETIME& t)
{
    uint64_t ticks = (uint64_t)t.dwHighDateTime << 32 | t.dwLowDateTime;
    return (time_t)(ticks / 10000000ull - 11644473600ull);
}

const char kHostSeparator = '\\';

// The names of one folder level, unsorted. Names come as UTF-16 and are
// converted by the same table the Linux build uses.
bool ReadFolderLevel(const std::string& hostDir, std::vector<HostName>* names, std::string* error)
{
    std::wstring pattern = WideFromUtf8(hostDir + "\\*");
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(pattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
    {
        *error = "cannot read folder " + hostDir;
        return false;
    }
    do
    {
        std::wstring wide = data.cFileName;
        if (wide == L"." || wide == L"..")
            continue;
        HostName name;
        name.shown = Utf8FromWide(wide);
        std::u16string utf16(wide.begin(), wide.end());
        if (!StoredNameFromUtf16(utf16, &name.stored, &name.problem))
            name.stored.clear();
        name.item.hostPath = hostDir + "\\" + name.shown;
        name.item.isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        name.item.modified = FileTimeToUnix(data.ftLastWriteTime);
        name.item.writable = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0;
        name.item.size = (uint64_t)data.nFileSizeHigh << 32 | data.nFileSizeLow;
        names->push_back(name);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return true;
}
#else
std::string RootInUtf8(const std::string& root)
{
    return root;
}

const char kHostSeparator = '/';

// The names of one folder level, unsorted; names are taken as UTF-8.
bool ReadFolderLevel(const std::string& hostDir, std::vector<HostName>* names, std::string* error)
{
    DIR* dir = opendir(hostDir.c_str());
    if (!dir)
    {
        *error = "cannot read folder " + hostDir + ": " + strerror(errno);
        return false;
    }
    while (dirent* e = readdir(dir))
    {
        std::string shown = e->d_name;
        if (shown == "." || shown == "..")
            continue;
        std::string hostPath = hostDir + "/" + shown;
        struct stat info;
        if (stat(hostPath.c_str(), &info) != 0)
        {
            closedir(dir);
            *error = "cannot read " + hostPath + ": " + strerror(errno);
            return false;
        }
        if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode))
            continue; // devices, pipes, sockets and the like are no product files
        HostName name;
        name.shown = shown;
        if (shown.find('\\') != std::string::npos)
            name.problem = "the name holds a backslash, which Windows takes for a folder separator";
        else if (!StoredNameFromUtf8(shown, &name.stored, &name.problem))
            name.stored.clear();
        name.item.hostPath = hostPath;
        name.item.isDirectory = S_ISDIR(info.st_mode);
        name.item.modified = info.st_mtime;
        name.item.writable = (info.st_mode & S_IWUSR) != 0;
        name.item.size = S_ISREG(info.st_mode) ? (uint64_t)info.st_size : 0;
        names->push_back(name);
    }
    closedir(dir);
    return true;
}
#endif

// What the walk collects.
struct Walk
{
    const FolderOptions& options;
    std::vector<FoundItem> items;
    std::vector<std::string>* problems;
    std::vector<std::string>* leftOut;
};

// Every item below the host folder `hostDir` (stored as `stored`), folders
// followed by their contents, sorted bytewise by stored name within each
// folder. Names that cannot be stored are reported and their folders not
// entered.
bool ListFolder(Walk* walk, const std::string& hostDir, const std::string& stored,
                std::string* error)
{
    std::vector<HostName> names;
    if (!ReadFolderLevel(hostDir, &names, error))
        return false;
    std::vector<FoundItem> level;
    // Names that Windows would take for one: the first one seen of each.
    std::map<std::string, std::string> folded;
    std::sort(names.begin(), names.end(),
              [](const HostName& a, const HostName& b) { return a.shown < b.shown; });
    for (HostName& name : names)
    {
        std::string relative = stored.empty() ? name.stored : stored + "\\" + name.stored;
        std::string problem = name.problem;
        if (problem.empty())
            problem = EntryNameProblem(relative);
        if (problem.empty() && !name.item.isDirectory && name.item.size > kLargestEntrySize)
            problem = "the file is 2 GiB or larger; the archive carries smaller files only";
        if (problem.empty())
        {
            auto found = folded.emplace(FoldedStoredName(name.stored), name.shown);
            if (!found.second)
                problem = "the name differs from " + found.first->second +
                          " only in case; Windows would keep one file for both";
        }
        if (!problem.empty())
        {
            walk->problems->push_back(name.item.hostPath + ": " + problem);
            continue;
        }
        if (!name.item.isDirectory && walk->options.leaveOut)
        {
            std::string reason = walk->options.leaveOut(name.item.hostPath);
            if (!reason.empty())
            {
                if (walk->leftOut)
                    walk->leftOut->push_back(name.item.hostPath + ": " + reason);
                continue;
            }
        }
        name.item.stored = relative;
        level.push_back(name.item);
    }
    std::sort(level.begin(), level.end(),
              [](const FoundItem& a, const FoundItem& b) { return a.stored < b.stored; });
    for (const FoundItem& item : level)
    {
        walk->items.push_back(item);
        if (item.isDirectory && !ListFolder(walk, item.hostPath, item.stored, error))
            return false;
    }
    return true;
}

std::string StoredOrderName(std::string name)
{
    std::replace(name.begin(), name.end(), '/', '\\');
    std::string stored, problem;
    return StoredNameFromUtf8(name, &stored, &problem) ? stored : name;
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
    uint32_t time =
        (uint32_t)parts.tm_hour << 11 | (uint32_t)parts.tm_min << 5 | (uint32_t)(parts.tm_sec / 2);
    return date << 16 | time;
}

bool CollectFolder(const std::string& root, const FolderOptions& options,
                   std::vector<SourceEntry>* entries, std::vector<std::string>* problems,
                   std::vector<std::string>* leftOut)
{
    Walk walk{options, {}, problems, leftOut};
    std::string hostRoot = RootInUtf8(root);
    while (hostRoot.size() > 1 && (hostRoot.back() == '/' || hostRoot.back() == kHostSeparator))
        hostRoot.pop_back();
    std::string error;
    if (!ListFolder(&walk, hostRoot, "", &error))
    {
        problems->push_back(error);
        return false;
    }
    if (!problems->empty())
        return false;
    std::vector<FoundItem>& items = walk.items;
    const std::vector<std::string>& order = options.order;
    std::map<std::string, size_t> rank;
    for (size_t i = 0; i < order.size(); ++i)
        rank.emplace(StoredOrderName(order[i]), i);
    auto rankOf = [&](const FoundItem& item)
    {
        auto found = rank.find(item.stored);
        return found == rank.end() ? order.size() : found->second;
    };
    // Sort keys of the unlisted entries: folders (0) before files (1), then
    // extension, file name and path.
    struct Key
    {
        int kind;
        std::string extension, leaf;
    };
    auto keyOf = [](const FoundItem& item)
    {
        Key key;
        key.kind = item.isDirectory ? 0 : 1;
        size_t slash = item.stored.rfind('\\');
        std::string leaf = slash == std::string::npos ? item.stored : item.stored.substr(slash + 1);
        for (char& c : leaf)
            if (c >= 'A' && c <= 'Z')
                c = (char)(c - 'A' + 'a');
        size_t dot = leaf.rfind('.');
        if (dot != std::string::npos && dot > 0)
            key.extension = leaf.substr(dot + 1);
        key.leaf = leaf;
        return key;
    };
    if (!order.empty() || options.groupAlike)
    {
        std::stable_sort(items.begin(), items.end(),
                         [&](const FoundItem& a, const FoundItem& b)
                         {
                             size_t ra = rankOf(a), rb = rankOf(b);
                             if (ra != rb || ra < order.size() || !options.groupAlike)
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
                             return a.stored < b.stored;
                         });
    }
    for (const FoundItem& item : items)
    {
        SourceEntry entry;
        entry.name = item.stored;
        entry.isDirectory = item.isDirectory;
        entry.dosTime = DosTimeFromUnix(item.modified);
        entry.attributes = item.isDirectory ? kAttributeDirectory : kAttributeArchive;
        if (!item.writable && !item.isDirectory)
            entry.attributes |= kAttributeReadOnly;
        if (!item.isDirectory)
        {
            entry.sourcePath = item.hostPath;
            entry.sourceSize = item.size;
        }
        entries->push_back(std::move(entry));
    }
    return true;
}

bool CollectFolder(const std::string& root, const std::vector<std::string>& order,
                   std::vector<SourceEntry>* entries, std::string* error, bool groupAlike)
{
    FolderOptions options;
    options.order = order;
    options.groupAlike = groupAlike;
    std::vector<std::string> problems;
    if (CollectFolder(root, options, entries, &problems))
        return true;
    error->clear();
    for (const std::string& problem : problems)
        *error += (error->empty() ? "" : "\n") + problem;
    return false;
}

bool LoadEntryData(std::vector<SourceEntry>* entries, std::string* error)
{
    for (SourceEntry& entry : *entries)
    {
        if (entry.sourcePath.empty())
            continue;
        FILE* file = OpenHostFile(entry.sourcePath);
        if (!file)
        {
            *error = "cannot open " + entry.sourcePath;
            return false;
        }
        entry.data.resize((size_t)entry.sourceSize);
        bool read = entry.data.empty() ||
                    std::fread(entry.data.data(), 1, entry.data.size(), file) == entry.data.size();
        std::fclose(file);
        if (!read)
        {
            *error = "cannot read " + entry.sourcePath;
            return false;
        }
        entry.sourcePath.clear();
    }
    return true;
}

FILE* OpenHostFile(const std::string& utf8Path)
{
#if defined(_WIN32)
    return _wfopen(WideFromUtf8(utf8Path).c_str(), L"rb");
#else
    return std::fopen(utf8Path.c_str(), "rb");
#endif
}

} // namespace pack
