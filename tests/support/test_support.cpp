/*
 * File and archive helpers for tests that run both on Windows (including under Wine) and on a
 * Linux host. Callers pass paths in the system layer's form: backslashes and Windows-1252 bytes.
 * Native turns them into what the host's own calls take. Extraction runs go through
 * TestExtraction, which builds ExtractionSettings whose callbacks record everything into an
 * ExtractionReports through the listener pointer. The archive builders put block headers together
 * byte by byte: each block is read as a 16-bit header checksum, then type, flags and size, with
 * extra data after the header when kFlagHasAddSize is set. FixHeaderChecksum must run after any
 * edit to a header.
 */
#include "tests/support/test_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "extract/format.h"
#include "pack/archive_writer.h"
#include "pack/windows_names.h"
#include "platform/code_page.h"

namespace testing_support
{
namespace
{
// A system path (as the system layer takes it: Windows-1252 bytes) in the
// form this system's own calls take: on Linux '/' between names and UTF-8,
// as the host's system layer writes them.
std::string Native(const std::string& path)
{
    // On Windows only '/' becomes '\'. On Linux the string is rebuilt byte by byte: "a\b" becomes
    // "a/b", an ASCII byte stays one byte, and a byte above 0x7F may expand to several UTF-8
    // bytes.
    std::string p = path;
#if defined(_WIN32)
    std::replace(p.begin(), p.end(), '/', '\\');
#else
    p.clear();
    for (char c : path)
    {
        char bytes[kUtf8BytesPerAnsiByte];
        if (c == '\\')
            p += '/';
        else
            p.append(bytes, (size_t)Utf8OfAnsiByte((uint8_t)c, bytes));
    }
#endif
    return p;
}

#if !defined(_WIN32)
// lstat keeps symbolic links from being followed: a link to a folder is unlinked and its target is
// left alone. A path that names a file is not removed, because opendir fails and rmdir leaves
// files in place. Errors are ignored.
void RemoveHostTree(const std::string& native)
{
    if (DIR* dir = opendir(native.c_str()))
    {
        while (dirent* e = readdir(dir))
        {
            std::string name = e->d_name;
            if (name == "." || name == "..")
                continue;
            std::string child = native + "/" + name;
            struct stat info;
            if (lstat(child.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
                RemoveHostTree(child);
            else
                unlink(child.c_str());
        }
        closedir(dir);
    }
    rmdir(native.c_str());
}
#endif

#if defined(_WIN32)
// FILE_FLAG_OPEN_REPARSE_POINT opens the entry itself and not what it points at, and
// FILE_FLAG_BACKUP_SEMANTICS allows folders to be opened. Returns "" when the open fails or the
// name does not fit in 1024 bytes; in that case the call reports the size it needs, which is at
// least the buffer size.
std::string FinalPath(const std::string& path)
{
    HANDLE handle = CreateFileA(
        path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return "";
    char final[1024];
    DWORD length = GetFinalPathNameByHandleA(handle, final, sizeof final, 0);
    CloseHandle(handle);
    return length > 0 && length < sizeof final ? std::string(final, length) : "";
}

// Whether a folder's entry is a link. Under Wine a link to a file shows as a
// plain file, and deleting it deletes what it points at; removing a link to
// a folder removes that folder: links are told apart by their final path,
// which is not the folder's and their name.
bool IsLink(const std::string& folderFinal, const std::string& child, const WIN32_FIND_DATAA& data)
{
    // Reparse points count as links straight away.
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return true;
    // An entry whose final path cannot be read also counts as a link, so it is kept. The
    // comparison ignores case.
    std::string final = FinalPath(child);
    return final.empty() ||
           lstrcmpiA(final.c_str(), (folderFinal + "\\" + data.cFileName).c_str()) != 0;
}
#endif

} // namespace

void RemoveTree(const std::string& path)
{
#if defined(_WIN32)
    std::string native = Native(path);
    // Computed once per folder and compared against the final path of every child.
    std::string folderFinal = FinalPath(native);
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((native + "\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE)
    {
        do
        {
            std::string name = data.cFileName;
            // Inside do-while, `continue` jumps to the condition, so FindNextFileA still moves on
            // to the next entry.
            if (name == "." || name == "..")
                continue;
            std::string child = native + "\\" + name;
            // Never what a link points at: a link stays (under Wine nothing
            // removes only the link; the tests that make links remove them on
            // the host's side), and so does the folder that holds it.
            if (IsLink(folderFinal, child, data))
                continue;
            // Clears read-only and other attributes; without this, read-only files and folders
            // would not be deleted.
            SetFileAttributesA(child.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(child);
            else
                DeleteFileA(child.c_str());
        } while (FindNextFileA(find, &data));
        FindClose(find);
    }
    // Fails, and the folder stays, when anything is left inside it, such as a link that was
    // skipped.
    RemoveDirectoryA(native.c_str());
#else
    RemoveHostTree(Native(path));
#endif
}

namespace
{
// Appends paths relative to root with '\' between names, each folder before its contents,
// recursing depth-first. A missing or unreadable folder adds nothing.
void ListInto(const std::string& root, const std::string& relative, std::vector<std::string>* out)
{
    std::string dir = relative.empty() ? root : root + "\\" + relative;
#if defined(_WIN32)
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((Native(dir) + "\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do
    {
        std::string name = data.cFileName;
        if (name == "." || name == "..")
            continue;
        std::string child = relative.empty() ? name : relative + "\\" + name;
        out->push_back(child);
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            ListInto(root, child, out);
    } while (FindNextFileA(find, &data));
    FindClose(find);
#else
    // Names as the system layer gives them (Windows-1252), where they have one.
    DIR* d = opendir(Native(dir).c_str());
    if (!d)
        return;
    while (dirent* e = readdir(d))
    {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        std::string stored, problem;
        // When the UTF-8 name has no stored form, the raw host name is kept.
        if (pack::StoredNameFromUtf8(name, &stored, &problem))
            name = stored;
        std::string child = relative.empty() ? name : relative + "\\" + name;
        out->push_back(child);
        struct stat info;
        // Uses the raw d_name because `name` may have been converted. Thanks to lstat, a link to a
        // folder is listed but not entered.
        if (lstat((Native(dir) + "/" + e->d_name).c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            ListInto(root, child, out);
    }
    closedir(d);
#endif
}

// The Record callbacks take the listener pointer that ExtractionReports::Listen set, and append to
// that object's lists.
void RecordStarted(void* reports, const char* entryName)
{
    static_cast<ExtractionReports*>(reports)->progress.push_back(entryName);
}

void RecordFailure(void* reports, const char* path, EntryFailure reason)
{
    static_cast<ExtractionReports*>(reports)->failures.push_back({path, reason});
}

void RecordDamage(void* reports, const char* archivePath)
{
    static_cast<ExtractionReports*>(reports)->damage.push_back(archivePath);
}

void RecordRefusal(void* listener, const char* target, TargetRefusal reason,
                   const ArchiveSurvey* survey)
{
    auto* reports = static_cast<ExtractionReports*>(listener);
    reports->refusals.push_back({target, reason});
    reports->surveys.emplace_back(*survey);
}

// Surveys come both from refusals and from this call. The return value, allowFirstWrite, is what
// the extraction receives from beforeFirstWrite.
bool RecordFirstWrite(void* listener, const ArchiveSurvey* survey)
{
    auto* reports = static_cast<ExtractionReports*>(listener);
    reports->surveys.emplace_back(*survey);
    return reports->allowFirstWrite;
}
} // namespace

TempDir::TempDir()
{
#if defined(_WIN32)
    char base[MAX_PATH];
    GetTempPathA(sizeof base, base);
    // Shared by every TempDir in the process and incremented on each try. The loop stops only once
    // CreateDirectoryA creates a folder under a new name.
    static unsigned counter;
    for (;;)
    {
        char name[MAX_PATH];
        std::snprintf(name, sizeof name, "%scorvane-%lu-%u", base, GetCurrentProcessId(), ++counter);
        if (CreateDirectoryA(name, nullptr))
        {
            path_ = name;
            break;
        }
    }
#else
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/corvane-XXXXXX";
    // mkdtemp replaces the trailing XXXXXX in place, so it needs a writable, null-terminated copy.
    // If it fails, the process aborts.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    if (!mkdtemp(buffer.data()))
        std::abort();
    path_ = buffer.data();
#endif
}

TempDir::~TempDir()
{
    RemoveTree(path_);
}

// Uses '\' on both systems; the file helpers turn it into '/' through Native on Linux.
std::string TempDir::Join(const std::string& relative) const
{
    return path_ + "\\" + relative;
}

bool ReadFileBytes(const std::string& path, std::vector<uint8_t>* data)
{
    std::ifstream in(Native(path), std::ios::binary);
    // On failure, *data is left untouched.
    if (!in)
        return false;
    data->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// A missing file and an empty file both give an empty vector.
std::vector<uint8_t> FileBytes(const std::string& path)
{
    std::vector<uint8_t> data;
    ReadFileBytes(path, &data);
    return data;
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& data)
{
    // Truncates any existing file. A failed open or write goes unreported.
    std::ofstream out(Native(path), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), (std::streamsize)data.size());
}

void WriteFileText(const std::string& path, const std::string& text)
{
    WriteFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// These checks call the system layer with the path as given, without going through Native.
bool FileExists(const std::string& path)
{
    uint32_t a = PlatformGetFileAttributes(path.c_str());
    return a != kInvalidFileAttributes && !(a & kAttributeDirectory);
}

bool DirectoryExists(const std::string& path)
{
    uint32_t a = PlatformGetFileAttributes(path.c_str());
    return a != kInvalidFileAttributes && (a & kAttributeDirectory);
}

void MakeDirectory(const std::string& path)
{
    PlatformCreateDirectory(path.c_str());
}

void SetReadOnly(const std::string& path, bool readOnly)
{
    // 0x21 is read-only plus archive and 0x20 is archive alone. Any other attribute the item had
    // is replaced.
    PlatformSetFileAttributes(path.c_str(), readOnly ? 0x21 : 0x20);
}

bool IsReadOnly(const std::string& path)
{
    uint32_t a = PlatformGetFileAttributes(path.c_str());
    return a != kInvalidFileAttributes && (a & kAttributeReadOnly);
}

// Makes the file read-only. On Windows it also tries a write open: if that open still succeeds
// despite the flag, a second open with no sharing holds the file, so other opens fail until the
// blocker is destroyed. On Linux only the read-only flag is set.
FileBlocker::FileBlocker(const std::string& path)
{
    SetReadOnly(path, true);
#if defined(_WIN32)
    HANDLE probe = CreateFileA(Native(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe != INVALID_HANDLE_VALUE)
    {
        CloseHandle(probe);
        handle_ = CreateFileA(Native(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    }
#endif
}

FileBlocker::~FileBlocker()
{
#if defined(_WIN32)
    // handle_ may never have been assigned a real handle, so both the null and the invalid value
    // are skipped.
    if (handle_ && handle_ != INVALID_HANDLE_VALUE)
        CloseHandle(handle_);
#endif
}

// Packs the local modification time as date << 16 | time. For 24 December 2001 00:00:00 the date
// is (21 << 9) | (12 << 5) | 24 = 0x2B98 and the time is 0, which gives 0x2B980000. Seconds are
// halved, so 13:45:31 is stored as 30. Returns 0 when the item cannot be opened or stat'ed.
uint32_t ModifiedDosTime(const std::string& path)
{
#if defined(_WIN32)
    HANDLE file = CreateFileA(Native(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    FILETIME written, local;
    GetFileTime(file, nullptr, nullptr, &written);
    CloseHandle(file);
    FileTimeToLocalFileTime(&written, &local);
    WORD date = 0, time = 0;
    FileTimeToDosDateTime(&local, &date, &time);
    return (uint32_t)date << 16 | time;
#else
    struct stat info;
    if (stat(Native(path).c_str(), &info) != 0)
        return 0;
    struct tm parts;
    localtime_r(&info.st_mtime, &parts);
    uint32_t date = (uint32_t)(parts.tm_year - 80) << 9 | (uint32_t)(parts.tm_mon + 1) << 5 |
                    (uint32_t)parts.tm_mday;
    uint32_t time = (uint32_t)parts.tm_hour << 11 | (uint32_t)parts.tm_min << 5 |
                    (uint32_t)(parts.tm_sec / 2);
    return date << 16 | time;
#endif
}

void SetModifiedDosTime(const std::string& path, uint32_t dosTime)
{
#if defined(_WIN32)
    // FILE_FLAG_BACKUP_SEMANTICS lets folders take a time as well. Only the last-write time
    // changes, and failures are silent.
    HANDLE item = CreateFileA(Native(path).c_str(), FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    FILETIME local, utc;
    if (item == INVALID_HANDLE_VALUE)
        return;
    if (DosDateTimeToFileTime((WORD)(dosTime >> 16), (WORD)dosTime, &local) &&
        LocalFileTimeToFileTime(&local, &utc))
        SetFileTime(item, nullptr, nullptr, &utc);
    CloseHandle(item);
#else
    struct tm parts = {};
    // Reverses ModifiedDosTime's packing. The month field is stored 1-based while struct tm counts
    // from 0.
    parts.tm_year = (int)(dosTime >> 25) + 80;
    parts.tm_mon = (int)((dosTime >> 21) & 15) - 1;
    parts.tm_mday = (int)((dosTime >> 16) & 31);
    parts.tm_hour = (int)((dosTime >> 11) & 31);
    parts.tm_min = (int)((dosTime >> 5) & 63);
    parts.tm_sec = (int)(dosTime & 31) * 2;
    // -1 lets mktime decide whether daylight saving applies on that date, which matches the
    // local-time reading in ModifiedDosTime.
    parts.tm_isdst = -1;
    // UTIME_OMIT leaves the access time as it is; AT_SYMLINK_NOFOLLOW changes a link itself and
    // not its target.
    struct timespec times[2] = {{0, UTIME_OMIT}, {mktime(&parts), 0}};
    utimensat(AT_FDCWD, Native(path).c_str(), times, AT_SYMLINK_NOFOLLOW);
#endif
}

#if defined(_WIN32)
namespace
{
// A call of the Unix kernel (x86-64 Linux) from a program under Wine: the
// program's code runs in the Unix process, and the kernel takes the call as
// any other of that process.
long long UnixCall(long long number, const void* first, const void* second)
{
    // Follows the x86-64 Linux convention: the call number goes in rax, the arguments in rdi and
    // rsi, and the result comes back in rax. The syscall instruction overwrites rcx and r11. A
    // failure returns a negative value, which the callers treat as not 0.
    long long result;
    asm volatile("syscall"
                 : "=a"(result)
                 : "a"(number), "D"(first), "S"(second)
                 : "rcx", "r11", "memory");
    return result;
}
const long long kUnixRename = 82, kUnixUnlink = 87, kUnixSymlink = 88;
} // namespace

std::string UnixPathOf(const std::string& path)
{
    typedef char*(CDECL * UnixNameCall)(const WCHAR*);
    // The function is looked up at run time. Where kernel32 does not export it, the result is "".
    UnixNameCall unixName = (UnixNameCall)(void*)GetProcAddress(GetModuleHandleA("kernel32.dll"),
                                                                  "wine_get_unix_file_name");
    WCHAR wide[MAX_PATH];
    if (!unixName || !MultiByteToWideChar(CP_ACP, 0, Native(path).c_str(), -1, wide, MAX_PATH))
        return "";
    // The returned buffer is released with HeapFree on the process heap after it has been copied.
    char* name = unixName(wide);
    if (!name)
        return "";
    std::string result = name;
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}

bool UnixMakeLink(const std::string& link, const std::string& pointsAt)
{
    std::string from = UnixPathOf(pointsAt), at = UnixPathOf(link);
    // The argument order is the symlink call's: the target first, then the new link's path.
    return !from.empty() && !at.empty() && UnixCall(kUnixSymlink, from.c_str(), at.c_str()) == 0;
}

bool UnixRename(const std::string& from, const std::string& to)
{
    std::string a = UnixPathOf(from), b = UnixPathOf(to);
    return !a.empty() && !b.empty() && UnixCall(kUnixRename, a.c_str(), b.c_str()) == 0;
}

bool UnixRemoveLink(const std::string& link)
{
    std::string at = UnixPathOf(link);
    return !at.empty() && UnixCall(kUnixUnlink, at.c_str(), nullptr) == 0;
}
#else
std::string UnixPathOf(const std::string& path)
{
    return Native(path);
}

bool UnixMakeLink(const std::string& link, const std::string& pointsAt)
{
    return symlink(Native(pointsAt).c_str(), Native(link).c_str()) == 0;
}

bool UnixRename(const std::string& from, const std::string& to)
{
    return rename(Native(from).c_str(), Native(to).c_str()) == 0;
}

bool UnixRemoveLink(const std::string& link)
{
    return unlink(Native(link).c_str()) == 0;
}
#endif

// Sorted byte by byte, so the order does not depend on how the system lists entries. Folders
// appear as entries of their own, for example "Html" together with "Html\CORVA_DE.HTM".
std::vector<std::string> ListTree(const std::string& root)
{
    std::vector<std::string> out;
    ListInto(root, "", &out);
    std::sort(out.begin(), out.end());
    return out;
}

std::string FixturePath(const std::string& name)
{
    std::string path = std::string(CORVANE_FIXTURE_DIR) + "/" + name;
#if defined(_WIN32)
    // Under Wine the host's root is drive Z:.
    if (!path.empty() && path[0] == '/')
        path = "Z:" + path;
#endif
    return Native(path);
}

bool FixturesPresent()
{
    // The presence of this one file stands for the whole set of fixtures.
    return FileExists(FixturePath("SOLID.RAR"));
}

TestExtraction::TestExtraction()
{
    // Copies kLanguageRowCount + 1 rows, so `languages` also holds the row that follows the
    // counted ones.
    std::copy(kLanguageRows, kLanguageRows + kLanguageRowCount + 1, languages);
}

// Lists failures, then damage, then refusals, one line each, with reasons as numbers. progress and
// surveys are left out.
std::string ExtractionReports::Summary() const
{
    std::string text;
    for (const Failure& f : failures)
        text += f.path + ": failed, reason " + std::to_string((int)f.reason) + "\n";
    for (const std::string& path : damage)
        text += path + ": damaged\n";
    for (const Refusal& r : refusals)
        text += r.target + ": refused, reason " + std::to_string((int)r.reason) + "\n";
    return text;
}

ExtractionReports::Survey::Survey(const ArchiveSurvey& s)
    : files(s.files), folders(s.folders), bytes(s.bytes), longestPath(s.longestPath),
      longestName(s.longestName), diskKnown(s.diskKnown != 0), bytesFree(s.bytesFree),
      bytesNeeded(s.bytesNeeded)
{
}

// gtest finds these PrintTo overloads when it prints these values in failure messages.
void PrintTo(const ExtractionReports::Refusal& refusal, std::ostream* out)
{
    *out << "{" << refusal.target << ", reason " << (int)refusal.reason << "}";
}

void PrintTo(const ExtractionReports::Failure& failure, std::ostream* out)
{
    *out << "{" << failure.path << ", reason " << (int)failure.reason << "}";
}

void ExtractionReports::Clear()
{
    progress.clear();
    failures.clear();
    damage.clear();
    refusals.clear();
    surveys.clear();
}

// `this` becomes the listener, so these reports must outlive any extraction that uses the
// settings.
void ExtractionReports::Listen(ExtractionSettings* settings)
{
    settings->entryStarted = RecordStarted;
    settings->entryFailed = RecordFailure;
    settings->archiveDamaged = RecordDamage;
    settings->targetRefused = RecordRefusal;
    settings->beforeFirstWrite = RecordFirstWrite;
    settings->listener = this;
}

ExtractionSettings TestExtraction::Settings(ExtractionReports* reports)
{
    ExtractionSettings settings = {};
    // Points into this object's `password`, so the settings are only valid while the
    // TestExtraction lives and its password is unchanged.
    settings.password = password.c_str();
    // A lambda without captures converts to a plain function pointer; the TestExtraction arrives
    // through `self`. A name in `skipped`, compared exactly, is skipped even when it is a language
    // file. A language file whose row is not selected is discarded. Everything else is written.
    settings.chooseEntry = [](const char* name, void* self) {
        const TestExtraction* run = (const TestExtraction*)self;
        if (std::find(run->skipped.begin(), run->skipped.end(), name) != run->skipped.end())
            return kEntrySkip;
        const LanguageEntry* row = MatchLanguageFile(run->languages, name);
        return row && !row->selected ? kEntryDiscard : kEntryWrite;
    };
    settings.chooser = this;
    if (reports)
        reports->Listen(&settings);
    return settings;
}

int TestExtraction::Run(ExtractionReports* reports, const std::string& ownPath, char* targetDir)
{
    ExtractionSettings settings = Settings(reports);
    return ExtractPayload(ownPath.c_str(), targetDir, &settings);
}

uint32_t Crc32(const std::vector<uint8_t>& data)
{
    return pack::Crc32(data.data(), data.size());
}

std::vector<uint8_t> PackedArchive(const std::vector<pack::SourceEntry>& entries,
                                   const pack::WriteOptions& options,
                                   std::vector<pack::WrittenEntry>* written)
{
    std::vector<uint8_t> archive;
    std::string error;
    // A failed build is recorded with ADD_FAILURE, which does not stop the test, and whatever
    // `archive` holds is returned.
    if (!pack::BuildArchive(entries, options, &archive, &error, written))
        ADD_FAILURE() << "the archive could not be built: " << error;
    return archive;
}

const EntryNameCase kEntryNameCases[] = {
    {"..\\outside.txt", kNameParent},
    {"sub\\..\\..\\outside.txt", kNameParent},
    {"a\\.. \\outside.txt", kNameParent}, // trailing blanks and dots are dropped
    {"...", kNameParent},
    {"\\outside.txt", kNameAbsolute},
    {"/outside.txt", kNameAbsolute},
    {"C:outside.txt", kNameColon},
    {"file.txt:stream", kNameColon},
    // Devices, wherever they stand, whatever their extension.
    {"NUL", kNameDevice},
    {"con.txt", kNameDevice},
    {"sub\\Com1.log", kNameDevice},
    {"lpt9", kNameDevice},
    {"aux .dat", kNameDevice},
    {"prn\\x.txt", kNameDevice},
    {"COM\xB9.txt", kNameDevice},
    {"CONIN$", kNameDevice},
    {"sub\\conout$.log", kNameDevice},
    // The target folder itself, or a folder part that names its own folder.
    {"", kNameEmpty},
    {".", kNameEmpty},
    {"sub\\.\\x.txt", kNameEmpty},
    {"sub\\", kNameEmpty},
    {"a\\\\b.txt", kNameEmpty},
    {" ", kNameEmpty},
    // Characters that Windows names cannot hold.
    {"a*b.txt", kNameInvalidCharacter},
    {"x?.txt", kNameInvalidCharacter},
    {"a|b", kNameInvalidCharacter},
    {"sub\\<in>.txt", kNameInvalidCharacter},
    {"say \"hi\".txt", kNameInvalidCharacter},
    {"bell\x07.txt", kNameInvalidCharacter},
    {"tab\there", kNameInvalidCharacter},
    // Windows drops a trailing dot or blank and writes another file.
    {"readme.txt.", kNameTrailingDotOrBlank},
    {"notes ", kNameTrailingDotOrBlank},
    {"a..b\\c..", kNameTrailingDotOrBlank},
    {"folder.\\x.txt", kNameTrailingDotOrBlank},
    // Alike, but fine.
    {"..name", kNameSafe},
    {"a..b\\c..d", kNameSafe},
    {"CONIN.txt", kNameSafe},
    {"CONOUT$$", kNameSafe},
    {"Gr\xFC\xDF\x65.txt", kNameSafe}, // "Grüße.txt" in Windows-1252
    {"caf\xE9\\del\x7F.txt", kNameSafe},
    {"CONFIG.SYS", kNameSafe},
    {"COM10.txt", kNameSafe},
    {"nul_list.txt", kNameSafe},
    {"auxiliary", kNameSafe},
};
const size_t kEntryNameCaseCount = sizeof kEntryNameCases / sizeof *kEntryNameCases;

// The data is stored unpacked: the packed size is data.size(), the unpacked size is set to the
// same value, and the CRC covers the data. Every other field keeps RawEntry's default.
RawEntry StoredEntry(const std::string& name, const std::vector<uint8_t>& data)
{
    RawEntry e;
    e.name = name;
    e.data = data;
    e.unpackedSize = (uint32_t)data.size();
    e.crc = Crc32(data);
    return e;
}

RawEntry DirectoryEntry(const std::string& name)
{
    RawEntry e;
    e.name = name;
    e.flags = 0x80E0;
    // 0x10 is the directory attribute.
    e.attributes = 0x10;
    return e;
}

std::vector<uint8_t> MarkerAndMainHeader(uint16_t mainFlags)
{
    // The marker bytes come first and the main header right after them. WithComments and
    // WithoutEndBlock look for the main header at kMarkerSize.
    std::vector<uint8_t> out = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
    std::vector<uint8_t> main = pack::MainHeaderBytes(mainFlags);
    out.insert(out.end(), main.begin(), main.end());
    return out;
}

std::vector<uint8_t> MarkerAndMainHeaderPromisingEnd()
{
    std::vector<uint8_t> out = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
    std::vector<uint8_t> main = pack::MainHeaderBytes(0, true);
    out.insert(out.end(), main.begin(), main.end());
    return out;
}

std::vector<uint8_t> EndBlock()
{
    return pack::EndBlockBytes();
}

namespace
{
uint16_t Get16(const std::vector<uint8_t>& bytes, size_t at)
{
    // Little-endian: the bytes 0x34, 0x12 read as 0x1234.
    return (uint16_t)(bytes[at] | bytes[at + 1] << 8);
}

uint32_t Get32(const std::vector<uint8_t>& bytes, size_t at)
{
    return (uint32_t)Get16(bytes, at) | (uint32_t)Get16(bytes, at + 2) << 16;
}

// Stores only the low 16 bits, so a CRC of 0xAABBCCDD is written as DD CC.
void Put16(std::vector<uint8_t>* bytes, size_t at, uint32_t value)
{
    (*bytes)[at] = (uint8_t)value;
    (*bytes)[at + 1] = (uint8_t)(value >> 8);
}

// The bytes a header's HEAD_CRC covers, from its start: as the format's own
// archiver computes it.
size_t CoveredEnd(const std::vector<uint8_t>& archive, size_t at)
{
    // The type byte is at +2, the flags at +3 and the header size at +5; for a sub block the
    // 32-bit extra size is at +7.
    uint8_t type = archive[at + 2];
    uint16_t flags = Get16(archive, at + 3);
    size_t size = Get16(archive, at + 5);
    if (type == kBlockMain && (flags & kMainComment))
        return kMainHeaderSize;
    if (type == kBlockFile && (flags & kFileComment))
        return kFileHeaderFixedSize + Get16(archive, at + kFileOffsetNameSize);
    if (type == kBlockComment && size >= kCommentHeaderSize)
        return kCommentHeaderSize;
    if (type == kBlockSub && (flags & kFlagHasAddSize))
        return size + Get32(archive, at + 7);
    return size;
}
} // namespace

void FixHeaderChecksum(std::vector<uint8_t>* archive, size_t at)
{
    // Clamped to the bytes that actually follow `at`, so a truncated header is still summed over
    // what is present. The CRC starts after the two checksum bytes; a covered length of 2 or less
    // writes 0.
    size_t covered = std::min(CoveredEnd(*archive, at), archive->size() - at);
    uint32_t crc = covered > 2 ? pack::Crc32(archive->data() + at + 2, covered - 2) : 0;
    Put16(archive, at, crc);
}

std::vector<uint8_t> CommentBlock(const std::string& text, bool packed)
{
    std::vector<uint8_t> block(kCommentHeaderSize, 0);
    block[2] = kBlockComment;
    // The size field counts the header together with the text that follows it.
    Put16(&block, 5, (uint32_t)(kCommentHeaderSize + text.size()));
    // A packed comment's bytes are not decoded here: any bytes serve.
    Put16(&block, kCommentOffsetUnpSize, (uint32_t)(packed ? text.size() * 3 : text.size()));
    block[kCommentOffsetUnpVer] = packed ? 20 : 15;
    block[kCommentOffsetMethod] = packed ? 0x33 : kMethodStored;
    Put16(&block, kCommentOffsetCrc, pack::Crc32((const uint8_t*)text.data(), text.size()));
    block.insert(block.end(), text.begin(), text.end());
    FixHeaderChecksum(&block, 0);
    return block;
}

std::vector<uint8_t> WithComments(const std::vector<uint8_t>& archive,
                                  const std::vector<uint8_t>& archiveComment,
                                  const std::vector<NamedComment>& fileComments)
{
    const size_t kMainAt = kMarkerSize;
    // Keeps only the main header's fixed part when a new archive comment is added; any comment the
    // main header already carried is replaced.
    std::vector<uint8_t> out(archive.begin(), archive.begin() + kMainAt + kMainHeaderSize);
    if (!archiveComment.empty())
    {
        size_t commentAt = out.size();
        out.resize(commentAt + archiveComment.size());
        std::copy(archiveComment.begin(), archiveComment.end(), out.begin() + (ptrdiff_t)commentAt);
        Put16(&out, kMainAt + 3, Get16(out, kMainAt + 3) | kMainComment);
        // The main header's size grows to take in the appended comment.
        Put16(&out, kMainAt + 5, (uint32_t)(out.size() - kMainAt));
        FixHeaderChecksum(&out, kMainAt);
    }
    else
    {
        // With no new archive comment, the main header is copied at its full recorded size,
        // together with any comment it already had.
        out.assign(archive.begin(), archive.begin() + kMainAt + Get16(archive, kMainAt + 5));
    }
    // Walks the source blocks starting after the original main header. Trailing bytes too short
    // for a base header are dropped.
    for (size_t at = kMainAt + Get16(archive, kMainAt + 5); at + kBaseHeaderSize <= archive.size();)
    {
        size_t size = Get16(archive, at + 5);
        uint16_t flags = Get16(archive, at + 3);
        // Only blocks flagged kFlagHasAddSize carry data after their header, and that data is
        // copied after any comment.
        size_t data = (flags & kFlagHasAddSize) ? Get32(archive, at + 7) : 0;
        size_t header = out.size();
        out.insert(out.end(), archive.begin() + at, archive.begin() + at + size);
        if (archive[at + 2] == kBlockFile)
        {
            std::string name(archive.begin() + at + kFileHeaderFixedSize,
                             archive.begin() + at + kFileHeaderFixedSize +
                                 Get16(archive, at + kFileOffsetNameSize));
            for (const NamedComment& c : fileComments)
            {
                if (c.name != name)
                    continue;
                // The comment goes right after the file header, and the header's size and flag are
                // updated so that the comment counts as part of the header.
                out.insert(out.end(), c.block.begin(), c.block.end());
                Put16(&out, header + 3, flags | kFileComment);
                Put16(&out, header + 5, (uint32_t)(size + c.block.size()));
                FixHeaderChecksum(&out, header);
            }
        }
        out.insert(out.end(), archive.begin() + at + size, archive.begin() + at + size + data);
        at += size + data;
    }
    return out;
}

void AppendEntry(std::vector<uint8_t>* archive, const RawEntry& e)
{
    pack::FileHeaderFields f;
    f.flags = e.flags;
    // The packed size is the stored data's length, whatever unpackedSize says.
    f.packedSize = (uint32_t)e.data.size();
    f.unpackedSize = e.unpackedSize;
    f.hostOs = e.hostOs;
    f.fileCrc = e.crc;
    f.dosTime = e.dosTime;
    f.unpackVersion = e.unpackVersion;
    f.method = e.method;
    f.attributes = e.attributes;
    f.name = e.name;
    std::vector<uint8_t> header = pack::FileHeaderBytes(f);
    archive->insert(archive->end(), header.begin(), header.end());
    archive->insert(archive->end(), e.data.begin(), e.data.end());
}

// No end block is appended; callers add EndBlock() when they need one.
std::vector<uint8_t> ArchiveOf(const std::vector<RawEntry>& entries, uint16_t mainFlags)
{
    std::vector<uint8_t> out = MarkerAndMainHeader(mainFlags);
    for (const RawEntry& e : entries)
        AppendEntry(&out, e);
    return out;
}

// Expects the archive to end with a block of kEndBlockSize and cuts it off. The main header is
// trimmed to its fixed size, so any main-header comment is dropped too.
std::vector<uint8_t> WithoutEndBlock(const std::vector<uint8_t>& archive)
{
    const size_t kMainAt = kMarkerSize;
    size_t mainSize = Get16(archive, kMainAt + 5);
    std::vector<uint8_t> out(archive.begin(), archive.begin() + kMainAt + kMainHeaderSize);
    Put16(&out, kMainAt + 5, kMainHeaderSize);
    FixHeaderChecksum(&out, kMainAt);
    out.insert(out.end(), archive.begin() + kMainAt + mainSize, archive.end() - kEndBlockSize);
    return out;
}

std::vector<uint8_t> Bytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Puts imageSize filler bytes in front of the archive, so a search has to skip a program-sized
// prefix before it finds the archive.
std::vector<uint8_t> BehindProgramImage(const std::vector<uint8_t>& archive, size_t imageSize)
{
    const uint8_t kFiller = 0x90;
    std::vector<uint8_t> file(imageSize, kFiller);
    file.insert(file.end(), archive.begin(), archive.end());
    return file;
}

// Tries every offset, checking the type byte at +2, the name at +32 and the name length at +26.
// Returns archive.size() when no header matches.
size_t FindEntryHeader(const std::vector<uint8_t>& archive, const std::string& name)
{
    const size_t kNameOffset = 32;
    for (size_t at = 0; at + kNameOffset + name.size() <= archive.size(); ++at)
        if (archive[at + 2] == 0x74 &&
            std::equal(name.begin(), name.end(), archive.begin() + at + kNameOffset) &&
            (size_t)(archive[at + 26] | archive[at + 27] << 8) == name.size())
            return at;
    return archive.size();
}

} // namespace testing_support
