// The cheapest-path parser. The input goes in segments: the matches at every
// position of a segment are found first (FillCache), then the segment is
// parsed in stretches, as far as a block's worth of symbols (the rest of the
// segment waits for the next call). In a stretch every node (position) keeps
// the cheapest step into it found so far, and the history that step leaves;
// the nodes are visited in order, each relaxing the nodes its literal and
// matches reach. The path back from the stretch's end gives its symbols.
#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "pack/parsers.h"

namespace pack
{
namespace
{
// Input covered by one round of the match search.
const size_t kSegmentBytes = 64 * 1024;
// A rest shorter than this joins the segment before it.
const size_t kSmallestSegmentRest = kSegmentBytes / 4;
// Positions of one stretch.
const size_t kStretch = 4096;
// Nodes of a stretch: its positions, its end, and the end of a match taken
// whole at its last position.
const size_t kStretchNodes = kStretch + kMaxMatchLength;
// Above every cost, and a positive 32-bit integer, so that costs compare as
// signed ones four at a time.
const uint32_t kUnreached = 0x7FFFFFFFu;
const uint32_t kMostStepBits = 64; // a symbol with its length, distance and extra bits
static_assert((uint64_t)kStretchNodes * kMostStepBits * kPriceOneBit < kUnreached,
              "no path through a stretch costs as much");
// Steps of consecutive lengths are weighed this many at a time (their costs
// and their nodes' costs lie side by side).
const uint32_t kLanes = 4;
} // namespace

// Matches at every position of [pos, end) that the parsers may look at: a
// match of the nice length is taken whole, so the positions inside it are not
// searched; each gets the rest of that match (for the lazy parse, which may
// come to them). They are entered into the tree all the same: later data
// refers back into long repeats as often as to their starts (the rows of a
// flat-colour picture, the records of a table).
void CheapestPathParser::FillCache(MatchFinder* finder, size_t pos, size_t end)
{
    cacheStart_.resize(end - pos + 1);
    // The search writes into the cache: it has room for one search's
    // candidates and one candidate at each position of a long match.
    const size_t room = kMaxCandidates + kMaxMatchLength;
    size_t used = 0;
    size_t at = pos;
    while (at < end)
    {
        if (cache_.size() < used + room)
            cache_.resize(std::max(2 * cache_.size(), used + room));
        cacheStart_[at - pos] = (uint32_t)used;
        const MatchCandidate* c = cache_.data() + used;
        int n = finder->Find(at, cache_.data() + used);
        used += (size_t)n;
        ++at;
        if (n > 0)
        {
            const MatchCandidate longest = c[n - 1];
            uint32_t length = std::min<uint32_t>(std::min<size_t>(longest.length, end - at + 1),
                                                 MatchMaximum(longest.distance));
            if (length >= params_.niceLength)
            {
                size_t to = at - 1 + length;
                for (; at < to; ++at)
                {
                    cacheStart_[at - pos] = (uint32_t)used;
                    cache_[used++] = {(uint32_t)(to - at), longest.distance};
                }
                finder->Skip(to, true);
            }
        }
    }
    cacheStart_[end - pos] = (uint32_t)used;
}

namespace
{
using Node = CheapestPathParser::Node;
using Step = CheapestPathParser::Step;
using StepKind = CheapestPathParser::StepKind;

// The matches of a segment, from FillCache: those at position `base` + i are
// candidates[starts[i] .. starts[i + 1]).
struct SegmentMatches
{
    const uint32_t* starts;
    const MatchCandidate* candidates;
    size_t base;
};

// One stretch of the cheapest path: its nodes, visited in order, each
// relaxing the nodes that its literal and its matches reach; and what every
// visit reads (the input, the prices, the segment's matches).
class Stretch
{
  public:
    Stretch(const MatchFinder& finder, BlockWriter* blocks, Node* node, uint32_t* cost,
            const SegmentMatches& matches, size_t end, uint32_t nice)
        : blocks_(blocks), buf_(finder.Data()), floor_(finder.Floor()), nice_(nice),
          prices_(blocks->Prices()), price_(prices_.symbol), node_(node), cost_(cost),
          matches_(matches), end_(end)
    {
    }

