// The extraction driver: the per-entry loop and the two data streams.
#include <string.h>

#include "common/build_settings.h"
#include "common/paths.h"
#include "extract/archive.h"
#include "extract/cipher.h"
#include "extract/context.h"
#include "extract/decoder.h"

namespace
{
const int kStoredCopySize = 32768;
static_assert(kStoredCopySize % kCipherBlockSize == 0, "stored copies read whole cipher blocks");
static_assert(kFillGranule % kCipherBlockSize == 0, "the decoder's fills read whole cipher blocks");

// The decoder's connections to the run: ReadPacked and WriteUnpacked.
int32_t ReadPackedFor(void* context, uint8_t* buffer, int32_t count)
{
    return ReadPacked((ExtractionContext*)context, buffer, count);
}

int32_t WriteUnpackedFor(void* context, const uint8_t* bytes, int32_t count)
{
    return WriteUnpacked((ExtractionContext*)context, bytes, count);
}

// Dots in a component made of dots and blanks only; -1 for any other
// component. The system drops a component's trailing dots and blanks: with
// two dots or more it names the parent, with fewer (an empty component
// included) the folder it stands in.
int DotsOfDotComponent(const char* begin, const char* end)
{
    int dots = 0;
    for (const char* p = begin; p < end; ++p)
    {
        if (*p == '.')
            ++dots;
        else if (*p != ' ')
            return -1;
    }
    return dots;
}

bool IsParentComponent(const char* begin, const char* end)
{
    return DotsOfDotComponent(begin, end) >= 2;
}

bool IsFolderItselfComponent(const char* begin, const char* end)
{
    int dots = DotsOfDotComponent(begin, end);
    return dots == 0 || dots == 1;
}

// A component the system takes for a device whatever folder it stands in:
// CON, PRN, AUX, NUL, the console's CONIN$ and CONOUT$, and COM and LPT
// followed by a digit or a superscript 1, 2 or 3, in any case, also with an
// extension or trailing blanks ("nul.txt", "COM1 .log").
bool IsDeviceComponent(const char* begin, const char* end)
{
    const char* stem = begin;
    while (stem < end && *stem != '.')
        ++stem;
    while (stem > begin && stem[-1] == ' ')
        --stem;
    const int kLongestDevice = 7; // CONOUT$
    char upper[kLongestDevice + 1];
    int length = (int)(stem - begin);
    if (length < 3 || length > kLongestDevice)
        return false;
    for (int i = 0; i < length; ++i)
        upper[i] = (char)((begin[i] >= 'a' && begin[i] <= 'z') ? begin[i] - 32 : begin[i]);
    upper[length] = 0;
    if (length == 3)
        return !strcmp(upper, "CON") || !strcmp(upper, "PRN") || !strcmp(upper, "AUX") ||
               !strcmp(upper, "NUL");
    if (length == 4)
    {
        unsigned char number = (unsigned char)begin[3];
        bool digit =
            (number >= '0' && number <= '9') || number == 0xB9 || number == 0xB2 || number == 0xB3;
        upper[3] = 0;
        return (!strcmp(upper, "COM") || !strcmp(upper, "LPT")) && digit;
    }
    return !strcmp(upper, "CONIN$") || !strcmp(upper, "CONOUT$");
}

// Characters that no Windows name holds besides the separators and the colon.
bool IsInvalidNameCharacter(char c)
{
    const unsigned char kFirstPrintable = 0x20;
    return (unsigned char)c < kFirstPrintable || strchr("<>\"|?*", c) != nullptr;
}

// Where an entry's data go, decided before its data step.
enum EntryFate
{
    kWrite,
    kSkip,   // run through unwritten; no time or attribute step
    kRefuse, // reported, and the run ends after it
};

int32_t WriteToFile(void* file, const uint8_t* bytes, int32_t count)
{
    return PlatformWriteFile((PlatformFile*)file, bytes, count);
}

// The folders of a name below the target folder, held open one inside the
// other, never through a link.
enum FolderState
{
    kFoldersReady,
    kFoldersMissing, // one does not exist (only when not creating)
    kFoldersLinked,  // one is a link, or not at its place: nothing is done through it
    kFoldersBlocked, // one is a file, or cannot be made
};

// Releases the held folders past the first `keep`.
void ReleaseFoldersPast(ExtractionContext* context, int32_t keep)
{
    while (context->heldCount > keep)
        PlatformReleaseFolder(context->heldFolders[--context->heldCount]);
    context->heldPath[keep > 1 ? context->heldEnds[keep - 1] : 0] = 0;
}

FolderState FolderStateOf(FolderOpen opened)
{
    switch (opened)
    {
    case kFolderMissing:
        return kFoldersMissing;
    case kFolderLink:
        return kFoldersLinked;
    default:
        return kFoldersBlocked;
    }
}

// Holds, and with `create` makes, every folder of the first `length`
// characters of `name` (relative to the target folder, '\' separated), each
// opened inside the one before; the last one held is the deepest.
// `createdLast` tells whether the folder at `length` was made here. The
// folders held for the entry before that lead the way are kept: each was
// checked when it was opened, and a folder moved or swapped since is found
// when the file written through it is checked.
FolderState HoldFolders(ExtractionContext* context, const char* name, size_t length, bool create,
                        bool* createdLast)
{
    *createdLast = false;
    if (context->heldCount == 0)
    {
        PlatformFolder* target = PlatformHoldFolder(context->targetDir);
        if (!target)
            return create ? kFoldersBlocked : kFoldersMissing;
        context->heldFolders[0] = target;
        context->heldEnds[0] = 0;
        context->heldCount = 1;
        context->heldPath[0] = 0;
    }
    int32_t keep = 1;
    while (keep < context->heldCount)
    {
        size_t end = context->heldEnds[keep];
        if (end > length || (end < length && name[end] != '\\') ||
            memcmp(context->heldPath, name, end) != 0)
            break;
        ++keep;
    }
    ReleaseFoldersPast(context, keep);
    size_t begin = keep > 1 ? context->heldEnds[keep - 1] + 1u : 0u;
    while (begin < length)
    {
        size_t end = begin;
        while (end < length && name[end] != '\\')
            ++end;
        if (context->heldCount == kHeldFoldersMax)
            return kFoldersBlocked;
        char component[kNameBufferSize];
        memcpy(component, name + begin, end - begin);
        component[end - begin] = 0;
        FolderOpen opened;
        PlatformFolder* folder = PlatformHoldSubfolder(
            context->heldFolders[context->heldCount - 1], component, create, &opened);
        if (!folder)
            return FolderStateOf(opened);
        memcpy(context->heldPath, name, end);
        context->heldPath[end] = 0;
        context->heldEnds[context->heldCount] = (uint16_t)end;
        context->heldFolders[context->heldCount++] = folder;
        *createdLast = opened == kFolderCreated && end == length;
        begin = end + 1;
    }
    return kFoldersReady;
}

PlatformFolder* DeepestHeldFolder(const ExtractionContext* context)
{
    return context->heldFolders[context->heldCount - 1];
}

// Where the folder part of a name ends: its last backslash, or 0.
size_t ParentLength(const char* name)
{
    const char* last = strrchr(name, '\\');
    return last ? (size_t)(last - name) : 0;
}

// The last component of a name.
const char* LeafName(const char* name)
{
    const char* last = strrchr(name, '\\');
    return last ? last + 1 : name;
}

// Deletes the file of the entry's name (an old copy of an entry that was not
// chosen) where its folders are, never through a link; a read-only one only
// when the entry itself is read-only (the product's own file).
void DiscardOldCopy(ExtractionContext* context)
{
    const char* name = context->entryName;
    bool created;
    if (HoldFolders(context, name, ParentLength(name), false, &created) == kFoldersReady)
        PlatformRemoveFileIn(DeepestHeldFolder(context), LeafName(name),
                             (context->fileHeader.ATTR & kAttrReadOnly) != 0);
}

// The caller's reports; a missing callback is not called.
void ReportEntryStarted(const ExtractionContext* context)
{
    const ExtractionSettings* settings = context->settings;
    if (settings->entryStarted)
        settings->entryStarted(settings->listener, context->entryName);
}

void ReportEntryFailed(const ExtractionContext* context, const char* path, EntryFailure reason)
{
    const ExtractionSettings* settings = context->settings;
    if (settings->entryFailed)
        settings->entryFailed(settings->listener, path, reason);
}

void ReportArchiveDamaged(const ExtractionContext* context)
{
    const ExtractionSettings* settings = context->settings;
    if (settings->archiveDamaged)
        settings->archiveDamaged(settings->listener, context->ownPath);
}

// Why a folder state other than kFoldersReady keeps an entry from its place.
EntryFailure FolderFailure(FolderState state)
{
    return state == kFoldersLinked ? kFailureLinkInTheWay : kFailureCannotCreate;
}

EntryFate DecideEntry(ExtractionContext* context, char* targetPath, bool pathFits,
                      int* runStatus)
{
    const FileHeader* h = &context->fileHeader;
    // Names that leave the target folder, name it or a device, paths that do
    // not fit, and versions without a decoder are refused.
    bool refused = true;
    if (CheckEntryName(context->entryName) != kNameSafe)
        ReportEntryFailed(context, context->entryName, kFailureRefusedName);
    else if (!pathFits)
        ReportEntryFailed(context, context->entryName, kFailurePathTooLong);
    else if (h->UNP_VER < kUnpackVersionMin || h->UNP_VER > kUnpackVersionMax)
        ReportEntryFailed(context, context->entryName, kFailureUnsupportedVersion);
    else
        refused = false;
    if (refused)
    {
        *runStatus = kExtractFailed;
        return kRefuse;
    }
    if (strcmp(context->entryName, kPreservedEntryName) == 0)
        return PathMissing(targetPath) ? kWrite : kSkip;
    const ExtractionSettings* settings = context->settings;
    EntryChoice choice = settings->chooseEntry
                             ? settings->chooseEntry(context->entryName, settings->chooser)
                             : kEntryWrite;
    if (choice == kEntryDiscard && !(h->ATTR & kAttrNoData))
        DiscardOldCopy(context);
    return choice == kEntryWrite ? kWrite : kSkip;
}

// Creates the entry's output file: its folders made, nothing followed
// through a link, an old file of that name replaced (a read-only one only
// when the entry itself is read-only: the product's own file of an earlier
// install). Null after the failure's report, which names `targetPath`.
PlatformFile* CreateOutputFile(ExtractionContext* context, const char* targetPath)
{
    const char* name = context->entryName;
    bool created;
    FolderState folders = HoldFolders(context, name, ParentLength(name), true, &created);
    if (folders != kFoldersReady)
    {
        ReportEntryFailed(context, targetPath, FolderFailure(folders));
        return nullptr;
    }
    PlatformFolder* folder = DeepestHeldFolder(context);
    const char* leaf = LeafName(name);
    uint32_t error;
    PlatformFile* output = PlatformCreateFileIn(folder, leaf, &error);
    if (!output && (error == kErrorFileExists || error == kErrorAlreadyExists))
    {
        // Something is there already: an old file is replaced; a link or a
        // folder is not.
        FileRemoval removal =
            PlatformRemoveFileIn(folder, leaf, (context->fileHeader.ATTR & kAttrReadOnly) != 0);
        if (removal == kRemovalLink)
        {
            ReportEntryFailed(context, targetPath, kFailureLinkInTheWay);
            return nullptr;
        }
        if (removal == kRemovalDone || removal == kRemovalNothing)
            output = PlatformCreateFileIn(folder, leaf, &error);
    }
    if (!output)
        ReportEntryFailed(context, targetPath, kFailureCannotCreate);
    return output;
}

// A folder's record: its name, the MS-DOS time and the record's size.
const uint32_t kFolderRecordMax = kNameBufferSize + sizeof(uint32_t) + sizeof(uint16_t);
static_assert(kFolderTimesFirstSize >= kFolderRecordMax, "one doubling makes room for a record");

// Keeps a folder's entry time for the end of the run. False when no memory
// can be had for it.
bool KeepFolderTime(ExtractionContext* context, const char* name, uint32_t dosTime)
{
    uint16_t recordSize = (uint16_t)(strlen(name) + 1 + sizeof dosTime + sizeof recordSize);
    if (context->folderTimesUsed + recordSize > context->folderTimesSize)
    {
        uint32_t size = context->folderTimesSize ? 2 * context->folderTimesSize
                                                 : (uint32_t)kFolderTimesFirstSize;
        uint8_t* grown = (uint8_t*)PlatformAllocZero(size);
        if (!grown)
            return false;
        if (context->folderTimesUsed)
            memcpy(grown, context->folderTimes, context->folderTimesUsed);
        PlatformFree(context->folderTimes);
        context->folderTimes = grown;
        context->folderTimesSize = size;
    }
    uint8_t* record = context->folderTimes + context->folderTimesUsed;
    memcpy(record, name, recordSize - sizeof dosTime - sizeof recordSize);
    memcpy(record + recordSize - sizeof recordSize - sizeof dosTime, &dosTime, sizeof dosTime);
    memcpy(record + recordSize - sizeof recordSize, &recordSize, sizeof recordSize);
    context->folderTimesUsed += recordSize;
    return true;
}

// Sets the time of the folder `name` (relative), never through a link.
FolderOpen SetFolderTime(ExtractionContext* context, const char* name, uint32_t dosTime)
{
    bool created;
    FolderState folders = HoldFolders(context, name, ParentLength(name), false, &created);
    if (folders != kFoldersReady)
        return folders == kFoldersLinked ? kFolderLink : kFolderMissing;
    return PlatformSetFolderTimeIn(DeepestHeldFolder(context), LeafName(name), dosTime);
}

// A directory entry: its folder is made (with the entry's time when made
// here); its data, if it has any, are not looked into.
void MakeFolderEntry(ExtractionContext* context, const char* targetPath, int* runStatus)
{
    const char* name = context->entryName;
    bool created;
    FolderState folders = HoldFolders(context, name, strlen(name), true, &created);
    if (folders == kFoldersReady && !PlatformFolderInPlace(DeepestHeldFolder(context)))
        folders = kFoldersLinked;
    if (folders != kFoldersReady)
    {
        ReportEntryFailed(context, targetPath, FolderFailure(folders));
        *runStatus = kExtractFailed;
        return;
    }
    // The time is set when the run ends, after the files inside are written;
    // without memory to keep it, now.
    if (created && !KeepFolderTime(context, name, context->fileHeader.FTIME))
        SetFolderTime(context, name, context->fileHeader.FTIME);
}

// The times of the folders that directory entries made, last made first (a
// folder made inside another moved the outer one's time), each reached
// through the held folders as the entries were. A folder that is no longer
// there as itself fails the run, if nothing did before.
void SetFolderTimes(ExtractionContext* context, int* runStatus)
{
    for (uint32_t end = context->folderTimesUsed; end > 0;)
    {
        uint16_t recordSize;
        uint32_t dosTime;
        memcpy(&recordSize, context->folderTimes + end - sizeof recordSize, sizeof recordSize);
        memcpy(&dosTime, context->folderTimes + end - sizeof recordSize - sizeof dosTime,
               sizeof dosTime);
        end -= recordSize;
        const char* name = (const char*)context->folderTimes + end;
        FolderOpen set = SetFolderTime(context, name, dosTime);
        if (set == kFolderOpened || *runStatus != kExtractOk)
            continue;
        char path[kPathBufferSize];
        size_t dirLength = strlen(context->targetDir);
        memcpy(path, context->targetDir, dirLength);
        strcpy(path + dirLength, name); // the name fitted when its entry was made
        ReportEntryFailed(context, path,
                          set == kFolderLink ? kFailureLinkInTheWay : kFailureCannotCreate);
        *runStatus = kExtractFailed;
    }
}

// The attributes a new file has already; setting them again is not needed.
const uint32_t kNewFileAttributes = kAttrArchive;

// Ends a written entry: when everything reached the disk, matched its
// checksum and is still at its place, it gets its time and attributes and
// stays; else it is deleted through its own handle and reported.
void FinishOutputFile(ExtractionContext* context, PlatformFile* output, const char* targetPath,
                      int* runStatus)
{
    const FileHeader* h = &context->fileHeader;
    context->output.write = nullptr;
    bool complete = !context->writeFailed;
    bool matches = complete && EntryChecksumMatches(context);
    if (complete && matches)
    {
        if (!PlatformFileInPlace(output))
        {
            // Its way changed while it was written: a folder or the file
            // itself was moved or swapped for a link.
            PlatformDiscardFile(output);
            ReportEntryFailed(context, targetPath, kFailureLinkInTheWay);
            *runStatus = kExtractFailed;
            return;
        }
        PlatformSetFileTime(output, h->FTIME);
        if (h->ATTR != kNewFileAttributes)
            PlatformSetFileAttributesOf(output, h->ATTR);
        if (PlatformCloseFile(output))
            return;
        complete = false; // the close failed; the file is gone
    }
    else
    {
        PlatformDiscardFile(output);
    }
    if (!complete)
    {
        // The disk took less than was written: the path says where.
        ReportEntryFailed(context, targetPath, kFailureWriteFailed);
        *runStatus = kExtractFailed;
        return;
    }
    ReportEntryFailed(context, context->entryName, kFailureBadChecksum);
    *runStatus = kExtractBadChecksum;
}
} // namespace

