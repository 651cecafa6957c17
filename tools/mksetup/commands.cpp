// The commands of mksetup that read setup files: list, test and extract,
// with the setup program's own reader and decoder; and the dispatch of a
// command line to its command.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include "common/build_settings.h"
#include "common/language_files.h"
#include "extract/archive.h"
#include "extract/context.h"
#include "extract/extract.h"
#include "pack/archive_writer.h"
#include "pack/windows_names.h"
#include "tools/mksetup/archive_walk.h"
#include "tools/mksetup/commands.h"
#include "tools/mksetup/output_file.h"
#include "tools/mksetup/progress.h"
#include "tools/mksetup/tool.h"

namespace mksetup
{
namespace
{
// Option ids for the read commands. kOptionPassword starts at 1 and kOptionLanguages follows as 2,
// and OptionValue matches each ParsedOption's id against these values.
enum ReadOption
{
    kOptionPassword = 1,
    kOptionLanguages,
};

// The exit-code table that list and test both show in their help. Its codes are the ExitCode
// values that RunList, RunTest and TestArchive return.
const char kReadExitCodes[] =
    "  0    every entry is sound\n"
    "  1    an entry's name would be refused by the setup program\n"
    "  2    FILE cannot be opened, is no regular file, or holds no archive\n"
    "  3    an entry fails its checksum, or the archive is damaged or cut short\n"
    "  9    out of memory for the decoder's window\n"
    "  64   usage error\n";

// The bytes the entries of the archive in `path` unpack to; 0 when unknown.
uint64_t UnpackedTotal(const std::string& path)
{
    OpenedArchive archive;
    std::string error;
    if (!OpenArchive(path, &archive, &error))
        return 0;
    uint64_t total = 0;
    WalkBlocks(&archive,
               [&](const WalkedBlock& block)
               {
                   // Damaged blocks, blocks other than file blocks, and entries flagged as holding
                   // no data add nothing. The sum is therefore only the bytes a test actually
                   // decodes, and the progress line can reach its end.
                   if (!block.damaged && block.type == kBlockFile &&
                       !(archive.context->fileHeader.ATTR & kAttrNoData))
                       total += archive.context->fileHeader.UNP_SIZE;
               });
    CloseArchive(&archive);
    return total;
}

// Unpacks a DOS date and time word. The top seven bits count years from 1980, then come four bits
// of month, five of day, five of hour and six of minute. The low five bits count two-second steps,
// so a seconds field of 7 prints as 14.
std::string FormatDosTime(uint32_t t)
{
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", (t >> 25) + 1980,
                  (t >> 21) & 15, (t >> 16) & 31, (t >> 11) & 31, (t >> 5) & 63, (t & 31) * 2);
    return text;
}

// One letter per set attribute bit, always in the order D, R, H, S, A. A directory with the
// archive bit shows as "DA", and no set bit shows as "-" so the column is never blank.
std::string AttributeLetters(uint32_t attributes)
{
    std::string letters;
    if (attributes & kAttrDirectory)
        letters += 'D';
    if (attributes & kAttrReadOnly)
        letters += 'R';
    // Bit 0x02 is the Windows hidden attribute and 0x04 the system attribute.
    if (attributes & 0x02)
        letters += 'H';
    if (attributes & 0x04)
        letters += 'S';
    if (attributes & kAttrArchive)
        letters += 'A';
    return letters.empty() ? "-" : letters;
}

std::string ShownName(const char* stored)
{
    return pack::Utf8FromStoredName(stored);
}

// The option is looked up on every pass, so when it is given more than once the last value wins.
// An option given without a value yields an empty string rather than the fallback. `given` tells
// the caller apart an option given as empty from one left out.
std::string OptionValue(const CommandLine& line, int id, const std::string& fallback,
                        bool* given = nullptr)
{
    std::string value = fallback;
    if (given)
        *given = false;
    for (const ParsedOption& option : line.options)
    {
        if (option.id == id)
        {
            value = option.values.empty() ? "" : option.values[0];
            if (given)
                *given = true;
        }
    }
    return value;
}

// ---------------------------------------------------------------- list

// A header's comment, for -v: `label`, then a stored one line by line behind
// `margin`, its control characters as \xNN; of a packed one (which nothing
// here decodes) that it is packed. The walk's position stays.
void PrintComment(ExtractionContext* context, const CommentPlace& place, const char* label,
                  const char* margin)
{
    // A zero text position means the header carries no comment, so nothing is printed, not even
    // the label.
    if (place.textPos == 0)
        return;
    if (place.METHOD != kMethodStored)
    {
        std::printf("%s: packed (method 0x%02X, version %u.%u), %u bytes for %u; not shown\n",
                    label, place.METHOD, place.UNP_VER / 10, place.UNP_VER % 10, place.textSize,
                    place.UNP_SIZE);
        return;
    }
    // The text is read at its own offset and the stream is then put back at `kept`. Without that,
    // the block walk that called this would go on from the comment's end.
    std::string text(place.textSize, '\0');
    FILE* file = context->archiveFile;
    int32_t kept = StreamPosition(file);
    SeekStream(file, place.textPos, kSeekFromStart);
    // A short or failed read shrinks the text to what arrived; a negative result counts as 0
    // bytes.
    text.resize((size_t)std::max<int32_t>(0, ReadBytes(file, &text[0], place.textSize)));
    SeekStream(file, kept, kSeekFromStart);
    std::printf("%s (stored, %u bytes):\n", label, place.textSize);
    std::string line;
    auto flush = [&]() {
        std::printf("%s| %s\n", margin, ShownName(line.c_str()).c_str());
        line.clear();
    };
    for (size_t i = 0; i < text.size(); ++i)
    {
        unsigned char c = (unsigned char)text[i];
        // CR, LF and CR LF each end one line. The pair is taken as a single break, so "a\r\nb"
        // prints two lines, not three.
        if (c == '\r' || c == '\n')
        {
            flush();
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        }
        else if (c < 0x20 && c != '\t')
        {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            line += escaped;
        }
        else
        {
            line += (char)c;
        }
    }
    // A last line without a line break is still printed. After a trailing break the empty
    // remainder is not printed.
    if (!line.empty())
        flush();
}

// Prints the -v raw view. It shows one line for the archive's placement and main header, the
// archive comment, and then one line per block in the order the walk meets them. A damaged block
// header sets *damaged, so the caller fails with kExitDamaged.
void ListRaw(mksetup::OpenedArchive* archive, bool* damaged)
{
    ExtractionContext* context = archive->context.get();
    // Indexed by the archive's locateResult. Entry 0 is empty and the others name how the archive
    // was found.
    static const char* const kHow[] = {"", "marker at the start of the file",
                                       "marker of a multi-volume set", "found by the scan"};
    std::printf("archive at offset %d: %s, %s, main header flags 0x%04X%s\n",
                archive->archiveOffset, kHow[archive->locateResult],
                context->formatKind == kFormatOldSignature ? "old signature" : "marker block",
                context->mainHeader.HEAD_FLAGS,
                (context->mainHeader.HEAD_FLAGS & kMainSolid) ? " (solid)" : "");
    PrintComment(context, context->archiveComment, "archive comment", "  ");
    std::printf("%10s  %-4s %10s %10s %-6s %-28s %-8s %-19s %-8s %s\n", "offset", "type",
                "unpacked", "packed", "method", "flags", "crc", "time", "attr", "name");
    WalkBlocks(archive,
               [&](const WalkedBlock& block)
               {
                   if (block.damaged)
                   {
                       *damaged = true;
                       std::printf("%10d  damaged block header (type 0x%02X): the walk ends here\n",
                                   block.position, block.type);
                       return;
                   }
                   // Blocks other than file blocks show only their type and size, and sub-blocks
                   // are named as such.
                   if (block.type != kBlockFile)
                   {
                       std::printf("%10d  0x%02X %10s %10d  %s\n", block.position, block.type, "",
                                   block.size,
                                   block.type == kBlockSub ? "sub-block" : "block passed over");
                       return;
                   }
                   const FileHeader* h = &context->fileHeader;
                   std::string flags;
                   if (h->HEAD_FLAGS & kFileSolid)
                       flags += "solid ";
                   if (h->HEAD_FLAGS & kFileEncrypted)
                       flags += "encrypted ";
                   if (h->HEAD_FLAGS & kFileComment)
                       flags += "comment ";
                   // Only when every dictionary bit is set does the entry count as a directory
                   // here; a partial set is a dictionary size.
                   if ((h->HEAD_FLAGS & kFileDictionaryBits) == kFileDictionaryBits)
                       flags += "directory ";
                   if (h->HEAD_FLAGS & kFileContinuedBefore)
                       flags += "split-before ";
                   if (h->HEAD_FLAGS & kFileContinuedAfter)
                       flags += "split-after ";
                   // snprintf cuts the flag text to what the 40 bytes hold, so a long flag list
                   // cannot overflow the column buffer.
                   char flagText[40];
                   std::snprintf(flagText, sizeof flagText, "0x%04X %s", h->HEAD_FLAGS,
                                 flags.c_str());
                   std::printf("%10d  file %10u %10u 0x%02X   %-28s %08X %-19s %08X %s\n",
                               block.position, h->UNP_SIZE, h->PACK_SIZE, h->METHOD, flagText,
                               h->FILE_CRC, FormatDosTime(h->FTIME).c_str(), h->ATTR,
                               ShownName(context->entryName).c_str());
                   // Each file header's own comment is printed under its line, indented to the
                   // flags column.
                   PrintComment(context, context->fileComment, "            comment",
                                "            ");
               });
}

// The channel counts of the multimedia data the entry's data go through
// ("2 ch", "1+2 ch"), found by decoding them; "-" for none, "?" when they do
// not decode to their checksum (damaged, another password, a later method).
std::string SoundColumn(OpenedArchive* archive, const std::string& password)
{
    ExtractionContext* context = archive->context.get();
    // Stored entries and entries without data are not decoded at all; the column shows "-" for
    // them.
    if (context->fileHeader.METHOD == kMethodStored || (context->fileHeader.ATTR & kAttrNoData))
        return "-";
    // VerifyEntry decodes the entry in full. Only an entry that matches its checksum has
    // trustworthy channel counts, so any mismatch gives "?".
    if (!VerifyEntry(archive, password))
        return "?";
    const uint32_t seen = context->decoder.multimediaChannelsSeen;
    if (seen == 0)
        return "-";
    std::string text;
    // Bit n of `seen` stands for n channels. A mask with bits 1 and 2 set gives "1+2 ch".
    for (int channels = 1; channels <= kMaxChannels; ++channels)
    {
        if (seen & (1u << channels))
            text += (text.empty() ? "" : "+") + std::to_string(channels);
    }
    return text + " ch";
}

// The table: one line per entry, totals at the end.
void ListTable(const std::string& path, mksetup::OpenedArchive* archive, bool namesOnly,
               const std::string& password, bool* damaged)
{
    ExtractionContext* context = archive->context.get();
    if (!namesOnly)
    {
        std::printf("%s: archive at offset %d (%s)\n", path.c_str(), archive->archiveOffset,
                    archive->archiveOffset == 0 ? "a plain archive" : "behind the program image");
        std::printf("%12s %12s %6s  %-8s %-6s %-19s %-4s %s\n", "size", "packed", "ratio",
                    "method", "sound", "modified", "attr", "name");
    }
    // The totals are 64-bit sums of the 32-bit header sizes, so many large entries cannot wrap
    // them. Folders count only in `folders`.
    uint64_t size = 0, packed = 0;
    int files = 0, folders = 0;
    WalkBlocks(archive,
               [&](const WalkedBlock& block)
               {
                   // A damaged block only sets *damaged here. The table keeps the entries seen
                   // before it, and the caller reports the damage after the walk.
                   if (block.damaged)
                   {
                       *damaged = true;
                       return;
                   }
                   if (block.type != kBlockFile)
                       return;
                   const FileHeader* h = &context->fileHeader;
                   std::string name = ShownName(context->entryName);
                   if (namesOnly)
                   {
                       std::printf("%s\n", name.c_str());
                       return;
                   }
                   if (h->ATTR & kAttrDirectory)
                   {
                       ++folders;
                       std::printf("%12s %12s %6s  %-8s %-6s %-19s %-4s %s\n", "-", "-", "-",
                                   "folder", "-", FormatDosTime(h->FTIME).c_str(),
                                   AttributeLetters(h->ATTR).c_str(), name.c_str());
                       return;
                   }
                   ++files;
                   size += h->UNP_SIZE;
                   packed += h->PACK_SIZE;
                   // The method byte is offset by kMethodStored to index LevelName. A "+" marks a
                   // solid entry and a "*" an enciphered one, as the legend printed below
                   // explains.
                   std::string how = LevelName(h->METHOD - kMethodStored);
                   if (h->HEAD_FLAGS & kFileSolid)
                       how += "+";
                   if (h->HEAD_FLAGS & kFileEncrypted)
                       how += "*";
                   // This decodes the entry, so on a large archive the table takes as long as a
                   // test.
                   const std::string sound = SoundColumn(archive, password);
                   std::printf("%12u %12u %6s  %-8s %-6s %-19s %-4s %s\n", h->UNP_SIZE,
                               h->PACK_SIZE, FormatPercent(h->PACK_SIZE, h->UNP_SIZE).c_str(),
                               how.c_str(), sound.c_str(), FormatDosTime(h->FTIME).c_str(),
                               AttributeLetters(h->ATTR).c_str(), name.c_str());
               });
    if (namesOnly)
        return;
    // The share printed is packed of size: 300 packed bytes of 1200 unpacked is a quarter. It is
    // given as doubles to FormatPercent, as the 64-bit totals can exceed the header fields.
    std::printf("%12llu %12llu %6s  %d file%s, %d folder%s\n", (unsigned long long)size,
                (unsigned long long)packed, FormatPercent((double)packed, (double)size).c_str(),
                files, files == 1 ? "" : "s", folders, folders == 1 ? "" : "s");
    std::printf("(ratio: packed of size; + continues the entry before (solid), * enciphered;\n"
                " sound: channels of the multimedia data decoded, ? does not decode)\n");
}

// ---------------------------------------------------------------- extract

// What the extraction reports: each entry's name as the setup program's
// progress line shows it (on standard output), and each failure with the
// path its file error box names and the reason (on standard error).
void PrintEntryName(void*, const char* entryName)
{
    // An empty name prints no line. Standard output is still flushed, so progress lines and the
    // stderr messages keep their order on a shared terminal.
    if (*entryName)
        std::printf("%s\n", ShownName(entryName).c_str());
    std::fflush(stdout);
}

// Maps each EntryFailure to the text printed behind the failing path. A value outside the switch
// falls through to "failed".
const char* FailureText(EntryFailure reason)
{
    switch (reason)
    {
    case kFailureRefusedName:
        return "refused: a name that leaves the target folder or that Windows cannot hold";
    case kFailurePathTooLong:
        return "refused: the path is longer than 259 characters";
    case kFailureUnsupportedVersion:
        return "refused: no decoder for the entry's version";
    case kFailureLinkInTheWay:
        return "a link is in the way; nothing is written through it";
    case kFailureCannotCreate:
        return "cannot be created";
    case kFailureWriteFailed:
        return "not written whole (deleted)";
    case kFailureBadChecksum:
        return "does not match its checksum: damaged data or a wrong password (deleted)";
    }
    return "failed";
}

// The failure the extraction reported (it ends the run).
struct ReportedFailure
{
    // Only the first failure is kept. RunExtract compares its path and reason with the first
    // enciphered entry to decide whether to add the password hint.
    bool reported = false;
    std::string path;
    EntryFailure reason = kFailureRefusedName;
};

void PrintEntryFailure(void* listener, const char* path, EntryFailure reason)
{
    // Standard output is flushed before stderr is written, so the failure appears after the entry
    // names already printed. Fail, Warn and the other printers follow the same rule.
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", ShownName(path).c_str(), FailureText(reason));
    // `listener` is the ReportedFailure that RunExtract puts into settings.listener. Every failure
    // is printed, but only the first is stored.
    auto* failure = (ReportedFailure*)listener;
    if (!failure->reported)
        *failure = {true, path, reason};
}

// The stored name of the archive's first enciphered entry; empty for none.
std::string FirstEncipheredEntry(const std::string& path)
{
    // Opens the archive a second time, independent of any extraction in progress. An archive that
    // does not open yields an empty name, and the hint is then never given.
    OpenedArchive archive;
    std::string error, name;
    if (!OpenArchive(path, &archive, &error))
        return "";
    WalkBlocks(&archive,
               [&](const WalkedBlock& block)
               {
                   // The `name.empty()` test keeps the first match; later enciphered entries do
                   // not overwrite it.
                   if (name.empty() && !block.damaged && block.type == kBlockFile &&
                       (archive.context->fileHeader.HEAD_FLAGS & kFileEncrypted))
                       name = archive.context->entryName;
               });
    CloseArchive(&archive);
    return name;
}

void PrintArchiveDamage(void*, const char* archivePath)
{
    std::fflush(stdout);
    std::fprintf(stderr, "%s: the archive is damaged or cut short here; nothing behind is read\n",
                 ShownName(archivePath).c_str());
}

// Called when the extraction refuses the target before writing anything. A too-long path names the
// entry with the longest path. Any other reason is reported as a shortage of free disk space,
// using the survey's byte counts.
void PrintTargetRefusal(void*, const char* targetDir, TargetRefusal reason,
                        const ArchiveSurvey* survey)
{
    std::fflush(stdout);
    std::string target = ShownName(targetDir);
    if (reason == kTargetPathTooLong)
        std::fprintf(stderr,
                     "%s: too long a folder for %s, whose path would have %u characters (259 at "
                     "most); nothing was written\n",
                     target.c_str(), ShownName(survey->longestName).c_str(), survey->longestPath);
    else
        std::fprintf(stderr,
                     "%s: not enough free disk space: the files need %llu bytes, %llu are free; "
                     "nothing was written\n",
                     target.c_str(), (unsigned long long)survey->bytesNeeded,
                     (unsigned long long)survey->bytesFree);
}

// Creates every folder on the path, one prefix at a time. Existing folders and failed creations
// are passed over, and the result is only whether the whole path is a folder at the end. "out/a/b"
// creates "out", then "out/a", then "out/a/b".
bool MakeDirectories(const std::string& path)
{
    std::string partial;
    for (size_t i = 0; i <= path.size(); ++i)
    {
        // A separator at index 0 is skipped, so a leading "/" or "\" never yields an empty prefix.
        if (i == path.size() || ((path[i] == '/' || path[i] == '\\') && i > 0))
        {
            partial = path.substr(0, i);
            // A bare drive such as "C:" is not a folder to create and is skipped.
            if (partial.size() == 2 && partial[1] == ':')
                continue;
#if defined(_WIN32)
            CreateDirectoryA(partial.c_str(), nullptr);
#else
            mkdir(partial.c_str(), 0777);
#endif
        }
    }
    return IsFolder(path);
}

// What a failed extraction means for extract: its exit code and its message.
// The exit code is the extraction's result, as the setup program would
// return it (a status byte: the copy buffer's -1 shows as 255), so that a
// script can tell a missing archive from a damaged one.
struct ExtractionFailure
{
    int result;
    ExitCode exitCode;
    const char* text;
};
// Each row ties an extraction result to an exit code and a message. FailureOf searches the rows in
// order, and the static_asserts below check the rows when the program is compiled.
constexpr ExtractionFailure kExtractionFailures[] = {
    {kExtractFailed, kExitFailed, "an entry could not be written or its name is refused (see above)"},
    {kExtractNoArchive, kExitNoArchive, "no archive to extract (or it continues another volume)"},
    // Also kExtractBadChecksum: the setup program returns one code for both.
    {kExtractDamaged, kExitDamaged,
     "the archive is damaged or cut short, or an entry fails its checksum"},
    {kExtractNoWindow, kExitNoWindow, "out of memory for the decoder's window"},
    {kExtractNoCopyBuffer, kExitNoCopyBuffer, "out of memory for the copy buffer"},
};

// Checks at compile time that every row's exit code equals its result's low byte, and that no row
// uses 0 or the usage code. A result of -1 must therefore map to 255.
constexpr bool ExitCodesAreTheResults()
{
    for (const ExtractionFailure& f : kExtractionFailures)
        if (f.result == kExtractOk || (f.result & 0xFF) != f.exitCode || f.exitCode == kExitUsage)
            return false;
    return true;
}
static_assert(ExitCodesAreTheResults(),
              "extract exits with the extraction's result as a status byte, never 0 or the "
              "usage error's code");
// Since the two results are equal, a single row answers for both. A separate row for
// kExtractBadChecksum would never be found.
static_assert(kExtractBadChecksum == kExtractDamaged,
              "a bad checksum has the row of damaged data");

// The row of a failed extraction's result; null for a result it does not know.
const ExtractionFailure* FailureOf(int result)
{
    for (const ExtractionFailure& f : kExtractionFailures)
        if (f.result == result)
            return &f;
    return nullptr;
}

// Clears every row's selection, then selects each row whose code is named in the comma-separated
// list. Given "DE,US", only the DE and US rows stay chosen. The row table ends at a row whose
// suffix is null.
bool ParseLanguages(const std::string& list, LanguageEntry* languages, std::string* error)
{
    for (LanguageEntry* row = languages; row->suffix; ++row)
        row->selected = 0;
    size_t begin = 0;
    // `<=` runs one more pass after the last comma, so the last code is read. An empty list gives
    // one empty code, which leaves every row unselected.
    while (begin <= list.size())
    {
        size_t end = list.find(',', begin);
        if (end == std::string::npos)
            end = list.size();
        std::string code = list.substr(begin, end - begin);
        bool known = false;
        for (LanguageEntry* row = languages; row->suffix; ++row)
        {
            if (code == LanguageCode(row))
            {
                row->selected = 1;
                known = true;
            }
        }
        // An empty code, as in "DE,,US" or a trailing comma, is passed over. Any other code that
        // matches no row ends parsing with a usage error.
        if (!known && !code.empty())
        {
            *error = "unknown language code " + code + " (known: DE, US and ?\?)";
            return false;
        }
        begin = end + 1;
    }
    return true;
}
} // namespace

