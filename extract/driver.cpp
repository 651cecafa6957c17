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
// The dialog's progress line, which shows each entry's name.
const int kProgressLineId = 107;
const int kStoredCopySize = 32768;
static_assert(kStoredCopySize % kCipherBlockSize == 0, "stored copies read whole cipher blocks");

// A component made of dots and blanks with two dots or more names the parent
// (the system drops trailing dots and blanks of a component).
bool IsParentComponent(const char* begin, const char* end)
{
    int dots = 0;
    for (const char* p = begin; p < end; ++p)
    {
        if (*p == '.')
            ++dots;
        else if (*p != ' ')
            return false;
    }
    return dots >= 2;
}

// A component the system takes for a device whatever folder it stands in:
// CON, PRN, AUX, NUL, and COM and LPT followed by a digit or a superscript
// 1, 2 or 3, in any case, also with an extension or trailing blanks
// ("nul.txt", "COM1 .log").
bool IsDeviceComponent(const char* begin, const char* end)
{
    const char* stem = begin;
    while (stem < end && *stem != '.')
        ++stem;
    while (stem > begin && stem[-1] == ' ')
        --stem;
    char upper[4];
    int length = (int)(stem - begin);
    if (length != 3 && length != 4)
        return false;
    for (int i = 0; i < 3; ++i)
        upper[i] = (char)((begin[i] >= 'a' && begin[i] <= 'z') ? begin[i] - 32 : begin[i]);
    upper[3] = 0;
    if (length == 3)
        return !strcmp(upper, "CON") || !strcmp(upper, "PRN") || !strcmp(upper, "AUX") ||
               !strcmp(upper, "NUL");
    unsigned char number = (unsigned char)begin[3];
    bool digit = (number >= '0' && number <= '9') || number == 0xB9 || number == 0xB2 || number == 0xB3;
    return (!strcmp(upper, "COM") || !strcmp(upper, "LPT")) && digit;
}

// Where an entry's data go, decided before its data step.
enum EntryFate
{
    kWrite,
    kSkip,
    kRefuse, // run through unwritten, then reported; no time or attribute step
};

bool SizesFit(const FileHeader* h)
{
    return h->PACK_SIZE <= kLargestEntrySize && h->UNP_SIZE <= kLargestEntrySize;
}

EntryFate DecideEntry(ExtractionContext* context, const char* targetPath, bool pathFits,
                      int* runStatus)
{
    const FileHeader* h = &context->fileHeader;
    if (!pathFits || CheckEntryName(context->entryName) != kNameSafe || !SizesFit(h))
    {
        *runStatus = kExtractFailed;
        return kRefuse;
    }
    bool wanted = true;
    if (strcmp(context->entryName, kPreservedEntryName) != 0)
    {
        const ExtractionSettings* settings = context->settings;
        EntryChoice choice = settings->chooseEntry
                                 ? settings->chooseEntry(context->entryName, settings->chooser)
                                 : kEntryWrite;
        if (choice != kEntryWrite)
        {
            wanted = false;
            if (choice == kEntryDiscard && PathMissing(targetPath) == 0)
                PlatformRemoveFile(targetPath);
        }
    }
    else
    {
        wanted = PathMissing(targetPath) != 0;
    }
    if (h->UNP_VER < kUnpackVersionMin || h->UNP_VER > kUnpackVersionMax)
    {
        wanted = false;
        *runStatus = kExtractFailed;
    }
    return wanted ? kWrite : kSkip;
}

FILE* CreateOutputFile(WindowHandle window, const ExtractionContext* context,
                       const char* targetPath, int* runStatus)
{
    uint16_t k = FileNameOffset(targetPath);
    if (k > 1 && targetPath[k - 1] == '\\')
    {
        char parent[kPathBufferSize];
        memcpy(parent, targetPath, k - 1);
        parent[k - 1] = 0;
        CreateDirectoryTree(parent);
    }
    if (PathMissing(targetPath) == 0)
        PlatformRemoveFile(targetPath);
    FILE* output = PlatformOpenFile(targetPath, "w+b");
    if (!output)
    {
        ShowInstallError(window, context, targetPath);
        *runStatus = kExtractFailed;
    }
    return output;
}
} // namespace

EntryNameFault CheckEntryName(const char* name)
{
    if (IsPathSeparator(name[0]))
        return kNameAbsolute;
    if (strchr(name, ':'))
        return kNameColon;
    const char* begin = name;
    for (const char* p = name;; ++p)
    {
        if (*p == 0 || IsPathSeparator(*p))
        {
            if (IsParentComponent(begin, p))
                return kNameParent;
            if (IsDeviceComponent(begin, p))
                return kNameDevice;
            if (*p == 0)
                return kNameSafe;
            begin = p + 1;
        }
    }
}

int ExtractPayload(WindowHandle window, const char* ownPath, char* targetDir,
                   const ExtractionSettings* settings)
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
    int result = ExtractEntries(window, context);
    DestroyExtractionContext(context);
    return result;
}

