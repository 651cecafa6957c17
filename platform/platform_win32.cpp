// Windows implementation of the system layer.
#include <windows.h>

#include <share.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <winternl.h>

#include "platform/platform.h"

uint32_t PlatformGetFileAttributes(const char* path)
{
    return GetFileAttributesA(path);
}

uint32_t PlatformCreateDirectory(const char* path)
{
    if (CreateDirectoryA(path, nullptr))
        return kErrorSuccess;
    return GetLastError();
}

FILE* PlatformOpenShared(const char* path, const char* mode, ShareKind shareKind)
{
    static const int kShareFlags[] = {_SH_DENYRD, _SH_DENYWR, _SH_DENYNO};
    static_assert(sizeof kShareFlags / sizeof *kShareFlags == kShareDenyNone + 1,
                  "one flag per share kind");
    return _fsopen(path, mode, kShareFlags[shareKind]);
}

void PlatformSetFileAttributes(const char* path, uint32_t attributes)
{
    SetFileAttributesA(path, attributes);
}

namespace
{
// The MS-DOS date and time, local time, as the system's UTC file time; false
// for a value that is no valid date and time.
bool FileTimeFromDos(uint32_t dosDateTime, FILETIME* utc)
{
    FILETIME local;
    return DosDateTimeToFileTime((WORD)(dosDateTime >> 16), (WORD)dosDateTime, &local) &&
           LocalFileTimeToFileTime(&local, utc);
}

// Wine shows a symbolic link to a file as a plain file (no reparse-point
// attribute), opens what a link points at, and its share modes do not bind
// Unix processes.
bool RunningUnderWine()
{
    static int known = -1;
    if (known < 0)
    {
        HMODULE ntdll = GetModuleHandleA("ntdll.dll");
        known = ntdll && GetProcAddress(ntdll, "wine_get_version") ? 1 : 0;
    }
    return known == 1;
}

// The native calls that open a name relative to a folder's handle and tell
// where a handle's object is, looked up once.
typedef NTSTATUS(NTAPI* NtCreateFileCall)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES,
                                          PIO_STATUS_BLOCK, PLARGE_INTEGER, ULONG, ULONG, ULONG,
                                          ULONG, PVOID, ULONG);
typedef NTSTATUS(NTAPI* NtQueryObjectCall)(HANDLE, OBJECT_INFORMATION_CLASS, PVOID, ULONG, PULONG);
typedef NTSTATUS(NTAPI* NtQueryFullAttributesFileCall)(POBJECT_ATTRIBUTES,
                                                       FILE_NETWORK_OPEN_INFORMATION*);
struct NativeCalls
{
    NtCreateFileCall createFile;
    NtQueryObjectCall queryObject;
    NtQueryFullAttributesFileCall queryFullAttributesFile;
};

const NativeCalls* Native()
{
    static NativeCalls calls;
    static bool looked;
    if (!looked)
    {
        HMODULE ntdll = GetModuleHandleA("ntdll.dll");
        calls.createFile = (NtCreateFileCall)(void*)GetProcAddress(ntdll, "NtCreateFile");
        calls.queryObject = (NtQueryObjectCall)(void*)GetProcAddress(ntdll, "NtQueryObject");
        calls.queryFullAttributesFile =
            (NtQueryFullAttributesFileCall)(void*)GetProcAddress(ntdll, "NtQueryFullAttributesFile");
        looked = true;
    }
    return &calls;
}

const NTSTATUS kStatusObjectNameNotFound = (NTSTATUS)0xC0000034;
const NTSTATUS kStatusObjectPathNotFound = (NTSTATUS)0xC000003A;
const NTSTATUS kStatusObjectNameCollision = (NTSTATUS)0xC0000035;
const NTSTATUS kStatusFileIsADirectory = (NTSTATUS)0xC00000BA;

// Room for a held folder's name in the system's form (a device or drive
// prefix and the path), in UTF-16 units.
const int kObjectNameMax = 1024;
} // namespace

// A held folder. Under Wine also its name as the system gave it when it was
// opened, against which what is opened inside is checked.
struct PlatformFolder
{
    HANDLE handle;
    int nameLength;
    WCHAR name[kObjectNameMax];
};

struct PlatformFile
{
    HANDLE handle;
    PlatformFolder* folder;
    char name[MAX_PATH];
};

