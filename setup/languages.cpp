/*
 * Holds the language table and the interface language, and writes every archive entry except a
 * language file whose row is not selected.
 */
#include "setup/languages.h"

LanguageEntry LanguageTable[kLanguageRowCount + 1] = {kLanguageRows[0], kLanguageRows[1],
                                                      kLanguageRows[2], kLanguageRows[3]};

int32_t UiLanguage = kUiLanguageNone;

EntryChoice ChooseLanguageFile(const char* entryName, void* languageTable)
{
    const LanguageEntry* row = MatchLanguageFile((const LanguageEntry*)languageTable, entryName);
    return row && !row->selected ? kEntryDiscard : kEntryWrite;
}