    // The cheapest path through the `n` positions from `pos` on; returns
    // the positions it covers: `n`, or up to the end of a match of the nice
    // length, which ends the stretch.
    size_t Parse(size_t pos, size_t n)
    {
        Start(n);
        for (size_t i = 0; i < n; ++i)
        {
            if (i > 0)
                FollowStep(i);
            const size_t at = pos + i;
            const Node& here = node_[i];
            // What it costs to get here; the steps from here add to it.
            const uint32_t base = cost_[i];
            Relax(i + 1, base + price_[buf_[at]], 1, 0, StepKind::kLiteral);

            const uint32_t limit = (uint32_t)std::min<size_t>(kMaxMatchLength, end_ - at);
            const uint32_t room = (uint32_t)std::min<size_t>(limit, n - i);
            const uint32_t* starts = matches_.starts + (at - matches_.base);
            const MatchCandidate* found = matches_.candidates + starts[0];
            const int count = (int)(starts[1] - starts[0]);

            Longest longest = LongestFound(found, count, limit);
            uint32_t historyLength[kHistoryDistances] = {0, 0, 0, 0};
            if (limit >= kShortestMatch)
                MatchHistory(here, at, limit, historyLength, &longest);
            if (longest.length >= nice_)
                return TakeWhole(i, base, longest);
            RelaxHistory(i, base, historyLength, room);
            RelaxFound(i, base, found, count, room);
        }
        return n;
    }

    // The symbols of the path back from node `n`, in order, from `pos` on.
    void AddPath(size_t pos, size_t n, std::vector<Step>* path)
    {
        path->clear();
        for (size_t k = n; k > 0;)
        {
            const Node& s = node_[k];
            path->push_back({s.length, s.distance, s.kind});
            k -= s.length;
        }
        size_t at = pos;
        for (size_t k = path->size(); k-- > 0;)
        {
            const Step& s = (*path)[k];
            switch (s.kind)
            {
            case StepKind::kLiteral: blocks_->AddLiteral(buf_[at]); break;
            case StepKind::kRepeat: blocks_->AddRepeat(); break;
            case StepKind::kShort: blocks_->AddShort(s.distance); break;
            case StepKind::kFull: blocks_->AddFull(s.length, s.distance); break;
            default: blocks_->AddHistory(CheapestPathParser::HistoryIndex(s.kind), s.length); break;
            }
            at += s.length;
        }
    }

  private:
    // The longest match at a node, found or from the history.
    struct Longest
    {
        uint32_t length;
        uint32_t distance;
        StepKind kind;
    };

    // Node 0 holds the stream's state; the others are not reached yet.
    void Start(size_t n)
    {
        size_t j = 1;
#if defined(__SSE2__)
        const __m128i unreached = _mm_set1_epi32((int)kUnreached);
        for (; j + kLanes - 1 <= n; j += kLanes)
            _mm_storeu_si128((__m128i*)(cost_ + j), unreached);
#endif
        for (; j <= n; ++j)
            cost_[j] = kUnreached;
        cost_[0] = 0;
        for (uint32_t h = 0; h < kHistoryDistances; ++h)
            node_[0].history[h] = blocks_->History(h);
        node_[0].lastLength = blocks_->Stream().historyCount ? blocks_->Stream().lastLength : 0;
    }

    // The history at node `i` follows from the step into it.
    void FollowStep(size_t i)
    {
        Node& here = node_[i];
        const Node& from = node_[i - here.length];
        if (here.kind == StepKind::kLiteral)
        {
            std::memcpy(here.history, from.history, sizeof here.history);
            here.lastLength = from.lastLength;
        }
        else
        {
            here.history[0] = here.distance;
            here.history[1] = from.history[0];
            here.history[2] = from.history[1];
            here.history[3] = from.history[2];
            here.lastLength = here.length;
        }
    }

    void Relax(size_t j, uint32_t cost, uint32_t length, uint32_t distance, StepKind kind)
    {
        if (cost < cost_[j])
        {
            cost_[j] = cost;
            Node& to = node_[j];
            to.length = (uint16_t)length;
            to.distance = distance;
            to.kind = kind;
        }
    }

