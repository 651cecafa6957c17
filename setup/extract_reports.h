// The extraction's reports in the dialog: each entry's name in the progress
// line, each failed entry and a damaged archive in the file error box.
#pragma once
#include <windows.h>

#include "extract/extract.h"

struct ExtractionView
{
    HWND dialog;
    // The file error box's text, in the dialog's language; null: no box.
    const char* fileErrorText;
};

// Points the report callbacks of `settings` at `view`, which must outlive the
// extraction.
void ShowExtractionIn(ExtractionView* view, ExtractionSettings* settings);
