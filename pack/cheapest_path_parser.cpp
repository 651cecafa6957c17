// The cheapest-path parser. The input goes in segments: the matches at every
// position of a segment are found first (FillCache), then the segment is
// parsed in stretches, as far as a block's worth of symbols (the rest of the
// segment waits for the next call). In a stretch every node (position) keeps
// the cheapest step into it found so far, and the history that step leaves;
// the nodes are visited in order, each relaxing the nodes its literal and
// matches reach. The path back from the stretch's end gives its symbols.
#include <algorithm>
#include <cstring>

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
const uint32_t kUnreached = 0xFFFFFFFFu;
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
    cache_.clear();
    MatchCandidate c[kMaxCandidates];
    size_t at = pos;
    while (at < end)
    {
        cacheStart_[at - pos] = (uint32_t)cache_.size();
        int n = finder->Find(at, c);
        cache_.insert(cache_.end(), c, c + n);
        ++at;
        if (n > 0)
        {
            const MatchCandidate& longest = c[n - 1];
            uint32_t length = std::min<uint32_t>(std::min<size_t>(longest.length, end - at + 1),
                                                 MatchMaximum(longest.distance));
            if (length >= params_.niceLength)
            {
                size_t to = at - 1 + length;
                for (; at < to; ++at)
                {
                    cacheStart_[at - pos] = (uint32_t)cache_.size();
                    cache_.push_back({(uint32_t)(to - at), longest.distance});
                }
                finder->Skip(to, true);
            }
        }
    }
    cacheStart_[end - pos] = (uint32_t)cache_.size();
}

