/*
 * Holds the English and German texts, one row per UiTextId, and the caption pieces that stay the
 * same in both languages; UiText picks a row's column by language.
 */
#include "common/ui_texts.h"

const UiTextRow kUiTexts[] = {
    {"Install to:", "Zielpfad:"},
    {"Exit", "Beenden"},
    {"Language", "Sprache"},
    {"Put entry to Start Menu", "Programmgruppe erstellen"},
    {"Put icon to Desktop", "Desktop-Icon erstellen"},
    {"Additional languages", "Weitere Sprachen"},
    {"Cannot create path.", "Kann nicht Verzeichnis erstellen."},
    {"Cannot install file.", "Kann nicht die Datei installieren."},
    {"Not enough free disk space.", "Nicht gen\xFCgend freier Speicherplatz."}, // Windows-1252
};
// Adding a UiTextId without its row breaks the build here.
static_assert(sizeof kUiTexts / sizeof kUiTexts[0] == kTextCount, "one row per text");

const char kCaptionPrefix[] = "  Setup ";
const char kVersionSeparator[] = "  V.";
const char kSuccessText[] = " has been successfully installed.";

const char* UiText(UiTextId id, int32_t language)
{
    if (language == kUiLanguageEnglish)
        return kUiTexts[id].english;
    if (language == kUiLanguageGerman)
        return kUiTexts[id].german;
    // kUiLanguageNone and any value other than English or German get null.
    return nullptr;
}
