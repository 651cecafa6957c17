// Shared helpers of the tests: temporary folders, files, fixtures, a recorder
// of what an extraction reports, and a builder of small archives.
#pragma once
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "common/build_settings.h"
#include "common/language_files.h"
#include "common/ui_texts.h"
#include "extract/extract.h"
#include "pack/archive_writer.h"
#include "platform/platform.h"

namespace testing_support
{

// A fresh folder, removed with everything in it when the object goes.
class TempDir
{
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // The folder in the system's form, without a trailing separator.
    const std::string& path() const { return path_; }
    // path() + '\' + relative ('\' separated), as the extractor builds it.
    std::string Join(const std::string& relative) const;

  private:
    std::string path_;
};

// Paths here may use '\' on every platform; the helpers map them.
bool ReadFileBytes(const std::string& path, std::vector<uint8_t>* data);
std::vector<uint8_t> FileBytes(const std::string& path); // empty when unreadable
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& data);
void WriteFileText(const std::string& path, const std::string& text);
bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
void MakeDirectory(const std::string& path);
// Removes a folder with everything in it, read-only files included; a link
// in it is not followed: on the host it goes, under Wine it stays (nothing
// there removes a link alone), and with it the folders that hold it.
void RemoveTree(const std::string& path);
// Makes a file read-only (or writable again), as the system's attribute does.
void SetReadOnly(const std::string& path, bool readOnly);
bool IsReadOnly(const std::string& path);
// Keeps a file from being deleted or replaced, as the read-only attribute does
// on Windows. Where that attribute does not protect the file (Wine running as
// root), the file is also held open without sharing.
class FileBlocker
{
  public:
    explicit FileBlocker(const std::string& path);
    ~FileBlocker();
    FileBlocker(const FileBlocker&) = delete;
    FileBlocker& operator=(const FileBlocker&) = delete;

  private:
#if defined(_WIN32)
    void* handle_ = nullptr;
#endif
};
// Last-write time as MS-DOS date and time in local time.
uint32_t ModifiedDosTime(const std::string& path);
void SetModifiedDosTime(const std::string& path, uint32_t dosTime); // files and folders
// Sorted relative names ('\' separated) of every file and folder below `root`.
std::vector<std::string> ListTree(const std::string& root);

// What another program of the user may do meanwhile, as a Unix process does
// it: make a symbolic link at `link` to `pointsAt` (a path), rename, remove a
// link. On the host through the system's calls; under Wine, where programs
// cannot make links and Wine's share modes would refuse renames that a Unix
// process may make, through the Unix kernel directly (x86-64 Linux). Paths in
// the system's form; false on failure.
bool UnixMakeLink(const std::string& link, const std::string& pointsAt);
bool UnixRename(const std::string& from, const std::string& to);
bool UnixRemoveLink(const std::string& link);
// The path as the Unix side names it (on the host: with '/').
std::string UnixPathOf(const std::string& path);

// A fixture of ../shared/fixtures/rar in the system's form. When the folder
// is missing the test fails under CI and is skipped elsewhere.
std::string FixturePath(const std::string& name);
bool FixturesPresent();
#define REQUIRE_FIXTURES()                                                                         \
    do                                                                                             \
    {                                                                                              \
        if (!::testing_support::FixturesPresent())                                                 \
        {                                                                                          \
            if (getenv("CI"))                                                                      \
                FAIL() << "fixtures missing: " << CORVANE_FIXTURE_DIR;                             \
            GTEST_SKIP() << "fixtures missing: " << CORVANE_FIXTURE_DIR;                           \
        }                                                                                          \
    } while (0)

// Records what an extraction reports, in order: the entries started (the
// setup program's progress line), the entries failed with their paths and
// reasons (its file error box), and the archive's damage.
struct ExtractionReports
{
    struct Failure
    {
        std::string path;
        EntryFailure reason;
        bool operator==(const Failure& o) const { return path == o.path && reason == o.reason; }
    };
    // A survey as the run handed it over, its name copied.
    struct Survey
    {
        uint32_t files = 0, folders = 0;
        uint64_t bytes = 0;
        uint32_t longestPath = 0;
        std::string longestName;
        bool diskKnown = false;
        uint64_t bytesFree = 0, bytesNeeded = 0;
        explicit Survey(const ArchiveSurvey& s);
    };
    struct Refusal
    {
        std::string target;
        TargetRefusal reason;
        bool operator==(const Refusal& o) const { return target == o.target && reason == o.reason; }
    };
    std::vector<std::string> progress;
    std::vector<Failure> failures;
    std::vector<std::string> damage; // the archives' paths
    std::vector<Refusal> refusals;
    // The surveys of the refusals and of the last word before the first
    // write, in order.
    std::vector<Survey> surveys;
    // What the last word before the first write says.
    bool allowFirstWrite = true;
    // Nothing reported but entries started.
    bool Quiet() const { return failures.empty() && damage.empty() && refusals.empty(); }
    // The failures and the damage, one a line.
    std::string Summary() const;
    void Clear();
    // Points the settings' report callbacks here.
    void Listen(ExtractionSettings* settings);
};

