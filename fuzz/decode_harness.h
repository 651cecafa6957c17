// Runs the setup program's decoder and the reference decoder side by side on
// entries held in memory, and stops the process at the first difference in
// anything the next entry or the user could see.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "extract/cipher.h"
#include "extract/decoder.h"
#include "tools/reference/reference_decoder.h"

namespace fuzzing
{

[[noreturn]] inline void Mismatch(const char* what)
{
    fprintf(stderr, "decoder and reference differ: %s\n", what);
    abort();
}

// The decoder's record and its window, fed from memory; the bytes it writes
// are collected.
class DecoderUnderTest
{
  public:
    DecoderUnderTest() : window_((uint8_t*)calloc(1, kWindowSize)) { Reset(); }
    // Back to a zero-filled record and window, as a new run starts.
    void Reset()
    {
        memset(&state_, 0, sizeof state_);
        memset(window_, 0, kWindowSize);
        state_.decodeWindow = window_;
        state_.source = {ReadMemory, this};
        state_.sink = {CollectBytes, this};
        output_.clear();
    }
    void ClearOutput() { output_.clear(); }
    ~DecoderUnderTest() { free(window_); }
    DecoderState& state() { return state_; }

    // Decodes one entry whose packed bytes (as stored) are `packed`; the
    // entry's output is appended to output(). With `cipher`, every delivery
    // is deciphered as the driver's ReadPacked deciphers it.
    void Decode(const std::vector<uint8_t>& packed, int32_t unpackedSize, bool solid,
                CipherState* cipher = nullptr)
    {
        packed_ = &packed;
        read_ = 0;
        cipher_ = cipher;
        DecodeEntry(&state_, unpackedSize, solid ? 0x10 : 0);
        packed_ = nullptr;
        cipher_ = nullptr;
    }
    const std::vector<uint8_t>& output() const { return output_; }
    const uint8_t* window() const { return window_; }

  private:
    static int32_t ReadMemory(void* self, uint8_t* buffer, int32_t count)
    {
        DecoderUnderTest* under = (DecoderUnderTest*)self;
        const std::vector<uint8_t>& packed = *under->packed_;
        size_t n = std::min((size_t)count, packed.size() - under->read_);
        if (n > 0)
            memcpy(buffer, packed.data() + under->read_, n);
        under->read_ += n;
        if (under->cipher_)
            DecipherDelivery(under->cipher_, buffer, (int32_t)n);
        return (int32_t)n;
    }
    static int32_t CollectBytes(void* self, const uint8_t* bytes, int32_t count)
    {
        DecoderUnderTest* under = (DecoderUnderTest*)self;
        under->output_.insert(under->output_.end(), bytes, bytes + count);
        return count;
    }

    DecoderState state_;
    uint8_t* window_;
    const std::vector<uint8_t>* packed_ = nullptr;
    size_t read_ = 0;
    CipherState* cipher_ = nullptr;
    std::vector<uint8_t> output_;
};

// What the user and the next entry see: the entry's output, and the window
// that a solid successor copies from. Tables and match history show in the
// successors' output; the fuzz inputs chain up to four entries. The outputs
// compared are cleared for the next entry.
inline void CompareResults(DecoderUnderTest& under, reference::Decoder& ref)
{
    if (under.output() != ref.output)
        Mismatch("output bytes");
    if (under.state().writePos != ref.writePos)
        Mismatch("window position");
    if (memcmp(under.window(), ref.window.data(), kWindowSize) != 0)
        Mismatch("window contents");
    under.ClearOutput();
    ref.output.clear();
}

// One decoder of each kind per process, reset for every input.
struct Pair
{
    DecoderUnderTest under;
    reference::Decoder ref;
    static Pair& Fresh()
    {
        static Pair* pair = new Pair();
        pair->under.Reset();
        pair->ref.Reset();
        return *pair;
    }
};

// Reads the fuzzer's bytes front to back; past the end everything is 0.
class Input
{
  public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint32_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint32_t Word16() { return Byte() | Byte() << 8; }
    uint32_t Word24() { return Word16() | Byte() << 16; }
    std::vector<uint8_t> Take(size_t n)
    {
        n = n < size_ - pos_ ? n : size_ - pos_;
        std::vector<uint8_t> out(data_ + pos_, data_ + pos_ + n);
        pos_ += n;
        return out;
    }
    size_t Left() const { return size_ - pos_; }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// An entry's unpacked size from one selector byte and three size bytes:
// mostly small, sometimes past the window's size.
inline int32_t UnpackedSize(Input* in)
{
    uint32_t selector = in->Byte();
    uint32_t raw = in->Word24();
    if (selector < 128)
        return (int32_t)(raw % 4097);
    if (selector < 224)
        return (int32_t)(raw % 65536);
    return (int32_t)(raw % 0x240000);
}

} // namespace fuzzing