EntryNameFault CheckEntryName(const char* name)
{
    if (name[0] == 0)
        return kNameEmpty;
    if (IsPathSeparator(name[0]))
        return kNameAbsolute;
    if (strchr(name, ':'))
        return kNameColon;
    for (const char* p = name; *p; ++p)
        if (IsInvalidNameCharacter(*p))
            return kNameInvalidCharacter;
    const char* begin = name;
    for (const char* p = name;; ++p)
    {
        if (*p == 0 || IsPathSeparator(*p))
        {
            if (IsParentComponent(begin, p))
                return kNameParent;
            if (IsFolderItselfComponent(begin, p))
                return kNameEmpty;
            if (IsDeviceComponent(begin, p))
                return kNameDevice;
            if (p[-1] == '.' || p[-1] == ' ')
                return kNameTrailingDotOrBlank;
            if (*p == 0)
                return kNameSafe;
            begin = p + 1;
        }
    }
}

int ExtractPayload(const char* ownPath, char* targetDir, const ExtractionSettings* settings)
{
    ExtractionContext* context = CreateExtractionContext();
    if (!context)
        return kExtractFailed;
    context->ownPath = ownPath;
    context->targetDir = targetDir;
    context->settings = settings;
    // A directory of 259 characters has no room for the backslash; its
    // entries are then refused as too long.
    if (strlen(targetDir) < kPathBufferSize - 1)
        AppendBackslash(targetDir);
    strncpy(context->password, settings->password, kArchivePasswordMaxLength);
    int result = ExtractEntries(context);
    DestroyExtractionContext(context);
    return result;
}

