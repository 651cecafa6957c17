// RAR 2.0 compressor: the entry point. The compressor's parts, in reading
// order:
//   symbols.h            what the decoder reads: main symbols, match lengths
//                        and distances, slots
//   bit_writer.h         the bit output
//   code_lengths.h/.cpp  length-limited Huffman codes, canonical codes, the
//                        code-length block
//   block_writer.h/.cpp  items, counts and prices; blocks, new tables, the
//                        end of an entry
//   match_finder.h/.cpp  hash chains and the binary tree over the window
//   parsers.h            fast, greedy, lazy (greedy_parsers.cpp) and cheapest
//                        path (cheapest_path_parser.cpp)
//   wave_scanner.h/.cpp  where the sample data of sound files lie
//   encoder.cpp          levels, and an entry from start to end
//
// Parsers by level:
// 1  fast: greedy over one hash slot;
// 2  greedy over short hash chains;
// 3, 4  lazy over hash chains, 4 with deeper chains and blocks cut where the
//    statistics change;
// 5  cheapest path over a binary tree, blocks cut as at 4.
//
// The archive writer asks large entries to be given up when their first
// 64 KiB do not shrink: such entries are stored.
//
// An entry comes in pieces (Feed) and is parsed as its bytes come in, in
// steps that give the output the whole entry at once would give; the packed
// bytes leave as each block is coded, so memory stays bounded however large
// the entry.
//
// With multimedia data allowed, the sample data of sound files (wave_scanner.h)
// go in pieces of whole frames: each piece is parsed as LZ data on trial and
// planned as multimedia data with one channel per byte of a frame (and, for
// four-byte frames, with two channels); the multimedia data are kept when they
// are smaller by a margin, else the parse. Either way the bytes enter the
// window and the match finder, so that later matches may copy them. Headers
// and everything else are LZ data as without.
#include "pack/encoder.h"

#include <algorithm>

#include "pack/block_writer.h"
#include "pack/match_finder.h"
#include "pack/parsers.h"
#include "pack/wave_scanner.h"

namespace pack
{
namespace
{
const int kFastestLevel = 1;
const int kBestLevel = 5;

struct LevelParams
{
    FinderParams finder;
    ParserParams parser;
    int splitDepth; // times a block may be cut in two where that pays
};

// By level, from kFastestLevel. Columns: finder (kind, depth, nice length, hash
// bits, chain bits), parser (kind, good length, lazy depth, nice length,
// passes), split depth.
const LevelParams kLevels[] = {
    {{FinderKind::kSingleSlot, 0, 0, 16, 0}, {ParserKind::kFast, 0, 0, 0, 0}, 0},
    {{FinderKind::kHashChain, 4, 32, 17, 16}, {ParserKind::kGreedy, 0, 0, 0, 0}, 0},
    {{FinderKind::kHashChain, 8, 48, 18, 18}, {ParserKind::kLazy, 16, 4, 0, 0}, 0},
    {{FinderKind::kHashChain, 48, 128, 18, 20}, {ParserKind::kLazy, 64, 24, 0, 0}, 3},
    {{FinderKind::kBinaryTree, 48, 160, 18, 20}, {ParserKind::kCheapestPath, 0, 0, 160, 2}, 3},
};
static_assert(sizeof kLevels / sizeof kLevels[0] == kBestLevel - kFastestLevel + 1,
              "one row per level");

// Levels out of range are taken as the nearest.
const LevelParams& LevelParamsOf(int level)
{
    return kLevels[std::max(kFastestLevel, std::min(kBestLevel, level)) - kFastestLevel];
}

// Entries at least twice this large are first tried on their first part; the
// rest is not compressed when that part does not shrink below this share.
const size_t kProbeBytes = 64 * 1024;
const size_t kProbeSharePercent = 98;

// An entry is parsed only where the bytes behind the position searched are
// in, as many as the longest match and the 8-byte hash read, or the entry's
// end: the search then sees what it would see with the whole entry in.
const size_t kLookaheadBytes = 64 * 1024;
static_assert(kLookaheadBytes > kMaxMatchLength + 8, "the search reads a match and a hash ahead");
// The fast, greedy and lazy parsers go this far per step.
const size_t kParseStepBytes = 256 * 1024;
// Input is taken into the window in pieces of this size at most.
const size_t kFeedPieceBytes = 1 << 20;

// Sample data are weighed in pieces of this size (whole frames); a rest
// shorter than a quarter of it joins the piece before it.
const size_t kSoundPieceBytes = 128 * 1024;
const size_t kSmallestSoundRest = kSoundPieceBytes / 4;
// Multimedia data are kept only when they save more than this share of
// their own size: the trial's estimate of the LZ data is not exact.
const uint64_t kMultimediaMarginShare = 64;
// Four-byte frames (16-bit stereo) are also tried with two channels.
const uint32_t kSplitFrameBytes = 4;
const uint32_t kSplitChannels = 2;
} // namespace

struct Rar20Encoder::State
{
    State(const LevelParams& level, bool solidArchive, bool multimediaAllowed)
        : params(level), finder(level.finder), blocks(solidArchive, level.splitDepth),
          chains(level.parser), cheapestPath(level.parser), multimedia(multimediaAllowed)
    {
    }

