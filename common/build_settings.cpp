/*
 * Defines the fixed texts declared in build_settings.h; the archive password comes in from a
 * build-time macro.
 */
#include "common/build_settings.h"

#include "common/archive_password.h"

const char kProductDisplayName[] = "Corvane";
const char kProductSystemName[] = "Corvane";
const char kProductWindowClass[] = "Corvane";
const char kProductCompactName[] = "Corvan";
const char kProgramFileName[] = "Corvan.exe";
const char kUninstallerFileName[] = "UnInst.exe";
const char kVersionText[] = "1.20";
const char kLanguagePrefix[] = "CORVA";
const char kArchivePassword[] = CORVANE_ARCHIVE_PASSWORD;
const char kPreservedEntryName[] = "";

// sizeof counts the terminator, so 127 characters plus it fill the 128-byte buffer exactly.
static_assert(sizeof(kArchivePassword) <= kArchivePasswordBufferSize,
              "the archive password holds at most 127 characters");
