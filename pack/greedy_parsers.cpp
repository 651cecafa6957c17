// The fast, greedy and lazy parsers.
#include <algorithm>

#include "pack/parsers.h"

namespace pack
{
namespace
{
// Fast parser: bytes compared at once before a match is extended.
const uint32_t kCompareBytes = 4;
// After this many literals in a row the data is likely incompressible: the
// parser then looks only every few bytes, one byte further apart for every
// 2^kSkipGrowthShift literals more, until a match turns up.
const uint32_t kMissesBeforeSkipping = 64;
const uint32_t kSkipGrowthShift = 5;

// Best match at `at` that can be coded, history distances included, by its
// gain over literals; 0 when nothing pays.
int FindBest(MatchFinder* finder, const BlockWriter& blocks, size_t at, size_t end, int depth,
             MatchCandidate* best)
{
    MatchCandidate c[kMaxCandidates + kHistoryDistances];
    int n = finder->Find(at, c, depth);
    return BestMatch(blocks, blocks.Prices(), finder->Data(), finder->Floor(), at, end, c, n, best);
}
} // namespace

size_t FastParser::Parse(MatchFinder* finder, BlockWriter* blocks, size_t pos, size_t stop,
                         size_t end)
{
    const uint8_t* buf = finder->Data();
    const size_t floor = finder->Floor();
    uint32_t& misses = misses_;
    while (pos < stop)
    {
        blocks->FlushIfFull();
        uint32_t length = 0, distance = 0;
        uint32_t limit = (uint32_t)std::min<size_t>(kMaxMatchLength, end - pos);
        // The latest distance first: it is often right again.
        uint32_t latest = blocks->Stream().lastDistance;
        if (latest != 0 && latest <= pos - floor && limit > kCompareBytes &&
            Load32(buf + pos) == Load32(buf + pos - latest))
        {
            length = kCompareBytes + CommonLength(buf + pos + kCompareBytes,
                                                  buf + pos - latest + kCompareBytes,
                                                  limit - kCompareBytes);
            length = std::min(length, MatchMaximum(latest));
            distance = latest;
            if (length < HistoryMinimum(latest))
                length = 0;
            finder->Skip(pos + 1, false);
        }
        else
        {
            uint32_t d = 0;
            uint32_t len = finder->FindOne(pos, &d);
            if (len > limit)
                len = limit;
            // At the farthest distances one byte more than the shortest
            // full match pays.
            if (len >= MatchMinimum(d) + (d >= kFarBonusDistance))
            {
                length = std::min(len, MatchMaximum(d));
                distance = d;
            }
        }
        if (length == 0)
        {
            blocks->AddLiteral(buf[pos]);
            ++pos;
            if (++misses > kMissesBeforeSkipping)
            {
                size_t skip = std::min<size_t>((misses - kMissesBeforeSkipping) >> kSkipGrowthShift,
                                               end - pos);
                for (size_t i = 0; i < skip; ++i)
                    blocks->AddLiteral(buf[pos + i]);
                pos += skip;
                finder->Skip(pos, false);
            }
            continue;
        }
        misses = 0;
        blocks->AddMatch(length, distance);
        pos += length;
        finder->Skip(pos, false);
    }
    return pos;
}

size_t ChainParser::Parse(MatchFinder* finder, BlockWriter* blocks, size_t pos, size_t stop,
                          size_t end)
{
    const ParserParams& params = params_;
    const bool lazy = lazy_;
    const uint8_t* buf = finder->Data();
    MatchCandidate& current = current_;
    int& currentGain = currentGain_;
    if (!searched_ && pos < end)
        currentGain = FindBest(finder, *blocks, pos, end, 0, &current);
    searched_ = true;
    while (pos < stop)
    {
        // Multimedia data in place of the block takes back its matches, and
        // with them the history that may have coded the match found here.
        if (blocks->FlushIfFull() && !blocks->CanCode(current.length, current.distance))
            current.length = 0;
        if (current.length == 0)
        {
            blocks->AddLiteral(buf[pos]);
            ++pos;
            if (pos < end)
                currentGain = FindBest(finder, *blocks, pos, end, 0, &current);
            continue;
        }
        if (lazy && current.length < params.goodLength && pos + 1 < end)
        {
            MatchCandidate next;
            int nextGain = FindBest(finder, *blocks, pos + 1, end, params.lazyDepth, &next);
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
        finder->Skip(pos, true);
        if (pos < end)
            currentGain = FindBest(finder, *blocks, pos, end, 0, &current);
    }
    return pos;
}

} // namespace pack