// ---------------------------------------------------------------- tables

const CommandSpec kListCommand = {
    "list",
    "[OPTIONS] FILE",
    "show the entries of a setup file",
    "Shows where the archive of FILE (a setup file or a plain archive) lies and a table of its\n"
    "entries: size, packed size, the packed share, method, the channels of multimedia data (the\n"
    "entries are decoded to find them), time, attributes and name, with the totals. -v shows\n"
    "every block's raw fields as the reader meets them and the stored comments (of a packed\n"
    "comment, that it is packed); -q only the names.\n",
    {{kOptionPassword, "password", 0, "PW", "the archive password (default: the build's)"}},
    1,
    1,
    kReadExitCodes,
    "show every block's raw fields instead of the table",
};

const CommandSpec kTestCommand = {
    "test",
    "[OPTIONS] FILE",
    "decode every entry and check its checksum",
    "Decodes every entry of FILE as the setup program would, writing nothing, and compares its\n"
    "checksum; a name the setup program would refuse fails too. Prints a line per entry and a\n"
    "count (-q: failures only, -v: each entry's size, method and checksum too). The exit status\n"
    "is that of the first failure.\n",
    {{kOptionPassword, "password", 0, "PW", "the archive password (default: the build's)"}},
    1,
    1,
    kReadExitCodes,
    "show each entry's size, method and checksum",
};