int ExtractEntries(ExtractionContext* context)
{
    int runStatus = kExtractOk;
    bool firstEntry = true;
    context->archiveFile = OpenShared(context->ownPath, "rb", kShareDenyWrite);
    if (!context->archiveFile)
        return kExtractNoArchive;
    LocateResult located = LocatePayloadArchive(context);
    if (located == kLocateNone)
    {
        CloseStream(context->archiveFile);
        context->archiveFile = nullptr;
        return kExtractNoArchive;
    }
    context->windowBuffer = (uint8_t*)PlatformAllocZero(kWindowSize);
    if (!context->windowBuffer)
    {
        CloseStream(context->archiveFile);
        context->archiveFile = nullptr;
        return kExtractNoWindow;
    }
    if (!StartArchiveWalk(context, located))
    {
        ReportArchiveDamaged(context);
        runStatus = kExtractDamaged;
    }
    else
    {
        runStatus = PrepareRun(context);
    }

    while (runStatus == kExtractOk)
    {
        // A continuation in a next volume cannot be opened: the end of this
        // archive ends the run as any other end does.
        int found = FindNextBlock(context, kWalkStopAtSubBlocks | kBlockFile);
        if (found == kWalkDamaged)
        {
            // A damaged or cut archive: what follows cannot be trusted.
            ReportArchiveDamaged(context);
            runStatus = kExtractDamaged;
            break;
        }
        if (found == 0)
            break;
        if (context->lastBlockType == kBlockSub)
        {
            SeekStream(context->archiveFile, context->nextBlockPos, kSeekFromStart);
            continue;
        }
        ApplyHostAttributes(context);
        const FileHeader* h = &context->fileHeader;
        if (firstEntry && (h->HEAD_FLAGS & kFileContinuedBefore))
        {
            runStatus = kExtractNoArchive;
            break;
        }
        firstEntry = false;

        char targetPath[kPathBufferSize];
        size_t dirLength = strlen(context->targetDir);
        size_t nameLength = strlen(context->entryName);
        bool pathFits = dirLength + nameLength < kPathBufferSize;
        targetPath[0] = 0;
        if (pathFits)
        {
            memcpy(targetPath, context->targetDir, dirLength);
            memcpy(targetPath + dirLength, context->entryName, nameLength + 1);
        }

        EntryFate fate = DecideEntry(context, targetPath, pathFits, &runStatus);
        if (fate == kRefuse)
            continue;
        if (h->ATTR & kAttrNoData)
        {
            // Directories and volume labels carry no data; the walk goes on
            // behind whatever their sizes cover.
            if (fate == kWrite && (h->ATTR & kAttrDirectory))
                MakeFolderEntry(context, targetPath, &runStatus);
            SeekStream(context->archiveFile, context->nextBlockPos, kSeekFromStart);
            continue;
        }
        PlatformFile* output = nullptr;
        if (fate == kWrite)
        {
            output = CreateOutputFile(context, targetPath);
            if (!output)
            {
                // The run ends after this entry; it is still reported as
                // started, after its failure.
                ReportEntryStarted(context);
                runStatus = kExtractFailed;
                continue;
            }
        }

        SeekStream(context->archiveFile, (int32_t)((uint32_t)context->nextBlockPos - h->PACK_SIZE),
                   kSeekFromStart);
        ByteSink sink = {WriteToFile, output};
        StartEntryData(context, output ? &sink : nullptr);
        ReportEntryStarted(context);
        int copied = RunEntryData(context);
        if (copied != 0)
            runStatus = copied;
        SeekStream(context->archiveFile, context->nextBlockPos, kSeekFromStart);
        if (output)
            FinishOutputFile(context, output, targetPath, &runStatus);
    }
    SetFolderTimes(context, &runStatus);
    ReleaseFoldersPast(context, 0);

    PlatformFree(context->windowBuffer);
    context->windowBuffer = nullptr;
    CloseStream(context->archiveFile);
    context->archiveFile = nullptr;
    return runStatus;
}