    // Starts a stretch of the entry: [pos, end).
    void StartStretch(size_t end)
    {
        stretchEnd = end;
        fast.Start();
        chains.Start();
    }

    // Parses from `pos` towards `stop` (at most the stretch's end); returns
    // the position reached.
    size_t ParseStep(size_t stop)
    {
        switch (params.parser.kind)
        {
        case ParserKind::kFast:
            return fast.Parse(&finder, &blocks, pos, stop, stretchEnd);
        case ParserKind::kGreedy:
        case ParserKind::kLazy:
            return chains.Parse(&finder, &blocks, pos, stop, stretchEnd);
        case ParserKind::kCheapestPath:
            return cheapestPath.ParseSegment(&finder, &blocks, pos, stretchEnd);
        }
        return stop;
    }

    // Where the next step stops.
    size_t NextStop() const
    {
        if (params.parser.kind == ParserKind::kCheapestPath)
            return CheapestPathParser::SegmentEnd(pos, stretchEnd);
        return std::min(stretchEnd, pos + kParseStepBytes);
    }

    // The finder position of an offset in the entry.
    size_t PositionOf(uint64_t offset) const { return (size_t)(origin + (int64_t)offset); }
    uint64_t OffsetOf(size_t position) const { return (uint64_t)((int64_t)position - origin); }

    // Starts the stretch at `pos`: a piece of sample data, or LZ data up to
    // the next sample data, the end of the probe, or as far as the sound
    // scanner has looked. False when the scanner needs more bytes.
    bool StartNextStretch()
    {
        soundFrame = 0;
        const uint64_t at = OffsetOf(pos);
        const std::vector<SoundRegion>& regions = wave.Regions();
        while (regionIndex < regions.size() && regions[regionIndex].end <= at)
            ++regionIndex;
        if (regionIndex < regions.size() && regions[regionIndex].begin <= at)
        {
            const SoundRegion& region = regions[regionIndex];
            uint64_t end = std::min<uint64_t>(region.end, at + kSoundPieceBytes);
            if (region.end - end < kSmallestSoundRest)
                end = region.end;
            end = at + (end - at) / region.frameBytes * region.frameBytes;
            if (end > at)
            {
                if (region.begin == at)
                    trySplit = region.frameBytes == kSplitFrameBytes;
                soundFrame = region.frameBytes;
                StartStretch(PositionOf(end));
                return true;
            }
        }
        uint64_t limit = std::min(entrySize, wave.KnownUpTo());
        if (regionIndex < regions.size() && regions[regionIndex].begin > at)
            limit = std::min(limit, regions[regionIndex].begin);
        if (probing)
            limit = std::min<uint64_t>(limit, kProbeBytes);
        if (limit <= at)
            return false;
        StartStretch(PositionOf(limit));
        return true;
    }