const CommandSpec kExtractCommand = {
    "extract",
    "[OPTIONS] FILE DIR",
    "install a setup file's entries into a folder, as the setup program does",
    "Runs the setup program's own extraction on FILE (a setup file or a plain archive) into DIR,\n"
    "which is created when missing (only once FILE is found to hold an archive). Prints each\n"
    "entry's name as the progress line shows it (not with -q) and each message box (caption and\n"
    "text) on standard error. The exit status is the extraction's result.\n",
    {{kOptionPassword, "password", 0, "PW", "the archive password (default: the build's)"},
     {kOptionLanguages, "languages", 0, "LIST",
      "the language rows chosen, e.g. DE,US,?? (default: all)"}},
    2,
    2,
    "  0    every entry installed\n"
    "  1    an entry could not be written or its name is refused\n"
    "  2    FILE cannot be opened, is no regular file, or holds no archive\n"
    "  3    the archive is damaged or cut short, or an entry fails its checksum\n"
    "  9    out of memory for the decoder's window\n"
    "  64   usage error\n"
    "  255  out of memory for the copy buffer\n",
};

// ---------------------------------------------------------------- shared

int Fail(int exitCode, const std::string& message)
{
    std::fflush(stdout);
    std::fprintf(stderr, "mksetup: %s\n", message.c_str());
    return exitCode;
}

