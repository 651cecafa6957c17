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
//   sampled_data.h/.cpp  whether a block's bytes look like sampled data
//   encoder.cpp          levels, and an entry from start to end
//
// Parsers by level:
// 1  fast: greedy over one hash slot;
// 2  greedy over short hash chains;
// 3, 4  lazy over hash chains, 4 with deeper chains and blocks cut where the
//    statistics change; greedy instead where a trial on a large entry finds
//    that smaller;
// 5  cheapest path over a binary tree, blocks cut as at 4; each segment also
//    parsed lazily (as at 3) over the same matches, and the smaller kept.
//
// The archive writer asks large entries to be given up when their first
// 64 KiB do not shrink: such entries are stored.
//
// An entry comes in pieces (Feed) and is parsed as its bytes come in, in
// steps that give the output the whole entry at once would give; the packed
// bytes leave as each block is coded, so memory stays bounded however large
// the entry.
//
// With multimedia data allowed, every block is parsed as LZ data as without,
// and the block writer codes its bytes as multimedia data instead where they
// look sampled and that is smaller (block_writer.h). Either way the bytes
// enter the window and the match finder, so that later matches may copy them.
#include "pack/encoder.h"

#include <algorithm>

#include "pack/block_writer.h"
#include "pack/match_finder.h"
#include "pack/parsers.h"
#include "pack/sampled_data.h"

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
    {{FinderKind::kBinaryTree, 48, 160, 18, 20}, {ParserKind::kCheapestPath, 16, 0, 160, 2}, 3},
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

// The lazy levels try greedy parsing too (ChainParser) on a piece of this
// size of entries at least kSmallestRuleTrialEntry large, and parse on by the
// rule whose symbols took fewer bits a byte. The first trial comes at
// kFirstRuleTrial, not at the start: a file's first part may differ from the
// rest (an executable's tables of names before its code); the next ones at
// twice the offset of the last, at most kLongestRuleTrialGap apart.
const size_t kRuleTrialBytes = 64 * 1024;
const uint64_t kFirstRuleTrial = 1u << 20;
const uint64_t kLongestRuleTrialGap = 16u << 20;
const uint64_t kSmallestRuleTrialEntry = 2u << 20;
const uint64_t kNoRuleTrial = UINT64_MAX;

// With multimedia data allowed, the entry is looked at in chunks of this
// size (from its start) before it is parsed: where data that looks sampled
// begins or ends (LooksSampled), a stretch ends and so does the block, so
// that no block holds both and the multimedia data of the one is not lost
// to the LZ data of the other. A last chunk shorter than half of one goes
// with the chunk before. The edge is then placed within the chunk of the
// other kind, in steps of kSampledEdgeStep: as far into it as its pieces
// still look like the sampled chunk (or, after the end, like the one before).
const uint64_t kSampledChunkBytes = 32 * 1024;
const uint64_t kSampledEdgeStep = 4 * 1024;
static_assert(kSampledChunkBytes % kSampledEdgeStep == 0, "an edge falls on a step");

} // namespace

struct Rar20Encoder::State
{
    State(const LevelParams& level, bool solidArchive, bool multimediaAllowed)
        : params(level), finder(level.finder),
          blocks(solidArchive, level.splitDepth, multimediaAllowed), chains(level.parser),
          cheapestPath(level.parser), multimedia(multimediaAllowed)
    {
        finder.SetStreamPerEntry(!solidArchive);
    }

    // Starts a stretch of the entry: [pos, end).
    void StartStretch(size_t end)
    {
        stretchEnd = end;
        fast.Start();
        chains.Start();
        cheapestPath.Start();
    }

    // Parses from `pos` towards `stop` (at most the stretch's end); returns
    // the position reached.
    size_t ParseStep(size_t stop)
    {
        blocks.SetNext(finder.Data() + pos);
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
            return cheapestPath.NextStop(pos, stretchEnd);
        return std::min(stretchEnd, pos + kParseStepBytes);
    }

