// Desktop integration: the Start-menu group, the desktop shortcut, the
// uninstall entry and the folder "find" verb. Every failure here is silent.
#pragma once
#include <windows.h>

// The special folder's file-system path into a zero-filled 260-byte buffer,
// which stays empty when the folder has none.
void QuerySpecialFolder(int csidl, char* path);
// A shell link at `linkPath` with the three properties set; the HRESULT of
// the attempt.
HRESULT CreateShortcut(const char* target, const char* workingDir, const char* linkPath,
                       const char* description);
// groupDir + name + ".lnk" pointing to targetDir + fileName, made only when
// that file exists. Both directories end in a backslash.
void AddGroupShortcut(const char* name, const char* fileName, const char* groupDir,
                      const char* targetDir);
// The folder "Corvan" in the Programs folder of the Start menu (all users
// first, else the current user) with the shortcut "Corvane" to the program.
void CreateStartMenuGroup(const char* targetDir);
// The shortcut "Corvane" on the desktop, made whether or not the program exists.
void CreateDesktopShortcut(const char* programPath);

// The registry entries of common/install_contract.h: the uninstall entry
// with the quoted uninstaller path, and the folder "find" verb's command with
// the quoted program path.
void RegisterUninstallEntry(const char* uninstallerPath);
void RegisterFolderFindVerb(const char* programPath);