void Warn(const std::string& message)
{
    std::fflush(stdout);
    std::fprintf(stderr, "mksetup: warning: %s\n", message.c_str());
}

// Decodes every file entry of the archive with VerifyEntry and writes nothing. It counts entries
// and failures, and keeps the exit code of the first failure. A refused name gives kExitFailed, a
// checksum mismatch or damaged block kExitDamaged. When progressLabel is null no progress line is
// shown and `total` is not used.
TestOutcome TestArchive(const std::string& path, const std::string& password, int verbosity,
                        const char* progressLabel, uint64_t total)
{
    TestOutcome outcome;
    OpenedArchive archive;
    std::string error;
    if (!OpenArchive(path, &archive, &error))
    {
        // A missing archive is reported here, so RunTest returns kExitNoArchive without a second
        // message.
        outcome.exitCode = Fail(kExitNoArchive, error);
        return outcome;
    }
    ExtractionContext* context = archive.context.get();
    ProgressLine progress(progressLabel ? progressLabel : "", total, progressLabel != nullptr);
    // Only the first failure sets the exit code; later failures only raise the count.
    auto failed = [&](int code)
    {
        if (outcome.exitCode == kExitOk)
            outcome.exitCode = code;
        ++outcome.failed;
    };
    bool encipheredSeen = false;
    WalkBlocks(&archive,
               [&](const WalkedBlock& block)
               {
                   if (block.damaged)
                   {
                       // Each printed line first ends the progress line, so the two do not share a
                       // row on the terminal.
                       progress.Finish();
                       std::printf("damaged block at offset %d: the walk ends here\n",
                                   block.position);
                       if (outcome.exitCode == kExitOk)
                           outcome.exitCode = kExitDamaged;
                       outcome.damagedAt = block.position;
                       return;
                   }
                   if (block.type != kBlockFile)
                       return;
                   std::string name = ShownName(context->entryName);
                   // A refused name counts as a file and a failure but is never decoded, as the
                   // setup program would not write it.
                   if (CheckEntryName(context->entryName) != kNameSafe)
                   {
                       ++outcome.files;
                       progress.Finish();
                       std::printf("REFUSED %s: %s\n", name.c_str(),
                                   pack::EntryNameProblem(context->entryName).c_str());
                       failed(kExitFailed);
                       return;
                   }
                   // Entries flagged as holding no data, such as folders, are neither counted nor
                   // decoded.
                   if (context->fileHeader.ATTR & kAttrNoData)
                       return;
                   ++outcome.files;
                   bool good = VerifyEntry(&archive, password,
                                           [&](int32_t bytes)
                                           {
                                               outcome.unpacked += (uint64_t)bytes;
                                               progress.Show(outcome.unpacked);
                                           });
                   const FileHeader* h = &context->fileHeader;
                   const bool enciphered = (h->HEAD_FLAGS & kFileEncrypted) != 0;
                   // `encipheredSeen` is set even when the entry decodes. The password hint is
                   // therefore given only when the first enciphered entry in archive order fails,
                   // because a later failure after a good enciphered entry points to damage, not
                   // the password.
                   const bool firstEnciphered = enciphered && !encipheredSeen;
                   encipheredSeen |= enciphered;
                   if (!good)
                   {
                       progress.Finish();
                       std::printf("FAILED  %s: does not decode to its checksum%s\n", name.c_str(),
                                   firstEnciphered
                                       ? (std::string(" (") + kWrongPasswordHint + ")").c_str()
                                       : "");
                       outcome.firstEncipheredFailed |= firstEnciphered;
                       failed(kExitDamaged);
                   }
                   else if (verbosity > 0)
                   {
                       progress.Finish();
                       std::printf("ok      %s (%u bytes, %s%s, CRC %08X)\n", name.c_str(),
                                   h->UNP_SIZE, LevelName(h->METHOD - kMethodStored),
                                   enciphered ? ", enciphered" : "", h->FILE_CRC);
                   }
                   else if (verbosity >= 0)
                   {
                       progress.Finish();
                       std::printf("ok      %s\n", name.c_str());
                   }
               });
    progress.Finish();
    CloseArchive(&archive);
    if (verbosity >= 0)
        std::printf("%d files, %d failed\n", outcome.files, outcome.failed);
    std::fflush(stdout);
    return outcome;
}

