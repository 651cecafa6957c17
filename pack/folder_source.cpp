/*
 * Gathers the files and folders below a host folder into setup entries in a fixed stored order,
 * and reports every name it refuses. CollectFolder locates the root, then ListFolder walks it
 * depth first. ReadFolderLevel reads one level through the host API. Each name is checked against
 * the exclude patterns, the link and loop rules and the stored-name rules before its item joins
 * Walk::items. The items are then reordered by the order list and optional grouping and turned
 * into SourceEntry values, whose file contents LoadEntryData reads afterwards. Any problem makes
 * CollectFolder fail, but only after the whole tree is walked, so every problem is reported.
 */
#include "pack/folder_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#if defined(_WIN32)
#include <windows.h>
#include <io.h>
#else
#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "extract/format.h"
#include "pack/windows_names.h"

namespace pack
{
namespace
{
// Attribute bits of DOS directory entries: read-only, directory and archive.
const uint32_t kAttributeReadOnly = 0x01;
const uint32_t kAttributeDirectory = 0x10;
const uint32_t kAttributeArchive = 0x20;

// What a name of the folder is, found through a link where there is one.
enum ItemKind
{
    kItemFile,
    kItemFolder,
    kItemOther, // a named pipe, a device, a socket: no product file
    kItemUnreadable,
};

// An accepted item of the walk. `stored` is filled only once every check has passed, and the
// stamp's volume and index identify a folder for loop detection.
struct FoundItem
{
    std::string stored;   // the relative name as stored: '\' separated, Windows-1252
    std::string hostPath; // UTF-8
    bool isDirectory;
    time_t modified;
    bool writable;
    uint64_t size;
    HostFileStamp stamp;
};

// One name as the host gives it, before it is checked.
struct HostName
{
    std::string shown;  // UTF-8, for messages and host paths
    std::string stored; // Windows-1252; empty when it has no stored form
    // Non-empty when the host name has no stored form; ListFolder reports it in place of its own
    // name checks.
    std::string problem;
    ItemKind kind = kItemFile;
    std::string what;      // kItemOther: what it is; kItemUnreadable: why
    std::string finalPath; // where a link leads (its final path); empty: no link
    FoundItem item;
};

#if defined(_WIN32)
// Two calls: the first, with no buffer, returns the length in UTF-16 units, and the second fills a
// string of that length. An empty input gives an empty string.
std::wstring WideFromUtf8(const std::string& text)
{
    int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), (int)text.size(), nullptr, 0);
    std::wstring wide((size_t)n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), (int)text.size(), &wide[0], n);
    return wide;
}

// The same two-call pattern as WideFromUtf8, in the other direction.
std::string Utf8FromWide(const std::wstring& wide)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), (int)wide.size(), nullptr, 0, nullptr,
                                nullptr);
    std::string text((size_t)n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), (int)wide.size(), &text[0], n, nullptr, nullptr);
    return text;
}

// Text of the command line (the ANSI code page) in UTF-8.
std::string CommandLineInUtf8(const std::string& text)
{
    // The ANSI text is widened first, then narrowed to UTF-8 by Utf8FromWide.
    int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), (int)text.size(), nullptr, 0);
    std::wstring wide((size_t)n, L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.c_str(), (int)text.size(), &wide[0], n);
    return Utf8FromWide(wide);
}

const char kHostSeparator = '\\';

// Short texts for the errors the walk expects; any other code is given by number.
std::string SystemErrorText(DWORD code)
{
    switch (code)
    {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return "no such file or folder";
    case ERROR_ACCESS_DENIED:
        return "access denied";
    case ERROR_SHARING_VIOLATION:
        return "in use by another program";
    case ERROR_CANT_RESOLVE_FILENAME:
        return "a loop of links";
    default:
        return "system error " + std::to_string(code);
    }
}

int64_t Ticks(const LARGE_INTEGER& t)
{
    return (int64_t)t.QuadPart;
}

time_t FileTimeToUnix(int64_t ticks)
{
    // FILETIME counts 100-nanosecond ticks from 1601. Dividing by 10,000,000 gives seconds, and
    // subtracting the seconds from 1601 to 1970 moves the count to the Unix epoch.
    return (time_t)(ticks / 10000000 - 11644473600ll);
}

