// Fixed texts compiled into the setup program. What varies from product to
// product is set here (and the archive password through the build's cache
// setting CORVANE_ARCHIVE_PASSWORD).
#pragma once

// Shown in the dialog title and caption and in the success message.
extern const char kProductDisplayName[];
// The product's name in the system: uninstall key, shortcut names.
extern const char kProductSystemName[];
// Class of the product's main window; also the section of its settings file.
extern const char kProductWindowClass[];
// Default folder leaf, Start-menu folder and "Software\<name>" key.
extern const char kProductCompactName[];
extern const char kProgramFileName[];
extern const char kUninstallerFileName[];
extern const char kVersionText[];
// The prefix of the product's language files ("CORVA_DE.HLP") and of its
// settings file.
extern const char kLanguagePrefix[];
// The archive password: at most kArchivePasswordMaxLength characters; empty
// means that no entry is deciphered.
enum
{
    kArchivePasswordMaxLength = 127,
    kArchivePasswordBufferSize = kArchivePasswordMaxLength + 1,
};
extern const char kArchivePassword[];
// An entry of this name is written only when no file exists at its target
// path. Empty, which no written entry has.
extern const char kPreservedEntryName[];