namespace
{
// What a held folder denies others while the run holds it: renaming and
// deleting (others may read and add files).
const ULONG kFolderShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
const ACCESS_MASK kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;

// Opens the object `name` (one component) inside the folder `folder`, never
// through a link at the name: a reparse point is opened as itself.
NTSTATUS OpenIn(HANDLE folder, const char* name, ACCESS_MASK access, ULONG share,
                ULONG disposition, ULONG options, HANDLE* opened, bool* created = nullptr)
{
    *opened = INVALID_HANDLE_VALUE;
    WCHAR wide[MAX_PATH];
    int length = MultiByteToWideChar(CP_ACP, 0, name, -1, wide, MAX_PATH) - 1;
    if (length <= 0)
        return kStatusObjectNameNotFound;
    UNICODE_STRING unicodeName;
    unicodeName.Buffer = wide;
    unicodeName.Length = unicodeName.MaximumLength = (USHORT)(length * sizeof(WCHAR));
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &unicodeName, OBJ_CASE_INSENSITIVE, folder, nullptr);
    IO_STATUS_BLOCK io;
    NTSTATUS status = Native()->createFile(
        opened, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share,
        disposition, options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT, nullptr, 0);
    if (!NT_SUCCESS(status))
        *opened = INVALID_HANDLE_VALUE;
    else if (created)
        *created = io.Information == FILE_CREATED;
    return status;
}

DWORD AttributesOf(HANDLE handle)
{
    FILE_BASIC_INFO basic;
    if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic))
        return INVALID_FILE_ATTRIBUTES;
    return basic.FileAttributes;
}

// Sets a file's attributes through its handle; its times stay.
bool SetAttributesOf(HANDLE handle, DWORD attributes)
{
    FILE_BASIC_INFO basic;
    ZeroMemory(&basic, sizeof basic);
    basic.FileAttributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic) != 0;
}

// The name of `name` inside `folder` in the system's form: the folder's name,
// a backslash and the name. 0 when it does not fit.
int NameInside(const PlatformFolder* folder, const char* name, WCHAR* out)
{
    int length = folder->nameLength;
    if (length == 0)
        return 0;
    memcpy(out, folder->name, length * sizeof(WCHAR));
    if (out[length - 1] != L'\\')
        out[length++] = L'\\';
    int added = MultiByteToWideChar(CP_ACP, 0, name, -1, out + length, kObjectNameMax - length);
    return added > 1 ? length + added - 1 : 0;
}

// The system's name of the object behind a handle; its length, 0 when it
// cannot be had.
int ObjectNameOf(HANDLE handle, WCHAR* out)
{
    union
    {
        OBJECT_NAME_INFORMATION info;
        BYTE bytes[sizeof(OBJECT_NAME_INFORMATION) + kObjectNameMax * sizeof(WCHAR)];
    } name;
    ULONG size = 0;
    if (!NT_SUCCESS(Native()->queryObject(handle, ObjectNameInformation, &name, sizeof name, &size)))
        return 0;
    int length = name.info.Name.Length / (int)sizeof(WCHAR);
    if (length <= 0 || length >= kObjectNameMax)
        return 0;
    memcpy(out, name.info.Name.Buffer, length * sizeof(WCHAR));
    return length;
}

// Under Wine, where a link at a name is opened as what it points at: whether
// the object opened as `name` inside `folder` is really there. Its name, as
// the system got it from the disk when it was opened, must be the folder's
// and the name (letters compared without regard to case). Elsewhere the open
// took a link as itself, and its attributes tell it.
bool OpenedInPlace(HANDLE opened, const PlatformFolder* folder, const char* name,
                   PlatformFolder* keepName = nullptr)
{
    if (!RunningUnderWine())
        return true;
    WCHAR expected[kObjectNameMax], actual[kObjectNameMax];
    int expectedLength = NameInside(folder, name, expected);
    int actualLength = ObjectNameOf(opened, actual);
    if (expectedLength == 0 || actualLength != expectedLength ||
        CompareStringOrdinal(expected, expectedLength, actual, actualLength, TRUE) != CSTR_EQUAL)
        return false;
    if (keepName)
    {
        memcpy(keepName->name, actual, actualLength * sizeof(WCHAR));
        keepName->nameLength = actualLength;
    }
    return true;
}

