// mksetup build: a setup file from a product folder, written under a
// temporary name beside its target, checked as the setup program will read
// it, signed when asked, and only then renamed into place.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include "common/build_settings.h"
#include "extract/format.h"
#include "pack/archive_writer.h"
#include "pack/folder_source.h"
#include "pack/uninstaller.h"
#include "pack/windows_names.h"
#include "tools/mksetup/output_file.h"
#include "tools/mksetup/progress.h"
#include "tools/mksetup/signing.h"
#include "tools/mksetup/stub.h"
#include "tools/mksetup/tool.h"

namespace mksetup
{
namespace
{
// Ids that tie each option in kBuildCommand's table to its case in ReadSettings.
enum BuildOption
{
    kOptionOutput = 1,
    kOptionStub,
    kOptionNoStub,
    kOptionMethod,
    kOptionStore,
    kOptionSolid,
    kOptionEncrypt,
    kOptionPassword,
    kOptionOrder,
    kOptionSign,
    kOptionUninstaller,
    kOptionMultimedia,
};

// Compressed, and about as fast as the disk on a small machine.
const int kDefaultLevel = 3;
// kLevelNames[kDefaultLevel] is read in the help text, so the default must index a named level.
static_assert(kDefaultLevel < kLevelCount, "the default level has a name");

// "0 store, 1 fastest, ..., 5 best", or without the numbers.
std::string LevelList(bool numbered)
{
    // Only the first item has no leading ", ": numbered, the list starts "0 store, 1 fastest".
    std::string list;
    for (int i = 0; i < kLevelCount; ++i)
        list += (i ? ", " : "") + (numbered ? std::to_string(i) + " " : "") + kLevelNames[i];
    return list;
}

// The highest level as text: with six levels, "5".
const std::string kHighestLevel = std::to_string(kLevelCount - 1);
// Built during static initialization; it must stay defined above kBuildCommand, which takes its
// c_str() while being initialized.
const std::string kMethodHelp = LevelList(true) + ", by number or\nname (default: " +
                                std::to_string(kDefaultLevel) + ", " +
                                kLevelNames[kDefaultLevel] + "); -m0 to -m" + kHighestLevel;

// A level is accepted by its exact name or its plain number, so "3" matches and "03" does not.
bool ParseLevel(const std::string& text, int* level)
{
    for (int i = 0; i < kLevelCount; ++i)
    {
        if (text == kLevelNames[i] || text == std::to_string(i))
        {
            *level = i;
            return true;
        }
    }
    return false;
}

struct BuildSettings
{
    std::string output, folder, stub, orderFile, signCertificate, signKey, uninstaller;
    bool noStub = false, passwordGiven = false, sign = false, withUninstaller = false;
    pack::WriteOptions write;
};

// Compares the last four characters with ".exe", folding only ASCII capitals: "SETUP.EXE" matches,
// "setup.exe.bak" does not.
bool EndsWithExe(const std::string& path)
{
    const std::string kExe = ".exe";
    if (path.size() < kExe.size())
        return false;
    for (size_t i = 0; i < kExe.size(); ++i)
    {
        char c = path[path.size() - kExe.size() + i];
        if ((c >= 'A' && c <= 'Z' ? c + 32 : c) != kExe[i])
            return false;
    }
    return true;
}

// The settings from the command line; false after a usage error.
bool ReadSettings(const CommandLine& line, BuildSettings* s, int* exitCode)
{
    // The default is set before the options are read, and options apply in order, so the last one
    // wins: "-m5 --store" gives level 0.
    s->write.level = kDefaultLevel;
    for (const ParsedOption& option : line.options)
    {
        // Options without a value read as an empty string here.
        const std::string value = option.values.empty() ? "" : option.values[0];
        switch (option.id)
        {
        case kOptionOutput:
            s->output = value;
            break;
        case kOptionStub:
            s->stub = value;
            break;
        case kOptionNoStub:
            s->noStub = true;
            break;
        case kOptionMethod:
            if (!ParseLevel(value, &s->write.level))
            {
                *exitCode =
                    UsageError("build", "unknown method " + value + " (0-" + kHighestLevel +
                                            ", or " + LevelList(false) + ")");
                return false;
            }
            break;
        case kOptionStore:
            s->write.level = 0;
            break;
        case kOptionSolid:
            s->write.solid = true;
            break;
        case kOptionEncrypt:
            s->write.encrypt = true;
            break;
        case kOptionPassword:
            s->write.password = value;
            s->passwordGiven = true;
            break;
        case kOptionOrder:
            s->orderFile = value;
            break;
        case kOptionSign:
            s->sign = true;
            // --sign takes two values, CERT and KEY, read by position.
            s->signCertificate = option.values[0];
            s->signKey = option.values[1];
            break;
        case kOptionUninstaller:
            s->withUninstaller = true;
            s->uninstaller = value;
            break;
        case kOptionMultimedia:
            // Only "auto" and "off" are accepted; "auto" turns multimedia detection on.
            if (value != "auto" && value != "off")
            {
                *exitCode = UsageError("build", "unknown --multimedia " + value + " (auto or off)");
                return false;
            }
            s->write.multimedia = value == "auto";
            break;
        }
    }
    s->folder = line.arguments[0];
    // The checks run in this order and only the first problem found is reported.
    const char* problem = nullptr;
    if (s->output.empty())
        problem = "the setup file to write is missing: -o OUT";
    else if (!s->stub.empty() && s->noStub)
        problem = "--stub and --no-stub exclude each other";
    else if (s->passwordGiven && !s->write.encrypt)
        problem = "--password goes with --encrypt";
    else if (s->write.encrypt && s->passwordGiven && s->write.password.empty())
        problem = "--password needs a password; an empty one enciphers nothing";
    else if (s->write.password.size() > kArchivePasswordMaxLength)
        problem = "the password holds at most 127 characters";
    if (problem)
    {
        *exitCode = UsageError("build", problem);
        return false;
    }
    // With --encrypt and no --password the build's archive password is used; this comes after the
    // length check, which therefore looks only at a password given.
    if (s->write.encrypt && !s->passwordGiven)
        s->write.password = kArchivePassword;
    return true;
}

bool ReadOrderFile(const std::string& path, std::vector<std::string>* order, std::string* error)
{
    std::string problem = InputFileProblem(path);
    if (!problem.empty())
    {
        *error = "the order file: " + problem;
        return false;
    }
    std::ifstream in(path);
    if (!in)
    {
        *error = "cannot read " + path;
        return false;
    }
    for (std::string line; std::getline(in, line);)
    {
        // Trailing carriage returns and spaces are dropped so CRLF files work: "a.txt \r" becomes
        // "a.txt"; leading blanks stay.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        // Blank lines and lines starting with '#' are skipped.
        if (!line.empty() && line[0] != '#')
            order->push_back(line);
    }
    return true;
}

// The stub named, or the setup program built beside mksetup; empty without.
bool FindStub(const BuildSettings& s, std::string* path, std::vector<uint8_t>* stub,
              std::string* error)
{
    // Cleared first, so an empty path after success means the archive gets no stub.
    path->clear();
    if (s.noStub)
        return true;
    if (!s.stub.empty())
    {
        *path = s.stub;
        return ReadStub(s.stub, stub, error);
    }
    // The first candidate that can be read is used; when none is, the build goes on without a stub
    // and CheckInputs may warn.
    for (const std::string& candidate : DefaultStubCandidates(RunningProgramPath()))
    {
        if (InputFileProblem(candidate).empty())
        {
            *path = candidate;
            return ReadStub(candidate, stub, error);
        }
    }
    return true;
}

// Checks the file as the setup program will read it.
bool VerifySetupFile(const std::string& path, size_t stubSize, const std::string& password,
                     uint64_t totalIn, int verbosity, std::string* error)
{
    // Checks that the archive sits where it was written, just after the stub's bytes.
    if (!CheckPlacement(path, (int64_t)stubSize, error))
        return false;
    // The progress label is given only when not quiet.
    TestOutcome outcome =
        TestArchive(path, password, -1, verbosity >= 0 ? "verifying" : nullptr, totalIn);
    if (outcome.exitCode != kExitOk)
    {
        *error = "the setup file does not read back as written (" + std::to_string(outcome.failed) +
                 " of " + std::to_string(outcome.files) + " entries failed)";
        return false;
    }
    return true;
}

// One build as it goes: its settings, what was found before anything is
// written, and what the writing came to.
struct Build
{
    BuildSettings settings;
    int verbosity = 0;
    // Runs for the whole build; the phase times are taken from it by subtracting the phases
    // before.
    Stopwatch total;
    std::vector<std::string> order;
    // Empty when the archive gets no stub.
    std::string stubPath; // empty: no stub
    std::vector<uint8_t> stub;
    std::vector<pack::SourceEntry> entries;
    uint64_t totalIn = 0; // bytes of all files
    size_t files = 0;
    // One record per written entry, read together with entries by index when listing.
    std::vector<pack::WrittenEntry> written;
    uint64_t archiveSize = 0;
    uint64_t outputSize = 0;
    double readSeconds = 0, packSeconds = 0, verifySeconds = 0, signSeconds = 0;
};

// The build fails with this message; false.
bool Failed(const std::string& message)
{
    // Reports the failure with kExitFailed and returns false, so callers can return it directly.
    Fail(kExitFailed, message);
    return false;
}

// Everything is checked before the first byte is written: the folder, the
// setup file's path, the order file and the stub.
bool CheckInputs(Build* build)
{
    // Nothing is created here; every failure leaves the disk untouched.
    const BuildSettings& s = build->settings;
    if (!IsFolder(s.folder))
        return Failed(s.folder + " is not a folder");
    std::string problem = OutputPathProblem(s.output);
    if (!problem.empty())
        return Failed(problem);
    std::string error;
    if (!s.orderFile.empty() && !ReadOrderFile(s.orderFile, &build->order, &error))
        return Failed(error);
    if (!FindStub(s, &build->stubPath, &build->stub, &error))
        return Failed(error);
    // A .exe name without a stub only warns; the build still goes on.
    if (build->stubPath.empty() && EndsWithExe(s.output))
        Warn(s.output +
             " is named .exe but gets no stub: it is a plain archive, which Windows cannot "
             "run (give --stub setup.exe)");
    return true;
}

// The folder's entries, without the setup file being written and earlier
// setup files, and the uninstaller when asked; within the format's limit.
bool CollectEntries(Build* build)
{
    BuildSettings& s = build->settings;
    pack::FolderOptions folderOptions;
    folderOptions.order = build->order;
    folderOptions.groupAlike = s.write.solid;
    // Returns why a path is left out, or an empty string to keep it; it holds `s` by reference.
    folderOptions.leaveOut = [&](const std::string& hostPath) -> std::string
    {
        if (SameFile(hostPath, s.output))
            return "the setup file being written";
        if (IsSetupFileOfMksetup(hostPath))
            return "a setup file made by mksetup";
        return "";
    };
    std::vector<pack::SourceEntry>& entries = build->entries;
    std::vector<std::string> problems, leftOut;
    // Left-out files are warned about whether or not collecting succeeded.
    bool collected = pack::CollectFolder(s.folder, folderOptions, &entries, &problems, &leftOut);
    for (const std::string& left : leftOut)
        Warn("left out " + left);
    if (!collected)
    {
        for (const std::string& p : problems)
            Fail(kExitFailed, p);
        // Every problem is printed first, then a count: one problem reads "1 file cannot be
        // carried".
        return Failed(std::to_string(problems.size()) + (problems.size() == 1 ? " file" : " files") +
                      " cannot be carried by the setup file; nothing written");
    }
    std::string error;
    if (s.withUninstaller)
    {
        // Without a path given, the default uninstaller is found first and its path is stored in
        // the settings.
        if (s.uninstaller.empty() && !pack::FindDefaultUninstaller(&s.uninstaller, &error))
            return Failed(error);
        if (!pack::AddUninstaller(s.uninstaller, &entries, &error))
            return Failed(error);
    }
    for (const pack::SourceEntry& e : entries)
    {
        // Folders add nothing to the file count.
        build->totalIn += e.Size();
        build->files += e.isDirectory ? 0 : 1;
    }
    // The format's limit, before any packing: even with nothing shrinking the
    // file must stay within it.
    uint64_t largest = build->stub.size() + pack::LargestArchiveSize(entries, s.write);
    // The stub counts too, since the limit applies to the whole setup file.
    if (largest > pack::kLargestSetupFile)
        return Failed("the folder holds " + FormatBytes((double)build->totalIn) +
                      "; stored, the setup file would take " + std::to_string(largest) +
                      " bytes, and the setup program reads at most " +
                      std::to_string(pack::kLargestSetupFile) +
                      " (2 GiB - 1): leave files out or split the product");
    return true;
}

// The stub and the archive into `temporary` beside the setup file, closed.
bool WriteSetupFile(Build* build, TemporaryFile* temporary)
{
    std::string error;
    // The temporary is created beside the output so the final rename stays on one file system.
    if (!temporary->Create(build->settings.output, &error))
        return Failed(error);
    bool wrote;
    {
        // The inner block ends the progress line before any failure is reported.
        ProgressLine progress("packing", build->totalIn, build->verbosity >= 0);
        // If appending the stub fails, the archive is not written at all.
        wrote = temporary->Append(build->stub.data(), build->stub.size()) &&
                pack::WriteArchive(build->entries, build->settings.write, temporary, &error,
                                   &build->written,
                                   [&](uint64_t done) { progress.Show(done); });
    }
    // The temporary file's own error takes precedence over the writer's.
    if (!wrote || !temporary->Close())
        return Failed((temporary->Error().empty() ? error : temporary->Error()) +
                      "; nothing written");
    // Packing time is the total so far less the reading time.
    build->packSeconds = build->total.Seconds() - build->readSeconds;
    // The archive's size excludes the stub in front of it.
    build->archiveSize = temporary->Size() - build->stub.size();
    return true;
}

// The password the setup file was enciphered with; empty for none.
std::string WrittenPassword(const Build& build)
{
    // An unencrypted file is tested with an empty password.
    return build.settings.write.encrypt ? build.settings.write.password : std::string();
}

bool VerifyWritten(Build* build, const TemporaryFile& temporary)
{
    std::string error;
    if (!VerifySetupFile(temporary.path(), build->stub.size(), WrittenPassword(*build),
                         build->totalIn, build->verbosity, &error))
        return Failed(error + "; nothing written");
    // Verifying time is what remains after reading and packing.
    build->verifySeconds = build->total.Seconds() - build->readSeconds - build->packSeconds;
    return true;
}

// Signs the checked file into `signedFile` and checks it again; the unsigned
// file goes.
bool SignWritten(Build* build, TemporaryFile* temporary, TemporaryFile* signedFile)
{
    const BuildSettings& s = build->settings;
    Stopwatch signing;
    std::string error;
    // An empty signed file is created and closed to reserve a name beside the output for the
    // signer to write into.
    if (!signedFile->Create(s.output, &error) || !signedFile->Close())
        return Failed(error + signedFile->Error());
    if (!SignSetupFile(temporary->path(), signedFile->path(), s.signCertificate, s.signKey,
                       &error))
        return Failed(error + "; nothing written");
    // The signed file is checked again, since signing rewrote it.
    if (!VerifySetupFile(signedFile->path(), build->stub.size(), WrittenPassword(*build),
                         build->totalIn, build->verbosity, &error))
        return Failed("after signing, " + error + "; nothing written");
    // The unsigned file is removed only after the signed one has been checked.
    temporary->Remove();
    build->signSeconds = signing.Seconds();
    return true;
}

// Renames the finished file to the setup file's name, unless that name
// changed into something that may not be replaced while the tool worked.
bool MoveIntoPlace(Build* build, TemporaryFile* finished)
{
    // The size is taken by seeking to the end; if the file cannot be opened it stays 0.
    if (FILE* f = std::fopen(finished->path().c_str(), "rb"))
    {
        std::fseek(f, 0, SEEK_END);
        build->outputSize = (uint64_t)std::ftell(f);
        std::fclose(f);
    }
    // The output path is checked again because it may have changed while the build ran.
    std::string problem = OutputPathProblem(build->settings.output);
    if (!problem.empty())
        return Failed(problem + "; nothing written");
    std::string error;
    if (!finished->MoveTo(build->settings.output, &error))
        return Failed(error);
    return true;
}

// -v: every entry as written.
void PrintWritten(const Build& build)
{
    for (size_t i = 0; i < build.written.size(); ++i)
    {
        const pack::WrittenEntry& w = build.written[i];
        bool folder = build.entries[i].isDirectory;
        // The method less kMethodStored gives the level index, so a stored entry shows level 0's
        // name.
        std::printf("  %-8s %12u %12u %6s  %s\n",
                    folder ? "folder" : LevelName(w.method - kMethodStored), w.unpackedSize,
                    w.packedSize, folder ? "-" : FormatPercent(w.packedSize, w.unpackedSize).c_str(),
                    pack::Utf8FromStoredName(w.name).c_str());
    }
}

// The line that sums the build up: counts, sizes, the stub, the times.
void PrintSummary(const Build& build)
{
    const BuildSettings& s = build.settings;
    // Stays empty unless signing, so nothing extra is added to the times.
    char signing[32] = "";
    if (s.sign)
        std::snprintf(signing, sizeof signing, ", signing %.2f s", build.signSeconds);
    char times[160];
    std::snprintf(times, sizeof times,
                  "%.2f s (reading the folder %.2f s, packing %.2f s, verifying %.2f s%s)",
                  build.total.Seconds(), build.readSeconds, build.packSeconds,
                  build.verifySeconds, signing);
    size_t files = build.files;
    // Folders are the entries that are not files.
    size_t folders = build.entries.size() - files;
    std::printf(
        "%s: %zu file%s, %zu folder%s; %s in, %s out (archive %s, %s of the input%s%s); %s\n",
        s.output.c_str(), files, files == 1 ? "" : "s", folders, folders == 1 ? "" : "s",
        FormatBytes((double)build.totalIn).c_str(), FormatBytes((double)build.outputSize).c_str(),
        FormatBytes((double)build.archiveSize).c_str(),
        FormatPercent((double)build.archiveSize, (double)build.totalIn).c_str(),
        build.stubPath.empty() ? "; no stub" : ("; stub " + build.stubPath).c_str(),
        s.sign ? "; signed" : "", times);
}
} // namespace

// The build command's usage, options and exit codes, as printed by the tool's help.
const CommandSpec kBuildCommand = {
    "build",
    "[OPTIONS] -o OUT DIR",
    "make a setup file from a product folder",
    "Packs the folder DIR into the setup file OUT: the setup program (the stub) followed by the\n"
    "archive of DIR's folders and files. Names are checked as Windows reads them and stored in\n"
    "Windows-1252; a name the setup program could not install stops the build before anything is\n"
    "written, with every such file named. OUT itself and earlier setup files made by mksetup are\n"
    "left out of DIR. The file is written beside OUT under a temporary name, checked as the setup\n"
    "program will read it (the archive found where it was written, every entry decoded to its\n"
    "checksum), signed when asked, and only then renamed to OUT; a failed build leaves nothing.\n"
    "-v lists every entry as written; -q prints only errors and warnings.\n",
    {
        {kOptionOutput, "output", 'o', "OUT",
         "the setup file to write (a new name or a regular file)"},
        {kOptionStub, "stub", 0, "EXE",
         "the setup program to put in front (default: setup.exe beside mksetup,\n"
         "or of the Windows build tree; none: a plain archive)"},
        {kOptionNoStub, "no-stub", 0, nullptr, "write the plain archive"},
        {kOptionMethod, "method", 'm', "N", kMethodHelp.c_str()},
        {kOptionStore, "store", 0, nullptr, "store the files uncompressed (-m0)"},
        {kOptionSolid, "solid", 0, nullptr, "one compressed stream through all files: smaller"},
        {kOptionMultimedia, "multimedia", 0, "MODE",
         "auto (default): data that looks sampled (sound, the pixels of\n"
         "uncompressed pictures) as multimedia data where that is smaller;\n"
         "off: everything as LZ data"},
        {kOptionEncrypt, "encrypt", 0, nullptr,
         "encipher every entry with the build's archive password"},
        {kOptionPassword, "password", 0, "PW", "with --encrypt: encipher with PW instead"},
        {kOptionOrder, "order", 0, "FILE",
         "names (one a line, '/' or '\\') that go first, in this order"},
        {kOptionSign, "sign", 0, "CERT KEY",
         "sign OUT with osslsigncode: CERT a PEM or DER certificate (chain),\n"
         "KEY its private key, unencrypted"},
        {kOptionUninstaller, "uninstaller", 0, "EXE",
         "add the uninstaller as UnInst.exe with the list of what the setup\n"
         "file installs (default EXE: UnInst.exe beside mksetup, or of the\n"
         "Windows build tree)",
         pack::NamesUninstaller},
    },
    1,
    1,
    "  0    OUT written and checked\n"
    "  1    failed: nothing written (the message says why)\n"
    "  64   usage error\n",
};

// The build's phases run in order, each returning false after reporting its own failure: settings,
// inputs and entries, writing, verifying, signing, the final rename.
int RunBuild(const CommandLine& line)
{
    Build build;
    int exitCode = kExitOk;
    if (!ReadSettings(line, &build.settings, &exitCode))
        return exitCode;
    build.verbosity = line.verbosity;
    if (!CheckInputs(&build) || !CollectEntries(&build))
        return kExitFailed;
    // Reading time covers checking the inputs and collecting the folder.
    build.readSeconds = build.total.Seconds();
    // Both go again unless moved into place.
    TemporaryFile temporary, signedFile;
    if (!WriteSetupFile(&build, &temporary) || !VerifyWritten(&build, temporary))
        return kExitFailed;
    if (build.settings.sign && !SignWritten(&build, &temporary, &signedFile))
        return kExitFailed;
    // With signing, the signed file is the one moved into place; without, the verified temporary
    // is.
    if (!MoveIntoPlace(&build, build.settings.sign ? &signedFile : &temporary))
        return kExitFailed;
    // Positive verbosity (-v) lists the entries; any non-negative verbosity prints the summary, so
    // -q prints neither.
    if (build.verbosity > 0)
        PrintWritten(build);
    if (build.verbosity >= 0)
        PrintSummary(build);
    return kExitOk;
}

} // namespace mksetup