void StartEntryData(ExtractionContext* context, const ByteSink* output)
{
    const FileHeader* h = &context->fileHeader;
    context->runningChecksum = context->formatKind == kFormatOldSignature ? 0 : 0xFFFFFFFFu;
    context->cipherVersion =
        (context->password[0] && (h->HEAD_FLAGS & kFileEncrypted)) ? h->UNP_VER : 0;
    if (context->cipherVersion != 0)
        PrepareCipher(&context->cipher, &context->crc, context->password);
    context->packedLeft = (int32_t)h->PACK_SIZE;
    context->output.write = output ? output->write : nullptr;
    context->output.owner = output ? output->owner : nullptr;
    context->writeFailed = 0;
    DecoderState* d = &context->decoder;
    d->decodeWindow = context->windowBuffer;
    d->source = {ReadPackedFor, context};
    d->sink = {WriteUnpackedFor, context};
}

int RunEntryData(ExtractionContext* context)
{
    const FileHeader* h = &context->fileHeader;
    if (h->METHOD == kMethodStored)
        return CopyStoredEntry(context);
    if (h->UNP_VER > kUnpackVersionLastOld)
        DecodeEntry(&context->decoder, (int32_t)h->UNP_SIZE, h->HEAD_FLAGS & kFileSolid);
    return 0;
}

