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