const char kWrongPasswordHint[] =
    "the first enciphered entry: the password may be wrong; without --password PW the "
    "build's own is tried";

// Builds the message RunTest prints after a failed test. Two failures among five entries give "2
// of 5 entries failed", and a non-negative damagedAt adds where the walk stopped. With no failures
// and no damage the text is empty.
std::string OutcomeText(const TestOutcome& outcome)
{
    std::string text;
    if (outcome.failed > 0)
        text = std::to_string(outcome.failed) + " of " + std::to_string(outcome.files) +
               (outcome.files == 1 ? " entry" : " entries") + " failed";
    if (outcome.firstEncipheredFailed)
        text += std::string(" (") + kWrongPasswordHint + ")";
    if (outcome.damagedAt >= 0)
        text += (text.empty() ? "" : "; ") +
                std::string("the archive is damaged or cut short at offset ") +
                std::to_string(outcome.damagedAt) + ", after " + std::to_string(outcome.files) +
                (outcome.files == 1 ? " entry" : " entries") + ": nothing behind it is read";
    return text;
}

// Makes sure the setup program's scan would find the archive at `expectedOffset`. It fails when
// the stub is longer than the scan range, when no archive is found at all, or when a marker-like
// byte run inside the stub is found first.
bool CheckPlacement(const std::string& path, int64_t expectedOffset, std::string* error)
{
    if (expectedOffset > kLastFoundArchiveOffset)
    {
        *error = "the stub is " + std::to_string(expectedOffset) +
                 " bytes; the setup program finds an archive only within its first " +
                 std::to_string(kLastFoundArchiveOffset) + " bytes";
        return false;
    }
    OpenedArchive archive;
    if (!OpenArchive(path, &archive, error))
    {
        *error = "the setup program would not find the archive: " + *error;
        return false;
    }
    int32_t found = archive.archiveOffset;
    CloseArchive(&archive);
    if (found != expectedOffset)
    {
        *error = "the stub holds a false archive marker at offset " + std::to_string(found) +
                 "; the setup program would read that instead of the archive at " +
                 std::to_string(expectedOffset);
        return false;
    }
    return true;
}