// Cheapest path of literals and matches through [pos, end), in stretches,
// with the matches of the cache (which starts at `cacheBase`); the history is
// followed along every path. Adds the symbols of the path, stretch by
// stretch until the block writer holds `items` symbols; returns where the
// last stretch ended.
size_t CheapestPathParser::ParseCached(const MatchFinder& finder, BlockWriter* blocks,
                                       size_t cacheBase, size_t pos, size_t end, size_t items)
{
    const uint8_t* buf = finder.Data();
    const size_t floor = finder.Floor();
    const uint32_t nice = params_.niceLength;
    const SymbolPrices& prices = blocks->Prices();
    const uint32_t* price = prices.symbol;
    if (nodes_.size() < kStretchNodes)
        nodes_.resize(kStretchNodes);
    Node* node = nodes_.data();
    while (pos < end)
    {
        size_t n = std::min(kStretch, end - pos);
        for (size_t j = 1; j <= n; ++j)
            node[j].cost = kUnreached;
        node[0].cost = 0;
        for (uint32_t h = 0; h < kHistoryDistances; ++h)
            node[0].history[h] = blocks->History(h);
        node[0].lastLength = blocks->Stream().historyCount ? blocks->Stream().lastLength : 0;
        size_t i = 0;
        while (i < n)
        {
            Node& here = node[i];
            if (i > 0)
            {
                // The history at this node follows from its step.
                const Node& from = node[i - here.length];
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
            const size_t at = pos + i;
            const uint32_t base = here.cost;
            auto relax = [&](size_t j, uint32_t cost, uint32_t length, uint32_t distance,
                             StepKind kind) {
                if (cost < node[j].cost)
                {
                    node[j].cost = cost;
                    node[j].length = (uint16_t)length;
                    node[j].distance = distance;
                    node[j].kind = kind;
                }
            };
            relax(i + 1, base + price[buf[at]], 1, 0, StepKind::kLiteral);

            const uint32_t limit = (uint32_t)std::min<size_t>(kMaxMatchLength, end - at);
            const uint32_t room = (uint32_t)std::min<size_t>(limit, n - i);
            const MatchCandidate* c = cache_.data() + cacheStart_[at - cacheBase];
            const int count = (int)(cacheStart_[at - cacheBase + 1] - cacheStart_[at - cacheBase]);

            // The longest match here, found or from the history (which wins a
            // tie, being cheaper); one of the nice length is taken whole and
            // ends the stretch.
            uint32_t longest = 0, longestDistance = 0;
            StepKind longestKind = StepKind::kFull;
            if (count > 0)
            {
                longestDistance = c[count - 1].distance;
                longest =
                    std::min(std::min(c[count - 1].length, limit), MatchMaximum(longestDistance));
            }
            uint32_t historyLength[kHistoryDistances] = {0, 0, 0, 0};
            const size_t reach = at - floor;
            if (limit >= kShortestMatch)
            {
                for (uint32_t h = 0; h < kHistoryDistances; ++h)
                {
                    uint32_t d = here.history[h];
                    if (d == 0 || d > reach || buf[at] != buf[at - d] ||
                        buf[at + 1] != buf[at + 1 - d])
                        continue;
                    bool seen = false;
                    for (uint32_t k = 0; k < h; ++k)
                        seen |= here.history[k] == d;
                    if (seen)
                        continue;
                    uint32_t len = CommonLength(buf + at, buf + at - d, limit);
                    len = std::min(len, HistoryMaximum(d));
                    if (len < HistoryMinimum(d))
                        continue;
                    historyLength[h] = len;
                    if (len > longest || (len == longest && longestKind == StepKind::kFull))
                    {
                        longest = len;
                        longestDistance = d;
                        longestKind = HistoryStep(h);
                    }
                }
            }
            if (longest >= nice)
            {
                uint32_t cost;
                StepKind kind = longestKind;
                if (kind == StepKind::kFull)
                    cost = base + blocks->FullMatchPrice(longest, longestDistance);
                else
                {
                    uint32_t h = HistoryIndex(kind);
                    cost = base + price[kHistorySymbol + h] +
                           prices.historyLength[HistoryLengthCode(longest, longestDistance)];
                    if (h == 0 && longest == here.lastLength)
                    {
                        cost = base + price[kRepeatSymbol];
                        kind = StepKind::kRepeat;
                    }
                }
                size_t to = i + longest;
                node[to].cost = cost;
                node[to].length = (uint16_t)longest;
                node[to].distance = longestDistance;
                node[to].kind = kind;
                n = to;
                break;
            }

            // History distances, and the repeat of the last match.
            for (uint32_t h = 0; h < kHistoryDistances; ++h)
            {
                uint32_t len = historyLength[h];
                if (len == 0)
                    continue;
                uint32_t d = here.history[h];
                uint32_t shortest = HistoryMinimum(d);
                uint32_t top = std::min(len, room);
                uint32_t symbol = base + price[kHistorySymbol + h];
                for (uint32_t l = shortest; l <= top; ++l)
                    relax(i + l, symbol + prices.historyLength[l - shortest], l, d, HistoryStep(h));
                if (h == 0 && here.lastLength >= kShortestMatch && here.lastLength <= top)
                    relax(i + here.lastLength, base + price[kRepeatSymbol], here.lastLength, d,
                          StepKind::kRepeat);
            }

            // Found matches: every length up to each one's, from the nearest
            // match that reaches it.
            uint32_t shorter = 1;
            for (int k = 0; k < count; ++k)
            {
                uint32_t d = c[k].distance;
                uint32_t top = std::min(std::min(c[k].length, room), MatchMaximum(d));
                uint32_t l = shorter + 1;
                if (l == kShortMatchLength && top >= kShortMatchLength)
                {
                    if (d <= kShortMaxDistance)
                        relax(i + kShortMatchLength, base + prices.shortMatch[d - 1],
                              kShortMatchLength, d, StepKind::kShort);
                    l = kShortMatchLength + 1;
                }
                uint32_t minimum = MatchMinimum(d);
                if (l < minimum)
                    l = minimum;
                if (l <= top)
                {
                    uint32_t distancePrice = base + blocks->DistancePrice(d);
                    for (; l <= top; ++l)
                        relax(i + l, distancePrice + prices.fullLength[l - minimum], l, d,
                              StepKind::kFull);
                }
                shorter = std::max(shorter, c[k].length);
            }
            ++i;
        }
        // The path back from the stretch's end, then its symbols in order.
        path_.clear();
        for (size_t k = n; k > 0;)
        {
            const Node& s = node[k];
            path_.push_back({s.length, s.distance, s.kind});
            k -= s.length;
        }
        size_t at = pos;
        for (size_t k = path_.size(); k-- > 0;)
        {
            const Step& s = path_[k];
            switch (s.kind)
            {
            case StepKind::kLiteral: blocks->AddLiteral(buf[at]); break;
            case StepKind::kRepeat: blocks->AddRepeat(); break;
            case StepKind::kShort: blocks->AddShort(s.distance); break;
            case StepKind::kFull: blocks->AddFull(s.length, s.distance); break;
            default: blocks->AddHistory(HistoryIndex(s.kind), s.length); break;
            }
            at += s.length;
        }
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
    std::copy(cache_.begin() + first, cache_.begin() + last, c);
    return BestMatch(blocks, lazyPrices_, finder.Data(), finder.Floor(), at, end, c, n, best);
}

// The lazy parse of the level below over the cache: a match is taken unless
// the next position offers one that gains more (or it is long enough to take
// as it comes).
void CheapestPathParser::ParseCachedLazily(const MatchFinder& finder, BlockWriter* blocks,
                                           size_t cacheBase, size_t pos, size_t end)
{
    const uint8_t* buf = finder.Data();
    MatchCandidate current, next;
    int currentGain = BestCached(finder, *blocks, cacheBase, pos, end, &current);
    while (pos < end)
    {
        if (current.length == 0)
        {
            blocks->AddLiteral(buf[pos]);
            ++pos;
            if (pos < end)
                currentGain = BestCached(finder, *blocks, cacheBase, pos, end, &current);
            continue;
        }
        if (current.length < params_.goodLength && pos + 1 < end)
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
        if (pos < end)
            currentGain = BestCached(finder, *blocks, cacheBase, pos, end, &current);
    }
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
    ParseCachedLazily(*finder, blocks, cacheBase_, pos, stop);
    const uint64_t lazyBits = blocks->TrialBits(mark);
    uint32_t counts[kTableEntries];
    blocks->CountsSince(mark, counts);
    blocks->PricesFor(counts, &lazyPrices_);
    lazyPriced_ = true;
    if (lazyBits >= pathBits)
        blocks->TakeTrial(mark, pathTrial_);
    blocks->FlushIfFull();
    return stop;
}

} // namespace pack