// The stamp, kind and final path of an open handle; false when the system
// does not tell.
bool DescribeHandle(HANDLE handle, HostFileStamp* stamp, bool* folder, bool* readOnly,
                    std::wstring* finalPath)
{
    BY_HANDLE_FILE_INFORMATION info;
    FILE_BASIC_INFO basic;
    // Both queries must succeed: the first gives size, attributes, volume and file index, and the
    // second gives the write and change times.
    if (!GetFileInformationByHandle(handle, &info) ||
        !GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic))
        return false;
    stamp->known = true;
    // Sizes and file indexes come as two 32-bit halves, joined high half first.
    stamp->size = (uint64_t)info.nFileSizeHigh << 32 | info.nFileSizeLow;
    stamp->modified = Ticks(basic.LastWriteTime);
    stamp->changed = Ticks(basic.ChangeTime);
    stamp->volume = info.dwVolumeSerialNumber;
    stamp->index = (uint64_t)info.nFileIndexHigh << 32 | info.nFileIndexLow;
    // The out-pointers for kind, read-only flag and final path may be null when a caller does not
    // need them.
    if (folder)
        *folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (readOnly)
        *readOnly = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (finalPath)
    {
        wchar_t buffer[32768];
        DWORD n = GetFinalPathNameByHandleW(handle, buffer, sizeof buffer / sizeof buffer[0],
                                            FILE_NAME_NORMALIZED);
        // Zero is a failure. A result not smaller than the buffer is the length needed, so the
        // path did not fit and is not taken.
        if (n == 0 || n >= sizeof buffer / sizeof buffer[0])
            return false;
        *finalPath = std::wstring(buffer, n);
    }
    return true;
}