bool IsSetupFileOfMksetup(const std::string& path)
{
    // Only a program image or an archive can be one; the scan is not run on
    // other files.
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    uint8_t start[kMarkerSize] = {};
    size_t got = std::fread(start, 1, sizeof start, file);
    std::fclose(file);
    // The cheap test reads only the first kMarkerSize bytes. A program image starting with "MZ" or
    // a file starting with the marker block goes on to the full open; any other file is rejected
    // without a scan.
    bool candidate = (got >= 2 && start[0] == 'M' && start[1] == 'Z') ||
                     (got == kMarkerSize && std::memcmp(start, kMarkerBlock, kMarkerSize) == 0);
    if (!candidate)
        return false;
    OpenedArchive archive;
    std::string error;
    if (!OpenArchive(path, &archive, &error))
        return false;
    // The writer's extension of the main header marks archives of mksetup.
    bool made = archive.context->endBlockRequired != 0;
    CloseArchive(&archive);
    return made;
}

// Lists FILE as a table, as raw blocks with -v, or as names only with -q. A damaged archive still
// prints what comes before the damage, then exits with kExitDamaged.
int RunList(const CommandLine& line)
{
    const std::string& path = line.arguments[0];
    std::string password = OptionValue(line, kOptionPassword, kArchivePassword);
    // The limit checked is kArchivePasswordMaxLength; the message assumes it is 127.
    if (password.size() > kArchivePasswordMaxLength)
        return UsageError("list", "the password holds at most 127 characters");
    OpenedArchive archive;
    std::string error;
    if (!OpenArchive(path, &archive, &error))
        return Fail(kExitNoArchive, error);
    bool damaged = false;
    if (line.verbosity > 0)
        ListRaw(&archive, &damaged);
    else
        ListTable(path, &archive, line.verbosity < 0, password, &damaged);
    CloseArchive(&archive);
    if (damaged)
        return Fail(kExitDamaged,
                    path + ": the archive is damaged or cut short; the list ends there");
    return kExitOk;
}