// Under Wine: whether the name `path` (the system's form) leads to the object
// behind `handle` now. A Unix process may have moved it, or a folder on its
// way, and put a link in its place; what the name leads to then differs in
// its change time, last-write time, size or kind. The handle's side is read
// from the open file itself (Wine answers some other queries by the name the
// handle was opened with, which would follow the link too); the name's side
// looks at the name without opening what is there.
bool NameLeadsTo(const WCHAR* path, int pathLength, HANDLE handle)
{
    FILE_BASIC_INFO basic;
    FILE_STANDARD_INFO standard;
    if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) ||
        !GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard))
        return false;
    UNICODE_STRING unicodePath;
    unicodePath.Buffer = (PWSTR)path;
    unicodePath.Length = unicodePath.MaximumLength = (USHORT)(pathLength * sizeof(WCHAR));
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &unicodePath, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    FILE_NETWORK_OPEN_INFORMATION there;
    const DWORD kKinds = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    return NT_SUCCESS(Native()->queryFullAttributesFile(&attributes, &there)) &&
           there.ChangeTime.QuadPart == basic.ChangeTime.QuadPart &&
           there.LastWriteTime.QuadPart == basic.LastWriteTime.QuadPart &&
           (standard.Directory || there.EndOfFile.QuadPart == standard.EndOfFile.QuadPart) &&
           (there.FileAttributes & kKinds) == (basic.FileAttributes & kKinds);
}

PlatformFolder* NewFolder(HANDLE handle)
{
    PlatformFolder* folder = (PlatformFolder*)calloc(1, sizeof(PlatformFolder));
    if (!folder)
        CloseHandle(handle);
    else
        folder->handle = handle;
    return folder;
}

// Opens the folder `name` inside `parent` for `access`, checked to be a
// folder of its own there.
HANDLE OpenFolderIn(PlatformFolder* parent, const char* name, ACCESS_MASK access, ULONG disposition,
                    FolderOpen* result, PlatformFolder* keepName = nullptr)
{
    HANDLE folder;
    bool created = false;
    NTSTATUS status = OpenIn(parent->handle, name, access, kFolderShare, disposition,
                             FILE_DIRECTORY_FILE, &folder, &created);
    if (!NT_SUCCESS(status))
    {
        *result = status == kStatusObjectNameNotFound || status == kStatusObjectPathNotFound
                      ? kFolderMissing
                      : kFolderBlocked;
        return INVALID_HANDLE_VALUE;
    }
    DWORD attributes = AttributesOf(folder);
    *result = created ? kFolderCreated : kFolderOpened;
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        *result = kFolderBlocked;
    else if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
             !OpenedInPlace(folder, parent, name, keepName))
        *result = kFolderLink;
    if (*result == kFolderLink || *result == kFolderBlocked)
    {
        CloseHandle(folder);
        return INVALID_HANDLE_VALUE;
    }
    return folder;
}
} // namespace

PlatformFolder* PlatformHoldFolder(const char* path)
{
    HANDLE handle = CreateFileA(path, kFolderAccess, kFolderShare, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return nullptr;
    PlatformFolder* folder = NewFolder(handle);
    if (folder && RunningUnderWine())
        folder->nameLength = ObjectNameOf(handle, folder->name);
    return folder;
}

PlatformFolder* PlatformHoldSubfolder(PlatformFolder* parent, const char* name, bool create,
                                      FolderOpen* result)
{
    PlatformFolder named;
    named.nameLength = 0;
    HANDLE handle = OpenFolderIn(parent, name, kFolderAccess, create ? FILE_OPEN_IF : FILE_OPEN,
                                 result, &named);
    if (handle == INVALID_HANDLE_VALUE)
        return nullptr;
    PlatformFolder* folder = NewFolder(handle);
    if (!folder)
    {
        *result = kFolderBlocked;
        return nullptr;
    }
    folder->nameLength = named.nameLength;
    memcpy(folder->name, named.name, named.nameLength * sizeof(WCHAR));
    return folder;
}

void PlatformReleaseFolder(PlatformFolder* folder)
{
    if (!folder)
        return;
    CloseHandle(folder->handle);
    free(folder);
}

bool PlatformFolderInPlace(PlatformFolder* folder)
{
    // Held folders cannot be renamed or deleted on Windows.
    if (!RunningUnderWine())
        return true;
    return NameLeadsTo(folder->name, folder->nameLength, folder->handle);
}

FolderOpen PlatformSetFolderTimeIn(PlatformFolder* parent, const char* name, uint32_t dosDateTime)
{
    FolderOpen result;
    HANDLE folder =
        OpenFolderIn(parent, name, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, FILE_OPEN, &result);
    if (folder == INVALID_HANDLE_VALUE)
        return result;
    FILETIME written;
    if (FileTimeFromDos(dosDateTime, &written))
        SetFileTime(folder, nullptr, nullptr, &written);
    CloseHandle(folder);
    return kFolderOpened;
}

FileRemoval PlatformRemoveFileIn(PlatformFolder* folder, const char* name, bool readOnlyToo)
{
    // Others may go on reading and writing; a program that holds the file
    // without sharing its deletion makes this fail (it is in use).
    HANDLE file;
    NTSTATUS status = OpenIn(folder->handle, name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                             FILE_NON_DIRECTORY_FILE, &file);
    if (status == kStatusObjectNameNotFound || status == kStatusObjectPathNotFound)
        return kRemovalNothing;
    if (status == kStatusFileIsADirectory)
        return kRemovalFolder;
    if (!NT_SUCCESS(status))
        return kRemovalFailed;
    FileRemoval removal = kRemovalFailed;
    DWORD attributes = AttributesOf(file);
    FILE_STANDARD_INFO standard;
    if (attributes == INVALID_FILE_ATTRIBUTES)
        removal = kRemovalFailed;
    else if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) || !OpenedInPlace(file, folder, name))
        removal = kRemovalLink;
    else if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        removal = kRemovalFolder;
    else if (!(attributes & FILE_ATTRIBUTE_READONLY) ||
             // Its attribute belongs to every name of the file: another name
             // (a hard link) keeps it read-only.
             (readOnlyToo &&
              GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard) &&
              standard.NumberOfLinks == 1 &&
              SetAttributesOf(file, attributes & ~FILE_ATTRIBUTE_READONLY)))
    {
        FILE_DISPOSITION_INFO disposition;
        disposition.DeleteFile = TRUE;
        if (SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition))
            removal = kRemovalDone;
        else if (attributes & FILE_ATTRIBUTE_READONLY)
            SetAttributesOf(file, attributes);
    }
    CloseHandle(file);
    return removal;
}

