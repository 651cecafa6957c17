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
    PlatformFree(context->windowBuffer);
    PlatformFree(context);
}
