// Program entry of the setup program.
#include <windows.h>

#include "resources/resource_ids.h"
#include "setup/dialog.h"
#include "shell/program.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    PrepareProgramStart();
    ModuleInstance = instance;
    DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_SETUP), nullptr, SetupDialogProc, 0);
    return 0;
}
