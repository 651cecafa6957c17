#include "pack/match_finder.h"

#include <algorithm>

namespace pack
{
namespace
{
// The short-match tables only need to remember recent positions: small
// tables stay in the cache.
const int kHash3Bits = 12;
const int kHash2Bits = 10;
// The reach of the matches that only near distances can code.
const uint32_t kShortReach = kShortMaxDistance;     // 2-byte matches: the short symbols
const uint32_t kThreeReach = kNearBonusDistance - 1; // 3-byte matches: no length bonus yet
static_assert(MatchMinimum(kThreeReach) == kShortestFullMatch &&
                  MatchMinimum(kThreeReach + 1) > kShortestFullMatch,
              "3-byte full matches end where the length bonus begins");
// Once the buffer holds this much before the window, the front is dropped:
// when an entry begins, and (with more room, for a long entry) while one is
// read. Dropping positions that no match reaches changes no match found.
const size_t kSlideSlack = 4u << 20;
// Taking an entry back: its positions' own slots of the 4-byte table are
// looked at where there are fewer than one for this many slots, else every
// slot (hashing a position costs a few looks at a slot).
const size_t kSlotsPerPosition = 4;
const size_t kStreamSlack = 32u << 20;

inline uint32_t Hash3(uint32_t v)
{
    return ((v & 0xFFFFFF) * 506832829u) >> (32 - kHash3Bits);
}
const int kHash8Bits = 16;
inline uint32_t Hash8(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return (uint32_t)((v * 0x9E3779B97F4A7C15ull) >> (64 - kHash8Bits));
}
inline uint32_t Hash2(uint32_t v)
{
    return ((v & 0xFFFF) * 2654435761u) >> (32 - kHash2Bits);
}
} // namespace

MatchFinder::MatchFinder(const FinderParams& params)
    : params_(params), chainMask_((uint32_t)(((size_t)1 << params.chainBits) - 1)),
      head4_(size_t(1) << params.hashBits, 0)
{
    head3_.assign(size_t(1) << kHash3Bits, 0);
    if (params.kind != FinderKind::kSingleSlot)
        head2_.assign(size_t(1) << kHash2Bits, 0);
    if (params.kind == FinderKind::kHashChain)
    {
        links_.assign(size_t(1) << params.chainBits, 0);
        head8_.assign(size_t(1) << kHash8Bits, 0);
    }
    else if (params.kind == FinderKind::kBinaryTree)
        links_.assign(2 * (size_t)kWindowBytes, 0);
}

void MatchFinder::DropFront(size_t drop)
{
    data_.erase(data_.begin(), data_.begin() + (ptrdiff_t)drop);
    auto rebase = [drop](std::vector<uint32_t>& table)
    {
        for (uint32_t& v : table)
            v = v > drop ? (uint32_t)(v - drop) : 0;
    };
    rebase(head4_);
    rebase(head3_);
    rebase(head2_);
    rebase(head8_);
    rebase(links_);
    floor_ = floor_ > drop ? floor_ - drop : 0;
    inserted_ = inserted_ > drop ? inserted_ - drop : 0;
    entryStart_ = entryStart_ > drop ? entryStart_ - drop : 0;
    insertedBeforeEntry_ = insertedBeforeEntry_ > drop ? insertedBeforeEntry_ - drop : 0;
}

void MatchFinder::BeginEntry(bool newStream)
{
    // Drop whole windows from the front so that the link slots keep their
    // places; what stays is at least one window before the new data.
    if (data_.size() > kWindowBytes + kSlideSlack)
        DropFront((data_.size() - kWindowBytes) / kWindowBytes * kWindowBytes);
    entryStart_ = data_.size();
    slidInEntry_ = false;
    windowBeforeEntry_.clear();
    if (newStream)
    {
        floor_ = entryStart_;
        inserted_ = entryStart_;
    }
    else if (streamPerEntry_ && params_.kind == FinderKind::kBinaryTree)
    {
        // Told otherwise, the entry before's last positions went into the
        // tree with fewer bytes after them than the walks compare: the trees
        // they head are given up.
        UnrootTrees(std::max(floor_, TreeReadyAt(entryStart_, false)));
    }
    insertedBeforeEntry_ = inserted_;
}

void MatchFinder::UnrootTrees(size_t from)
{
    const uint32_t firstStored = (uint32_t)from + 1;
    const size_t hashed = data_.size() >= 4 ? data_.size() - 3 : 0;
    if (hashed > from && hashed - from < head4_.size() / kSlotsPerPosition)
    {
        for (size_t at = from; at < hashed; ++at)
        {
            uint32_t& slot = head4_[Hash4(Load32(data_.data() + at))];
            slot = slot >= firstStored ? 0 : slot;
        }
    }
    else
    {
        for (uint32_t& slot : head4_)
            slot = slot >= firstStored ? 0 : slot;
    }
}

void MatchFinder::Append(const uint8_t* data, size_t size)
{
    const size_t kLargestBuffer = 2 * kWindowBytes + kStreamSlack;
    const size_t need = data_.size() + size;
    if (data_.capacity() < need)
        data_.reserve(std::max(need, std::min(2 * data_.capacity(), kLargestBuffer)));
    data_.insert(data_.end(), data, data + size);
}

size_t MatchFinder::Slide(size_t pos)
{
    if (data_.size() <= kWindowBytes + kStreamSlack || pos <= kWindowBytes)
        return 0;
    size_t drop = (pos - kWindowBytes) / kWindowBytes * kWindowBytes;
    if (drop == 0)
        return 0;
    if (!slidInEntry_)
    {
        size_t windowStart =
            std::max(floor_, entryStart_ > kWindowBytes ? entryStart_ - kWindowBytes : 0);
        windowBeforeEntry_.assign(data_.begin() + (ptrdiff_t)std::min(windowStart, entryStart_),
                                  data_.begin() + (ptrdiff_t)entryStart_);
        slidInEntry_ = true;
    }
    DropFront(drop);
    return drop;
}

void MatchFinder::DropEntry()
{
    if (!slidInEntry_)
    {
        // The next entry's bytes take the entry's positions; in the tree the
        // last positions before it too, which were placed by the entry's
        // bytes: they enter again. In a stream that goes on, no tree may
        // start at one of them (the links to them end the walks, see
        // WalkTree); a new stream enters each of them before a walk can
        // reach it. (Chains check every candidate.)
        const bool tree = params_.kind == FinderKind::kBinaryTree;
        const size_t from = tree ? std::min(insertedBeforeEntry_, entryStart_) : entryStart_;
        if (tree && !streamPerEntry_)
            UnrootTrees(from);
        data_.resize(entryStart_);
        inserted_ = std::min(inserted_, from);
        return;
    }
    // The window before the entry comes back as a stream of its own whose
    // positions are entered again when the next entry begins.
    data_ = windowBeforeEntry_;
    windowBeforeEntry_.clear();
    slidInEntry_ = false;
    floor_ = 0;
    inserted_ = 0;
    entryStart_ = data_.size();
    for (std::vector<uint32_t>* table : {&head4_, &head3_, &head2_, &head8_, &links_})
        std::fill(table->begin(), table->end(), 0);
}

void MatchFinder::SaveTables(Tables* tables) const
{
    tables->head4 = head4_;
    tables->head3 = head3_;
    tables->head2 = head2_;
    tables->head8 = head8_;
    tables->links = links_;
    tables->inserted = inserted_;
}

void MatchFinder::RestoreTables(const Tables& tables)
{
    head4_ = tables.head4;
    head3_ = tables.head3;
    head2_ = tables.head2;
    head8_ = tables.head8;
    links_ = tables.links;
    inserted_ = tables.inserted;
}

void MatchFinder::Insert(size_t at)
{
    const uint8_t* p = data_.data() + at;
    uint32_t v = Load32(p);
    uint32_t h4 = Hash4(v);
    uint32_t stored = (uint32_t)at + 1;
    if (params_.kind == FinderKind::kHashChain)
    {
        links_[at & chainMask_] = head4_[h4];
        head3_[Hash3(v)] = stored;
        head2_[Hash2(v)] = stored;
        if (at + 8 <= data_.size())
            head8_[Hash8(p)] = stored;
    }
    else
    {
        head3_[Hash3(v)] = stored;
    }
    head4_[h4] = stored;
}

void MatchFinder::Skip(size_t to, bool insertAll)
{
    const size_t last = data_.size() >= 4 ? data_.size() - 3 : 0; // positions with 4 bytes
    size_t at = inserted_;
    if (to > last)
        to = std::max(last, at);
    if (params_.kind == FinderKind::kBinaryTree)
    {
        // Passed over without `insertAll`: the bytes inside a long match
        // are in the tree already where they were copied from.
        if (!insertAll)
            at = to;
        to = std::max(at, std::min(to, TreeReady()));
        for (; at < to; ++at)
            InsertTree(at, (uint32_t)std::min<size_t>(kMaxMatchLength, data_.size() - at));
    }
    else if (!insertAll && to > at + 4)
    {
        // The fast levels: the first positions and the last two.
        Insert(at);
        Insert(at + 1);
        Insert(to - 2);
        Insert(to - 1);
    }
    else
    {
        const uint8_t* buf = data_.data();
        for (; at < to; ++at)
        {
            if (at + 4 < to)
                __builtin_prefetch(&head4_[Hash4(Load32(buf + at + 4))]);
            Insert(at);
        }
    }
    if (to > inserted_)
        inserted_ = to;
}

uint32_t MatchFinder::FindOne(size_t at, uint32_t* distance)
{
    const size_t size = data_.size();
    if (at + 4 > size)
        return 0;
    const uint8_t* buf = data_.data();
    uint32_t v = Load32(buf + at);
    uint32_t h4 = Hash4(v);
    uint32_t h3 = Hash3(v);
    size_t c = head4_[h4], c3 = head3_[h3];
    const uint32_t stored = (uint32_t)at + 1;
    head4_[h4] = stored;
    head3_[h3] = stored;
    inserted_ = at + 1;
    const uint32_t limit = (uint32_t)std::min<size_t>(kMaxMatchLength, size - at);
    const uint32_t lowest = Lowest(at);
    uint32_t best = 0;
    if (c != 0 && c - 1 >= lowest && c - 1 < at && Load32(buf + c - 1) == v)
    {
        best = 4 + CommonLength(buf + at + 4, buf + c + 3, limit - 4);
        *distance = (uint32_t)(at - (c - 1));
    }
    // A second candidate, near enough for three bytes to pay.
    if (c3 != 0 && c3 != c && c3 - 1 >= lowest && c3 - 1 < at && at - (c3 - 1) <= kThreeReach)
    {
        uint32_t len = CommonLength(buf + at, buf + c3 - 1, limit);
        if (len >= 3 && len > best)
        {
            best = len;
            *distance = (uint32_t)(at - (c3 - 1));
        }
    }
    return best;
}

int MatchFinder::Find(size_t at, MatchCandidate* out, int depth)
{
    if (at > inserted_)
        Skip(at, true);
    const size_t size = data_.size();
    const bool tree = params_.kind == FinderKind::kBinaryTree;
    if (at + 4 > size)
    {
        // Too near the end to hash; the last bytes go as literals.
        if (at + 1 > inserted_ && !tree)
            inserted_ = at + 1;
        return 0;
    }
    if (depth <= 0)
        depth = params_.depth;
    const uint8_t* buf = data_.data();
    const uint8_t* cur = buf + at;
    const uint32_t limit = (uint32_t)std::min<size_t>(kMaxMatchLength, size - at);
    const uint32_t lowest = Lowest(at);
    const uint32_t stored = (uint32_t)at + 1;
    int n = 0;
    uint32_t best = 1;
    auto add = [&](size_t candidate, uint32_t length) {
        uint32_t distance = (uint32_t)(at - candidate);
        if (n > 0 && out[n - 1].length == length)
        {
            if (distance < out[n - 1].distance)
                out[n - 1].distance = distance;
            return;
        }
        if (n == kMaxCandidates)
            --n;
        out[n].length = length;
        out[n].distance = distance;
        ++n;
        best = length;
    };

    uint32_t v = Load32(cur);
    uint32_t h4 = Hash4(v), h3 = Hash3(v), h2 = Hash2(v);
    // The next position is usually searched next: its slot is fetched while
    // this one's chain is walked.
    if (at + 5 <= size)
        __builtin_prefetch(&head4_[Hash4(Load32(cur + 1))]);
    size_t c2 = head2_[h2];
    if (c2 != 0 && c2 - 1 >= lowest && c2 - 1 < at && at - (c2 - 1) <= kShortReach)
    {
        uint32_t len = CommonLength(cur, buf + c2 - 1, limit);
        if (len >= 2)
            add(c2 - 1, len);
    }
    size_t c3 = head3_[h3];
    if (c3 != 0 && c3 != c2 && c3 - 1 >= lowest && c3 - 1 < at && at - (c3 - 1) <= kThreeReach)
    {
        uint32_t len = CommonLength(cur, buf + c3 - 1, limit);
        if (len > best && len >= 3)
            add(c3 - 1, len);
    }
    head3_[h3] = stored;
    head2_[h2] = stored;
    size_t c = head4_[h4];
    if (tree && at >= TreeReady())
    {
        // Searched only: `at` enters the tree once the bytes after it are in.
        SearchTree(at, c, lowest, limit, depth, add, &best);
        return n;
    }
    head4_[h4] = stored;
    inserted_ = at + 1;

    if (params_.kind == FinderKind::kHashChain)
    {
        links_[at & chainMask_] = (uint32_t)c;
        size_t previous = at; // candidates lie strictly before `at`
        const uint32_t nice = params_.niceLength;
        const size_t chainLowest = std::max<size_t>(lowest, at > chainMask_ ? at - chainMask_ : 0);
        // A long match found through its first eight bytes, however deep it
        // lies in the chain; with it the walk looks only for longer ones.
        if (at + 8 <= size)
        {
            uint32_t h8 = Hash8(cur);
            size_t c8 = head8_[h8];
            head8_[h8] = stored;
            if (c8 != 0 && c8 != c && c8 - 1 >= lowest && c8 - 1 < at && limit >= 8)
            {
                uint32_t len = CommonLength(cur, buf + c8 - 1, limit);
                if (len >= 8 && len > best)
                    add(c8 - 1, len);
            }
        }
        for (; depth > 0 && c != 0 && best < limit && best < nice; --depth)
        {
            size_t candidate = c - 1;
            if (candidate >= previous || candidate < chainLowest)
                break;
            previous = candidate;
            const uint8_t* p = buf + candidate;
            if (p[best] == cur[best] && Load32(p) == v)
            {
                uint32_t len = CommonLength(cur, p, limit);
                if (len > best)
                    add(candidate, len);
            }
            c = links_[candidate & chainMask_];
        }
        return n;
    }

    // Binary tree: smaller strings to the left, larger to the right.
    WalkTree(at, c, lowest, limit, depth, [&](size_t candidate, uint32_t len) {
        if (len >= best && len >= 2)
            add(candidate, len);
    });
    return n;
}

// The tree's walk without re-linking: the matches at `at`, which stays out.
template <class Add>
void MatchFinder::SearchTree(size_t at, size_t c, size_t lowest, uint32_t limit, int depth,
                             Add add, const uint32_t* best) const
{
    const uint8_t* buf = data_.data();
    const uint8_t* cur = buf + at;
    uint32_t leftLength = 0, rightLength = 0;
    const uint32_t nice = std::min(params_.niceLength, limit);
    if (at >= kWindowBytes) // the node a whole window back has `at`'s links
        lowest = std::max<size_t>(lowest, at - kWindowBytes + 1);
    for (size_t above = at; c != 0 && c - 1 >= lowest && c - 1 < above && depth-- > 0;)
    {
        size_t candidate = c - 1;
        above = candidate;
        const uint32_t* pair = &links_[2 * (candidate & kWindowMask)];
        const uint8_t* p = buf + candidate;
        uint32_t len = std::min(leftLength, rightLength);
        if (len < limit && p[len] == cur[len])
        {
            len += 1 + CommonLength(cur + len + 1, p + len + 1, limit - len - 1);
            if (len >= *best && len >= 2)
                add(candidate, len);
            if (len >= nice)
                return;
        }
        if (len >= limit)
            return;
        if (p[len] < cur[len])
        {
            c = pair[1];
            leftLength = len;
        }
        else
        {
            c = pair[0];
            rightLength = len;
        }
    }
}

void MatchFinder::InsertTree(size_t at, uint32_t limit)
{
    const uint8_t* cur = data_.data() + at;
    uint32_t v = Load32(cur);
    uint32_t stored = (uint32_t)at + 1;
    head3_[Hash3(v)] = stored;
    head2_[Hash2(v)] = stored;
    uint32_t h4 = Hash4(v);
    size_t c = head4_[h4];
    head4_[h4] = stored;
    WalkTree(at, c, Lowest(at), limit, params_.depth, [](size_t, uint32_t) {});
}

// The walk from the root `c` re-links the nodes it passes so that `at`
// becomes the root; `report` sees each node's common length with `at`. Every
// position enters with at least the nice length of bytes after it, so its
// place holds whatever bytes come after. A node lies above the nodes entered
// before it: a link to a later position is left from an entry taken back,
// whose positions hold other bytes now, and ends the walk.
template <class Report>
void MatchFinder::WalkTree(size_t at, size_t c, size_t lowest, uint32_t limit, int depth, Report report)
{
    const uint8_t* buf = data_.data();
    const uint8_t* cur = buf + at;
    uint32_t* left = &links_[2 * (at & kWindowMask)];
    uint32_t* right = left + 1;
    uint32_t leftLength = 0, rightLength = 0;
    const uint32_t nice = std::min(params_.niceLength, limit);
    // The node a whole window back has `at`'s links, which the walk writes.
    if (at >= kWindowBytes)
        lowest = std::max<size_t>(lowest, at - kWindowBytes + 1);
    size_t above = at; // the node passed last
    for (;;)
    {
        if (c == 0 || c - 1 < lowest || c - 1 >= above || depth-- <= 0)
        {
            *left = 0;
            *right = 0;
            return;
        }
        size_t candidate = c - 1;
        above = candidate;
        uint32_t* pair = &links_[2 * (candidate & kWindowMask)];
        const uint8_t* p = buf + candidate;
        uint32_t len = std::min(leftLength, rightLength);
        if (p[len] == cur[len])
        {
            len += CommonLength(cur + len + 1, p + len + 1, limit - len - 1) + 1;
            report(candidate, len);
            if (len >= nice)
            {
                *left = pair[0];
                *right = pair[1];
                return;
            }
        }
        if (p[len] < cur[len])
        {
            *left = (uint32_t)c;
            left = pair + 1;
            c = *left;
            leftLength = len;
        }
        else
        {
            *right = (uint32_t)c;
            right = pair;
            c = *right;
            rightLength = len;
        }
    }
}

} // namespace pack
