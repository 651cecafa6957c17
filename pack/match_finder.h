// Match finder of the compressor: hash chains over the 1 MiB window, plus
// small tables for the short matches that only near distances can code
// (2 bytes within 256, 3 bytes within 8 KiB).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace pack
{

struct MatchCandidate
{
    uint32_t length;
    uint32_t distance;
};

const int kMaxCandidates = 24;
const uint32_t kWindowBytes = 1u << 20;

class MatchFinder
{
  public:
    MatchFinder(int chainDepth, uint32_t niceLength, int hashBits);

    // Appends an entry's bytes. `newStream` starts a stream whose matches may
    // not reach into earlier data (a non-solid entry: the decoder clears its
    // window).
    void Append(const uint8_t* data, size_t size, bool newStream);
    // Forgets everything from `size` on (an entry taken back).
    void Truncate(size_t size);

    const uint8_t* Data() const { return data_.data(); }
    size_t Size() const { return data_.size(); }
    size_t EntryStart() const { return entryStart_; }
    size_t Floor() const { return floor_; }

    // Matches at `at`, in order of increasing length (each longer than the
    // one before), at most kMaxCandidates; inserts every position up to `at`.
    // Positions must be asked for in increasing order.
    int Find(size_t at, MatchCandidate* out);
    // Moves on to `to` without searching; with `insertAll` false only some
    // of the positions passed over enter the chains.
    void Skip(size_t to, bool insertAll);

    static inline uint32_t CommonLength(const uint8_t* a, const uint8_t* b, uint32_t limit)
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

  private:
    void Insert(size_t at);
    void InsertUpTo(size_t to);

    int chainDepth_;
    uint32_t niceLength_;
    int hashBits_;
    std::vector<uint8_t> data_;
    size_t entryStart_ = 0;
    size_t floor_ = 0;
    size_t inserted_ = 0; // positions below this one are in the tables
    // Positions are stored plus one; 0 is empty. Stale values only cost time:
    // every candidate is compared byte by byte.
    std::vector<uint32_t> head4_;
    std::vector<uint32_t> head3_;
    std::vector<uint32_t> head2_;
    std::vector<uint32_t> chain_; // previous position with the same 4-byte hash
};

} // namespace pack