    // The stretch as multimedia data or as LZ data, whichever is smaller.
    void CodeSoundPiece()
    {
        const uint8_t* bytes = finder.Data() + pos;
        const size_t count = stretchEnd - pos;
        BlockWriter::Checkpoint mark;
        blocks.Save(&mark);
        blocks.HoldBlocks(true);
        while (pos < stretchEnd)
            pos = ParseStep(NextStop());
        const uint64_t lzBits = blocks.TrialBits(mark);
        blocks.HoldBlocks(false);
        // Multimedia data take a bit a byte at least: no plan can win below.
        int best = -1;
        if (lzBits > count + count / kMultimediaMarginShare)
        {
            const uint32_t candidates[] = {soundFrame, trySplit ? kSplitChannels : 0};
            for (int k = 0; k < 2; ++k)
            {
                if (candidates[k] == 0)
                    continue;
                blocks.PlanMultimedia(bytes, count, candidates[k], mark.itemCount, &plans[k]);
                if (best < 0 || plans[k].bits < plans[best].bits)
                    best = k;
            }
            // Once a channel per byte wins, it goes on winning: the rest of
            // the region does without the split.
            trySplit = trySplit && best != 0;
        }
        if (best >= 0 && plans[best].bits + plans[best].bits / kMultimediaMarginShare < lzBits)
        {
            blocks.Restore(mark);
            blocks.WriteMultimedia(plans[best]);
            channelsUsed |= 1u << plans[best].channels;
        }
        else
        {
            blocks.FlushIfFull();
        }
    }

    // Parses as far as the bytes in allow. False when the entry is given up.
    bool Pump(const Sink& output)
    {
        const bool allIn = fed == entrySize;
        if (!tailEntered)
        {
            if (!allIn && finder.Size() - finder.EntryStart() < kLookaheadBytes)
                return true;
            finder.EnterPreviousTail();
            tailEntered = true;
        }
        for (;;)
        {
            if (pos >= stretchEnd)
            {
                if (probing && OffsetOf(pos) >= kProbeBytes)
                {
                    // The first part decides whether the rest is compressed.
                    probing = false;
                    if (blocks.EstimatedBits() >= OffsetOf(pos) * 8 * kProbeSharePercent / 100)
                        return false;
                }
                if (pos >= entryEnd || !StartNextStretch())
                    return true;
                continue;
            }
            if (soundFrame != 0)
            {
                if (!allIn && finder.Size() < std::min(stretchEnd + kLookaheadBytes, entryEnd))
                    return true;
                CodeSoundPiece();
            }
            else
            {
                size_t stop = NextStop();
                if (!allIn && finder.Size() < std::min(stop + kLookaheadBytes, entryEnd))
                    return true;
                pos = ParseStep(stop);
            }
            if (!probing)
                blocks.DrainOutput(output);
            size_t drop = finder.Slide(pos);
            pos -= drop;
            entryEnd -= drop;
            stretchEnd -= drop;
            origin -= (int64_t)drop;
        }
    }

    const LevelParams& params;
    MatchFinder finder;              // the window: the stream's entries end to end
    BlockWriter blocks;              // symbols, codes and the entry's bits
    FastParser fast;                 // the parser of level 1
    ChainParser chains;              // of levels 2 to 4
    CheapestPathParser cheapestPath; // of level 5, with its work space
    const bool multimedia;           // sample data may go as multimedia data
    WaveScanner wave;                // the sample data of the entry
    MultimediaPlan plans[2];         // of a piece, by channel count tried