    // Steps of every length from `shortest` to `top` at `distance` from node
    // `i`, the step of length l costing base + price[l - shortest].
    void RelaxLengths(size_t i, uint32_t shortest, uint32_t top, uint32_t base,
                      const uint32_t* price, uint32_t distance, StepKind kind)
    {
        uint32_t l = shortest;
#if defined(__SSE2__)
        // kLanes lengths at a time: most steps reach no node more cheaply.
        const __m128i baseCost = _mm_set1_epi32((int)base);
        for (; l + kLanes - 1 <= top; l += kLanes)
        {
            uint32_t* to = cost_ + i + l;
            __m128i cost = _mm_add_epi32(
                baseCost, _mm_loadu_si128((const __m128i*)(price + (l - shortest))));
            __m128i old = _mm_loadu_si128((const __m128i*)to);
            __m128i cheaper = _mm_cmplt_epi32(cost, old);
            int lanes = _mm_movemask_ps(_mm_castsi128_ps(cheaper));
            if (lanes == 0)
                continue;
            _mm_storeu_si128((__m128i*)to, _mm_or_si128(_mm_and_si128(cheaper, cost),
                                                         _mm_andnot_si128(cheaper, old)));
            for (uint32_t k = 0; k < kLanes; ++k)
            {
                if (lanes & (1 << k))
                {
                    Node& node = node_[i + l + k];
                    node.length = (uint16_t)(l + k);
                    node.distance = distance;
                    node.kind = kind;
                }
            }
        }
#endif
        for (; l <= top; ++l)
            Relax(i + l, base + price[l - shortest], l, distance, kind);
    }

    // The longest of the found matches (the last), within the limit.
    static Longest LongestFound(const MatchCandidate* found, int count, uint32_t limit)
    {
        Longest longest = {0, 0, StepKind::kFull};
        if (count > 0)
        {
            longest.distance = found[count - 1].distance;
            longest.length = std::min(std::min(found[count - 1].length, limit),
                                      MatchMaximum(longest.distance));
        }
        return longest;
    }

    // The length of a match at each distance of the history (0: none, or a
    // distance seen earlier in it); a history match as long as the longest
    // found one replaces it, being cheaper.
    void MatchHistory(const Node& here, size_t at, uint32_t limit, uint32_t* historyLength,
                      Longest* longest) const
    {
        const size_t reach = at - floor_;
        uint16_t firstTwo; // the shortest match's bytes
        std::memcpy(&firstTwo, buf_ + at, sizeof firstTwo);
        static_assert(kShortestMatch == sizeof firstTwo, "the shortest match is two bytes");
        for (uint32_t h = 0; h < kHistoryDistances; ++h)
        {
            uint32_t d = here.history[h];
            // d - 1 wraps round for d = 0 (no distance yet).
            if ((size_t)(d - 1) >= reach)
                continue;
            uint16_t there;
            std::memcpy(&there, buf_ + at - d, sizeof there);
            if (there != firstTwo)
                continue;
            bool seen = false;
            for (uint32_t k = 0; k < h; ++k)
                seen |= here.history[k] == d;
            if (seen)
                continue;
            uint32_t len = CommonLength(buf_ + at, buf_ + at - d, limit);
            len = std::min(len, HistoryMaximum(d));
            if (len < HistoryMinimum(d))
                continue;
            historyLength[h] = len;
            if (len > longest->length ||
                (len == longest->length && longest->kind == StepKind::kFull))
            {
                longest->length = len;
                longest->distance = d;
                longest->kind = CheapestPathParser::HistoryStep(h);
            }
        }
    }

    // Takes the match at node `i` whole (the repeat when it codes it): it
    // ends the stretch, at the node it reaches, which is returned.
    size_t TakeWhole(size_t i, uint32_t base, const Longest& longest)
    {
        const Node& here = node_[i];
        uint32_t cost;
        StepKind kind = longest.kind;
        if (kind == StepKind::kFull)
            cost = base + blocks_->FullMatchPrice(longest.length, longest.distance);
        else
        {
            uint32_t h = CheapestPathParser::HistoryIndex(kind);
            cost = base + price_[kHistorySymbol + h] +
                   prices_.historyLength[HistoryLengthCode(longest.length, longest.distance)];
            if (h == 0 && longest.length == here.lastLength)
            {
                cost = base + price_[kRepeatSymbol];
                kind = StepKind::kRepeat;
            }
        }
        size_t to = i + longest.length;
        cost_[to] = cost;
        node_[to].length = (uint16_t)longest.length;
        node_[to].distance = longest.distance;
        node_[to].kind = kind;
        return to;
    }

