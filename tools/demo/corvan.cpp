// Corvan.exe of the demo product: one main window of the class "Corvane"
// that shows the product's name and the folder it was started with.
//   Corvan.exe [FOLDER]       normal start (the folder "find" verb passes one)
//   Corvan.exe --log FILE     also appends "WM_DESTROY" to FILE for each
//                             WM_DESTROY the window receives
//   Corvan.exe --stay ...     keeps running when told WM_DESTROY (a copy that
//                             will not close)
#include <windows.h>

#include <string.h>

namespace
{
const char kWindowClass[] = "Corvane";
char LogPath[MAX_PATH];
bool StayWhenDestroyed;
char ShownText[2 * MAX_PATH];

void AppendToLog(const char* line)
{
    if (!LogPath[0])
        return;
    HANDLE file = CreateFileA(LogPath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written;
    WriteFile(file, line, (DWORD)strlen(line), &written, nullptr);
    CloseHandle(file);
}

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message)
    {
    case WM_PAINT:
    {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        RECT area;
        GetClientRect(window, &area);
        DrawTextA(dc, ShownText, -1, &area, DT_CENTER | DT_VCENTER | DT_WORDBREAK);
        EndPaint(window, &paint);
        return 0;
    }
    case WM_DESTROY:
        AppendToLog("WM_DESTROY\r\n");
        if (!StayWhenDestroyed)
            PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

// The next argument of a command line: quoted or up to the next blank.
const char* NextArgument(const char* line, char* out, size_t capacity)
{
    while (*line == ' ' || *line == '\t')
        ++line;
    size_t n = 0;
    bool quoted = false;
    for (; *line && (quoted || (*line != ' ' && *line != '\t')); ++line)
    {
        if (*line == '"')
            quoted = !quoted;
        else if (n + 1 < capacity)
            out[n++] = *line;
    }
    out[n] = 0;
    return line;
}
} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int showCommand)
{
    char folder[MAX_PATH] = "";
    char argument[MAX_PATH];
    const char* rest = commandLine;
    for (;;)
    {
        rest = NextArgument(rest, argument, sizeof argument);
        if (!argument[0])
            break;
        if (strcmp(argument, "--log") == 0)
            rest = NextArgument(rest, LogPath, sizeof LogPath);
        else if (strcmp(argument, "--stay") == 0)
            StayWhenDestroyed = true;
        else
            lstrcpynA(folder, argument, sizeof folder);
    }
    lstrcpyA(ShownText, "Corvane 1.20\r\n\r\ndemo product");
    if (folder[0])
    {
        lstrcatA(ShownText, "\r\n\r\nsearching in ");
        lstrcatA(ShownText, folder);
    }

    WNDCLASSA windowClass;
    memset(&windowClass, 0, sizeof windowClass);
    windowClass.lpfnWndProc = MainWindowProc;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconA(nullptr, (LPCSTR)IDI_APPLICATION);
    windowClass.hCursor = LoadCursorA(nullptr, (LPCSTR)IDC_ARROW);
    windowClass.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
    windowClass.lpszClassName = kWindowClass;
    if (!RegisterClassA(&windowClass))
        return 1;
    HWND window = CreateWindowA(kWindowClass, "Corvane", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                CW_USEDEFAULT, 360, 200, nullptr, nullptr, instance, nullptr);
    if (!window)
        return 1;
    ShowWindow(window, showCommand);
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0)
    {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return 0;
}
