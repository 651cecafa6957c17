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
//   second time with prices from the first time's statistics. Each segment is
//   also parsed lazily over the same matches, with prices of that parse's own,
//   and the smaller of the two kept (see CheapestPathParser).
#pragma once
#include <cstddef>
#include <algorithm>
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
    uint32_t goodLength; // lazy (and cheapest path's lazy parse): no look-ahead
                         // after a match this long
    int lazyDepth;       // lazy: chain links for the look-ahead search
    uint32_t niceLength; // cheapest path: a match this long is taken as it comes
    int passes;          // cheapest path: parses per segment while no code is in force
};

// The best of the matches c[0..n) found at `at` of the finder's buffer `buf`
// (whose matches reach back to `floor`) and of the history's distances, by
// gain over literals under `prices`; 0 when nothing pays (best->length 0).
// `c` has room for kHistoryDistances more.
// Inlined: it runs at almost every position of the lazy parses.
__attribute__((always_inline)) inline int BestMatch(const BlockWriter& blocks,
                                                    const SymbolPrices& prices, const uint8_t* buf,
                                                    size_t floor, size_t at, size_t end,
                                                    MatchCandidate* c, int n, MatchCandidate* best)
{
    uint32_t limit = (uint32_t)std::min<size_t>(kMaxMatchLength, end - at);
    size_t reach = at - floor;
    if (limit >= kShortestMatch)
    {
        for (uint32_t i = 0; i < kHistoryDistances; ++i)
        {
            uint32_t d = blocks.History(i);
            if (d == 0 || d > reach || buf[at] != buf[at - d] || buf[at + 1] != buf[at + 1 - d])
                continue;
            uint32_t len = CommonLength(buf + at, buf + at - d, limit);
            c[n++] = {len, d};
        }
    }
    const uint32_t literalPrice = prices.literal;
    int bestGain = 0;
    best->length = 0;
    for (int i = 0; i < n; ++i)
    {
        uint32_t d = c[i].distance;
        uint32_t len = std::min<uint32_t>(std::min(c[i].length, limit), MatchMaximum(d));
        uint32_t minimum = d <= kShortMaxDistance ? kShortMatchLength : MatchMinimum(d);
        if (len < minimum)
        {
            // A history distance may still code it.
            bool history = false;
            for (uint32_t h = 0; h < kHistoryDistances; ++h)
                history |= blocks.History(h) == d;
            if (!history || len < HistoryMinimum(d))
                continue;
        }
        int gain = (int)(len * literalPrice) - (int)blocks.MatchPrice(len, d, prices);
        if (gain > bestGain)
        {
            bestGain = gain;
            best->length = len;
            best->distance = d;
        }
    }
    return bestGain;
}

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
//
// Lazy evaluation takes a literal where the next position offers a match
// that gains more, on the assumption that the byte it adds would otherwise be
// a literal. On data where matches of near-equal worth follow one another
// (a table's words from a large vocabulary) that byte is covered by the next
// match anyway, each literal taken makes literals cheaper, and the parse
// settles at some twenty times the literals of a greedy one, larger. The
// encoder therefore tries both on a piece of large entries and parses on by
// the rule that coded smaller (SetLazy).
class ChainParser
{
  public:
    explicit ChainParser(const ParserParams& params)
        : params_(params), lazy_(params.kind == ParserKind::kLazy)
    {
    }
    void Start()
    {
        searched_ = false;
    }
    size_t Parse(MatchFinder* finder, BlockWriter* blocks, size_t pos, size_t stop, size_t end);
    // Whether a match waits for a better one at the next position.
    void SetLazy(bool lazy) { lazy_ = lazy; }

    // Where the parse stands between two calls: kept across a trial.
    struct Position
    {
        bool searched;
        MatchCandidate current;
        int currentGain;
    };
    Position Save() const { return {searched_, current_, currentGain_}; }
    void Restore(const Position& p)
    {
        searched_ = p.searched;
        current_ = p.current;
        currentGain_ = p.currentGain;
    }

  private:
    const ParserParams params_;
    bool lazy_;
    bool searched_ = false;  // the position reached has been searched:
    MatchCandidate current_; // its best match (length 0: none)
    int currentGain_ = 0;    // and that match's gain
};