    // History distances at every length they reach, and the repeat of the
    // last match.
    void RelaxHistory(size_t i, uint32_t base, const uint32_t* historyLength, uint32_t room)
    {
        const Node& here = node_[i];
        for (uint32_t h = 0; h < kHistoryDistances; ++h)
        {
            uint32_t len = historyLength[h];
            if (len == 0)
                continue;
            uint32_t d = here.history[h];
            uint32_t shortest = HistoryMinimum(d);
            uint32_t top = std::min(len, room);
            RelaxLengths(i, shortest, top, base + price_[kHistorySymbol + h],
                         prices_.historyLength, d, CheapestPathParser::HistoryStep(h));
            if (h == 0 && here.lastLength >= kShortestMatch && here.lastLength <= top)
                Relax(i + here.lastLength, base + price_[kRepeatSymbol], here.lastLength, d,
                      StepKind::kRepeat);
        }
    }

    // Found matches: every length up to each one's, from the nearest match
    // that reaches it.
    void RelaxFound(size_t i, uint32_t base, const MatchCandidate* found, int count,
                    uint32_t room)
    {
        uint32_t shorter = 1;
        for (int k = 0; k < count; ++k)
        {
            uint32_t d = found[k].distance;
            uint32_t top = std::min(std::min(found[k].length, room), MatchMaximum(d));
            uint32_t l = shorter + 1;
            if (l == kShortMatchLength && top >= kShortMatchLength)
            {
                if (d <= kShortMaxDistance)
                    Relax(i + kShortMatchLength, base + prices_.shortMatch[d - 1],
                          kShortMatchLength, d, StepKind::kShort);
                l = kShortMatchLength + 1;
            }
            uint32_t minimum = MatchMinimum(d);
            if (l < minimum)
                l = minimum;
            if (l <= top)
                RelaxLengths(i, l, top, base + blocks_->DistancePrice(d),
                             prices_.fullLength + (l - minimum), d, StepKind::kFull);
            shorter = std::max(shorter, found[k].length);
        }
    }

