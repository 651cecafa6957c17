/*
 * Builds the zero-filled run record in platform memory with its CRC-32 table, and tears it down:
 * releases the held folders from last to first, then the window, folder times and record.
 */
#include "extract/context.h"

void InitExtractionContext(ExtractionContext* context)
{
    BuildCrcTable(&context->crc);
}

ExtractionContext* CreateExtractionContext()
{
    ExtractionContext* context = (ExtractionContext*)PlatformAllocZero(sizeof(ExtractionContext));
    if (context)
        InitExtractionContext(context);
    return context;
}

void DestroyExtractionContext(ExtractionContext* context)
{
    if (!context)
        return;
    // Folder i lies inside folder i - 1, so the innermost goes first.
    while (context->heldCount > 0)
        PlatformReleaseFolder(context->heldFolders[--context->heldCount]);
    PlatformFree(context->windowBuffer);
    PlatformFree(context->folderTimes);
    PlatformFree(context);
}
