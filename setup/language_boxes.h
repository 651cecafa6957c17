// The language rules that tie the LanguageTable to the dialog's check boxes
// and to the files of an installed product (Windows side of setup/languages.h).
#pragma once
#include <windows.h>

#include "setup/languages.h"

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
