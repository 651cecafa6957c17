// The commands of mksetup: building setup files from a product folder, and
// listing, testing and extracting them with the setup program's own reader
// and decoder.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "common/build_settings.h"
#include "common/language_files.h"
#include "common/ui_texts.h"
#include "extract/archive.h"
#include "extract/context.h"
#include "pack/archive_writer.h"
#include "pack/folder_source.h"
#include "tools/mksetup/archive_walk.h"
#include "tools/mksetup/commands.h"

namespace
{
const char kUsage[] =
    "usage:\n"
    "  mksetup build [--stub EXE] [-m0..-m5 | --store | --method "
    "store|fastest|fast|normal|good|best]\n"
    "                [--solid] [--encrypt [--password PW]] [--order FILE] -o OUT DIR\n"
    "  mksetup extract [--password PW] [--languages DE,US,?""?] FILE DIR\n"
    "  mksetup list FILE\n"
    "  mksetup test [--password PW] FILE\n";

const int32_t kLastScannedMarker = kLastFoundArchiveOffset;

int Fail(const std::string& message)
{
    std::fprintf(stderr, "mksetup: %s\n", message.c_str());
    return 2;
}

bool ReadFile(const std::string& path, std::vector<uint8_t>* data)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    data->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    out.write(reinterpret_cast<const char*>(data.data()), (std::streamsize)data.size());
    return (bool)out;
}

std::string FormatDosTime(uint32_t t)
{
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", (t >> 25) + 1980,
                  (t >> 21) & 15, (t >> 16) & 31, (t >> 11) & 31, (t >> 5) & 63, (t & 31) * 2);
    return text;
}

std::string FormatBytes(double bytes)
{
    char text[32];
    if (bytes >= 1e6)
        std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
    else if (bytes >= 1e3)
        std::snprintf(text, sizeof text, "%.1f kB", bytes / 1e3);
    else
        std::snprintf(text, sizeof text, "%.0f B", bytes);
    return text;
}

// ---------------------------------------------------------------- list

int ListCommand(const std::vector<std::string>& args)
{
    if (args.size() != 1)
        return Fail(std::string("list takes one FILE\n") + kUsage);
    mksetup::OpenedArchive archive;
    std::string error;
    if (!mksetup::OpenArchive(args[0], &archive, &error))
        return Fail(error);
    ExtractionContext* context = archive.context.get();
    static const char* const kHow[] = {"", "marker at the start of the file",
                                        "marker of a multi-volume set", "found by the scan"};
    std::printf("archive at offset %d: %s, %s, main header flags 0x%04X%s\n", archive.archiveOffset,
                kHow[archive.locateResult],
                context->formatKind == kFormatOldSignature ? "old signature" : "marker block",
                context->mainHeader.HEAD_FLAGS,
                (context->mainHeader.HEAD_FLAGS & kMainSolid) ? " (solid)" : "");
    std::printf("%10s  %-4s %10s %10s %-6s %-28s %-8s %-19s %-8s %s\n", "offset", "type", "unpacked",
                "packed", "method", "flags", "crc", "time", "attr", "name");
    mksetup::WalkBlocks(&archive, [&](const mksetup::WalkedBlock& block) {
        if (block.damaged)
        {
            std::printf("%10d  damaged block header (type 0x%02X): the walk ends here\n",
                        block.position, block.type);
            return;
        }
        if (block.type != kBlockFile)
        {
            std::printf("%10d  0x%02X %10s %10d  %s\n", block.position, block.type, "",
                        block.size, block.type == kBlockSub ? "sub-block" : "block passed over");
            return;
        }
        const FileHeader* h = &context->fileHeader;
        std::string flags;
        if (h->HEAD_FLAGS & kFileSolid)
            flags += "solid ";
        if (h->HEAD_FLAGS & kFileEncrypted)
            flags += "encrypted ";
        if ((h->HEAD_FLAGS & kFileDictionaryBits) == kFileDictionaryBits)
            flags += "directory ";
        if (h->HEAD_FLAGS & kFileContinuedBefore)
            flags += "split-before ";
        if (h->HEAD_FLAGS & kFileContinuedAfter)
            flags += "split-after ";
        char flagText[40];
        std::snprintf(flagText, sizeof flagText, "0x%04X %s", h->HEAD_FLAGS, flags.c_str());
        std::printf("%10d  file %10u %10u 0x%02X   %-28s %08X %-19s %08X %s\n", block.position,
                    h->UNP_SIZE, h->PACK_SIZE, h->METHOD, flagText, h->FILE_CRC,
                    FormatDosTime(h->FTIME).c_str(), h->ATTR, context->entryName);
    });
    mksetup::CloseArchive(&archive);
    return 0;
}

