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

int InstallProduct(HWND window)
{
    char target[kPathBufferSize];
    target[0] = 0;
    GetDlgItemTextA(window, IDC_TARGET_DIR, target, kPathBufferSize);
    if (target[0] == 0)
        return kInstallNoTarget;

    HCURSOR keptCursor = SetCursor(LoadCursorA(nullptr, IDC_WAIT));
    SetErrorMode(SEM_FAILCRITICALERRORS);

    // A directory too long for the product's file paths is refused like one
    // that cannot be made; an existing target is not created again.
    if (TargetDirTooLong(target) || (PathMissing(target) && CreateDirectoryTree(target) != kDirectoryCreated))
    {
        SetCursor(keptCursor);
        const char* text = UiText(kTextDirectoryError, UiLanguage);
        if (!text)
            text = kUiTexts[kTextDirectoryError].english;
        MessageBoxA(window, text, target, MB_OK | MB_ICONERROR);
        return kInstallNoDirectory;
    }

    char ownPath[kPathBufferSize];
    ownPath[0] = 0;
    GetModuleFileNameA(ModuleInstance, ownPath, kPathBufferSize);
    RememberTargetDir(target);

    ShowWindow(GetDlgItem(window, IDC_START_MENU), SW_HIDE);
    ShowWindow(GetDlgItem(window, IDC_DESKTOP), SW_HIDE);
    ShowWindow(GetDlgItem(window, IDC_PROGRESS), SW_SHOW);

    // The language rule picks the entries; the progress line names them, and
    // the file error box speaks the dialog's language.
    ExtractionSettings settings;
    settings.password = kArchivePassword;
    settings.chooseEntry = ChooseLanguageFile;
    settings.chooser = LanguageTable;
    ExtractionView view = {window, UiText(kTextFileError, UiLanguage)};
    ShowExtractionIn(&view, &settings);
    // Appends the backslash to target.
    if (ExtractPayload(ownPath, target, &settings) != kExtractOk)
    {
        SetCursor(keptCursor);
        return kInstallExtractFailed;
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