int RunTest(const CommandLine& line)
{
    const std::string& path = line.arguments[0];
    std::string password = OptionValue(line, kOptionPassword, kArchivePassword);
    if (password.size() > kArchivePasswordMaxLength)
        return UsageError("test", "the password holds at most 127 characters");
    // The progress line goes to a terminal only, and never with -q. Only then is the archive
    // opened a second time by UnpackedTotal to learn the total the line counts towards.
    bool showProgress = line.verbosity >= 0 && ErrorIsTerminal();
    TestOutcome outcome =
        TestArchive(path, password, line.verbosity, showProgress ? "testing" : nullptr,
                    showProgress ? UnpackedTotal(path) : 0);
    // TestArchive has already printed why the archive could not be opened.
    if (outcome.exitCode == kExitNoArchive)
        return outcome.exitCode;
    if (outcome.exitCode != kExitOk)
        return Fail(outcome.exitCode, path + ": " + OutcomeText(outcome));
    return kExitOk;
}

int RunExtract(const CommandLine& line)
{
    const std::string& file = line.arguments[0];
    const std::string& dir = line.arguments[1];
    std::string password = OptionValue(line, kOptionPassword, kArchivePassword);
    if (password.size() > kArchivePasswordMaxLength)
        return UsageError("extract", "the password holds at most 127 characters");
    // The copy takes one row more than kLanguageRowCount: the closing row, whose null suffix ends
    // ParseLanguages' loops. Without --languages every row keeps the selection it has in
    // kLanguageRows.
    LanguageEntry languages[kLanguageRowCount + 1];
    std::copy(kLanguageRows, kLanguageRows + kLanguageRowCount + 1, languages);
    bool languagesGiven;
    std::string languageList = OptionValue(line, kOptionLanguages, "", &languagesGiven);
    std::string error;
    if (languagesGiven && !ParseLanguages(languageList, languages, &error))
        return UsageError("extract", error);
    // The extraction takes its paths as the setup program's system layer does.
    std::string systemFile, systemDir;
    // A FILE path that cannot be converted is reported as a missing archive; a DIR path that
    // cannot be converted is reported as a failed write.
    if (!SystemPath(file, &systemFile, &error))
        return Fail(kExitNoArchive, error);
    if (!SystemPath(dir, &systemDir, &error))
        return Fail(kExitFailed, error);
    if (systemDir.size() > kNameMaxLength - 1)
        return Fail(kExitFailed, "the target folder is longer than 258 characters");
    // The folder is made only for an archive that is there.
    OpenedArchive archive;
    // The archive is opened and closed again only to prove it is there, so a wrong FILE never
    // leaves an empty folder behind.
    if (!OpenArchive(file, &archive, &error))
        return Fail(kExitNoArchive, error);
    CloseArchive(&archive);
    if (!MakeDirectories(dir))
        return Fail(kExitFailed, "cannot create the folder " + dir);
    char target[kNameBufferSize];
    std::snprintf(target, sizeof target, "%s", systemDir.c_str());
    ExtractionSettings settings = {};
    settings.password = password.c_str();
    // The lambda captures nothing, so it converts to the plain function pointer the settings hold;
    // the language table reaches it through `chooser`. A name matching an unselected language row
    // is discarded. Names matching a selected row, or no row at all, are written.
    settings.chooseEntry = [](const char* name, void* table)
    {
        const LanguageEntry* row = MatchLanguageFile((const LanguageEntry*)table, name);
        return row && !row->selected ? kEntryDiscard : kEntryWrite;
    };
    settings.chooser = languages;
    // With -q the names are not printed, but failures, damage and target refusals still are.
    settings.entryStarted = line.verbosity < 0 ? nullptr : PrintEntryName;
    settings.entryFailed = PrintEntryFailure;
    settings.archiveDamaged = PrintArchiveDamage;
    settings.targetRefused = PrintTargetRefusal;
    ReportedFailure reported;
    settings.listener = &reported;
    int result = ExtractPayload(systemFile.c_str(), target, &settings);
    std::fflush(stdout);
    if (result == kExtractOk)
        return kExitOk;
    // Only when the first reported failure was a bad checksum on the archive's first enciphered
    // entry does the message add the password hint.
    if (const ExtractionFailure* failure = FailureOf(result))
    {
        std::string hint;
        if (reported.reported && reported.reason == kFailureBadChecksum &&
            reported.path == FirstEncipheredEntry(file))
            hint =
                std::string("; ") + ShownName(reported.path.c_str()) + " is " + kWrongPasswordHint;
        return Fail(failure->exitCode, file + ": " + failure->text + hint);
    }
    // A result with no row in kExtractionFailures still fails, with kExitFailed and the raw
    // number.
    return Fail(kExitFailed, file + ": the extraction ended with result " + std::to_string(result));
}

