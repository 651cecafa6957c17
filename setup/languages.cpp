#include "setup/languages.h"

#include <string.h>

#include "common/build_settings.h"

LanguageEntry LanguageTable[kLanguageRowCount + 1] = {
    {"_DE", 201, 1},
    {"_US", 202, 1},
    {"_??", 203, 1},
    {nullptr, 0, 0},
};

int32_t UiLanguage = kUiLanguageNone;

bool IsRealLanguage(const LanguageEntry* row)
{
    return row->suffix[1] != '?';
}

bool IsWildcardLanguage(const LanguageEntry* row)
{
    return row->suffix[2] == '?';
}

namespace
{
char LowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c;
}

// Compares the first `count` characters without regard to ASCII case; a
// shorter string differs at its terminator.
bool SamePrefixIgnoringCase(const char* a, const char* b, size_t count)
{
    for (size_t i = 0; i < count; ++i)
    {
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
        if (a[i] == 0)
            return true;
    }
    return true;
}
} // namespace

const LanguageEntry* MatchLanguageFile(const char* entryName)
{
    const char* prefix = gLanguagePrefixPattern;
    size_t prefixLength = strcspn(prefix, "*");
    size_t standardLength = prefixLength + strlen(LanguageTable[0].suffix);
    if (strlen(entryName) <= standardLength || entryName[standardLength] != '.')
        return nullptr;
    if (!SamePrefixIgnoringCase(entryName, prefix, prefixLength))
        return nullptr;
    const char* codePart = entryName + prefixLength;
    for (const LanguageEntry* row = LanguageTable; row->suffix; ++row)
    {
        bool matches = IsWildcardLanguage(row) ? codePart[0] == '_'
                                               : SamePrefixIgnoringCase(codePart, row->suffix, 3);
        if (matches)
            return row;
    }
    return nullptr;
}