bool EntryChecksumMatches(const ExtractionContext* context)
{
    const FileHeader* h = &context->fileHeader;
    uint32_t expected = context->formatKind == kFormatOldSignature ? h->FILE_CRC : ~h->FILE_CRC;
    return context->runningChecksum == expected;
}

int CopyStoredEntry(ExtractionContext* context)
{
    uint8_t* buffer = (uint8_t*)PlatformAllocZero(kStoredCopySize);
    if (!buffer)
        return kExtractNoCopyBuffer;
    // The filler bytes behind an enciphered entry's data are read and dropped.
    int32_t unpackedLeft = (int32_t)context->fileHeader.UNP_SIZE;
    for (;;)
    {
        int32_t n = ReadPacked(context, buffer, kStoredCopySize);
        if (n == 0)
            break;
        if (n > unpackedLeft)
            n = unpackedLeft;
        WriteUnpacked(context, buffer, n);
        if (unpackedLeft >= 0)
            unpackedLeft -= n;
    }
    PlatformFree(buffer);
    return 0;
}

int32_t ReadPacked(ExtractionContext* context, uint8_t* buffer, int32_t count)
{
    int32_t delivered = 0;
    while (count > 0)
    {
        int32_t chunk = count < context->packedLeft ? count : context->packedLeft;
        if (!context->archiveFile)
            return 0;
        int32_t got = ReadBytes(context->archiveFile, buffer + delivered, chunk);
        delivered += got;
        count -= got;
        context->packedLeft -= got;
        if (context->packedLeft <= 0 || got == 0)
            break;
    }
    if (context->cipherVersion >= kCipherVersion)
        DecipherDelivery(&context->cipher, buffer, delivered);
    return delivered;
}

