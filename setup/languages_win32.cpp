// The language rules that work on the dialog's boxes and on the files of an
// installed product.
#include <string.h>

#include "common/build_settings.h"
#include "common/install_contract.h"
#include "common/paths.h"
#include "resources/resource_ids.h"
#include "setup/dialog.h"
#include "setup/language_boxes.h"
#include "common/text_buffers.h"

namespace
{
// Help files are named prefix, row suffix and this extension; finding one in a directory is what
// marks its language as installed there.
const char kHelpExtension[] = ".HLP";

bool BoxChecked(HWND window, int controlId)
{
    return IsDlgButtonChecked(window, controlId) == BST_CHECKED;
}

void WriteSetting(const char* settingsFile, const char* value)
{
    WritePrivateProfileStringA(kProductWindowClass, kLanguageSettingKey, value, settingsFile);
}

// With several languages chosen and none matching the stored value, the
// product gets the language the user saw the setup in, when it is among
// them; otherwise the first chosen real language.
const LanguageEntry* PreferredRow()
{
    // The preferred row is German's only when the interface speaks German; with English, or with
    // no interface language yet, it is English's.
    const LanguageEntry* preferred =
        &LanguageTable[UiLanguage == kUiLanguageGerman ? kGermanRow : kEnglishRow];
    const LanguageEntry* firstReal = nullptr;
    for (const LanguageEntry* row = LanguageTable; row->suffix; ++row)
    {
        if (!row->selected)
            continue;
        // The preferred row wins wherever it stands; a real row seen before it is only the
        // fallback, and null results when no selected row is real.
        if (row == preferred)
            return row;
        if (!firstReal && IsRealLanguage(row))
            firstReal = row;
    }
    return firstReal;
}
} // namespace

void UpdateUiLanguage(HWND window)
{
    int32_t language = kUiLanguageEnglish;
    if (BoxChecked(window, IDC_GERMAN))
        language = kUiLanguageGerman;
    if (BoxChecked(window, IDC_ENGLISH))
        language = kUiLanguageEnglish;
    // Because UiLanguage starts as none, the first call always labels the dialog; later calls
    // relabel only on a change.
    if (language == UiLanguage)
        return;
    UiLanguage = language;
    ApplyUiTexts(window);
}

void CheckLanguageBoxes(HWND window)
{
    for (const LanguageEntry* row = LanguageTable; row->suffix; ++row)
        if (row->selected)
            CheckDlgButton(window, LanguageBoxOf(row), BST_CHECKED);
}

void ReadLanguageBoxes(HWND window)
{
    for (LanguageEntry* row = LanguageTable; row->suffix; ++row)
        row->selected = BoxChecked(window, LanguageBoxOf(row)) ? 1 : 0;
}

void EnsureRealLanguage(HWND window)
{
    for (LanguageEntry* row = LanguageTable; row->suffix; ++row)
        if (row->selected && IsRealLanguage(row))
            return;
    // Any nonzero value counts as selected in these loops; only this row's box is then checked,
    // the others keep their state.
    LanguageTable[kEnglishRow].selected += 1;
    CheckLanguageBoxes(window);
}

void DetectInstalledLanguages(const char* directory)
{
    if (PathMissing(directory))
        return;
    char base[kPathBufferSize];
    if (!CopyText(base, sizeof base, directory) || !AppendBackslashWithin(base, sizeof base))
        return;
    // A directory too long for the help-file names cannot hold an earlier
    // install; the table stays as it is.
    for (const LanguageEntry* row = LanguageTable; row->suffix; ++row)
        if (strlen(base) + strlen(kLanguagePrefix) + strlen(row->suffix) +
                strlen(kHelpExtension) >= kPathBufferSize)
            return;
    for (LanguageEntry* row = LanguageTable; row->suffix; ++row)
    {
        char helpFile[kPathBufferSize];
        CopyText(helpFile, sizeof helpFile, base);
        AppendText(helpFile, sizeof helpFile, kLanguagePrefix);
        AppendText(helpFile, sizeof helpFile, row->suffix);
        AppendText(helpFile, sizeof helpFile, kHelpExtension);
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA(helpFile, &found);
        if (search != INVALID_HANDLE_VALUE)
        {
            // A found file selects the row, a missing one deselects it even when the row started
            // selected.
            row->selected += 1;
            FindClose(search);
        }
        else
        {
            row->selected = 0;
        }
    }
}

void WriteLanguageSetting(const char* settingsFile)
{
    char value[16];
    value[0] = 0;
    // The stored value, or an empty string when absent, cut to 15 characters by the buffer.
    GetPrivateProfileStringA(kProductWindowClass, kLanguageSettingKey, "", value, sizeof value,
                             settingsFile);
    // An older code stands for German.
    if (value[0] == kOlderGermanCode[0] && value[1] == kOlderGermanCode[1])
    {
        // The old code is rewritten at once, so the loop below finds it matching the German row.
        CopyText(value, sizeof value, LanguageCode(&LanguageTable[kGermanRow]));
        WriteSetting(settingsFile, value);
    }
    int selectedCount = 0;
    const LanguageEntry* lastSelected = nullptr;
    const LanguageEntry* matching = nullptr;
    for (const LanguageEntry* row = LanguageTable; row->suffix; ++row)
    {
        if (!row->selected)
            continue;
        ++selectedCount;
        lastSelected = row;
        if (strcmp(LanguageCode(row), value) == 0)
            matching = row;
    }
    // A stored value that names a chosen language is kept; with nothing chosen nothing is written.
    if (matching || selectedCount == 0)
        return;
    if (selectedCount == 1)
    {
        WriteSetting(settingsFile, LanguageCode(lastSelected));
        return;
    }
    if (const LanguageEntry* preferred = PreferredRow())
        WriteSetting(settingsFile, LanguageCode(preferred));
}
