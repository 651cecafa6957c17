// The product's languages and the rule that tells an archive entry's name as
// a language file: prefix, underscore, two-character code, point ("CORVA_DE.HLP").
#pragma once
#include <stdint.h>

struct LanguageEntry
{
    const char* suffix; // "_DE": underscore and code, three characters; null in the end row
    int16_t selected;   // nonzero when chosen (the help-file detection may count above 1)
};

enum
{
    kLanguageRowCount = 3,
    kLanguageSuffixLength = 3,
};

// The rows' places (the setup program's language boxes follow them).
enum LanguageRow
{
    kGermanRow = 0,
    kEnglishRow = 1,
    kMoreLanguagesRow = 2,
};

// The rows as a run starts, every language chosen: German, English, and the
// wildcard row of every further language, which stands last so that the real
// languages are tried first. The end row has a null suffix.
constexpr LanguageEntry kLanguageRows[kLanguageRowCount + 1] = {
    {"_DE", 1},
    {"_US", 1},
    {"_??", 1},
    {nullptr, 0},
};
static_assert(kMoreLanguagesRow + 1 == kLanguageRowCount, "the wildcard row stands last");

// A real language's code has no '?'; the wildcard row's second code
// character is '?'.
bool IsRealLanguage(const LanguageEntry* row);
bool IsWildcardLanguage(const LanguageEntry* row);
// The row's code: its suffix without the underscore.
const char* LanguageCode(const LanguageEntry* row);

// The row of `table` that the entry name belongs to, or null when the name is
// no language file. Only names with a point right after prefix and suffix
// count; the rows are tried in order, ignoring ASCII case.
const LanguageEntry* MatchLanguageFile(const LanguageEntry* table, const char* entryName);