    BlockWriter* const blocks_;
    const uint8_t* const buf_;
    const size_t floor_; // the first byte a distance may reach back to
    const uint32_t nice_;
    const SymbolPrices& prices_;
    const uint32_t* const price_; // prices_.symbol
    Node* const node_;
    uint32_t* const cost_; // of the nodes
    const SegmentMatches matches_;
    const size_t end_; // matches end here
};
} // namespace

// Cheapest path of literals and matches through [pos, end), in stretches,
// with the matches of the cache (which starts at `cacheBase`); the history is
// followed along every path. Adds the symbols of the path, stretch by
// stretch until the block writer holds `items` symbols; returns where the
// last stretch ended.
size_t CheapestPathParser::ParseCached(const MatchFinder& finder, BlockWriter* blocks,
                                       size_t cacheBase, size_t pos, size_t end, size_t items)
{
    if (nodes_.size() < kStretchNodes)
    {
        nodes_.resize(kStretchNodes);
        costs_.resize(kStretchNodes);
    }
    const SegmentMatches matches = {cacheStart_.data(), cache_.data(), cacheBase};
    Stretch stretch(finder, blocks, nodes_.data(), costs_.data(), matches, end,
                    params_.niceLength);
    while (pos < end)
    {
        size_t n = stretch.Parse(pos, std::min(kStretch, end - pos));
        stretch.AddPath(pos, n, &path_);
        pos += n;
        if (blocks->ItemCount() >= items)
            break;
    }
    return pos;
}

size_t CheapestPathParser::NextStop(size_t pos, size_t end) const
{
    return CacheCovers(pos) ? cacheEnd_ : SegmentEnd(pos, end);
}

size_t CheapestPathParser::SegmentEnd(size_t pos, size_t end)
{
    size_t segmentEnd = std::min(end, pos + kSegmentBytes);
    if (end - segmentEnd < kSmallestSegmentRest)
        segmentEnd = end;
    return segmentEnd;
}

int CheapestPathParser::BestCached(const MatchFinder& finder, const BlockWriter& blocks,
                                   size_t cacheBase, size_t at, size_t end,
                                   MatchCandidate* best) const
{
    MatchCandidate c[kMaxCandidates + kHistoryDistances];
    const uint32_t first = cacheStart_[at - cacheBase], last = cacheStart_[at - cacheBase + 1];
    int n = (int)(last - first);
    // A few candidates: copied one by one, not by a library call.
    for (int k = 0; k < n; ++k)
        c[k] = cache_[first + k];
    return BestMatch(blocks, lazyPrices_, finder.Data(), finder.Floor(), at, end, c, n, best);
}

// The lazy parse of the level below over the cache, from `pos` to `stop` or
// a little past it: a match is taken unless the next position offers one that
// gains more (or it is long enough to take as it comes); matches reach as far
// as `end`, so a run does not break where the cache ends. Returns where the
// parse ended.
size_t CheapestPathParser::ParseCachedLazily(const MatchFinder& finder, BlockWriter* blocks,
                                             size_t cacheBase, size_t pos, size_t stop,
                                             size_t end)
{
    const uint8_t* buf = finder.Data();
    MatchCandidate current, next;
    int currentGain = BestCached(finder, *blocks, cacheBase, pos, end, &current);
    while (pos < stop)
    {
        if (current.length == 0)
        {
            blocks->AddLiteral(buf[pos]);
            ++pos;
            if (pos < stop)
                currentGain = BestCached(finder, *blocks, cacheBase, pos, end, &current);
            continue;
        }
        if (current.length < params_.goodLength && pos + 1 < stop)
        {
            int nextGain = BestCached(finder, *blocks, cacheBase, pos + 1, end, &next);
            if (nextGain > currentGain)
            {
                blocks->AddLiteral(buf[pos]);
                ++pos;
                current = next;
                currentGain = nextGain;
                continue;
            }
        }
        blocks->AddMatch(current.length, current.distance);
        pos += current.length;
        if (pos < stop)
            currentGain = BestCached(finder, *blocks, cacheBase, pos, end, &current);
    }
    return pos;
}

size_t CheapestPathParser::ParseSegment(MatchFinder* finder, BlockWriter* blocks, size_t pos,
                                        size_t end)
{
    if (!CacheCovers(pos))
    {
        cacheBase_ = pos;
        cacheEnd_ = SegmentEnd(pos, end);
        FillCache(finder, cacheBase_, cacheEnd_);
    }
    const size_t blockItems = BlockWriter::kBlockItems;
    BlockWriter::Checkpoint mark;
    blocks->Save(&mark);
    // Without a code to price by, the prices are guesses: the first pass's
    // statistics make better ones.
    if (params_.passes > 1 && !blocks->PricedByCode())
    {
        ParseCached(*finder, blocks, cacheBase_, pos, cacheEnd_, blockItems);
        // Prices for the block as it would be with this segment.
        blocks->PriceCollected();
        blocks->Restore(mark);
    }
    const size_t stop = ParseCached(*finder, blocks, cacheBase_, pos, cacheEnd_, blockItems);
    const uint64_t pathBits = blocks->TrialBits(mark);
    blocks->KeepTrial(mark, &pathTrial_);
    blocks->Restore(mark);

    if (!lazyPriced_)
        lazyPrices_ = blocks->Prices();
    const size_t lazyStop = ParseCachedLazily(*finder, blocks, cacheBase_, pos, stop, end);
    const uint64_t lazyBits = blocks->TrialBits(mark, &lazyPrices_);
    lazyPriced_ = true;
    // By bits a byte: the lazy parse may end a little further on.
    const bool lazyKept = lazyBits * (stop - pos) < pathBits * (lazyStop - pos);
    if (!lazyKept)
        blocks->TakeTrial(mark, pathTrial_);
    blocks->FlushWholeBlocks();
    return lazyKept ? lazyStop : stop;
}

} // namespace pack