// ---------------------------------------------------------------- test

// Decodes every entry and compares its checksum; prints one line per entry.
int TestArchive(const std::string& path, const std::string& password, bool quiet)
{
    mksetup::OpenedArchive archive;
    std::string error;
    if (!mksetup::OpenArchive(path, &archive, &error))
        return Fail(error);
    ExtractionContext* context = archive.context.get();
    int failures = 0, files = 0;
    mksetup::WalkBlocks(&archive, [&](const mksetup::WalkedBlock& block) {
        if (block.damaged)
        {
            std::fprintf(stderr, "damaged block at offset %d\n", block.position);
            ++failures;
            return;
        }
        if (block.type != kBlockFile || (context->fileHeader.ATTR & kAttrNoData))
            return;
        ++files;
        bool good = mksetup::VerifyEntry(&archive, password);
        if (!good)
            ++failures;
        if (!quiet || !good)
            std::printf("%s  %s\n", good ? "ok    " : "FAILED", context->entryName);
    });
    mksetup::CloseArchive(&archive);
    if (!quiet)
        std::printf("%d files, %d failed\n", files, failures);
    return failures == 0 ? 0 : 1;
}

int TestCommand(const std::vector<std::string>& args)
{
    std::string password = kArchivePassword, file;
    for (size_t i = 0; i < args.size(); ++i)
    {
        if (args[i] == "--password" && i + 1 < args.size())
            password = args[++i];
        else if (file.empty())
            file = args[i];
        else
            return Fail(std::string("unexpected argument ") + args[i] + "\n" + kUsage);
    }
    if (file.empty())
        return Fail(std::string("test needs a FILE\n") + kUsage);
    return TestArchive(file, password, false);
}

// ---------------------------------------------------------------- extract

void PrintProgressLine(void*, int, const char* text)
{
    if (text && *text)
        std::printf("%s\n", text);
    std::fflush(stdout);
}

void PrintMessageBox(void*, const char* text, const char* caption, unsigned)
{
    std::fprintf(stderr, "%s: %s\n", caption, text);
}

bool MakeDirectories(const std::string& path)
{
    std::string partial;
    for (size_t i = 0; i <= path.size(); ++i)
    {
        if (i == path.size() || ((path[i] == '/' || path[i] == '\\') && i > 0))
        {
            partial = path.substr(0, i);
            if (partial.size() == 2 && partial[1] == ':')
                continue;
#if defined(_WIN32)
            CreateDirectoryA(partial.c_str(), nullptr);
#else
            mkdir(partial.c_str(), 0777);
#endif
        }
    }
#if defined(_WIN32)
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
#else
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
#endif
}

int ExtractCommand(const std::vector<std::string>& args)
{
    std::string password = kArchivePassword, languageList, file, dir;
    bool haveLanguages = false;
    for (size_t i = 0; i < args.size(); ++i)
    {
        if (args[i] == "--password" && i + 1 < args.size())
            password = args[++i];
        else if (args[i] == "--languages" && i + 1 < args.size())
        {
            languageList = args[++i];
            haveLanguages = true;
        }
        else if (file.empty())
            file = args[i];
        else if (dir.empty())
            dir = args[i];
        else
            return Fail(std::string("unexpected argument ") + args[i] + "\n" + kUsage);
    }
    if (dir.empty())
        return Fail(std::string("extract needs FILE and DIR\n") + kUsage);
    if (password.size() > kArchivePasswordMaxLength)
        return Fail("the password holds at most 127 characters");
    CutLanguagePrefixPattern();
    LanguageEntry languages[kLanguageRowCount + 1];
    std::copy(kLanguageRows, kLanguageRows + kLanguageRowCount + 1, languages);
    if (haveLanguages)
    {
        for (LanguageEntry* row = languages; row->suffix; ++row)
            row->selected = 0;
        size_t begin = 0;
        while (begin <= languageList.size())
        {
            size_t end = languageList.find(',', begin);
            if (end == std::string::npos)
                end = languageList.size();
            std::string code = languageList.substr(begin, end - begin);
            bool known = false;
            for (LanguageEntry* row = languages; row->suffix; ++row)
            {
                if (code == LanguageCode(row))
                {
                    row->selected = 1;
                    known = true;
                }
            }
            if (!known && !code.empty())
                return Fail("unknown language code " + code + " (known: DE, US and ?""?)");
            begin = end + 1;
        }
    }
    if (!MakeDirectories(dir))
        return Fail("cannot create " + dir);
    if (dir.size() > 258)
        return Fail("the target directory is longer than 258 characters");
    UiSink sink = {PrintProgressLine, PrintMessageBox, nullptr};
    PlatformRegisterUiSink(&sink);
    char target[kNameBufferSize];
    std::snprintf(target, sizeof target, "%s", dir.c_str());
    ExtractionSettings settings;
    settings.password = password.c_str();
    settings.chooseEntry = [](const char* name, void* table) {
        const LanguageEntry* row = MatchLanguageFile((const LanguageEntry*)table, name);
        return row && !row->selected ? kEntryDiscard : kEntryWrite;
    };
    settings.chooser = languages;
    settings.fileErrorText = UiText(kTextFileError, kUiLanguageEnglish);
    int result = ExtractPayload(&sink, file.c_str(), target, &settings);
    PlatformRegisterUiSink(nullptr);
    return result & 0xFF;
}

