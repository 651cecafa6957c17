// UnInst.exe: removes what the setup program installed into the folder this
// program runs from, using the list of installed files that mksetup appended
// to it.
//   UnInst.exe        asks once, then removes (the system's list of
//                     installed programs starts it so)
//   UnInst.exe /S     removes without asking; what stays goes to the
//                     standard error stream
// It removes nothing unless the folder it runs from is where the product is
// installed (IsProductInstallation). Exit codes: UninstallResult.
#include "common/build_settings.h"
#include "common/install_contract.h"
#include "common/language_files.h"
#include "shell/program.h"
#include "uninstall/list_reader.h"
#include "uninstall/uninstall.h"

namespace
{
enum
{
    kArgumentSize = kPathBufferSize,
    // The settings file's value is read as the setup program reads it.
    kLanguageValueSize = 16,
};

// The next argument of a command line, quoted or up to the next blank.
const char* NextArgument(const char* line, char* out)
{
    while (*line == ' ' || *line == '\t')
        ++line;
    int n = 0;
    bool quoted = false;
    for (; *line && (quoted || (*line != ' ' && *line != '\t')); ++line)
    {
        if (*line == '"')
            quoted = !quoted;
        else if (n + 1 < kArgumentSize)
            out[n++] = *line;
    }
    out[n] = 0;
    return line;
}

bool StartsWith(const char* text, const char* prefix)
{
    for (; *prefix; ++text, ++prefix)
        if (*text != *prefix)
            return false;
    return true;
}

// The language the product was installed in: German when the settings file
// says so (the German row's code, or the older code that the setup program
// also reads),
// otherwise English.
UninstallLanguage InstalledLanguage(const InstallPlace* place)
{
    char settingsFile[kPathBufferSize];
    if (lstrlenA(place->folder) + 1 + lstrlenA(kLanguagePrefix) +
            lstrlenA(kSettingsExtension) >=
        kPathBufferSize)
        return kLanguageEnglish;
    lstrcpyA(settingsFile, place->folder);
    lstrcatA(settingsFile, "\\");
    lstrcatA(settingsFile, kLanguagePrefix);
    lstrcatA(settingsFile, kSettingsExtension);
    char value[kLanguageValueSize] = "";
    GetPrivateProfileStringA(kProductWindowClass, kLanguageSettingKey, "", value, sizeof value,
                             settingsFile);
    CharUpperA(value);
    if (lstrcmpA(value, LanguageCode(&kLanguageRows[kGermanRow])) == 0 ||
        (value[0] == kOlderGermanCode[0] && value[1] == kOlderGermanCode[1]))
        return kLanguageGerman;
    return kLanguageEnglish;
}

// The records of the list at the end of the uninstaller's own file, read
// through the handle held since the start, in memory that lives until the
// process ends; null when there is no sound list.
const uint8_t* LoadOwnList(const InstallPlace* place, uint32_t* size)
{
    HANDLE file = place->ownFile;
    uint8_t* records = nullptr;
    LARGE_INTEGER fileSize, position;
    uint8_t trailer[kUninstallTrailerSize];
    DWORD got = 0;
    UninstallListPlace list;
    position.QuadPart = -(LONGLONG)kUninstallTrailerSize;
    if (GetFileSizeEx(file, &fileSize) && fileSize.QuadPart >= kUninstallTrailerSize &&
        SetFilePointerEx(file, position, nullptr, FILE_END) &&
        ReadFile(file, trailer, sizeof trailer, &got, nullptr) && got == sizeof trailer &&
        LocateUninstallList(trailer, (uint64_t)fileSize.QuadPart, &list))
    {
        records =
            (uint8_t*)VirtualAlloc(nullptr, list.size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        position.QuadPart = list.offset;
        if (records && (!SetFilePointerEx(file, position, nullptr, FILE_BEGIN) ||
                        !ReadFile(file, records, list.size, &got, nullptr) || got != list.size ||
                        !CheckUninstallRecords(records, list.size, list.crc)))
        {
            VirtualFree(records, 0, MEM_RELEASE);
            records = nullptr;
        }
    }
    *size = records ? list.size : 0;
    return records;
}

int Uninstall(const InstallPlace* place, UninstallLanguage language, bool silent)
{
    uint32_t size = 0;
    const uint8_t* records = LoadOwnList(place, &size);
    if (!records)
    {
        ShowNoList(language, silent);
        return kUninstallNoList;
    }
    if (!IsProductInstallation(place, records, size))
    {
        ShowNotInstalled(place, language, silent);
        return kUninstallNotInstalled;
    }
    if (!silent && !AskToRemove(place, language))
        return kUninstallNotRun;

    // A current folder inside the install folder could not be removed.
    char systemFolder[kPathBufferSize];
    if (GetSystemDirectoryA(systemFolder, kPathBufferSize))
        SetCurrentDirectoryA(systemFolder);
    RemovalReport report;
    report.count = 0;
    CloseRunningCopies();
    RemoveListedFiles(place, records, size, &report);
    RemoveSettingsFile(place, &report);
    RemoveListedFolders(place, records, size, &report);
    RemoveShortcuts(place, &report);
    RemoveRegistryValues(place, &report);
    if (OwnFileMayGo(place, records, size, &report) &&
        !StartCleanUp(place, OpenInstallFolder(place), silent, language))
        NoteLeft(&report, place->ownPath, GetLastError(), kLeftError);
    ShowReport(&report, language, silent);
    return report.count == 0 ? kUninstallRemoved : kUninstallLeftSome;
}
} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR commandLine, int)
{
    PrepareProgramStart();
    SetErrorMode(SEM_FAILCRITICALERRORS);
    if (StartsWith(commandLine, kCleanUpOption))
        return RunCleanUp(commandLine + lstrlenA(kCleanUpOption));

    InstallPlace place;
    if (!FindInstallPlace(&place))
    {
        ShowNoList(kLanguageEnglish, false);
        return kUninstallNoList;
    }
    UninstallLanguage language = InstalledLanguage(&place);
    bool silent = false;
    char argument[kArgumentSize];
    for (const char* rest = NextArgument(commandLine, argument); argument[0];
         rest = NextArgument(rest, argument))
    {
        if (lstrcmpiA(argument, "/S") == 0)
            silent = true;
        else
        {
            ShowUsage(language);
            return kUninstallNotRun;
        }
    }
    return Uninstall(&place, language, silent);
}