// Opens what a path names, following links, for its description only.
HANDLE OpenToDescribe(const std::string& utf8Path)
{
    // Asks only for attribute access and shares everything, so files held open by others can still
    // be described; FILE_FLAG_BACKUP_SEMANTICS lets the call open folders too.
    return CreateFileW(WideFromUtf8(utf8Path).c_str(), FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Whether two final paths name one place: Windows compares without regard
// to case.
bool SameFinalPath(const std::string& a, const std::string& b)
{
    std::wstring x = WideFromUtf8(a), y = WideFromUtf8(b);
    // TRUE asks for a comparison that ignores case.
    return CompareStringOrdinal(x.c_str(), (int)x.size(), y.c_str(), (int)y.size(), TRUE) ==
           CSTR_EQUAL;
}

// The final path and the identity of the folder the walk starts at; false
// when they cannot be had.
bool LocateRoot(const std::string& utf8Path, std::string* finalPath, HostFileStamp* stamp)
{
    HANDLE handle = OpenToDescribe(utf8Path);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    std::wstring final;
    // The handle is closed whether or not the description succeeded; only the return value says
    // whether the final path and stamp are usable.
    bool described = DescribeHandle(handle, stamp, nullptr, nullptr, &final);
    CloseHandle(handle);
    *finalPath = Utf8FromWide(final);
    return described;
}

// The names of one folder level, unsorted. Names come as UTF-16 and are
// converted by the same table the Linux build uses. Each is opened: a link
// to a file shows under Wine as a plain file, and only the final path of
// what was opened tells where it leads.
bool ReadFolderLevel(const std::string& hostDir, const std::string& finalDir,
                     std::vector<HostName>* names, std::string* error)
{
    // The '\*' pattern lists every name in hostDir, '.' and '..' included; those two are skipped
    // below.
    std::wstring pattern = WideFromUtf8(hostDir + "\\*");
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(pattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
    {
        *error = "cannot read the folder " + hostDir + ": " + SystemErrorText(GetLastError());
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
        // A name with no stored form keeps its reason in `problem` and an empty stored name.
        if (!StoredNameFromUtf16(utf16, &name.stored, &name.problem))
            name.stored.clear();
        name.item.hostPath = hostDir + "\\" + name.shown;
        HANDLE handle = OpenToDescribe(name.item.hostPath);
        bool folder = false, readOnly = false;
        std::wstring final;
        if (handle == INVALID_HANDLE_VALUE)
        {
            DWORD code = GetLastError();
            name.kind = kItemUnreadable;
            // A not-found failure on a name the listing marks as a reparse point is a link whose
            // target is gone; any other failure is reported with its error text.
            name.what = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
                                (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
                            ? "a link to nothing"
                            : "cannot be read: " + SystemErrorText(code);
            names->push_back(name);
            continue;
        }
        bool described = DescribeHandle(handle, &name.item.stamp, &folder, &readOnly, &final);
        CloseHandle(handle);
        if (!described)
        {
            name.kind = kItemUnreadable;
            name.what = "cannot be read: " + SystemErrorText(GetLastError());
            names->push_back(name);
            continue;
        }
        std::string finalPath = Utf8FromWide(final);
        // A final path equal to finalDir plus the name means no link was crossed. Only a name that
        // leads elsewhere keeps its finalPath, which ListFolder then tests against the root.
        if (!SameFinalPath(finalPath, finalDir + "\\" + name.shown))
            name.finalPath = finalPath;
        name.kind = folder ? kItemFolder : kItemFile;
        name.item.isDirectory = folder;
        name.item.modified = FileTimeToUnix(name.item.stamp.modified);
        name.item.writable = !readOnly;
        // Folders carry size 0, so the size limit and the entry's sourceSize concern files only.
        name.item.size = folder ? 0 : name.item.stamp.size;
        names->push_back(name);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return true;
}
#else
std::string CommandLineInUtf8(const std::string& text)
{
    return text;
}

const char kHostSeparator = '/';

// realpath gives one exact spelling, so paths compare byte for byte.
bool SameFinalPath(const std::string& a, const std::string& b)
{
    return a == b;
}

int64_t Nanoseconds(const timespec& t)
{
    // Seconds and nanoseconds in one count; e.g. 2 s and 500 ns give 2000000500.
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

// Fills the stamp and item fields from stat data. Only folders and regular files get those kinds;
// anything else becomes kItemOther, with a word for what it is.
void Describe(const struct stat& info, HostName* name)
{
    HostFileStamp& stamp = name->item.stamp;
    stamp.known = true;
    stamp.size = (uint64_t)info.st_size;
    stamp.modified = Nanoseconds(info.st_mtim);
    stamp.changed = Nanoseconds(info.st_ctim);
    stamp.volume = (uint64_t)info.st_dev;
    stamp.index = (uint64_t)info.st_ino;
    if (S_ISDIR(info.st_mode))
        name->kind = kItemFolder;
    else if (S_ISREG(info.st_mode))
        name->kind = kItemFile;
    else
    {
        name->kind = kItemOther;
        name->what = S_ISFIFO(info.st_mode)                           ? "a named pipe"
                     : S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) ? "a device"
                     : S_ISSOCK(info.st_mode)                         ? "a socket"
                                                                      : "no regular file";
    }
    name->item.isDirectory = S_ISDIR(info.st_mode);
    name->item.modified = info.st_mtime;
    // Only the owner's write bit is consulted, not the caller's actual access.
    name->item.writable = (info.st_mode & S_IWUSR) != 0;
    // Only regular files carry a size.
    name->item.size = S_ISREG(info.st_mode) ? (uint64_t)info.st_size : 0;
}

bool LocateRoot(const std::string& path, std::string* finalPath, HostFileStamp* stamp)
{
    struct stat info;
    // realpath resolves every link and '..' in the root and allocates its result, which is freed
    // on both paths.
    char* real = realpath(path.c_str(), nullptr);
    if (!real || stat(real, &info) != 0)
    {
        free(real);
        return false;
    }
    *finalPath = real;
    free(real);
    // Describe works on a HostName, so a scratch one lends its stamp.
    HostName described;
    Describe(info, &described);
    *stamp = described.item.stamp;
    return true;
}

// Where the link at `path` leads, as its text says.
std::string LinkText(const std::string& path)
{
    char text[PATH_MAX];
    // readlink does not end its text with a NUL. A result that fills the buffer may be cut short,
    // so it gives '?', as a failure does.
    ssize_t n = readlink(path.c_str(), text, sizeof text);
    return n > 0 && (size_t)n < sizeof text ? std::string(text, (size_t)n) : std::string("?");
}

// The names of one folder level, unsorted; names are taken as UTF-8. A link
// is described by what it leads to, and where that is.
bool ReadFolderLevel(const std::string& hostDir, const std::string&, std::vector<HostName>* names,
                     std::string* error)
{
    // finalDir is not needed here, since realpath gives each link its final path directly.
    DIR* dir = opendir(hostDir.c_str());
    if (!dir)
    {
        *error = "cannot read the folder " + hostDir + ": " + strerror(errno);
        return false;
    }
    while (dirent* e = readdir(dir))
    {
        std::string shown = e->d_name;
        if (shown == "." || shown == "..")
            continue;
        HostName name;
        name.shown = shown;
        // A backslash is legal in a Linux name but would split it into folders on Windows, so such
        // a name gets no stored form.
        if (shown.find('\\') != std::string::npos)
            name.problem = "the name holds a backslash, which Windows takes for a folder separator";
        else if (!StoredNameFromUtf8(shown, &name.stored, &name.problem))
            name.stored.clear();
        name.item.hostPath = hostDir + "/" + shown;
        const char* path = name.item.hostPath.c_str();
        struct stat info;
        // lstat looks at the link itself, so links are told apart before they are followed.
        if (lstat(path, &info) != 0)
        {
            name.kind = kItemUnreadable;
            name.what = std::string("cannot be read: ") + strerror(errno);
        }
        else if (S_ISLNK(info.st_mode))
        {
            char* real = realpath(path, nullptr);
            // errno is saved at once, before free or any later call can change it.
            int failure = errno;
            if (real)
            {
                name.finalPath = real;
                free(real);
            }
            // Dangling links and link loops get their own texts. Any other realpath failure, or a
            // failed stat of the followed link, is reported with its error.
            if (!real && failure == ENOENT)
            {
                name.kind = kItemUnreadable;
                name.what = "a link to " + LinkText(path) + ", which does not exist";
            }
            else if (!real && failure == ELOOP)
            {
                name.kind = kItemUnreadable;
                name.what = "a link in a loop of links (" + LinkText(path) + ")";
            }
            else if (!real || stat(path, &info) != 0)
            {
                name.kind = kItemUnreadable;
                name.what = "a link that cannot be followed: " +
                            std::string(strerror(real ? errno : failure));
            }
            else
            {
                // stat followed the link, so the item is described by its target while hostPath
                // still names the link.
                Describe(info, &name);
            }
        }
        else
        {
            Describe(info, &name);
        }
        names->push_back(name);
    }
    closedir(dir);
    return true;
}
#endif

// The stored form of a host path below the folder, for matching.
std::string MatchForm(const std::string& relativeUtf8)
{
    // Matching uses each name's stored form with '/' turned into '\', the separator
    // MakeExcludePattern stores in patterns.
    std::string form = StoredFormForMatching(relativeUtf8);
    std::replace(form.begin(), form.end(), '/', '\\');
    return form;
}

// Whether `name` (folded) matches `pattern` (folded) from their starts to
// their ends; wildcards do not cross '\'.
bool WildcardMatch(const char* pattern, const char* name)
{
    // The last '*' seen, and where its match would grow from: the classic
    // backtracking over one star at a time.
    const char* starPattern = nullptr;
    const char* starName = nullptr;
    // Example: '*.txt' against 'a.txt' first fails '.' against 'a', so the star takes 'a' and
    // '.txt' then matches. Against 'd\a.txt' the star reaches the '\' and the match fails, since
    // wildcards keep to one name.
    while (*name)
    {
        bool step = false;
        if (*pattern == '*')
        {
            // A star first matches nothing: keep the pattern after it and the name position, then
            // try the rest.
            starPattern = ++pattern;
            starName = name;
            continue;
        }
        // '?' takes any one character except a separator.
        if (*pattern == '?' && *name != '\\')
            step = true;
        else if (*pattern == '[')
        {
            const char* p = pattern + 1;
            bool negated = *p == '!' || *p == '^';
            if (negated)
                ++p;
            const char* setStart = p;
            bool in = false;
            // A ']' right after the '[' (or its '!') is one of the set.
            while (*p && (*p != ']' || p == setStart))
            {
                // Each member is one byte or a range 'x-y'; a '-' before ']' is an ordinary
                // member. Bytes compare unsigned, so ranges above 127 follow Windows-1252 code
                // values.
                uint8_t low = (uint8_t)*p, high = low;
                if (p[1] == '-' && p[2] && p[2] != ']')
                {
                    high = (uint8_t)p[2];
                    p += 2;
                }
                in |= (uint8_t)*name >= low && (uint8_t)*name <= high;
                ++p;
            }
            if (*p == ']')
            {
                // The set takes one character, never a separator. The pattern is left on the ']',
                // so the common step below moves past it.
                step = in != negated && *name != '\\';
                if (step)
                    pattern = p; // past the set below
            }
            else
                step = *name == '['; // no closing ']': an ordinary '['
        }
        else if (*pattern && *pattern == *name)
            step = true;
        if (step)
        {
            ++pattern;
            ++name;
            continue;
        }
        // Let the last star take one more character, unless that is a '\'.
        if (!starPattern || *starName == '\\')
            return false;
        // Backtrack: the pattern restarts just after the star, whose match grows by one character.
        pattern = starPattern;
        name = ++starName;
    }
    // Once the name is used up, only trailing stars may remain in the pattern.
    while (*pattern == '*')
        ++pattern;
    return *pattern == 0;
}

bool Excludes(const ExcludePattern& pattern, const std::string& relativeForm, bool isFolder)
{
    // A pattern that ended in '/' applies to folders only.
    if (pattern.foldersOnly && !isFolder)
        return false;
    std::string subject = relativeForm;
    // A pattern with no inner '/' is matched against the last name of the path only, e.g. '*.tmp'
    // matches 'cache\x.tmp'. A pattern with a '/' must match the whole relative path.
    if (!pattern.wholePath)
    {
        size_t slash = subject.rfind('\\');
        if (slash != std::string::npos)
            subject = subject.substr(slash + 1);
    }
    return WildcardMatch(FoldedStoredName(pattern.stored).c_str(),
                         FoldedStoredName(subject).c_str());
}

// What the walk collects.
struct Walk
{
    const FolderOptions& options;
    FolderReport* report;
    std::string root;      // as given, host form
    std::string finalRoot; // where it is, links resolved
    std::vector<FoundItem> items;
    // Match counts, one for each pattern of options.exclude in the same order; a zero marks a
    // pattern that matched nothing.
    std::vector<size_t> patternUses;
    // Identities of the folders on the way to the one being read: a folder
    // reached again through a link is a loop.
    std::vector<std::pair<uint64_t, uint64_t>> way;
};

// The root itself counts: a link to it is a loop, not a way out.
bool InsideRoot(const Walk& walk, const std::string& finalPath)
{
    const std::string& root = walk.finalRoot;
    // Example: root 'C:\data' takes 'C:\data\x' but not 'C:\database', whose next character is no
    // separator. A root ending in a separator, such as '/', takes everything below it.
    if (SameFinalPath(finalPath, root))
        return true;
    return finalPath.size() > root.size() &&
           SameFinalPath(finalPath.substr(0, root.size()), root) &&
           (finalPath[root.size()] == kHostSeparator || root.back() == kHostSeparator);
}

// The relative host path of an item below the root ('/' separated, UTF-8).
std::string RelativeHostPath(const Walk& walk, const std::string& hostPath)
{
    // hostPath starts with the root and one separator, which are cut off; e.g. root '/src' and
    // '/src/a/b' give 'a/b'. A root of '/' also works, because names below it are built as
    // '//name'.
    std::string relative = hostPath.substr(walk.root.size() + 1);
    std::replace(relative.begin(), relative.end(), kHostSeparator, '/');
    return relative;
}

// Every item below the host folder `hostDir` (stored as `stored`), folders
// followed by their contents, sorted bytewise by stored name within each
// folder. Names that cannot be stored are reported and their folders not
// entered; so are links that lead out of the root or round in a loop.
void ListFolder(Walk* walk, const std::string& hostDir, const std::string& finalDir,
                const std::string& stored)
{
    std::vector<HostName> names;
    std::string error;
    // A level that cannot be read becomes one problem, and the walk goes on with the other
    // folders.
    if (!ReadFolderLevel(hostDir, finalDir, &names, &error))
    {
        walk->report->problems.push_back(error);
        return;
    }
    std::vector<std::pair<FoundItem, std::string>> level; // with the folder's final path
    // Names that Windows would take for one: the first one seen of each.
    std::map<std::string, std::string> folded;
    // Sorting by host name first fixes which of two names equal after folding is seen first, and
    // so which one a case clash reports, whatever the listing order.
    std::sort(names.begin(), names.end(),
              [](const HostName& a, const HostName& b) { return a.shown < b.shown; });
    const std::vector<ExcludePattern>& patterns = walk->options.exclude;
    for (HostName& name : names)
    {
        const std::string& hostPath = name.item.hostPath;
        const std::string form = MatchForm(RelativeHostPath(*walk, hostPath));
        bool excluded = false;
        // Every pattern is tried, without stopping at the first match, so each pattern that
        // matches counts as used. Exclusion comes before all other checks, so an excluded name is
        // never reported as a problem.
        for (size_t i = 0; i < patterns.size(); ++i)
        {
            if (Excludes(patterns[i], form, name.kind == kItemFolder))
            {
                ++walk->patternUses[i];
                excluded = true;
            }
        }
        if (excluded)
        {
            walk->report->excluded.push_back(hostPath);
            continue;
        }
        std::vector<std::string>& problems = walk->report->problems;
        // Unreadable names are problems that fail the collection; kItemOther names are only left
        // out.
        if (name.kind == kItemUnreadable)
        {
            problems.push_back(hostPath + ": " + name.what);
            continue;
        }
        if (name.kind == kItemOther)
        {
            walk->report->leftOut.push_back(
                hostPath + ": " + name.what + (name.finalPath.empty() ? "" : " behind a link") +
                ", not a file: only files and folders go into the setup file");
            continue;
        }
        // A link is refused only when it leads outside the root and links are not to be followed;
        // a link that stays within the root is taken like its target.
        if (!name.finalPath.empty() && !walk->options.followLinks &&
            !InsideRoot(*walk, name.finalPath))
        {
            problems.push_back(hostPath + ": a link to " + name.finalPath + ", outside " +
                               walk->root +
                               ": refused, so that no file from elsewhere goes into the setup "
                               "file (remove the link, or give --follow-links to take what it "
                               "names)");
            continue;
        }
        // A folder whose identity is already on the way from the root, the root included, is one
        // of its own ancestors.
        if (name.kind == kItemFolder &&
            std::find(walk->way.begin(), walk->way.end(),
                      std::make_pair(name.item.stamp.volume, name.item.stamp.index)) !=
                walk->way.end())
        {
            problems.push_back(hostPath + ": leads back to " +
                               (name.finalPath.empty() ? std::string("a folder") : name.finalPath) +
                               ", which holds it: a loop (remove the link)");
            continue;
        }
        // `relative` is the '\'-separated stored path below the root; the top level has an empty
        // stored prefix.
        std::string relative = stored.empty() ? name.stored : stored + "\\" + name.stored;
        std::string problem = name.problem;
        if (problem.empty())
            problem = EntryNameProblem(relative);
        // kLargestEntrySize bounds files only.
        if (problem.empty() && !name.item.isDirectory && name.item.size > kLargestEntrySize)
            problem = "the file is 2 GiB or larger; the archive carries smaller files only";
        if (problem.empty())
        {
            // `folded` holds one folded name per folder level. A later name that folds to the same
            // key is reported together with the first one's host name.
            auto found = folded.emplace(FoldedStoredName(name.stored), name.shown);
            if (!found.second)
                problem = "the name differs from " + found.first->second +
                          " only in case; Windows would keep one file for both";
        }
        if (!problem.empty())
        {
            problems.push_back(hostPath + ": " + problem);
            continue;
        }
        // leaveOut is an optional callback for files. A non-empty reason leaves the file out
        // without failing the walk.
        if (!name.item.isDirectory && walk->options.leaveOut)
        {
            std::string reason = walk->options.leaveOut(hostPath);
            if (!reason.empty())
            {
                walk->report->leftOut.push_back(hostPath + ": " + reason);
                continue;
            }
        }
        name.item.stored = relative;
        // The final path passed down lets the next level tell its links from plain names.
        std::string finalPath =
            name.finalPath.empty() ? finalDir + kHostSeparator + name.shown : name.finalPath;
        level.push_back({name.item, finalPath});
    }
    // The level's items go out in byte order of their stored names, and each folder is followed
    // directly by all of its contents.
    std::sort(
        level.begin(), level.end(),
        [](const std::pair<FoundItem, std::string>& a, const std::pair<FoundItem, std::string>& b)
        { return a.first.stored < b.first.stored; });
    for (const auto& found : level)
    {
        const FoundItem& item = found.first;
        walk->items.push_back(item);
        if (!item.isDirectory)
            continue;
        // A folder's identity stays on the way only while its own contents are listed.
        walk->way.push_back({item.stamp.volume, item.stamp.index});
        ListFolder(walk, item.hostPath, found.second, item.stored);
        walk->way.pop_back();
    }
}

// Converts a name of the order list to its stored form. A name that cannot be converted is kept as
// given, with '\' separators, and ranks only an item whose stored name equals it byte for byte.
std::string StoredOrderName(std::string name)
{
    std::replace(name.begin(), name.end(), '/', '\\');
    std::string stored, problem;
    return StoredNameFromUtf8(name, &stored, &problem) ? stored : name;
}
} // namespace

bool MakeExcludePattern(const std::string& text, ExcludePattern* pattern, std::string* problem)
{
    // `given` keeps the text exactly as typed, for the unused-pattern report.
    pattern->given = text;
    std::string utf8 = CommandLineInUtf8(text);
    // Both separators are taken as '/' while the pattern is parsed; e.g. 'build\' becomes
    // 'build/', a folders-only pattern.
    std::replace(utf8.begin(), utf8.end(), '\\', '/');
    pattern->foldersOnly = !utf8.empty() && utf8.back() == '/';
    while (!utf8.empty() && utf8.back() == '/')
        utf8.pop_back();
    // Leading separators are dropped, so '/src/gen' and 'src/gen' are the same whole-path pattern.
    // A text made only of separators names nothing and is refused.
    size_t start = utf8.find_first_not_of('/');
    utf8 = start == std::string::npos ? std::string() : utf8.substr(start);
    if (utf8.empty())
    {
        *problem = "--exclude " + text + ": the pattern names nothing";
        return false;
    }
    pattern->wholePath = utf8.find('/') != std::string::npos;
    std::string reason;
    if (!StoredNameFromUtf8(utf8, &pattern->stored, &reason))
    {
        *problem = "--exclude " + text + ": no stored name can match it: " + reason;
        return false;
    }
    // The stored pattern uses '\', as MatchForm does for the names it is compared with.
    std::replace(pattern->stored.begin(), pattern->stored.end(), '/', '\\');
    return true;
}

// Packs a local time into the DOS format. The upper half holds the years since 1980 in seven bits,
// the month in four and the day in five. The lower half holds hour, minute and halved seconds, so
// times go in two-second steps.
uint32_t DosTimeFromUnix(time_t moment)
{
    struct tm parts;
#if defined(_WIN32)
    // A time that cannot be converted gets the earliest DOS date, with time zero.
    if (localtime_s(&parts, &moment) != 0)
        return (1u << 5 | 1u) << 16;
#else
    if (!localtime_r(&moment, &parts))
        return (1u << 5 | 1u) << 16;
#endif
    if (parts.tm_year < 80)
        return (1u << 5 | 1u) << 16; // 1 January 1980
    // tm_year 207 is the last year seven bits can hold (207 - 80 = 127); later years are clamped
    // to it.
    if (parts.tm_year > 207)
        parts.tm_year = 207;
    uint32_t date = (uint32_t)(parts.tm_year - 80) << 9 | (uint32_t)(parts.tm_mon + 1) << 5 |
                    (uint32_t)parts.tm_mday;
    uint32_t time =
        (uint32_t)parts.tm_hour << 11 | (uint32_t)parts.tm_min << 5 | (uint32_t)(parts.tm_sec / 2);
    return date << 16 | time;
}

bool CollectFolder(const std::string& root, const FolderOptions& options,
                   std::vector<SourceEntry>* entries, FolderReport* report)
{
    // Initialisers follow Walk's fields: options, report, root, finalRoot, items, patternUses,
    // way.
    Walk walk{options, report, CommandLineInUtf8(root), "", {}, {}, {}};
    walk.patternUses.assign(options.exclude.size(), 0);
    std::string& hostRoot = walk.root;
    // Trailing separators are trimmed so that RelativeHostPath can cut the root plus exactly one
    // separator; a length of 1 is kept, so '/' stays.
    while (hostRoot.size() > 1 && (hostRoot.back() == '/' || hostRoot.back() == kHostSeparator))
        hostRoot.pop_back();
    HostFileStamp rootStamp;
    if (!LocateRoot(hostRoot, &walk.finalRoot, &rootStamp))
    {
#if defined(_WIN32)
        // The error text is read right after LocateRoot, before any other call can replace it.
        std::string why = SystemErrorText(GetLastError());
#else
        std::string why = std::strerror(errno);
#endif
        report->problems.push_back("cannot read the folder " + hostRoot + ": " + why);
        return false;
    }
    // The root's own identity opens the way, so a link back to the root is caught as a loop.
    walk.way.push_back({rootStamp.volume, rootStamp.index});
    ListFolder(&walk, hostRoot, walk.finalRoot, "");
    // unusedExcludes is filled even when the walk found problems.
    for (size_t i = 0; i < options.exclude.size(); ++i)
        if (walk.patternUses[i] == 0)
            report->unusedExcludes.push_back(options.exclude[i].given);
    // Any problem fails the collection after the whole tree has been walked, so all problems are
    // reported together and no entries are added.
    if (!report->problems.empty())
        return false;
    std::vector<FoundItem>& items = walk.items;
    const std::vector<std::string>& order = options.order;
    std::map<std::string, size_t> rank;
    for (size_t i = 0; i < order.size(); ++i)
        rank.emplace(StoredOrderName(order[i]), i);
    std::vector<bool> ranked(order.size(), false);
    // Items missing from the order list get order.size(), after every listed item.
    auto rankOf = [&](const FoundItem& item)
    {
        auto found = rank.find(item.stored);
        return found == rank.end() ? order.size() : found->second;
    };
    // Order names that match no collected item go into unusedOrder.
    for (const FoundItem& item : items)
        if (rankOf(item) < order.size())
            ranked[rankOf(item)] = true;
    for (size_t i = 0; i < order.size(); ++i)
        if (!ranked[i])
            report->unusedOrder.push_back(order[i]);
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
        // The extension comes from the last dot of the lowercased leaf, and a leading dot starts
        // none; e.g. 'Readme.TXT' gives 'txt', but '.profile' gives no extension.
        size_t dot = leaf.rfind('.');
        if (dot != std::string::npos && dot > 0)
            key.extension = leaf.substr(dot + 1);
        key.leaf = leaf;
        return key;
    };
    // With no order list and no grouping, the walk's order stands.
    if (!order.empty() || options.groupAlike)
    {
        std::stable_sort(items.begin(), items.end(),
                         [&](const FoundItem& a, const FoundItem& b)
                         {
                             size_t ra = rankOf(a), rb = rankOf(b);
                             // Listed items go by their place in the list, and unlisted ones keep
                             // the walk order unless groupAlike is set. stable_sort keeps the walk
                             // order wherever this comparison finds no difference.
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
                             // The full stored path breaks ties between files of one name in
                             // different folders.
                             return a.stored < b.stored;
                         });
    }
    for (const FoundItem& item : items)
    {
        SourceEntry entry;
        entry.name = item.stored;
        entry.isDirectory = item.isDirectory;
        entry.dosTime = DosTimeFromUnix(item.modified);
        // Folders carry the directory bit and files the archive bit, plus read-only when not
        // writable.
        entry.attributes = item.isDirectory ? kAttributeDirectory : kAttributeArchive;
        if (!item.writable && !item.isDirectory)
            entry.attributes |= kAttributeReadOnly;
        // Only files get a source path; LoadEntryData skips entries without one, so folders are
        // never opened.
        if (!item.isDirectory)
        {
            entry.sourcePath = item.hostPath;
            entry.sourceSize = item.size;
            entry.sourceStamp = item.stamp;
        }
        entries->push_back(std::move(entry));
    }
    return true;
}

bool CollectFolder(const std::string& root, const FolderOptions& options,
                   std::vector<SourceEntry>* entries, std::vector<std::string>* problems,
                   std::vector<std::string>* leftOut)
{
    // Passes on only the problems and, when leftOut is given, the left-out names; the report's
    // exclusions and unused lists are dropped.
    FolderReport report;
    bool collected = CollectFolder(root, options, entries, &report);
    problems->insert(problems->end(), report.problems.begin(), report.problems.end());
    if (leftOut)
        leftOut->insert(leftOut->end(), report.leftOut.begin(), report.leftOut.end());
    return collected;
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
    // All problems are joined into one message, one per line.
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
            *error = "cannot open " + entry.sourcePath + ": " + std::strerror(errno);
            return false;
        }
        // Exactly sourceSize bytes, as found during the walk, are read; a file that has shrunk
        // since then fails the read.
        entry.data.resize((size_t)entry.sourceSize);
        bool read = entry.data.empty() ||
                    std::fread(entry.data.data(), 1, entry.data.size(), file) == entry.data.size();
        std::fclose(file);
        if (!read)
        {
            *error = "cannot read " + entry.sourcePath + ": it no longer holds " +
                     std::to_string(entry.sourceSize) + " bytes";
            return false;
        }
        // Clearing sourcePath marks the entry as loaded, so a later call skips it.
        entry.sourcePath.clear();
    }
    return true;
}

FILE* OpenHostFile(const std::string& utf8Path)
{
#if defined(_WIN32)
    // The wide-character open accepts names outside the ANSI code page.
    return _wfopen(WideFromUtf8(utf8Path).c_str(), L"rb");
#else
    return std::fopen(utf8Path.c_str(), "rb");
#endif
}

bool TakeHostFileStamp(FILE* file, HostFileStamp* stamp)
{
#if defined(_WIN32)
    // The C runtime descriptor is mapped to its system handle and described as the walk's items
    // are.
    HANDLE handle = (HANDLE)_get_osfhandle(_fileno(file));
    return handle != INVALID_HANDLE_VALUE &&
           DescribeHandle(handle, stamp, nullptr, nullptr, nullptr);
#else
    // fstat describes the opened file itself, and its data fills the same stamp fields the walk
    // records.
    struct stat info;
    if (fstat(fileno(file), &info) != 0)
        return false;
    HostName described;
    Describe(info, &described);
    *stamp = described.item.stamp;
    return true;
#endif
}

} // namespace pack