// ---------------------------------------------------------------- build

struct BuildOptions
{
    std::string stub, output, folder, orderFile;
    pack::WriteOptions write;
    bool passwordGiven = false;
};

bool ParseLevel(const std::string& name, int* level)
{
    static const char* const kNames[6] = {"store", "fastest", "fast", "normal", "good", "best"};
    for (int i = 0; i < 6; ++i)
    {
        if (name == kNames[i])
        {
            *level = i;
            return true;
        }
    }
    return false;
}

class ProgressDisplay
{
  public:
    ProgressDisplay(uint64_t total, bool enabled)
        : total_(total), enabled_(enabled), start_(std::chrono::steady_clock::now())
    {
    }
    void Show(uint64_t done)
    {
        if (!enabled_)
            return;
        double seconds = Seconds();
        int percent = total_ ? (int)(done * 100 / total_) : 100;
        int filled = percent * 30 / 100;
        std::fprintf(stderr, "\r[%.*s%.*s] %3d%%  %s  %s/s   ", filled,
                     "##############################", 30 - filled,
                     "..............................", percent, FormatBytes((double)done).c_str(),
                     FormatBytes(seconds > 0 ? done / seconds : 0).c_str());
        std::fflush(stderr);
    }
    void Finish()
    {
        if (enabled_)
            std::fprintf(stderr, "\n");
    }
    double Seconds() const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }

  private:
    uint64_t total_;
    bool enabled_;
    std::chrono::steady_clock::time_point start_;
};

// The setup program finds the archive only where the scan looks, and only
// when nothing in front of it looks like an archive.
bool CheckPlacement(const std::string& path, int32_t expectedOffset, std::string* error)
{
    if (expectedOffset > kLastScannedMarker)
    {
        *error = "the stub is " + std::to_string(expectedOffset) +
                 " bytes; the setup program finds an archive only within its first " +
                 std::to_string(kLastScannedMarker) + " bytes";
        return false;
    }
    mksetup::OpenedArchive archive;
    if (!mksetup::OpenArchive(path, &archive, error))
    {
        *error = "the setup program would not find the archive: " + *error;
        return false;
    }
    int32_t found = archive.archiveOffset;
    mksetup::CloseArchive(&archive);
    if (found != expectedOffset)
    {
        *error = "the stub holds a false archive marker at offset " + std::to_string(found) +
                 "; the setup program would read that instead of the archive at " +
                 std::to_string(expectedOffset);
        return false;
    }
    return true;
}

