// Shortcuts through the shell's link object.
#include <shlobj.h>

#include "common/build_settings.h"
#include "common/install_contract.h"
#include "common/paths.h"
#include "common/text_buffers.h"
#include "shell/integration.h"

// Writes the file-system path of the shell folder csidl into path, then frees the item list the
// shell allocated for it through the shell's own allocator. On failure it returns without writing,
// so callers zero the buffer first and treat an empty first character as no folder.
void QuerySpecialFolder(int csidl, char* path)
{
    LPITEMIDLIST list = nullptr;
    if (SHGetSpecialFolderLocation(nullptr, csidl, &list) != S_OK || !list)
        return;
    SHGetPathFromIDListA(list, path);
    IMalloc* allocator = nullptr;
    if (SHGetMalloc(&allocator) != S_OK || !allocator)
        return;
    allocator->Free(list);
    allocator->Release();
}

// Creates an in-process shell link object, sets its target, description and working directory, and
// saves it to linkPath through its IPersistFile interface. The results of the three setters are
// not checked; the value returned comes from object creation, the interface query or the save. COM
// must already be initialized on the calling thread.
HRESULT CreateShortcut(const char* target, const char* workingDir, const char* linkPath,
                       const char* description)
{
    IShellLinkA* link = nullptr;
    HRESULT result = CoCreateInstance(kShellLinkClass, nullptr, CLSCTX_INPROC_SERVER,
                                      kShellLinkInterface, (void**)&link);
    if (FAILED(result))
        return result;
    link->SetPath(target);
    link->SetDescription(description);
    link->SetWorkingDirectory(workingDir);
    IPersistFile* file = nullptr;
    result = link->QueryInterface(kPersistFileInterface, (void**)&file);
    if (SUCCEEDED(result))
    {
        // IPersistFile::Save takes a wide path, so linkPath is converted from the ANSI code page;
        // the zero written first leaves an empty string if the conversion fails.
        WCHAR widePath[kPathBufferSize];
        widePath[0] = 0;
        MultiByteToWideChar(CP_ACP, 0, linkPath, -1, widePath, kPathBufferSize);
        result = file->Save(widePath, TRUE);
        file->Release();
    }
    link->Release();
    return result;
}

// The paths are joined by plain appending, so targetDir and groupDir must already end in a
// separator. The working directory is the directory part of the target, and name serves as both
// the link's file name and its description. Nothing is made when a name is empty or the target
// does not exist.
void AddGroupShortcut(const char* name, const char* fileName, const char* groupDir,
                      const char* targetDir)
{
    if (!name || !*name || !fileName || !*fileName)
        return;
    // A shortcut whose paths would not fit is left out.
    char target[kPathBufferSize] = "";
    char workingDir[kPathBufferSize];
    char linkPath[kPathBufferSize] = "";
    if (!AppendText(target, sizeof target, targetDir) ||
        !AppendText(target, sizeof target, fileName))
        return;
    CopyText(workingDir, sizeof workingDir, target);
    TruncateAtLastSeparator(workingDir);
    if (!AppendText(linkPath, sizeof linkPath, groupDir) ||
        !AppendText(linkPath, sizeof linkPath, name) ||
        !AppendText(linkPath, sizeof linkPath, kLinkExtension))
        return;
    if (PathMissing(target))
        return;
    CreateShortcut(target, workingDir, linkPath, name);
}

// Tries the folders in kStartMenuParents in order and keeps the first that yields a path, which is
// why the buffer starts zeroed. The product's subfolder is checked a second time because
// CreateDirectoryA may fail. The trailing backslash is added because AddGroupShortcut appends the
// link name directly.
void CreateStartMenuGroup(const char* targetDir)
{
    char group[kPathBufferSize];
    memset(group, 0, sizeof group);
    for (int parent : kStartMenuParents)
        if (group[0] == 0)
            QuerySpecialFolder(parent, group);
    if (group[0] == 0)
        return;
    if (!AppendBackslashWithin(group, sizeof group) ||
        !AppendText(group, sizeof group, kProductCompactName))
        return;
    if (PathMissing(group))
        CreateDirectoryA(group, nullptr);
    if (PathMissing(group))
        return;
    if (!AppendBackslashWithin(group, sizeof group))
        return;
    AddGroupShortcut(kProductSystemName, kProgramFileName, group, targetDir);
}

// The link goes straight onto the desktop under the product name, and programPath is used without
// checking that it exists.
void CreateDesktopShortcut(const char* programPath)
{
    char linkPath[kPathBufferSize];
    memset(linkPath, 0, sizeof linkPath);
    QuerySpecialFolder(kDesktopFolder, linkPath);
    if (linkPath[0] == 0)
        return;
    if (!AppendBackslashWithin(linkPath, sizeof linkPath) ||
        !AppendText(linkPath, sizeof linkPath, kProductSystemName) ||
        !AppendText(linkPath, sizeof linkPath, kLinkExtension))
        return;
    char workingDir[kPathBufferSize];
    if (!CopyText(workingDir, sizeof workingDir, programPath))
        return;
    TruncateAtLastSeparator(workingDir);
    CreateShortcut(programPath, workingDir, linkPath, kProductSystemName);
}
