/*
 * Reads language table rows and decides whether an archive entry name is a language file.
 * MatchLanguageFile first checks the name's shape: the point position and the prefix. It then
 * walks the rows up to the null-suffix end row and returns the first that fits, so real languages
 * win over the wildcard row.
 */
#include "common/language_files.h"

#include <string.h>

#include "common/build_settings.h"

bool IsRealLanguage(const LanguageEntry* row)
{
    return row->suffix[1] != '?';
}

bool IsWildcardLanguage(const LanguageEntry* row)
{
    return row->suffix[2] == '?';
}

const char* LanguageCode(const LanguageEntry* row)
{
    return row->suffix + 1;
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

const LanguageEntry* MatchLanguageFile(const LanguageEntry* table, const char* entryName)
{
    const char* prefix = kLanguagePrefix;
    size_t prefixLength = strlen(prefix);
    // Every row is measured by the first row's suffix length; with a 5-character prefix and a
    // 3-character suffix, the point must stand at index 8.
    size_t standardLength = prefixLength + strlen(table[0].suffix);
    if (strlen(entryName) <= standardLength || entryName[standardLength] != '.')
        return nullptr;
    if (!SamePrefixIgnoringCase(entryName, prefix, prefixLength))
        return nullptr;
    const char* codePart = entryName + prefixLength;
    for (const LanguageEntry* row = table; row->suffix; ++row)
    {
        // The wildcard row takes any code after an underscore, while a real row must match the
        // underscore and both code characters.
        bool matches = IsWildcardLanguage(row)
                           ? codePart[0] == '_'
                           : SamePrefixIgnoringCase(codePart, row->suffix, kLanguageSuffixLength);
        if (matches)
            return row;
    }
    return nullptr;
}