namespace
{
// The order here is the order of the help and manual page. RunCommand finds a command by its name
// in this list.
const std::vector<const CommandSpec*> kCommands = {&kBuildCommand, &kListCommand, &kTestCommand,
                                                   &kExtractCommand};
} // namespace

std::string ManualPageText()
{
    return ManualPage(kCommands);
}

// Dispatches argv, the words after the program name. An empty argv prints the tool's help on
// stderr and exits with kExitUsage. --help, -h or a lone "help" print it on stdout. "help NAME"
// prints that command's help without parsing the rest.
int RunCommand(const std::vector<std::string>& argv)
{
    if (argv.empty())
    {
        std::fputs(ToolHelp(kCommands).c_str(), stderr);
        return kExitUsage;
    }
    const std::string& name = argv[0];
    if (name == "--help" || name == "-h" || (name == "help" && argv.size() == 1))
    {
        std::fputs(ToolHelp(kCommands).c_str(), stdout);
        return kExitOk;
    }
    if (name == "--version")
    {
        std::printf("%s\n", VersionText().c_str());
        return kExitOk;
    }
    bool helpOf = name == "help";
    // `argv[1]` exists here, as a lone "help" already returned above; any words after NAME are
    // ignored.
    const std::string& wanted = helpOf ? argv[1] : name;
    const CommandSpec* command = nullptr;
    for (const CommandSpec* c : kCommands)
        if (wanted == c->name)
            command = c;
    if (!command)
        return UsageError("", "unknown command " + wanted);
    CommandLine line;
    std::string error;
    if (helpOf)
        line.help = true;
    else if (!ParseCommandLine(*command, std::vector<std::string>(argv.begin() + 1, argv.end()),
                               &line, &error))
        return UsageError(command->name, error);
    if (line.help)
    {
        std::fputs(CommandHelp(*command).c_str(), stdout);
        return kExitOk;
    }
    if (line.version)
    {
        std::printf("%s\n", VersionText().c_str());
        return kExitOk;
    }
    // Any other command in kCommands is extract, so it is the fall-through.
    if (command == &kBuildCommand)
        return RunBuild(line);
    if (command == &kListCommand)
        return RunList(line);
    if (command == &kTestCommand)
        return RunTest(line);
    return RunExtract(line);
}

} // namespace mksetup
