// Folders that the uninstaller never removes, whatever its list says and
// however empty they are.
#pragma once
#include <windows.h>

// Whether the folder must stay: a drive's root; a folder in the folder of
// the users' profiles, or in one of those (a profile, and its direct
// children such as Desktop, Documents or AppData, of every user); or a
// folder that the system knows by name (every known folder the shell has,
// among them the Windows folder, both Program Files folders, Desktop,
// Documents, Downloads, Saved Games and the Start menu's roots). A folder is
// compared by what it is on the disk (volume and file index), so another
// spelling or a link to it is the same folder. `folder` is the opened folder
// (any access) and `finalPath` its final path. True also when the system
// cannot tell its known folders: then no folder goes.
bool FolderMustStay(HANDLE folder, const char* finalPath);
