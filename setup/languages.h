// The language table and its rules: which language files are installed, and
// which language the setup's own texts speak.
#pragma once
#include <stdint.h>

struct LanguageEntry
{
    const char* suffix; // "_DE"; null in the end row
    int16_t controlId;  // check box in dialog 100
    int16_t selected;   // nonzero when chosen (detection may count above 1)
};

enum
{
    kUiLanguageNone = 0,
    kUiLanguageEnglish = 1,
    kUiLanguageGerman = 2,
    kEnglishControlId = 202,
    kLanguageRowCount = 3,
};

extern LanguageEntry LanguageTable[kLanguageRowCount + 1];
extern int32_t UiLanguage;

bool IsRealLanguage(const LanguageEntry* row);
bool IsWildcardLanguage(const LanguageEntry* row);

// The language-file rule for an archive entry name: the row it belongs to, or
// null when the name is no language file.
const LanguageEntry* MatchLanguageFile(const char* entryName);

#if defined(_WIN32)
#include <windows.h>

// The rules that tie the table to the dialog's check boxes and to the files of
// an installed product.

// Derives UiLanguage from the boxes "Deutsch" and "English" (German only when
// "Deutsch" is checked and "English" is not) and re-labels the dialog when it
// changes.
void UpdateUiLanguage(HWND window);
// Checks the box of every selected row; never unchecks one.
void CheckLanguageBoxes(HWND window);
// Sets every row's `selected` from its box.
void ReadLanguageBoxes(HWND window);
// Selects and checks English when no real language is selected.
void EnsureRealLanguage(HWND window);
// Sets every row from the presence of its help file in `directory`; leaves the
// table alone when the directory does not exist.
void DetectInstalledLanguages(const char* directory);
// Writes the product's interface language to key "Language" of the settings
// file's product section.
void WriteLanguageSetting(const char* settingsFile);
#endif
