// The compressor's bit output: bits most significant first, into a buffer of
// its own that grows ahead of the writing and is kept from one entry to the
// next.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pack
{

// Put checks no bounds, for speed: a writer first reserves room (Reserve)
// for everything it puts before its next Reserve.
class BitWriter
{
  public:
    // The most bits one Put takes.
    static constexpr uint32_t kMaxPutBits = 32;

    // Begins a new output; the buffer stays.
    void Start()
    {
        pos_ = 0;
        drained_ = 0;
        acc_ = 0;
        n_ = 0;
    }
    // Room for `more` bytes.
    void Reserve(size_t more)
    {
        size_t need = pos_ + more + kSlackBytes;
        if (need > bytes_.size())
            bytes_.resize(std::max(need, bytes_.size() + bytes_.size() / 2));
    }
    // `value` below 2^count, count at most kMaxPutBits.
    inline void Put(uint32_t value, uint32_t count)
    {
        acc_ = (acc_ << count) | value;
        n_ += count;
        if (n_ >= kWordBits)
        {
            n_ -= kWordBits;
            uint32_t word = (uint32_t)(acc_ >> n_);
            uint8_t* p = bytes_.data() + pos_;
            p[0] = (uint8_t)(word >> 24);
            p[1] = (uint8_t)(word >> 16);
            p[2] = (uint8_t)(word >> 8);
            p[3] = (uint8_t)word;
            pos_ += kWordBits / 8;
        }
    }
    // Bits written since Start, those drained included.
    uint64_t BitCount() const
    {
        return (drained_ + pos_) * 8 + n_;
    }
    // Hands the whole bytes written so far to `take(bytes, count)` and frees
    // their room: a long output never has to be held whole.
    template <class Take> void Drain(Take take)
    {
        if (pos_ == 0)
            return;
        take(bytes_.data(), pos_);
        drained_ += pos_;
        pos_ = 0;
    }
    // Writes out the last bits, zero-padded to a byte; the bytes written
    // since the last Drain.
    size_t Finish()
    {
        Reserve(kSlackBytes);
        while (n_ >= 8)
        {
            n_ -= 8;
            bytes_[pos_++] = (uint8_t)(acc_ >> n_);
        }
        if (n_)
            bytes_[pos_++] = (uint8_t)(acc_ << (8 - n_));
        n_ = 0;
        acc_ = 0;
        return pos_;
    }
    const uint8_t* Bytes() const { return bytes_.data(); }

  private:
    // Whole words go out as soon as the accumulator holds one.
    static constexpr uint32_t kWordBits = 32;
    // Between Puts fewer than kWordBits wait in the accumulator; one Put more
    // must still fit in it.
    static_assert(kWordBits - 1 + kMaxPutBits <= 64, "a Put overflows the accumulator");
    // Beyond what is reserved: the word that Put stores whole.
    static constexpr size_t kSlackBytes = 8;
    static_assert(kSlackBytes >= kWordBits / 8, "a word stored whole runs past the room");

    std::vector<uint8_t> bytes_; // the output since the last Drain, then room reserved ahead
    size_t pos_ = 0;             // bytes of bytes_ written
    uint64_t drained_ = 0;       // bytes handed out since Start
    uint64_t acc_ = 0;           // bits not yet written out, in its low n_ bits
    uint32_t n_ = 0;             // how many; below kWordBits between Puts
};

} // namespace pack