void PrintTo(const ExtractionReports::Failure& failure, std::ostream* out);
void PrintTo(const ExtractionReports::Refusal& refusal, std::ostream* out);

// An extraction as the setup program runs it: the language rule over its own
// rows (every language chosen) and the build's password.
struct TestExtraction
{
    LanguageEntry languages[kLanguageRowCount + 1];
    std::string password = kArchivePassword;
    // Entries run through unwritten whatever the languages.
    std::vector<std::string> skipped;
    TestExtraction();
    // The settings, reporting to `reports` (none: to nobody).
    ExtractionSettings Settings(ExtractionReports* reports = nullptr);
    int Run(ExtractionReports* reports, const std::string& ownPath, char* targetDir);
};

uint32_t Crc32(const std::vector<uint8_t>& data);

// pack::BuildArchive's archive; a test failure with its message when it
// fails.
std::vector<uint8_t> PackedArchive(const std::vector<pack::SourceEntry>& entries,
                                   const pack::WriteOptions& options,
                                   std::vector<pack::WrittenEntry>* written = nullptr);

// Entry names that would leave the target folder or reach a device, and names
// that only look like them, with what CheckEntryName says: the extractor and
// the archive writer must agree on every one.
struct EntryNameCase
{
    const char* name;
    EntryNameFault fault;
};
extern const EntryNameCase kEntryNameCases[];
extern const size_t kEntryNameCaseCount;

// Builds archive bytes block by block.
struct RawEntry
{
    std::string name;
    std::vector<uint8_t> data; // packed bytes as stored
    uint32_t unpackedSize = 0;
    uint32_t crc = 0;
    uint16_t flags = 0x8080;
    uint8_t hostOs = 2;
    uint8_t unpackVersion = 20;
    uint8_t method = 0x30;
    uint32_t attributes = 0x20;
    uint32_t dosTime = 0x2B980000; // 24 December 2001, 00:00:00
};
// A stored entry with the right CRC and sizes.
RawEntry StoredEntry(const std::string& name, const std::vector<uint8_t>& data);
RawEntry DirectoryEntry(const std::string& name);
std::vector<uint8_t> MarkerAndMainHeader(uint16_t mainFlags = 0);
// The same, with the writer's promise of an end block; and that block.
std::vector<uint8_t> MarkerAndMainHeaderPromisingEnd();
std::vector<uint8_t> EndBlock();
// Makes HEAD_CRC of the header at `at` match again after a change, over what
// it covers for the header's kind (see extract/format.h).
void FixHeaderChecksum(std::vector<uint8_t>* archive, size_t at);
// A comment block as the format's own archiver embeds it in a header: the
// comment stored, or (`packed`) its bytes given as packed data.
std::vector<uint8_t> CommentBlock(const std::string& text, bool packed = false);
struct NamedComment
{
    std::string name; // the entry's stored name
    std::vector<uint8_t> block;
};
// Archive bytes (from the marker on) with a comment block in the main header
// (none when empty) and in the headers of the entries named, embedded as the
// format's own archiver does: behind the main header's 13 bytes (in place of
// the writer's extension) and behind a file header's name, with the flag,
// HEAD_SIZE and HEAD_CRC to go with it. Entries' data stay as they are.
std::vector<uint8_t> WithComments(const std::vector<uint8_t>& archive,
                                  const std::vector<uint8_t>& archiveComment,
                                  const std::vector<NamedComment>& fileComments);
void AppendEntry(std::vector<uint8_t>* archive, const RawEntry& entry);
std::vector<uint8_t> ArchiveOf(const std::vector<RawEntry>& entries, uint16_t mainFlags = 0);
// Archive bytes of our writer (from the marker on) as other writers make
// them: the main header without the writer's extension, and no end block.
std::vector<uint8_t> WithoutEndBlock(const std::vector<uint8_t>& archive);
std::vector<uint8_t> Bytes(const std::string& text);
// A setup file's bytes: a stand-in program image of `imageSize` bytes, then
// the archive.
std::vector<uint8_t> BehindProgramImage(const std::vector<uint8_t>& archive, size_t imageSize);
// Where the file header of the entry `name` starts in archive bytes.
size_t FindEntryHeader(const std::vector<uint8_t>& archive, const std::string& name);

} // namespace testing_support
