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
#include "pack/encoder.h"

#include <algorithm>

#include "pack/block_writer.h"
#include "pack/match_finder.h"
#include "pack/parsers.h"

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
} // namespace

struct Rar20Encoder::State
{
    State(const LevelParams& level, bool solidArchive)
        : params(level), finder(level.finder), blocks(solidArchive, level.splitDepth),
          cheapestPath(level.parser)
    {
    }

    void Parse(size_t pos, size_t end)
    {
        switch (params.parser.kind)
        {
        case ParserKind::kFast: ParseFast(&finder, &blocks, pos, end); break;
        case ParserKind::kGreedy:
        case ParserKind::kLazy: ParseChains(params.parser, &finder, &blocks, pos, end); break;
        case ParserKind::kCheapestPath: cheapestPath.Parse(&finder, &blocks, pos, end); break;
        }
    }

    const LevelParams& params;
    MatchFinder finder;              // the window: the stream's entries end to end
    BlockWriter blocks;              // symbols, codes and the entry's bits
    CheapestPathParser cheapestPath; // its work space (level 5 only)
    size_t savedSize = 0;            // the window before the last entry: Rollback cuts it there
};

Rar20Encoder::Rar20Encoder(int level, bool solidArchive)
    : state_(new State(LevelParamsOf(level), solidArchive))
{
}

Rar20Encoder::~Rar20Encoder() = default;

const std::vector<std::vector<uint8_t>>& Rar20Encoder::LastBlockLengths() const
{
    return state_->blocks.BlockLengths();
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
    State& s = *state_;
    if (alignment == 0)
        alignment = 1;
    if (size == 0)
        return 0; // an empty entry is stored
    s.savedSize = s.finder.Size();
    s.blocks.BeginEntry(solid);
    s.finder.Append(data, size, !solid);
    size_t pos = s.finder.EntryStart();
    const size_t end = s.finder.Size();

    // A large entry is tried on its first part: when that does not shrink,
    // the entry is stored without compressing the rest.
    if (mayGiveUp && size >= 2 * kProbeBytes)
    {
        s.Parse(pos, pos + kProbeBytes);
        if (s.blocks.EstimatedBits() >= kProbeBytes * 8 * kProbeSharePercent / 100)
            return 0;
        pos += kProbeBytes;
    }
    s.Parse(pos, end);
    return s.blocks.FinishEntry(alignment, output);
}

void Rar20Encoder::Rollback()
{
    State& s = *state_;
    s.blocks.Rollback();
    s.finder.Truncate(s.savedSize);
}

} // namespace pack
