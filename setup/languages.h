// The setup's language state: the table of chosen languages and the language
// its own texts speak. The rules that tie them to the dialog's boxes are in
// setup/language_boxes.h.
#pragma once
#include <stdint.h>

#include "common/language_files.h"
#include "common/ui_texts.h"
#include "extract/extract.h"

// Starts as kLanguageRows; the help-file detection and the boxes change it.
extern LanguageEntry LanguageTable[kLanguageRowCount + 1];
// A UiLanguageId: none until the dialog has started, then English or German.
extern int32_t UiLanguage;

// The extraction's choice for an entry: a language file of a language not
// chosen is not written, and an old copy of it is deleted.
EntryChoice ChooseLanguageFile(const char* entryName, void* languageTable);
