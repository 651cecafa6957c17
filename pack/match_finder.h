// Match finders of the compressor over the 1 MiB window.
//
// The window buffer holds the entries of one stream end to end (a non-solid
// entry starts a new stream: the decoder clears its window, so no match may
// reach before it). Positions are indices into that buffer. An entry comes
// in pieces; the front of the buffer, where no match can reach any more, is
// dropped from time to time, so the buffer stays small however long the
// entry (positions then move down).
//
// Two ways to find matches:
// - hash chains on 4 bytes over the recent part of the window, a single
//   slot on 8 bytes for long matches anywhere in it, and single-slot tables
//   for the short matches that only near distances can code (2 bytes within
//   256, 3 bytes within 8 KiB); the fastest level probes one slot only;
// - a binary tree on 4 bytes, which yields the nearest match of every length
//   it finds, for the cheapest-path parser.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "pack/symbols.h"

namespace pack
{

struct MatchCandidate
{
    uint32_t length;
    uint32_t distance;
};

const int kMaxCandidates = 32;

inline uint32_t Load32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Bytes in common at `a` and `b`, at most `limit`.
inline uint32_t CommonLength(const uint8_t* a, const uint8_t* b, uint32_t limit)
{
    uint32_t n = 0;
    while (n + 8 <= limit)
    {
        uint64_t x, y;
        std::memcpy(&x, a + n, 8);
        std::memcpy(&y, b + n, 8);
        uint64_t diff = x ^ y;
        if (diff)
            return n + ((uint32_t)__builtin_ctzll(diff) >> 3);
        n += 8;
    }
    while (n < limit && a[n] == b[n])
        ++n;
    return n;
}

enum class FinderKind
{
    kSingleSlot, // one candidate per 4-byte hash, no chains
    kHashChain,  // chains of 4-byte hashes, 3- and 2-byte slots
    kBinaryTree, // binary tree of 4-byte hashes, 3- and 2-byte slots
};

struct FinderParams
{
    FinderKind kind;
    int depth;           // chain links or tree nodes visited per search
    uint32_t niceLength; // a match this long ends the search
    int hashBits;        // size of the 4-byte table
    int chainBits;       // hash chains reach back 2^chainBits - 1 bytes (at most 20)
};

class MatchFinder
{
  public:
    explicit MatchFinder(const FinderParams& params);

    // Begins an entry at the end of the buffer. `newStream` starts a stream
    // whose matches may not reach into earlier data.
    void BeginEntry(bool newStream);
    // Appends the entry's next bytes.
    void Append(const uint8_t* data, size_t size);
    // Enters the last positions of the entry before, which could not be
    // hashed without the bytes that follow them: once the entry's first
    // bytes are in (all of them, or more than a match covers).
    void EnterPreviousTail()
    {
        Skip(entryStart_, true);
    }
    // With the buffer grown past its slack during an entry: drops whole
    // windows from its front that no match from `pos` on can reach. Returns
    // the bytes dropped; every position moves down by as much.
    size_t Slide(size_t pos);
    // Takes back the entry begun last: the window is as it was before it.
    void DropEntry();
    // Whether every entry starts a stream of its own (a non-solid archive):
    // the tree then takes the last positions of an entry as they come.
    void SetStreamPerEntry(bool perEntry) { streamPerEntry_ = perEntry; }

    const uint8_t* Data() const { return data_.data(); }
    size_t Size() const { return data_.size(); }
    size_t EntryStart() const { return entryStart_; }
    size_t Floor() const { return floor_; }
    // Positions below this one are in the tables.
    size_t Inserted() const { return inserted_; }

    // Matches at `at`, in order of increasing length (each longer than the
    // one before, each the nearest of its length that was found), at most
    // kMaxCandidates; at most `depth` chain links or tree nodes are visited
    // (0: the finder's own depth). Every position before `at` must have been
    // searched or skipped; `at` enters the tables.
    int Find(size_t at, MatchCandidate* out, int depth = 0);
    // The single-slot search: the candidate in the 4-byte slot if its first
    // four bytes agree (its length, 0 if none); `at` replaces it.
    uint32_t FindOne(size_t at, uint32_t* distance);
    // Enters the positions up to `to` (exclusive) without searching; with
    // `insertAll` false only a few of them (chains) or none (tree).
    void Skip(size_t to, bool insertAll);

    // The tables as they stand, to parse the same bytes a second way: saved,
    // then restored after a trial parse (the buffer must not slide between).
    struct Tables
    {
        std::vector<uint32_t> head4, head3, head2, head8, links;
        size_t inserted;
    };
    void SaveTables(Tables* tables) const;
    void RestoreTables(const Tables& tables);

  private:
    void DropFront(size_t drop);
    void Insert(size_t at);
    void InsertTree(size_t at, uint32_t limit);
    template <class Report>
    void WalkTree(size_t at, size_t c, size_t lowest, uint32_t limit, int depth, Report report);
    template <class Add>
    void SearchTree(size_t at, size_t c, size_t lowest, uint32_t limit, int depth, Add add,
                    const uint32_t* best) const;
    // Tree: positions below this one may enter the tree. In a stream that
    // goes on past the entry, those are the ones with the nice length of
    // bytes after them; the others wait for more bytes (a place in the tree
    // found with fewer would not hold once they come).
    size_t TreeReady() const { return TreeReadyAt(data_.size(), streamPerEntry_); }
    size_t TreeReadyAt(size_t size, bool streamEnds) const
    {
        if (streamEnds)
            return size;
        return size >= params_.niceLength ? size - params_.niceLength + 1 : 0;
    }
    // The trees that start at `from` or after are given up (their nodes
    // stay where no walk reaches them).
    void UnrootTrees(size_t from);
    uint32_t Lowest(size_t at) const
    {
        size_t low = at > kWindowBytes ? at - kWindowBytes : 0;
        return (uint32_t)(low > floor_ ? low : floor_);
    }
    uint32_t Hash4(uint32_t v) const { return (v * 2654435761u) >> (32 - params_.hashBits); }

    FinderParams params_;
    uint32_t chainMask_;
    std::vector<uint8_t> data_;
    size_t entryStart_ = 0;
    size_t insertedBeforeEntry_ = 0; // inserted_ as the entry began
    bool streamPerEntry_ = false;
    // The window before the entry, kept once a slide during the entry drops
    // part of it: DropEntry then puts it back (its positions entered again).
    bool slidInEntry_ = false;
    std::vector<uint8_t> windowBeforeEntry_;
    size_t floor_ = 0;
    size_t inserted_ = 0;
    // Positions are stored plus one; 0 is empty. Stale values only cost time:
    // every candidate is checked before it is used.
    std::vector<uint32_t> head4_;
    std::vector<uint32_t> head3_;
    std::vector<uint32_t> head2_;
    std::vector<uint32_t> head8_; // hash chains: eight bytes, one slot
    // Chains: previous position with the same hash. Tree: the two subtrees
    // of each position, at 2 * (position mod window).
    std::vector<uint32_t> links_;
};

} // namespace pack