int BuildCommand(const std::vector<std::string>& args)
{
    BuildOptions o;
    for (size_t i = 0; i < args.size(); ++i)
    {
        const std::string& a = args[i];
        bool hasValue = i + 1 < args.size();
        if (a == "--stub" && hasValue)
            o.stub = args[++i];
        else if (a == "-o" && hasValue)
            o.output = args[++i];
        else if (a == "--store")
            o.write.level = 0;
        else if (a.size() == 3 && a[0] == '-' && a[1] == 'm' && a[2] >= '0' && a[2] <= '5')
            o.write.level = a[2] - '0';
        else if (a == "--method" && hasValue)
        {
            if (!ParseLevel(args[++i], &o.write.level))
                return Fail("unknown method " + args[i]);
        }
        else if (a == "--solid")
            o.write.solid = true;
        else if (a == "--encrypt")
            o.write.encrypt = true;
        else if (a == "--password" && hasValue)
        {
            o.write.password = args[++i];
            o.passwordGiven = true;
        }
        else if (a == "--order" && hasValue)
            o.orderFile = args[++i];
        else if (!a.empty() && a[0] == '-')
            return Fail("unknown option " + a + "\n" + kUsage);
        else if (o.folder.empty())
            o.folder = a;
        else
            return Fail("unexpected argument " + a + "\n" + kUsage);
    }
    if (o.output.empty() || o.folder.empty())
        return Fail(std::string("build needs -o OUT and DIR\n") + kUsage);
    if (o.passwordGiven && !o.write.encrypt)
        return Fail("--password goes with --encrypt");
    if (o.write.encrypt)
    {
        if (!o.passwordGiven)
            o.write.password = kArchivePassword;
        if (o.write.password.empty())
            return Fail("--encrypt needs a password: the build's archive password is empty");
        if (o.write.password.size() > kArchivePasswordMaxLength)
            return Fail("the password holds at most 127 characters");
    }

    std::vector<std::string> order;
    if (!o.orderFile.empty())
    {
        std::ifstream in(o.orderFile);
        if (!in)
            return Fail("cannot read " + o.orderFile);
        for (std::string line; std::getline(in, line);)
        {
            while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
                line.pop_back();
            if (!line.empty() && line[0] != '#')
                order.push_back(line);
        }
    }

    std::vector<uint8_t> stub;
    if (!o.stub.empty() && !ReadFile(o.stub, &stub))
        return Fail("cannot read the stub " + o.stub);
    if (stub.size() > (size_t)kLastScannedMarker)
        return Fail("the stub is " + std::to_string(stub.size()) +
                    " bytes; the setup program finds an archive only within its first " +
                    std::to_string(kLastScannedMarker) + " bytes");

    std::vector<pack::SourceEntry> entries;
    std::string error;
    if (!pack::CollectFolder(o.folder, order, &entries, &error, o.write.solid))
        return Fail(error);
    uint64_t totalIn = 0;
    size_t files = 0;
    for (const auto& e : entries)
    {
        totalIn += e.data.size();
        files += e.isDirectory ? 0 : 1;
    }

    ProgressDisplay progress(totalIn, isatty(fileno(stderr)) != 0);
    std::vector<pack::WrittenEntry> written;
    std::vector<uint8_t> archive =
        pack::BuildArchive(entries, o.write, &written, [&](uint64_t done) { progress.Show(done); });
    progress.Finish();
    if (archive.size() > 0x7FFFFFFFu - stub.size())
        return Fail("the setup file would be 2 GiB or larger");

    std::vector<uint8_t> output = stub;
    output.insert(output.end(), archive.begin(), archive.end());
    if (!WriteFile(o.output, output))
        return Fail("cannot write " + o.output);

    std::string password = o.write.encrypt ? o.write.password : std::string();
    if (!CheckPlacement(o.output, (int32_t)stub.size(), &error))
    {
        std::remove(o.output.c_str());
        return Fail(error + "; " + o.output + " removed");
    }
    if (TestArchive(o.output, password, true) != 0)
    {
        std::remove(o.output.c_str());
        return Fail("an entry does not decode to its checksum; " + o.output + " removed");
    }

    double seconds = progress.Seconds();
    std::printf("%s: %zu files, %zu folders, %s in, %s out (archive %s, ratio %.3f), %.2f s\n",
                o.output.c_str(), files, entries.size() - files, FormatBytes((double)totalIn).c_str(),
                FormatBytes((double)output.size()).c_str(), FormatBytes((double)archive.size()).c_str(),
                totalIn ? (double)archive.size() / (double)totalIn : 0.0, seconds);
    return 0;
}
} // namespace

namespace mksetup
{
int RunCommand(const std::vector<std::string>& argv)
{
    if (argv.empty())
    {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::string command = argv[0];
    std::vector<std::string> args(argv.begin() + 1, argv.end());
    if (command == "build")
        return BuildCommand(args);
    if (command == "extract")
        return ExtractCommand(args);
    if (command == "list")
        return ListCommand(args);
    if (command == "test")
        return TestCommand(args);
    if (command == "--help" || command == "-h" || command == "help")
    {
        std::fputs(kUsage, stdout);
        return 0;
    }
    return Fail("unknown command " + command + "\n" + kUsage);
}
} // namespace mksetup
