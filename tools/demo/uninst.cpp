// UnInst.exe of the demo product: a placeholder that says what it would do.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    MessageBoxA(nullptr, "This demo uninstaller removes nothing.", "Corvane", MB_OK | MB_ICONINFORMATION);
    return 0;
}