    // The entry, in the finder's positions (`origin`: of its first byte,
    // below 0 once the buffer's front has been dropped past it).
    uint64_t entrySize = 0, fed = 0;
    int64_t origin = 0;
    size_t pos = 0, entryEnd = 0, stretchEnd = 0;
    bool probing = false;     // the entry's first kProbeBytes decide
    bool tailEntered = false; // the previous entry's last positions are in
    uint32_t soundFrame = 0;  // the stretch is a piece of sample data in such frames
    bool trySplit = false;    // its frames are also tried with kSplitChannels
    size_t regionIndex = 0;   // the first region of sample data not yet passed
    uint32_t channelsUsed = 0; // bit n: multimedia data of n channels written
};

Rar20Encoder::Rar20Encoder(int level, bool solidArchive, bool multimedia)
    : state_(new State(LevelParamsOf(level), solidArchive, multimedia))
{
}

Rar20Encoder::~Rar20Encoder() = default;

const std::vector<std::vector<uint8_t>>& Rar20Encoder::LastBlockLengths() const
{
    return state_->blocks.BlockLengths();
}

void Rar20Encoder::BeginEntry(uint64_t size, bool solid, bool mayGiveUp, bool lookForSound)
{
    State& s = *state_;
    s.blocks.BeginEntry(solid);
    s.finder.BeginEntry(!solid);
    s.entrySize = size;
    s.fed = 0;
    s.tailEntered = false;
    s.pos = s.finder.EntryStart();
    s.origin = (int64_t)s.pos;
    s.entryEnd = s.pos + (size_t)size;
    // A large entry is tried on its first part: when that does not shrink,
    // the entry is stored without compressing the rest.
    s.probing = mayGiveUp && size >= 2 * kProbeBytes;
    s.wave.Start(size, s.multimedia && lookForSound);
    s.regionIndex = 0;
    s.channelsUsed = 0;
    s.soundFrame = 0;
    s.stretchEnd = s.pos; // the first stretch starts once the bytes are in
}

Rar20Encoder::EntrySound Rar20Encoder::LastEntrySound() const
{
    return {!state_->wave.Regions().empty(), state_->channelsUsed};
}

bool Rar20Encoder::Feed(const uint8_t* data, size_t size, const Sink& output)
{
    State& s = *state_;
    while (size > 0)
    {
        size_t piece =
            (size_t)std::min<uint64_t>(std::min(size, kFeedPieceBytes), s.entrySize - s.fed);
        if (piece == 0)
            break; // more than the size given: the rest is not the entry's
        s.wave.Consume(data, piece);
        s.finder.Append(data, piece);
        s.fed += piece;
        data += piece;
        size -= piece;
        if (!s.Pump(output))
            return false;
    }
    return true;
}

uint64_t Rar20Encoder::FinishEntry(size_t alignment, const Sink& output)
{
    State& s = *state_;
    if (alignment == 0)
        alignment = 1;
    s.Pump(output);
    return s.blocks.FinishEntry(alignment, output);
}

std::vector<uint8_t> Rar20Encoder::Encode(const uint8_t* data, size_t size, bool solid,
                                          size_t alignment)
{
    std::vector<uint8_t> result;
    EncodeInto(data, size, solid, alignment, &result);
    return result;
}

size_t Rar20Encoder::EncodeInto(const uint8_t* data, size_t size, bool solid, size_t alignment,
                                std::vector<uint8_t>* output, bool mayGiveUp)
{
    if (size == 0)
        return 0; // an empty entry is stored
    std::vector<uint8_t> packed;
    Sink append = [&](const uint8_t* bytes, size_t count)
    { packed.insert(packed.end(), bytes, bytes + count); };
    BeginEntry(size, solid, mayGiveUp);
    if (!Feed(data, size, append))
        return 0;
    size_t total = (size_t)FinishEntry(alignment, append);
    output->insert(output->end(), packed.begin(), packed.end());
    return total;
}

void Rar20Encoder::Rollback()
{
    State& s = *state_;
    s.blocks.Rollback();
    s.finder.DropEntry();
}

} // namespace pack