PlatformFile* PlatformCreateFileIn(PlatformFolder* folder, const char* name, uint32_t* error)
{
    PlatformFile* file = (PlatformFile*)calloc(1, sizeof(PlatformFile));
    size_t length = strlen(name);
    if (!file || length >= sizeof file->name)
    {
        free(file);
        *error = kErrorAccessDenied;
        return nullptr;
    }
    // FILE_CREATE fails on anything at the name, a link included: nothing is
    // followed or replaced. Others may read the file meanwhile, but not
    // write, rename or delete it.
    NTSTATUS status = OpenIn(folder->handle, name,
                             GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                             FILE_SHARE_READ, FILE_CREATE,
                             FILE_NON_DIRECTORY_FILE | FILE_SEQUENTIAL_ONLY, &file->handle);
    if (!NT_SUCCESS(status))
    {
        *error = status == kStatusObjectNameCollision ? kErrorAlreadyExists
                 : status == kStatusObjectPathNotFound ? kErrorPathNotFound
                                                       : kErrorAccessDenied;
        free(file);
        return nullptr;
    }
    memcpy(file->name, name, length + 1);
    file->folder = folder;
    *error = kErrorSuccess;
    return file;
}

int32_t PlatformWriteFile(PlatformFile* file, const void* bytes, int32_t count)
{
    int32_t done = 0;
    while (done < count)
    {
        DWORD written = 0;
        if (!WriteFile(file->handle, (const char*)bytes + done, (DWORD)(count - done), &written,
                       nullptr) ||
            written == 0)
            break;
        done += (int32_t)written;
    }
    return done;
}

bool PlatformFileInPlace(PlatformFile* file)
{
    // On Windows neither the file nor a held folder can be renamed meanwhile.
    if (!RunningUnderWine())
        return true;
    WCHAR path[kObjectNameMax];
    int length = NameInside(file->folder, file->name, path);
    return length > 0 && NameLeadsTo(path, length, file->handle);
}

void PlatformSetFileTime(PlatformFile* file, uint32_t dosDateTime)
{
    FILETIME written;
    // Creation and last-access times stay as they are.
    if (FileTimeFromDos(dosDateTime, &written))
        SetFileTime(file->handle, nullptr, nullptr, &written);
}

void PlatformSetFileAttributesOf(PlatformFile* file, uint32_t attributes)
{
    // The attributes a file can be given; others are no file's to set.
    const DWORD kSettable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                            FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                            FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    SetAttributesOf(file->handle, attributes & kSettable);
}

bool PlatformCloseFile(PlatformFile* file)
{
    bool closed = CloseHandle(file->handle) != 0;
    if (!closed)
        PlatformRemoveFileIn(file->folder, file->name, true);
    free(file);
    return closed;
}

void PlatformDiscardFile(PlatformFile* file)
{
    FILE_DISPOSITION_INFO disposition;
    disposition.DeleteFile = TRUE;
    SetFileInformationByHandle(file->handle, FileDispositionInfo, &disposition, sizeof disposition);
    CloseHandle(file->handle);
    free(file);
}

void* PlatformAllocZero(size_t size)
{
    return calloc(1, size);
}

void PlatformFree(void* block)
{
    free(block);
}