// Cheapest path: the finder is a binary-tree one. Keeps its work space from
// one call to the next. A stretch is parsed in segments, each on its own.
//
// The cheapest path is cheapest under prices from the code in force, which
// earlier segments' paths shaped: a symbol that a path leaves aside gets a
// longer code, so the next path leaves it aside all the more, and on some
// data (columns of hexadecimal digits, 16-bit sound as LZ data) the stream
// settles where it codes larger than a lazy parse would. So each segment is
// also parsed lazily over the same matches, priced by the code that parse's
// own symbols of the segment before would get, and the parse whose symbols
// take fewer bits under a code of their own is kept. Where the lazy parse
// wins, the code in force follows its symbols, and the next cheapest path
// starts from there.
class CheapestPathParser
{
  public:
    explicit CheapestPathParser(const ParserParams& params) : params_(params) {}
    // An entry begins: a non-solid one prices its lazy parse afresh, as the
    // decoder starts it afresh; Rollback takes back what the entry learnt.
    void BeginEntry(bool solid)
    {
        if (!solid)
            lazyPriced_ = false;
        savedLazyPrices_ = lazyPrices_;
        savedLazyPriced_ = lazyPriced_;
    }
    void Rollback()
    {
        lazyPrices_ = savedLazyPrices_;
        lazyPriced_ = savedLazyPriced_;
    }
    // A stretch begins: the matches found for another are not used.
    void Start()
    {
        cacheBase_ = cacheEnd_ = 0;
    }
    // The matches found before [pos, end) of the window's buffer may have to
    // be at hand: the end of the segment that `pos` lies in, or that starts
    // there.
    size_t NextStop(size_t pos, size_t end) const;
    // Parses from `pos` (of the stretch [.., end)) to the end of its segment,
    // or less: as far as a block's worth of symbols; returns where it ended.
    size_t ParseSegment(MatchFinder* finder, BlockWriter* blocks, size_t pos, size_t end);
    // The window's buffer dropped `drop` bytes from its front.
    void Shift(size_t drop)
    {
        cacheBase_ -= std::min(cacheBase_, drop);
        cacheEnd_ -= std::min(cacheEnd_, drop);
    }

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
    // the stretch's start (its cost, in 1/16 bit from the stretch's start, is
    // kept apart, so that the costs of neighbouring nodes lie side by side),
    // and the decoder's history after it.
    struct Node
    {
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
    static size_t SegmentEnd(size_t pos, size_t end);
    bool CacheCovers(size_t pos) const { return pos >= cacheBase_ && pos < cacheEnd_; }
    void FillCache(MatchFinder* finder, size_t pos, size_t end);
    size_t ParseCached(const MatchFinder& finder, BlockWriter* blocks, size_t cacheBase, size_t pos,
                       size_t end, size_t items);
    size_t ParseCachedLazily(const MatchFinder& finder, BlockWriter* blocks, size_t cacheBase,
                             size_t pos, size_t stop, size_t end);
    // The best match at `at` from the cache and the history, under the lazy
    // parse's prices; its gain.
    int BestCached(const MatchFinder& finder, const BlockWriter& blocks, size_t cacheBase,
                   size_t at, size_t end, MatchCandidate* best) const;

    const ParserParams params_;
    // Matches of the segment [cacheBase_, cacheEnd_): those at position
    // cacheBase_ + i are cache_[cacheStart_[i] .. cacheStart_[i + 1]).
    size_t cacheBase_ = 0, cacheEnd_ = 0;
    std::vector<uint32_t> cacheStart_;
    std::vector<MatchCandidate> cache_;
    std::vector<Node> nodes_;     // of one stretch
    std::vector<uint32_t> costs_; // of its nodes
    std::vector<Step> path_;      // of one stretch, from its end
    SymbolPrices lazyPrices_;     // of the lazy parse
    bool lazyPriced_ = false;     // lazyPrices_ are set (else it takes the block's)
    SymbolPrices savedLazyPrices_; // as the entry began
    bool savedLazyPriced_ = false;
    BlockWriter::Trial pathTrial_; // the cheapest path's symbols while the lazy parse runs
};

} // namespace pack
