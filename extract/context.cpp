#include "extract/context.h"

void InitExtractionContext(ExtractionContext* context)
{
    for (int i = 0; i < kMaxChannels; ++i)
        context->decoder.channelTables[i] = &context->decoder.channelTableStore[i];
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
