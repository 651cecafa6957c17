// The uninstaller's texts, in one table, and the messages built from them.
// Texts are UTF-16, so that the German letters show whatever the system's
// code page; paths come in the system's code page and are converted.
#include <string.h>

#include "common/build_settings.h"
#include "uninstall/uninstall.h"

namespace
{
// The order must match the rows of kTexts, since a TextId indexes that table directly; kTextCount
// is the row count.
enum TextId
{
    kTextCaption,
    kTextConfirm,
    kTextRemoved,
    kTextLeftIntro,
    kTextReadOnly,
    kTextChanged,
    kTextInUse,
    kTextAccessDenied,
    kTextError,
    kTextMore,
    kTextNoList,
    kTextNotInstalled,
    kTextUsage,
    kTextCount,
};

// One row per text. Text picks `german` only for kLanguageGerman; any other language gets
// `english`.
struct UninstallText
{
    const wchar_t* english;
    const wchar_t* german;
};

// %1 is the product's name; %2 a folder, a number or the program's name.
const UninstallText kTexts[] = {
    {L"%1 Uninstall", L"%1 deinstallieren"},
    {L"Do you want to remove %1 and all of its components from\n%2?",
     L"M\u00F6chten Sie %1 und alle zugeh\u00F6rigen Komponenten aus\n%2\nentfernen?"},
    {L"%1 has been removed from your computer.", L"%1 wurde von Ihrem Computer entfernt."},
    {L"%1 has been removed, except for these items:",
     L"%1 wurde entfernt, bis auf diese Eintr\u00E4ge:"},
    {L"(read-only)", L"(schreibgesch\u00FCtzt)"},
    {L"(changed since the installation)", L"(seit der Installation ge\u00E4ndert)"},
    {L"(in use)", L"(in Verwendung)"},
    {L"(access denied)", L"(Zugriff verweigert)"},
    {L"(error %2)", L"(Fehler %2)"},
    {L"... and %2 more", L"... und %2 weitere"},
    {L"This uninstaller carries no list of the installed files, or a damaged one. Nothing was "
     L"removed.",
     L"Dieses Deinstallationsprogramm enth\u00E4lt keine oder eine besch\u00E4digte Liste der "
     L"installierten Dateien. Es wurde nichts entfernt."},
    {L"%1 is not installed in\n%2\nNothing was removed.",
     L"%1 ist nicht in\n%2\ninstalliert. Es wurde nichts entfernt."},
    {L"Usage: %2 [/S]\n\n/S removes %1 without asking.",
     L"Aufruf: %2 [/S]\n\n/S entfernt %1 ohne R\u00FCckfrage."},
};
// A text added to the enum without a row fails to compile here, but rows in the wrong order are
// not caught.
static_assert(sizeof kTexts / sizeof kTexts[0] == kTextCount, "one row per text");

enum
{
    // Holds the introduction and kReportedItemsMax items with their reasons.
    kMessageSize = 8192,
    // A DWORD has at most ten decimal digits, so sixteen leaves room for the terminator.
    kNumberSize = 16,
};
// This ties the buffer to kReportedItemsMax and kItemNameSize: raising either without kMessageSize
// fails to compile.
static_assert(kMessageSize > 64 + kReportedItemsMax * (kItemNameSize + 32),
              "a message holds every reported item");

const wchar_t* Text(TextId id, UninstallLanguage language)
{
    return language == kLanguageGerman ? kTexts[id].german : kTexts[id].english;
}

// Appends within `capacity` characters; what does not fit is cut.
void AppendWide(wchar_t* buffer, size_t capacity, const wchar_t* text)
{
    size_t used = lstrlenW(buffer);
    // `used + 1 < capacity` keeps one slot for the terminator. For example, with capacity 4 and
    // "ab" in the buffer, only one more character goes in, giving "abc".
    while (*text && used + 1 < capacity)
        buffer[used++] = *text++;
    buffer[used] = 0;
}

void AppendAnsi(wchar_t* buffer, size_t capacity, const char* text)
{
    size_t used = lstrlenW(buffer);
    // A full buffer is left as it is.
    if (used + 1 >= capacity)
        return;
    // The remaining room is passed as the limit. When the converted text does not fit, the call
    // returns 0 and the next line drops the whole path rather than cutting it.
    int written = MultiByteToWideChar(CP_ACP, 0, text, -1, buffer + used, (int)(capacity - used));
    if (written == 0)
        buffer[used] = 0;
    // This terminates the buffer whatever the conversion left at its end.
    buffer[capacity - 1] = 0;
}

// The text with %1 and %2 replaced by the 8-bit arguments.
void AppendText(wchar_t* buffer, size_t capacity, TextId id, UninstallLanguage language,
                const char* second)
{
    const wchar_t* text = Text(id, language);
    wchar_t piece[2] = {0, 0};
    for (; *text; ++text)
    {
        // Only %1 and %2 are placeholders; any other '%' is copied. %1 is always the product's
        // display name, and %2 is `second`.
        if (text[0] == L'%' && (text[1] == L'1' || text[1] == L'2'))
        {
            AppendAnsi(buffer, capacity, text[1] == L'1' ? kProductDisplayName : second);
            // This skips the digit, so "%2" adds nothing of its own.
            ++text;
            continue;
        }
        // Each other character goes through AppendWide as a one-character string, so the same
        // capacity check applies.
        piece[0] = *text;
        AppendWide(buffer, capacity, piece);
    }
}

void FormatNumber(DWORD value, char* out)
{
    char digits[kNumberSize];
    int n = 0;
    // A do-while loop, so that 0 yields "0". Digits come out lowest first: 1234 gives "4321", and
    // the loop below reverses it to "1234".
    do
    {
        digits[n++] = (char)('0' + value % 10);
        value /= 10;
    } while (value);
    for (int i = 0; i < n; ++i)
        out[i] = digits[n - 1 - i];
    out[n] = 0;
}

// A read-only or changed reason wins over the error code. kLeftError items are sorted by code:
// sharing, lock and mapped-file errors read "(in use)", and any other code reads "(error N)" with
// N from FormatNumber.
TextId ReasonOf(const LeftItem* item)
{
    if (item->reason == kLeftReadOnly)
        return kTextReadOnly;
    if (item->reason == kLeftChanged)
        return kTextChanged;
    switch (item->error)
    {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
        return kTextInUse;
    case ERROR_ACCESS_DENIED:
        return kTextAccessDenied;
    default:
        return kTextError;
    }
}

// With /S the messages go to the standard error stream, in the system's code
// page, when the caller gave the program one.
bool WriteToErrorStream(const wchar_t* text)
{
    HANDLE stream = GetStdHandle(STD_ERROR_HANDLE);
    if (stream == nullptr || stream == INVALID_HANDLE_VALUE)
        return false;
    // Twice the message size, since one UTF-16 character can take two bytes in a double-byte code
    // page.
    char bytes[kMessageSize * 2];
    int length =
        WideCharToMultiByte(CP_ACP, 0, text, -1, bytes, sizeof bytes - 2, nullptr, nullptr);
    if (length <= 0)
        return false;
    // The length includes the terminating NUL. That byte becomes a newline, so the stream gets the
    // line and no NUL.
    bytes[length - 1] = '\n';
    DWORD written;
    return WriteFile(stream, bytes, (DWORD)length, &written, nullptr) != 0;
}

int ShowMessage(const wchar_t* text, UninstallLanguage language, UINT flags)
{
    wchar_t caption[kPathBufferSize] = L"";
    AppendText(caption, kPathBufferSize, kTextCaption, language, "");
    // MB_SETFOREGROUND brings the box to the front.
    return MessageBoxW(nullptr, text, caption, flags | MB_SETFOREGROUND);
}
} // namespace