int32_t WriteUnpacked(ExtractionContext* context, const uint8_t* buffer, int32_t count)
{
    if (!context->output.write || count <= 0)
        return 0;
    int32_t written = context->output.write(context->output.owner, buffer, count);
    if (written < count)
        context->writeFailed = 1;
    context->runningChecksum = UpdateChecksum(
        &context->crc, context->runningChecksum, buffer, (uint32_t)written,
        context->formatKind == kFormatOldSignature ? kChecksumRotateAdd : kChecksumCrc32);
    return written;
}

FILE* OpenShared(const char* path, const char* mode, ShareKind shareKind)
{
    return PlatformOpenShared(path, mode, shareKind);
}

void CloseStream(FILE* stream)
{
    if (stream)
        fclose(stream);
}

int32_t ReadBytes(FILE* stream, void* buffer, int32_t count)
{
    if (!stream || count <= 0)
        return 0;
    return (int32_t)fread(buffer, 1, (size_t)count, stream);
}

int32_t WriteBytes(void* stream, const uint8_t* buffer, int32_t count)
{
    if (!stream || count <= 0)
        return 0;
    return (int32_t)fwrite(buffer, 1, (size_t)count, (FILE*)stream);
}

void SeekStream(FILE* stream, int32_t offset, int origin)
{
    fseek(stream, offset, origin == kSeekFromCurrent ? SEEK_CUR : SEEK_SET);
}

int32_t StreamPosition(FILE* stream)
{
    return (int32_t)ftell(stream);
}
