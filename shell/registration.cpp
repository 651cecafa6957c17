// Registry entries that make the installed product known to the system.
#include <string.h>

#include "common/build_settings.h"
#include "common/install_contract.h"
#include "common/text_buffers.h"
#include "shell/integration.h"

namespace
{
enum
{
    // Room for a quoted path of the 260-byte limit plus the find verb's arguments.
    kCommandBufferSize = 512,
};

HKEY CreateWritableKey(HKEY root, const char* name)
{
    HKEY key;
    if (RegCreateKeyExA(root, name, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return nullptr;
    return key;
}

void SetStringValue(HKEY key, const char* name, const char* data)
{
    // The length counts the terminator, as REG_SZ data need.
    RegSetValueExA(key, name, 0, REG_SZ, (const BYTE*)data, (DWORD)strlen(data) + 1);
}

// "path"; an empty string when it would not fit.
void Quote(char* out, size_t capacity, const char* path)
{
    out[0] = 0;
    // Any append that does not fit empties the result, so a partly quoted path is never produced.
    if (!AppendText(out, capacity, "\"") || !AppendText(out, capacity, path) ||
        !AppendText(out, capacity, "\""))
        out[0] = 0;
}
} // namespace

void RegisterUninstallEntry(const char* uninstallerPath)
{
    // The uninstall key's name is its parent followed by the product's system name.
    char keyName[128] = "";
    AppendText(keyName, sizeof keyName, kUninstallKeyParent);
    AppendText(keyName, sizeof keyName, kProductSystemName);
    HKEY key = CreateWritableKey(kUninstallEntryRoot, keyName);
    if (!key)
        return;
    char command[kCommandBufferSize];
    Quote(command, sizeof command, uninstallerPath);
    SetStringValue(key, kDisplayNameValue, kProductSystemName);
    // An uninstaller path that does not fit in the command buffer leaves this value empty.
    SetStringValue(key, kUninstallStringValue, command);
    RegCloseKey(key);
}

void RegisterFolderFindVerb(const char* programPath)
{
    char command[kCommandBufferSize];
    Quote(command, sizeof command, programPath);
    AppendText(command, sizeof command, kFindVerbArguments);
    HKEY key = CreateWritableKey(kFindVerbRoot, kFindVerbCommandKey);
    if (!key)
        return;
    // A null name sets the key's default value, which holds the verb's command line.
    SetStringValue(key, nullptr, command);
    RegCloseKey(key);
}
