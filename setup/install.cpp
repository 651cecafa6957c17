// The install sequence: directory, extraction, shortcuts, registration,
// language setting, success message.
#include "setup/install.h"

#include <string.h>

#include "common/build_settings.h"
#include "common/install_contract.h"
#include "common/paths.h"
#include "common/text_buffers.h"
#include "common/ui_texts.h"
#include "extract/extract.h"
#include "resources/resource_ids.h"
#include "setup/dialog.h"
#include "setup/extract_reports.h"
#include "setup/language_boxes.h"
#include "setup/target_dir.h"
#include "shell/integration.h"

namespace
{
// Paths composed from the target directory and the success text share one
// buffer: the path limit plus 32.
enum
{
    kWorkBufferSize = kPathBufferSize + 32,
    kLongestPath = kPathBufferSize - 1,
};

size_t LongestProductFileName()
{
    size_t longest = strlen(kProgramFileName);
    size_t uninstaller = strlen(kUninstallerFileName);
    size_t settings = strlen(kLanguagePrefix) + strlen(kSettingsExtension);
    if (uninstaller > longest)
        longest = uninstaller;
    if (settings > longest)
        longest = settings;
    return longest;
}

// targetDir ends in its backslash here.
void ComposePath(char* work, const char* targetDir, const char* first, const char* second)
{
    work[0] = 0;
    AppendText(work, kWorkBufferSize, targetDir);
    AppendText(work, kWorkBufferSize, first);
    AppendText(work, kWorkBufferSize, second);
}
} // namespace

bool TargetDirTooLong(const char* targetDir)
{
    size_t length = strlen(targetDir);
    if (length > 0 && targetDir[length - 1] != '\\')
        ++length; // the backslash that the extraction appends
    return length + LongestProductFileName() > kLongestPath;
}

namespace
{
// One install's conversation with the extraction: its reports in the dialog,
// the target folder as typed, and what the install returns when the target
// is refused.
struct InstallRun
{
    ExtractionView view; // first: the reports' callbacks take the run for the view
    const char* typedTarget;
    HCURSOR keptCursor;
    int result;
};

// An error box about the target folder, in the dialog's language (English
// before the dialog has one), captioned with the folder as typed.
void ShowTargetError(HWND window, UiTextId id, const char* target)
{
    const char* text = UiText(id, UiLanguage);
    if (!text)
        text = kUiTexts[id].english;
    MessageBoxA(window, text, target, MB_OK | MB_ICONERROR);
}

void RefuseTarget(void* listener, const char*, TargetRefusal reason, const ArchiveSurvey*)
{
    InstallRun* run = (InstallRun*)listener;
    SetCursor(run->keptCursor);
    bool noSpace = reason == kTargetNoSpace;
    run->result = noSpace ? kInstallNoSpace : kInstallNoDirectory;
    ShowTargetError(run->view.dialog, noSpace ? kTextNoSpace : kTextDirectoryError,
                    run->typedTarget);
}

// The archive is whole and the target can take it: the folder is made and
// remembered, and the progress line takes the options' place. An existing
// target (a folder or anything else of that name) is not made again.
bool PrepareTarget(void* listener, const ArchiveSurvey*)
{
    InstallRun* run = (InstallRun*)listener;
    HWND window = run->view.dialog;
    const char* target = run->typedTarget;
    if (PathMissing(target) && CreateDirectoryTree(target) != kDirectoryCreated)
    {
        SetCursor(run->keptCursor);
        run->result = kInstallNoDirectory;
        ShowTargetError(window, kTextDirectoryError, target);
        return false;
    }
    RememberTargetDir(target);
    ShowWindow(GetDlgItem(window, IDC_START_MENU), SW_HIDE);
    ShowWindow(GetDlgItem(window, IDC_DESKTOP), SW_HIDE);
    ShowWindow(GetDlgItem(window, IDC_PROGRESS), SW_SHOW);
    return true;
}
} // namespace

int InstallProduct(HWND window)
{
    char target[kPathBufferSize];
    target[0] = 0;
    GetDlgItemTextA(window, IDC_TARGET_DIR, target, kPathBufferSize);
    if (target[0] == 0)
        return kInstallNoTarget;

    HCURSOR keptCursor = SetCursor(LoadCursorA(nullptr, IDC_WAIT));
    SetErrorMode(SEM_FAILCRITICALERRORS);

    // A relative folder (it would be taken from the current folder, and
    // registered so) and one too long for the product's file paths are
    // refused like one that cannot be made.
    if (!IsFullPath(target) || TargetDirTooLong(target))
    {
        SetCursor(keptCursor);
        ShowTargetError(window, kTextDirectoryError, target);
        return kInstallNoDirectory;
    }

    char ownPath[kPathBufferSize];
    ownPath[0] = 0;
    GetModuleFileNameA(ModuleInstance, ownPath, kPathBufferSize);

    // The extraction walks the whole archive and checks the target before
    // its first write; only then is the folder made and remembered. The
    // language rule picks the entries; the progress line names them, and the
    // file error box speaks the dialog's language.
    char typed[kPathBufferSize];
    CopyText(typed, sizeof typed, target);
    InstallRun run = {{window, UiText(kTextFileError, UiLanguage)}, typed, keptCursor,
                      kInstallExtractFailed};
    ExtractionSettings settings = {};
    settings.password = kArchivePassword;
    settings.chooseEntry = ChooseLanguageFile;
    settings.chooser = LanguageTable;
    ShowExtractionIn(&run.view, &settings);
    settings.targetRefused = RefuseTarget;
    settings.beforeFirstWrite = PrepareTarget;
    // Appends the backslash to target.
    if (ExtractPayload(ownPath, target, &settings) != kExtractOk)
    {
        SetCursor(keptCursor);
        return run.result;
    }
    SetDlgItemTextA(window, IDC_PROGRESS, "");
    SetCursor(keptCursor);

    char work[kWorkBufferSize];
    ComposePath(work, target, kProgramFileName, "");
    OleInitialize(nullptr);
    if (IsDlgButtonChecked(window, IDC_START_MENU) == BST_CHECKED)
        CreateStartMenuGroup(target);
    if (IsDlgButtonChecked(window, IDC_DESKTOP) == BST_CHECKED)
        CreateDesktopShortcut(work);
    RegisterFolderFindVerb(work);
    OleUninitialize();

    ComposePath(work, target, kUninstallerFileName, "");
    RegisterUninstallEntry(work);

    ComposePath(work, target, kLanguagePrefix, kSettingsExtension);
    WriteLanguageSetting(work);

    work[0] = 0;
    AppendText(work, kWorkBufferSize, kProductDisplayName);
    AppendText(work, kWorkBufferSize, kSuccessText);
    MessageBoxA(window, work, kCaptionPrefix, MB_OK | MB_ICONINFORMATION);
    return kInstallDone;
}
