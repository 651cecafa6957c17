// The compressor's parsers: each turns the bytes [pos, end) of the match
// finder's buffer into literals and matches for the block writer, choosing
// for each match the symbol that codes it (repeat, history, short or full).
// They see the block writer only through its steps (AddLiteral, AddMatch,
// the Add* of each symbol, FlushIfFull), its history and its prices.
//
// - fast: greedy over one 4-byte and one 3-byte hash slot, the latest distance
//   tried first, and larger steps through data that finds no matches;
// - greedy: the best match at each position, over hash chains;
// - lazy: the same, but a match is taken only if the next position does not
//   offer a better one;
// - cheapest path: through stretches of the input over a binary-tree match
//   finder, with the distance history followed along every path; while there
//   is no code in force to price symbols by, each segment is parsed twice, the
//   second time with prices from the first time's statistics.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pack/block_writer.h"
#include "pack/match_finder.h"

namespace pack
{

enum class ParserKind
{
    kFast,
    kGreedy,
    kLazy,
    kCheapestPath,
};

struct ParserParams
{
    ParserKind kind;
    uint32_t goodLength; // lazy: no look-ahead after a match this long
    int lazyDepth;       // lazy: chain links for the look-ahead search
    uint32_t niceLength; // cheapest path: a match this long is taken as it comes
    int passes;          // cheapest path: parses per segment while no code is in force
};

// The fast, greedy and lazy parsers go through a stretch [pos, end) in
// steps: Parse covers [pos, stop) and returns where it got to (a match may
// carry it past `stop`); `end` bounds the matches. The next call goes on from
// there as if the stretch had been parsed in one call, so the input can come
// in pieces. Start begins a stretch.

// Fast: the finder is a single-slot one.
class FastParser
{
  public:
    void Start()
    {
        misses_ = 0;
    }
    size_t Parse(MatchFinder* finder, BlockWriter* blocks, size_t pos, size_t stop, size_t end);

  private:
    uint32_t misses_ = 0; // literals in a row
};

// Greedy or lazy (params.kind): the finder is a hash-chain one.
class ChainParser
{
  public:
    explicit ChainParser(const ParserParams& params) : params_(params) {}
    void Start()
    {
        searched_ = false;
    }
    size_t Parse(MatchFinder* finder, BlockWriter* blocks, size_t pos, size_t stop, size_t end);

  private:
    const ParserParams params_;
    bool searched_ = false;  // the position reached has been searched:
    MatchCandidate current_; // its best match (length 0: none)
    int currentGain_ = 0;    // and that match's gain
};

// Cheapest path: the finder is a binary-tree one. Keeps its work space from
// one call to the next. A stretch is parsed in segments, each on its own.
class CheapestPathParser
{
  public:
    explicit CheapestPathParser(const ParserParams& params) : params_(params) {}
    // Where the segment that starts at `pos` of the stretch [.., end) ends.
    static size_t SegmentEnd(size_t pos, size_t end);
    // Parses that segment; returns its end.
    size_t ParseSegment(MatchFinder* finder, BlockWriter* blocks, size_t pos, size_t end);

    // The records of a parse (public for the steps in cheapest_path_parser.cpp).

    // How the step into a node codes its bytes.
    enum class StepKind : uint8_t
    {
        kLiteral,  // one byte
        kRepeat,   // the last match again
        kHistory0, // a distance of the history: kHistory0 + its index
        kShort = kHistory0 + kHistoryDistances,
        kFull,
    };
    static StepKind HistoryStep(uint32_t index)
    {
        return (StepKind)((uint32_t)StepKind::kHistory0 + index);
    }
    static uint32_t HistoryIndex(StepKind kind)
    {
        return (uint32_t)kind - (uint32_t)StepKind::kHistory0;
    }
    // A position of a stretch: the cheapest way found so far to reach it from
    // the stretch's start, and the decoder's history after it.
    struct Node
    {
        uint32_t cost;     // in 1/16 bit from the stretch's start
        uint32_t distance; // of the step into this node
        uint16_t length;   // of the step; 1 for a literal
        StepKind kind;     // of the step
        uint8_t pad;
        uint32_t history[kHistoryDistances]; // after the step, latest first
        uint32_t lastLength;                 // of the last match after the step
    };
    // A step of the path found, in the order it is taken back.
    struct Step
    {
        uint32_t length, distance;
        StepKind kind;
    };

  private:
    void FillCache(MatchFinder* finder, size_t pos, size_t end);
    void ParseCached(const MatchFinder& finder, BlockWriter* blocks, size_t cacheBase, size_t pos,
                     size_t end);

    const ParserParams params_;
    // Matches of the segment: those at position pos + i are
    // cache_[cacheStart_[i] .. cacheStart_[i + 1]).
    std::vector<uint32_t> cacheStart_;
    std::vector<MatchCandidate> cache_;
    std::vector<Node> nodes_; // of one stretch
    std::vector<Step> path_;  // of one stretch, from its end
};

} // namespace pack
