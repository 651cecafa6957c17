// The whole installation as one call, run when OK is pressed.
#pragma once
#include <windows.h>

// Results of InstallProduct; every value but kInstallDone keeps the dialog open.
enum
{
    kInstallDone = 0,          // installed, success message shown
    kInstallNoTarget = 1,      // the target field is empty; nothing done
    kInstallExtractFailed = 2, // the extraction reported a failure
    // The target directory is not a full path, is too long for the paths of
    // the product's files, or cannot be made.
    kInstallNoDirectory = 3,
    kInstallNoSpace = 4, // the target's disk lacks the room for the files
};

int InstallProduct(HWND window);

// True when the target directory is too long for the file paths composed from
// it (directory, backslash, the longest of the product's file names) to stay
// within 259 characters.
bool TargetDirTooLong(const char* targetDir);
