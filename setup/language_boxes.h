// The language rules that tie the LanguageTable to the dialog's check boxes
// and to the files of an installed product (Windows side of setup/languages.h).
#pragma once
#include <windows.h>

#include "resources/resource_ids.h"
#include "setup/languages.h"

// The check box of each row of LanguageTable: the boxes' ids follow the
// rows' places.
static_assert(IDC_ENGLISH - IDC_GERMAN == kEnglishRow - kGermanRow &&
                  IDC_MORE_LANGUAGES - IDC_GERMAN == kMoreLanguagesRow - kGermanRow,
              "one box per row, in the rows' order");
inline int LanguageBoxOf(const LanguageEntry* row)
{
    return IDC_GERMAN + (int)(row - LanguageTable) - kGermanRow;
}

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
