// What the setup program leaves on the system besides the product's files,
// and what the uninstaller takes away again: registry values, the settings
// file, the shortcuts. Both programs compose their names from these facts,
// so that the uninstaller removes exactly what the setup wrote. For the
// Windows programs.
#pragma once
#include <windows.h>

#include <shlobj.h>

#include "common/build_settings.h"

// The texts are pointers to literals, not arrays: a literal shares its
// program's string section, where an array takes an aligned section of its
// own (the setup program counts its bytes).

// ------------------------------------------------------------------ registry
// String values are REG_SZ, 8-bit, their length counting the terminator.

// The folder installed to, proposed on the next run: under
// HKEY_CURRENT_USER, the key kProductKeyParent + kProductCompactName
// ("Software\Corvan"), value "Dir", the folder as typed.
const HKEY kRememberedDirRoot = HKEY_CURRENT_USER;
inline constexpr const char* kProductKeyParent = "Software\\";
inline constexpr const char* kRememberedDirValue = "Dir";

// The uninstall entry: under HKEY_LOCAL_MACHINE, the key kUninstallKeyParent
// + kProductSystemName, value "DisplayName" (kProductSystemName) and value
// "UninstallString" (the uninstaller's path in double quotes).
const HKEY kUninstallEntryRoot = HKEY_LOCAL_MACHINE;
inline constexpr const char* kUninstallKeyParent =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
inline constexpr const char* kDisplayNameValue = "DisplayName";
inline constexpr const char* kUninstallStringValue = "UninstallString";

// The folder "find" verb: under HKEY_CLASSES_ROOT, the default value of the
// verb's command key: the program's path in double quotes, then
// kFindVerbArguments. The setup creates the command key (and the verb key
// on the way) and touches nothing else of the verb; the uninstaller deletes
// that value, then the command key and the verb key when they are empty.
const HKEY kFindVerbRoot = HKEY_CLASSES_ROOT;
#define CORVANE_FIND_VERB_KEY "Folder\\shell\\find"
inline constexpr const char* kFindVerbKey = CORVANE_FIND_VERB_KEY;
inline constexpr const char* kFindVerbCommandKey = CORVANE_FIND_VERB_KEY "\\command";
#undef CORVANE_FIND_VERB_KEY
// The shell puts the folder's path in place of %1.
inline constexpr const char* kFindVerbArguments = " \"%1\"";

// ------------------------------------------------------------------ settings file

// kLanguagePrefix + kSettingsExtension ("CORVA.INI") in the install folder;
// in its section kProductWindowClass the key "Language" holds the code of
// the product's interface language ("DE", "US"; an older "GR" means "DE").
inline constexpr const char* kSettingsExtension = ".INI";
inline constexpr const char* kLanguageSettingKey = "Language";
// The code that earlier versions wrote for German; both programs read it as
// the German row's code (the setup also rewrites it). Its first two
// characters decide.
inline constexpr const char* kOlderGermanCode = "GR";

// ------------------------------------------------------------------ shortcuts

// The Start-menu group: the folder kProductCompactName in the first of these
// Programs folders (all users', then the user's) that has a path, holding
// the link kProductSystemName + kLinkExtension to the program. The desktop's
// link has the same name.
inline constexpr int kStartMenuParents[] = {CSIDL_COMMON_PROGRAMS, CSIDL_PROGRAMS};
inline constexpr int kDesktopFolder = CSIDL_DESKTOP;
inline constexpr const char* kLinkExtension = ".lnk";
// The shell's link object and the interfaces both programs use on it.
inline constexpr GUID kShellLinkClass = {0x00021401, 0x0000, 0x0000,
                                         {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr GUID kShellLinkInterface = {0x000214EE, 0x0000, 0x0000,
                                             {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr GUID kPersistFileInterface = {0x0000010B, 0x0000, 0x0000,
                                               {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
