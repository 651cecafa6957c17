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
// with kWalkStopAtSubBlocks to stop at sub-blocks too; and its result at a
// damaged block.
enum
{
    kWalkStopAtSubBlocks = 0x8000,
    kWalkAnyBlock = 0,
    kWalkDamaged = -1,
};

// With archiveFile open at its start: sets mainHeader and formatKind, and
// leaves the stream right after the main header's first 13 bytes.
LocateResult LocatePayloadArchive(ExtractionContext* context);
// Right after a successful LocatePayloadArchive: reads the rest of the main
// header (its checksum checked in an archive with the marker; the writer's
// extension), finds where the archive ends (the end of the file, or the
// certificate table of a signed program file), and leaves the stream at the
// first block. False when the main header is damaged.
bool StartArchiveWalk(ExtractionContext* context, LocateResult located);
// Reads 13 bytes into mainHeader (kBlockMain) or 32 into fileHeader
// (kBlockFile); bytes the end of the file cuts off read as zero. The count read.
int ReadFixedHeader(ExtractionContext* context, int type);
// The next block of the wanted kind, or 0 at the end of the archive (the end
// of the file or of the archive, or an end block), or kWalkDamaged at a block
// that is cut short, too short for its type, reaches past the archive's end
// or back before its start, gives sizes of 2 GiB or more, or (a file header
// in an archive with the marker) fails its header checksum; an archive that
// promises an end block and ends without one, or holds a block of another
// type than file headers and that end block, is damaged too. At a file header
// that was wanted, the result is HEAD_SIZE, the name is in entryName and the
// stream stands at the header's end. Any other block leaves fileHeader as it
// was and the stream at the block's start.
int FindNextBlock(ExtractionContext* context, int wanted);
void NormalizeEntryName(ExtractionContext* context);
void ApplyHostAttributes(ExtractionContext* context);
bool IsPathSeparator(char c);