    // Tries the next piece [pos, stop) greedily and lazily, both on trial,
    // then parses it by the rule whose symbols took fewer bits a byte, as that
    // rule parses on. The trials leave the prices, the finder and the parser
    // as they were, so a piece parsed lazily comes out as without them.
    size_t TryRules(size_t stop)
    {
        blocks.SetNext(finder.Data() + pos);
        BlockWriter::Checkpoint mark;
        blocks.Save(&mark);
        finder.SaveTables(&trialTables);
        const ChainParser::Position start = chains.Save();
        uint64_t bits[2];
        size_t ends[2];
        const bool held = blocks.Held();
        blocks.HoldBlocks(true);
        for (int lazy = 0; lazy < 2; ++lazy)
        {
            chains.SetLazy(lazy != 0);
            ends[lazy] = chains.Parse(&finder, &blocks, pos, stop, stretchEnd) - pos;
            bits[lazy] = blocks.TrialBits(mark);
            blocks.Restore(mark);
            finder.RestoreTables(trialTables);
            chains.Restore(start);
        }
        blocks.HoldBlocks(held);
        chains.SetLazy(bits[1] * ends[0] <= bits[0] * ends[1]);
        return ParseStep(stop);
    }

    // The finder position of an offset in the entry.
    size_t PositionOf(uint64_t offset) const { return (size_t)(origin + (int64_t)offset); }
    uint64_t OffsetOf(size_t position) const { return (uint64_t)((int64_t)position - origin); }

    // Whether the `size` bytes at `offset` of the entry look sampled; they are
    // in. The block writer is told, for a block of the same bytes.
    bool LooksSampledAt(uint64_t offset, uint64_t size)
    {
        size = std::min(size, entrySize - offset);
        const bool sampled = LooksSampled(finder.Data() + PositionOf(offset), (size_t)size);
        blocks.NoteLooksSampled(offset, (size_t)size, sampled);
        return sampled;
    }

    // Looks at the chunks that begin after `pos` up to `stop` (whose bytes
    // are in): where sampled data begins or ends, the stretch is cut. True
    // when it was.
    bool CutAtSampledEdge(size_t stop)
    {
        const uint64_t last = std::min<uint64_t>(OffsetOf(stop), entrySize - 1);
        while (sampledChunk + kSampledChunkBytes <= last)
        {
            const uint64_t next = sampledChunk + kSampledChunkBytes;
            if (entrySize - next < kSampledChunkBytes / 2)
                return false; // a short last chunk goes with the one before
            const bool sampled = LooksSampledAt(next, kSampledChunkBytes);
            sampledChunk = next;
            if (sampled != chunkSampled)
            {
                chunkSampled = sampled;
                // Sampled data begins: it may begin earlier, in the chunk
                // before; ends: it may go on into this one.
                uint64_t edge = next;
                if (sampled)
                    while (edge - kSampledEdgeStep > OffsetOf(pos) &&
                           LooksSampledAt(edge - kSampledEdgeStep, kSampledEdgeStep))
                        edge -= kSampledEdgeStep;
                else
                    while (edge + kSampledEdgeStep <
                               std::min(next + kSampledChunkBytes, entrySize) &&
                           LooksSampledAt(edge, kSampledEdgeStep))
                        edge += kSampledEdgeStep;
                sampledEdge = edge;
                stretchEnd = std::min(stretchEnd, PositionOf(edge));
                return true;
            }
        }
        return false;
    }

