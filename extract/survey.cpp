// The run's preparation before the first write: a walk over every header of
// the archive (no data decoded) that finds damage and adds up what the run
// will write, the checks of the target folder against it, and the caller's
// last word.
#include <string.h>

#include "extract/archive.h"
#include "extract/context.h"

namespace
{
uint64_t RoundUp(uint64_t size, uint32_t unit)
{
    return (size + unit - 1) / unit * unit;
}

// The target folder's disk, asked once per run.
struct TargetDisk
{
    bool known;
    bool targetExists; // else it is asked through the nearest existing parent
    uint64_t freeBytes;
    uint32_t unitBytes;
};

// The target folder, or its nearest parent that exists, is asked for its
// disk. A relative target whose folders are all missing is asked through
// the current folder; an absolute one on a missing drive stays unknown.
TargetDisk AskTargetDisk(const char* targetDir)
{
    // Sizes are counted in whole units even when the disk stays unknown.
    TargetDisk disk = {};
    disk.unitBytes = 1;
    char folder[kNameBufferSize];
    size_t length = strlen(targetDir);
    if (length >= sizeof folder)
        return disk;
    memcpy(folder, targetDir, length + 1);
    bool relative = !IsPathSeparator(targetDir[0]) && !(targetDir[0] && targetDir[1] == ':');
    disk.targetExists = true;
    for (;;)
    {
        if (length == 0)
        {
            if (!relative)
                return disk;
            strcpy(folder, ".");
        }
        uint32_t attributes = PlatformGetFileAttributes(folder);
        if (attributes != kInvalidFileAttributes && (attributes & kAttributeDirectory))
            break;
        if (length == 0)
            return disk;
        // The folder's own name goes, with the separators behind it.
        while (length > 0 && IsPathSeparator(folder[length - 1]))
            --length;
        while (length > 0 && !IsPathSeparator(folder[length - 1]))
            --length;
        folder[length] = 0;
        disk.targetExists = false;
    }
    disk.known = PlatformDiskSpace(folder, &disk.freeBytes, &disk.unitBytes);
    if (!disk.known || disk.unitBytes == 0)
        disk.unitBytes = 1;
    return disk;
}

// The bytes that the old file at the entry's target path takes, which the
// run replaces or deletes.
uint64_t OldFileTakes(const ExtractionContext* context, uint32_t unitBytes)
{
    char path[kNameBufferSize];
    size_t dirLength = strlen(context->targetDir);
    size_t nameLength = strlen(context->entryName);
    uint64_t size;
    if (dirLength + nameLength >= sizeof path)
        return 0;
    memcpy(path, context->targetDir, dirLength);
    memcpy(path + dirLength, context->entryName, nameLength + 1);
    return PlatformFileSize(path, &size) ? RoundUp(size, unitBytes) : 0;
}

// Adds the entry in fileHeader to the survey. Entries that the run refuses
// at their turn (names, versions) and entries it runs through unwritten
// count for nothing; with `countOldFiles`, `freed` grows by the old files
// the run replaces and deletes.
void CountEntry(ExtractionContext* context, ArchiveSurvey* survey, uint32_t unitBytes,
                bool countOldFiles, uint64_t* freed)
{
    const FileHeader* h = &context->fileHeader;
    if (CheckEntryName(context->entryName) != kNameSafe || h->UNP_VER < kUnpackVersionMin ||
        h->UNP_VER > kUnpackVersionMax)
        return;
    const ExtractionSettings* settings = context->settings;
    EntryChoice choice = settings->chooseEntry
                             ? settings->chooseEntry(context->entryName, settings->chooser)
                             : kEntryWrite;
    bool file = !(h->ATTR & kAttrNoData);
    if (choice == kEntryDiscard && file && countOldFiles)
        *freed += OldFileTakes(context, unitBytes);
    if (choice != kEntryWrite || (!file && !(h->ATTR & kAttrDirectory)))
        return;
    uint32_t path = (uint32_t)(strlen(context->targetDir) + strlen(context->entryName));
    if (path > survey->longestPath)
    {
        survey->longestPath = path;
        strcpy(context->longestName, context->entryName);
    }
    if (!file)
    {
        ++survey->folders;
        return;
    }
    ++survey->files;
    survey->bytes += h->UNP_SIZE;
    survey->bytesNeeded += RoundUp(h->UNP_SIZE, unitBytes);
    if (countOldFiles)
        *freed += OldFileTakes(context, unitBytes);
}

// Walks every header from the first block to the archive's end and adds up
// the survey; the walk then stands at the first block again. kExtractOk, or
// the result that ends the run (the damage reported).
int WalkEveryHeader(ExtractionContext* context, ArchiveSurvey* survey, uint32_t unitBytes,
                    bool countOldFiles, uint64_t* freed)
{
    memset(survey, 0, sizeof *survey);
    survey->longestName = context->longestName;
    context->longestName[0] = 0;
    int result = kExtractOk;
    bool firstEntry = true;
    for (;;)
    {
        int found = FindNextBlock(context, kWalkStopAtSubBlocks | kBlockFile);
        if (found == kWalkDamaged)
        {
            const ExtractionSettings* settings = context->settings;
            if (settings->archiveDamaged)
                settings->archiveDamaged(settings->listener, context->ownPath);
            result = kExtractDamaged;
            break;
        }
        if (found == 0)
            break;
        if (context->lastBlockType == kBlockFile)
        {
            ApplyHostAttributes(context);
            // As the run would: an archive that starts inside an entry of
            // another volume is none to extract.
            if (firstEntry && (context->fileHeader.HEAD_FLAGS & kFileContinuedBefore))
            {
                result = kExtractNoArchive;
                break;
            }
            firstEntry = false;
            CountEntry(context, survey, unitBytes, countOldFiles, freed);
        }
        SeekStream(context->archiveFile, context->nextBlockPos, kSeekFromStart);
    }
    context->endBlockSeen = 0;
    SeekStream(context->archiveFile, context->firstBlockPos, kSeekFromStart);
    return result;
}

int RefuseTarget(ExtractionContext* context, TargetRefusal reason, const ArchiveSurvey* survey)
{
    const ExtractionSettings* settings = context->settings;
    if (settings->targetRefused)
        settings->targetRefused(settings->listener, context->targetDir, reason, survey);
    return kExtractFailed;
}
} // namespace

int PrepareRun(ExtractionContext* context)
{
    TargetDisk disk = AskTargetDisk(context->targetDir);
    ArchiveSurvey survey;
    uint64_t freed = 0;
    int result = WalkEveryHeader(context, &survey, disk.unitBytes, false, &freed);
    if (result != kExtractOk)
        return result;
    if (survey.longestPath > kNameMaxLength)
        return RefuseTarget(context, kTargetPathTooLong, &survey);
    if (disk.known)
    {
        // Only a disk that seems too full is worth a look at the old files
        // in the target, which a second walk makes.
        if (survey.bytesNeeded > disk.freeBytes && disk.targetExists)
        {
            result = WalkEveryHeader(context, &survey, disk.unitBytes, true, &freed);
            if (result != kExtractOk)
                return result;
            survey.bytesNeeded = survey.bytesNeeded > freed ? survey.bytesNeeded - freed : 0;
        }
        survey.diskKnown = 1;
        survey.bytesFree = disk.freeBytes;
        if (survey.bytesNeeded > disk.freeBytes)
            return RefuseTarget(context, kTargetNoSpace, &survey);
    }
    const ExtractionSettings* settings = context->settings;
    if (settings->beforeFirstWrite && !settings->beforeFirstWrite(settings->listener, &survey))
        return kExtractFailed;
    return kExtractOk;
}
