#include "pack/match_finder.h"

#include <algorithm>

namespace pack
{
namespace
{
const int kHash3Bits = 14;
const uint32_t kMaxMatch = 260;
const uint32_t kShortReach = 256;   // 2-byte matches
const uint32_t kThreeReach = 0x1FFF; // 3-byte matches
// Once the buffer holds this much before the window, the front is dropped.
const size_t kSlideSlack = 16u << 20;

inline uint32_t Load32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
} // namespace

MatchFinder::MatchFinder(int chainDepth, uint32_t niceLength, int hashBits)
    : chainDepth_(chainDepth), niceLength_(niceLength), hashBits_(hashBits),
      head4_(size_t(1) << hashBits, 0), head3_(size_t(1) << kHash3Bits, 0), head2_(1 << 16, 0),
      chain_(kWindowBytes, 0)
{
}

void MatchFinder::Append(const uint8_t* data, size_t size, bool newStream)
{
    // Drop whole windows from the front so that chain slots keep their
    // places; what stays is at least one window before the new data.
    if (data_.size() > kWindowBytes + kSlideSlack)
    {
        size_t drop = (data_.size() - kWindowBytes) / kWindowBytes * kWindowBytes;
        data_.erase(data_.begin(), data_.begin() + (ptrdiff_t)drop);
        auto rebase = [drop](std::vector<uint32_t>& table) {
            for (uint32_t& v : table)
                v = v > drop ? (uint32_t)(v - drop) : 0;
        };
        rebase(head4_);
        rebase(head3_);
        rebase(head2_);
        rebase(chain_);
        floor_ = floor_ > drop ? floor_ - drop : 0;
        inserted_ = inserted_ > drop ? inserted_ - drop : 0;
    }
    entryStart_ = data_.size();
    if (newStream)
        floor_ = entryStart_;
    inserted_ = entryStart_;
    data_.insert(data_.end(), data, data + size);
}

void MatchFinder::Truncate(size_t size)
{
    if (size < data_.size())
        data_.resize(size);
    inserted_ = std::min(inserted_, size);
}

void MatchFinder::Insert(size_t at)
{
    const uint8_t* p = data_.data() + at;
    uint32_t v = Load32(p);
    uint32_t h4 = (v * 2654435761u) >> (32 - hashBits_);
    uint32_t h3 = ((v & 0xFFFFFF) * 506832829u) >> (32 - kHash3Bits);
    uint32_t h2 = v & 0xFFFF;
    uint32_t stored = (uint32_t)at + 1;
    if (chainDepth_ > 0)
    {
        chain_[at & (kWindowBytes - 1)] = head4_[h4];
        head2_[h2] = stored;
    }
    head4_[h4] = stored;
    head3_[h3] = stored;
}

void MatchFinder::InsertUpTo(size_t to)
{
    size_t last = data_.size() >= 4 ? data_.size() - 3 : 0; // positions with 4 bytes
    for (size_t at = inserted_; at < to && at < last; ++at)
        Insert(at);
    if (to > inserted_)
        inserted_ = to;
}

void MatchFinder::Skip(size_t to, bool insertAll)
{
    if (!insertAll && to > inserted_ + 8)
    {
        InsertUpTo(inserted_ + 4);
        inserted_ = to - 2;
    }
    InsertUpTo(to);
}

int MatchFinder::Find(size_t at, MatchCandidate* out)
{
    InsertUpTo(at);
    const size_t size = data_.size();
    if (at + 4 > size)
    {
        // Too near the end to hash; the last bytes go as literals.
        if (at + 1 > inserted_)
            inserted_ = at + 1;
        return 0;
    }
    const uint8_t* buf = data_.data();
    const uint8_t* cur = buf + at;
    const uint32_t limit = (uint32_t)std::min<size_t>(kMaxMatch, size - at);
    const size_t lowest = std::max(floor_, at > kWindowBytes ? at - kWindowBytes : (size_t)0);
    int n = 0;
    uint32_t best = 1;
    auto add = [&](size_t candidate, uint32_t length) {
        if (n == kMaxCandidates)
            --n;
        out[n].length = length;
        out[n].distance = (uint32_t)(at - candidate);
        ++n;
        best = length;
    };

    uint32_t v = Load32(cur);
    uint32_t h4 = (v * 2654435761u) >> (32 - hashBits_);
    uint32_t h3 = ((v & 0xFFFFFF) * 506832829u) >> (32 - kHash3Bits);
    uint32_t h2 = v & 0xFFFF;

    size_t c2 = chainDepth_ > 0 ? head2_[h2] : 0;
    if (c2 != 0 && c2 - 1 < at && c2 - 1 >= lowest && at - (c2 - 1) <= kShortReach)
    {
        uint32_t len = CommonLength(cur, buf + c2 - 1, limit);
        if (len > best)
            add(c2 - 1, len);
    }
    size_t c3 = head3_[h3];
    if (c3 != 0 && c3 != c2 && c3 - 1 < at && c3 - 1 >= lowest && at - (c3 - 1) <= kThreeReach)
    {
        uint32_t len = CommonLength(cur, buf + c3 - 1, limit);
        if (len > best)
            add(c3 - 1, len);
    }
    size_t c = head4_[h4];
    size_t previous = at; // candidates lie strictly before `at`
    if (chainDepth_ == 0)
    {
        // One candidate, no chains.
        size_t candidate = c - 1;
        if (c != 0 && candidate < at && candidate >= lowest && Load32(buf + candidate) == v)
        {
            uint32_t len = CommonLength(cur, buf + candidate, limit);
            if (len > best)
                add(candidate, len);
        }
        head4_[h4] = (uint32_t)at + 1;
        head3_[h3] = (uint32_t)at + 1;
        inserted_ = at + 1;
        return n;
    }
    for (int depth = chainDepth_; depth > 0 && c != 0 && best < limit && best < niceLength_;
         --depth)
    {
        size_t candidate = c - 1;
        if (candidate >= previous || candidate < lowest)
            break;
        previous = candidate;
        const uint8_t* p = buf + candidate;
        if (p[best] == cur[best] && Load32(p) == v)
        {
            uint32_t len = CommonLength(cur, p, limit);
            if (len > best)
                add(candidate, len);
        }
        c = chain_[candidate & (kWindowBytes - 1)];
    }

    chain_[at & (kWindowBytes - 1)] = head4_[h4];
    uint32_t stored = (uint32_t)at + 1;
    head4_[h4] = stored;
    head3_[h3] = stored;
    head2_[h2] = stored;
    inserted_ = at + 1;
    return n;
}

} // namespace pack