int ExtractEntries(WindowHandle window, ExtractionContext* context)
{
    int runStatus = kExtractOk;
    bool firstEntry = true;
    context->archiveFile = OpenShared(context->ownPath, "rb", kShareDenyWrite);
    if (!context->archiveFile)
        return kExtractNoArchive;
    if (LocatePayloadArchive(context) == kLocateNone)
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
    SeekStream(context->archiveFile, (int32_t)context->mainHeader.HEAD_SIZE - kMainHeaderSize,
               kSeekFromCurrent);

    while (runStatus == kExtractOk)
    {
        // A continuation in a next volume cannot be opened: the end of this
        // archive ends the run as any other end does.
        if (FindNextBlock(context, kWalkStopAtSubBlocks | kBlockFile) <= 0)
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
        // Where the entry's data start; unsigned, as the block sizes were added.
        int32_t dataPos = (int32_t)((uint32_t)context->nextBlockPos - h->PACK_SIZE);
        // The walk goes on from a directory's data position: one at or before
        // its own header (a header without the size flag) would come round
        // again for ever, so it ends the walk as a damaged block does.
        if ((h->ATTR & kAttrNoData) && dataPos <= context->blockPos)
            break;
        SeekStream(context->archiveFile, dataPos, kSeekFromStart);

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
        if (h->ATTR & kAttrNoData)
        {
            // Directories and volume labels carry no data.
            if (fate == kRefuse)
                ShowInstallError(window, context, context->entryName);
            continue;
        }
        FILE* output = nullptr;
        if (fate == kWrite)
        {
            output = CreateOutputFile(window, context, targetPath, &runStatus);
            if (!output)
                fate = kSkip;
        }

        StartEntryData(context, output, fate == kWrite ? 0 : 1);
        PlatformSetItemText(window, kProgressLineId, context->entryName);

        // An entry refused for its sizes has no data step that could be run safely.
        if (fate != kRefuse || SizesFit(h))
        {
            int copied = RunEntryData(context);
            if (copied != 0)
                runStatus = copied;
        }
        SeekStream(context->archiveFile, context->nextBlockPos, kSeekFromStart);

        if (fate == kRefuse)
        {
            ShowInstallError(window, context, context->entryName);
            continue;
        }
        bool badChecksum = false;
        if (fate == kWrite && !EntryChecksumMatches(context))
        {
            badChecksum = true;
            runStatus = kExtractBadChecksum;
        }
        CloseStream(output);
        context->writeStream = nullptr;
        if (badChecksum)
        {
            ShowInstallError(window, context, context->entryName);
            PlatformRemoveFile(targetPath);
            continue;
        }
        PlatformSetFileTimeFromDos(targetPath, h->FTIME);
        PlatformSetFileAttributes(targetPath, h->ATTR);
    }

    PlatformFree(context->windowBuffer);
    context->windowBuffer = nullptr;
    CloseStream(context->archiveFile);
    context->archiveFile = nullptr;
    return runStatus;
}

void StartEntryData(ExtractionContext* context, FILE* output, int skip)
{
    const FileHeader* h = &context->fileHeader;
    context->runningChecksum = context->formatKind == kFormatOldSignature ? 0 : 0xFFFFFFFFu;
    context->cipherVersion =
        (context->password[0] && (h->HEAD_FLAGS & kFileEncrypted)) ? h->UNP_VER : 0;
    if (context->cipherVersion != 0)
        PrepareCipher(&context->cipher, &context->crc, context->password);
    context->packedLeft = (int32_t)h->PACK_SIZE;
    context->unpackedLeft = (int32_t)h->UNP_SIZE;
    context->writeStream = output;
    context->skipWrite = skip;
}

int RunEntryData(ExtractionContext* context)
{
    const FileHeader* h = &context->fileHeader;
    if (h->METHOD == kMethodStored)
        return CopyStoredEntry(context);
    if (h->UNP_VER > kUnpackVersionLastOld)
        DecodeEntry(context, context->windowBuffer, h->HEAD_FLAGS & kFileSolid);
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
    for (;;)
    {
        int32_t n = ReadPacked(context, buffer, kStoredCopySize);
        if (n == 0)
            break;
        if (n > context->unpackedLeft)
            n = context->unpackedLeft;
        WriteUnpacked(context, buffer, n);
        if (context->unpackedLeft >= 0)
            context->unpackedLeft -= n;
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
    // Blocks at offsets 0, 16, 32, ... below `delivered`; a last partial block
    // is deciphered whole.
    if (context->cipherVersion >= kCipherVersion && delivered > 0)
        DecipherBlocks(&context->cipher, buffer,
                       (uint32_t)(delivered + kCipherBlockSize - 1) / kCipherBlockSize);
    return delivered;
}

int32_t WriteUnpacked(ExtractionContext* context, const uint8_t* buffer, int32_t count)
{
    int32_t written = WriteBytes(context->writeStream, buffer, count);
    if (context->skipWrite == 0)
        context->runningChecksum = UpdateChecksum(
            &context->crc, context->runningChecksum, buffer, (uint32_t)written,
            context->formatKind == kFormatOldSignature ? kChecksumRotateAdd : kChecksumCrc32);
    return written;
}

void ShowInstallError(WindowHandle window, const ExtractionContext* context, const char* caption)
{
    const char* text = context->settings ? context->settings->fileErrorText : nullptr;
    if (text)
        PlatformMessageBox(window, text, caption, kMbOk | kMbIconError);
}

FILE* OpenShared(const char* path, const char* mode, int shareKind)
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

int32_t WriteBytes(FILE* stream, const void* buffer, int32_t count)
{
    if (!stream || count <= 0)
        return 0;
    return (int32_t)fwrite(buffer, 1, (size_t)count, stream);
}

void SeekStream(FILE* stream, int32_t offset, int origin)
{
    fseek(stream, offset, origin == kSeekFromCurrent ? SEEK_CUR : SEEK_SET);
}

int32_t StreamPosition(FILE* stream)
{
    return (int32_t)ftell(stream);
}
