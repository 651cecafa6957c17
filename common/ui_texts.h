// Every text the setup program shows its user, in one table: English and
// German side by side, chosen by the interface language.
#pragma once
#include <stdint.h>

// The language of the setup's own texts: none before the dialog has started,
// then English or German.
enum UiLanguageId
{
    kUiLanguageNone = 0,
    kUiLanguageEnglish = 1,
    kUiLanguageGerman = 2,
};

enum UiTextId
{
    kTextTargetLabel,   // label of the target folder field
    kTextExit,          // the Exit button
    kTextLanguageFrame, // frame of the language boxes
    kTextStartMenu,     // the Start-menu option
    kTextDesktop,       // the desktop option
    kTextMoreLanguages, // the box of every further language
    kTextDirectoryError, // the target folder cannot be made; caption: the folder
    kTextFileError,     // a file cannot be installed; caption: its path or name
    kTextNoSpace,       // the target's disk has not the room; caption: the folder
    kTextCount,
};

struct UiTextRow
{
    const char* english;
    const char* german;
};

// One row per UiTextId, in its order.
extern const UiTextRow kUiTexts[];

// The text in the given language; null for a language that is neither.
const char* UiText(UiTextId id, int32_t language);

// Texts that do not change with the language.
extern const char kCaptionPrefix[];    // "  Setup ": caption of the dialog and the success box
extern const char kVersionSeparator[]; // between the product name and its version in the title
extern const char kSuccessText[];      // follows the product name in the success box