    // Starts the stretch at `pos`: up to the end of the probe, or of the
    // entry; in sampled data, of the chunk. False when the entry is parsed to
    // its end.
    bool StartNextStretch()
    {
        const uint64_t at = OffsetOf(pos);
        if (lookForSampled && !chunkSeen)
        {
            chunkSampled = regionSampled = LooksSampledAt(0, kSampledChunkBytes);
            chunkSeen = true;
        }
        // A stretch cut where sampled data begins or ends ends its block too;
        // in sampled data every chunk is a block where it goes as multimedia
        // data, so that comes out the same whatever the parse of the level
        // (chunks that stay LZ data gather into blocks as elsewhere).
        if (at == sampledEdge)
        {
            blocks.HoldBlocks(false);
            blocks.FlushBlock();
            cutForSampled = true;
        }
        else if (regionSampled && at % kSampledChunkBytes == 0 && at != 0)
        {
            blocks.FlushIfSampled();
            cutForSampled = true;
        }
        if (at == sampledEdge)
            regionSampled = chunkSampled;
        blocks.HoldBlocks(regionSampled);
        uint64_t limit = entrySize;
        if (probing)
            limit = std::min<uint64_t>(limit, kProbeBytes);
        if (regionSampled)
            limit = std::min(limit, ((at + kSampledChunkBytes / 2) / kSampledChunkBytes + 1) *
                                        kSampledChunkBytes);
        if (sampledEdge > at)
            limit = std::min(limit, sampledEdge);
        if (limit <= OffsetOf(pos))
            return false;
        StartStretch(PositionOf(limit));
        return true;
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
            const bool trial = OffsetOf(pos) >= nextRuleTrial;
            size_t stop = trial ? std::min(stretchEnd, pos + kRuleTrialBytes) : NextStop();
            if (!allIn && finder.Size() < std::min(stop + kLookaheadBytes, entryEnd))
                return true;
            if (lookForSampled && CutAtSampledEdge(stop))
                stop = trial ? std::min(stretchEnd, pos + kRuleTrialBytes) : NextStop();
            if (trial)
            {
                const uint64_t at = OffsetOf(pos);
                pos = TryRules(stop);
                nextRuleTrial = std::min(2 * at, at + kLongestRuleTrialGap);
            }
            else
            {
                pos = ParseStep(stop);
            }
            if (!probing)
                blocks.DrainOutput(output);
            size_t drop = finder.Slide(pos);
            cheapestPath.Shift(drop);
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
    MatchFinder::Tables trialTables; // the finder's before a trial of rules
    const bool multimedia;           // blocks may go as multimedia data

    // The entry, in the finder's positions (`origin`: of its first byte,
    // below 0 once the buffer's front has been dropped past it).
    uint64_t entrySize = 0, fed = 0;
    int64_t origin = 0;
    size_t pos = 0, entryEnd = 0, stretchEnd = 0;
    bool probing = false;                  // the entry's first kProbeBytes decide
    bool tailEntered = false;              // the previous entry's last positions are in
    uint64_t nextRuleTrial = kNoRuleTrial; // the offset of the next trial of rules
    bool chunkSeen = false;                // the entry's first chunk has been looked at;
    uint64_t sampledChunk = 0;             // the last chunk looked at (its offset)
    bool chunkSampled = false;             // and whether it looks sampled
    uint64_t sampledEdge = UINT64_MAX;     // where the last cut at such an edge is
    bool regionSampled = false; // the data at `pos` looks sampled (up to such an edge)
    bool lookForSampled = false; // multimedia data for the entry: it is cut where
                                 // sampled data begins or ends
    bool cutForSampled = false;  // and was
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

void Rar20Encoder::BeginEntry(uint64_t size, bool solid, bool mayGiveUp, bool multimedia)
{
    State& s = *state_;
    s.blocks.BeginEntry(solid);
    s.cheapestPath.BeginEntry(solid);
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
    s.stretchEnd = s.pos; // the first stretch starts once the bytes are in
    // Each entry starts lazily; a large one tries both rules further on.
    const bool lazyLevel = s.params.parser.kind == ParserKind::kLazy;
    s.chains.SetLazy(lazyLevel);
    s.nextRuleTrial = lazyLevel && size >= kSmallestRuleTrialEntry ? kFirstRuleTrial : kNoRuleTrial;
    s.chunkSeen = false;
    s.sampledChunk = 0;
    s.chunkSampled = false;
    s.sampledEdge = UINT64_MAX;
    s.regionSampled = false;
    // An entry smaller than a block that may go as multimedia data is not
    // looked at: its one block stays LZ data.
    s.lookForSampled =
        s.multimedia && multimedia && size >= BlockWriter::kSmallestSampledBlock;
    s.blocks.AllowMultimedia(s.lookForSampled);
    s.cutForSampled = false;
    s.blocks.HoldBlocks(false);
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
    s.blocks.SetNext(s.finder.Data() + s.pos);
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

bool Rar20Encoder::LastEntryCutInVain() const
{
    return state_->cutForSampled && state_->blocks.MultimediaBlocks() == 0;
}

void Rar20Encoder::Rollback(bool again)
{
    State& s = *state_;
    s.blocks.Rollback(again);
    s.cheapestPath.Rollback();
    s.finder.DropEntry();
}

} // namespace pack