void NoteLeft(RemovalReport* report, const char* name, DWORD error, LeftReason reason)
{
    // Items beyond kReportedItemsMax are counted but not stored. ShowReport uses the count for its
    // "more" line, and RemoveOwnLink compares the count before and after a deletion to tell
    // whether it failed.
    if (report->count < kReportedItemsMax)
    {
        LeftItem* item = &report->items[report->count];
        // A longer name is cut to fit the item's buffer.
        lstrcpynA(item->name, name, sizeof item->name);
        item->error = error;
        item->reason = reason;
    }
    ++report->count;
}

bool AskToRemove(const InstallPlace* place, UninstallLanguage language)
{
    wchar_t text[kMessageSize];
    text[0] = 0;
    AppendText(text, kMessageSize, kTextConfirm, language, place->folder);
    return ShowMessage(text, language, MB_YESNO | MB_ICONQUESTION) == IDYES;
}

void ShowReport(const RemovalReport* report, UninstallLanguage language, bool silent)
{
    wchar_t text[kMessageSize];
    text[0] = 0;
    if (report->count == 0)
    {
        // When silent and nothing was left behind, there is no output at all.
        if (silent)
            return;
        AppendText(text, kMessageSize, kTextRemoved, language, "");
        ShowMessage(text, language, MB_OK | MB_ICONINFORMATION);
        return;
    }
    AppendText(text, kMessageSize, kTextLeftIntro, language, "");
    // At most kReportedItemsMax items are named; the rest are only counted.
    uint32_t named =
        report->count < (uint32_t)kReportedItemsMax ? report->count : (uint32_t)kReportedItemsMax;
    char number[kNumberSize];
    for (uint32_t i = 0; i < named; ++i)
    {
        const LeftItem* item = &report->items[i];
        AppendWide(text, kMessageSize, L"\n");
        AppendAnsi(text, kMessageSize, item->name);
        AppendWide(text, kMessageSize, L" ");
        FormatNumber(item->error, number);
        AppendText(text, kMessageSize, ReasonOf(item), language, number);
    }
    // For example, if the count exceeds kReportedItemsMax by 5, the last line reads "... and 5
    // more".
    if (report->count > named)
    {
        AppendWide(text, kMessageSize, L"\n");
        FormatNumber(report->count - named, number);
        AppendText(text, kMessageSize, kTextMore, language, number);
    }
    if (silent)
        WriteToErrorStream(text);
    else
        ShowMessage(text, language, MB_OK | MB_ICONWARNING);
}

void ShowNoList(UninstallLanguage language, bool silent)
{
    wchar_t text[kMessageSize];
    text[0] = 0;
    AppendText(text, kMessageSize, kTextNoList, language, "");
    if (silent)
        WriteToErrorStream(text);
    else
        ShowMessage(text, language, MB_OK | MB_ICONERROR);
}

void ShowNotInstalled(const InstallPlace* place, UninstallLanguage language, bool silent)
{
    wchar_t text[kMessageSize];
    text[0] = 0;
    AppendText(text, kMessageSize, kTextNotInstalled, language, place->folder);
    if (silent)
        WriteToErrorStream(text);
    else
        ShowMessage(text, language, MB_OK | MB_ICONERROR);
}

void ShowUsage(UninstallLanguage language)
{
    wchar_t text[kMessageSize];
    text[0] = 0;
    // Usage ignores /S: it tries the error stream first and shows a box only when that stream is
    // missing or the write fails.
    AppendText(text, kMessageSize, kTextUsage, language, kUninstallerFileName);
    // A script that called it wrongly must not wait for a box.
    if (!WriteToErrorStream(text))
        ShowMessage(text, language, MB_OK | MB_ICONINFORMATION);
}
