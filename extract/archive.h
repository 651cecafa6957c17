// The archive reader: finds the archive in the program's own file, walks its
// blocks and decodes the headers into the context.
#pragma once
#include <stdint.h>

#include "extract/context.h"

// Results of LocatePayloadArchive.
enum LocateResult
{
    kLocateNone = 0,         // no archive
    kLocateAtStart = 1,      // the file starts with the marker
    kLocateVolume = 2,       // marker found, the main header has the volume flag
    kLocateFoundByScan = 3,  // behind a program image: marker or old signature
};

// What FindNextBlock stops at: a block type in the low 8 bits (0: any block),
// with kWalkStopAtSubBlocks to stop at sub-blocks too.
enum
{
    kWalkStopAtSubBlocks = 0x8000,
    kWalkAnyBlock = 0,
};

// With archiveFile open at its start: sets mainHeader and formatKind, and
// leaves the stream right after the main header's first 13 bytes.
LocateResult LocatePayloadArchive(ExtractionContext* context);
// Reads 13 bytes into mainHeader (kBlockMain) or 32 into fileHeader
// (kBlockFile); bytes the end of the file cuts off read as zero. The count read.
int ReadFixedHeader(ExtractionContext* context, int type);
// The next block of the wanted kind: 0 at the end of the archive or at a
// damaged block, else the bytes of its header read (a file header's name
// included; the stream then stands after the name). Any other block leaves
// fileHeader as it was and the stream at the block's start.
int FindNextBlock(ExtractionContext* context, int wanted);
void NormalizeEntryName(ExtractionContext* context);
void ApplyHostAttributes(ExtractionContext* context);
bool IsPathSeparator(char c);
