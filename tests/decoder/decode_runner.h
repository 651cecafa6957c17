// Runs DecodeEntry on packed bytes held by the test: the decoder's own record
// and a window, fed from memory, its output collected.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "extract/decoder.h"

namespace decoding
{

class DecodeRunner
{
  public:
    DecodeRunner() : state_(new DecoderState()), window_((uint8_t*)calloc(1, kWindowSize))
    {
        state_->decodeWindow = window_;
        state_->source = {ReadMemory, this};
        state_->sink = {CollectBytes, this};
    }
    ~DecodeRunner() { free(window_); }
    DecodeRunner(const DecodeRunner&) = delete;
    DecodeRunner& operator=(const DecodeRunner&) = delete;

    DecoderState& state() { return *state_; }
    const uint8_t* window() const { return window_; }

    // Makes `packed` the entry's packed data, delivered front to back.
    void OpenPacked(const std::vector<uint8_t>& packed)
    {
        packed_ = packed;
        read_ = 0;
    }

    // Decodes one entry and returns the bytes it wrote.
    std::vector<uint8_t> Decode(const std::vector<uint8_t>& packed, int32_t unpackedSize,
                                bool solid)
    {
        OpenPacked(packed);
        written_.clear();
        DecodeEntry(state_.get(), unpackedSize, solid ? 0x10 : 0);
        return written_;
    }

  private:
    static int32_t ReadMemory(void* self, uint8_t* buffer, int32_t count)
    {
        DecodeRunner* run = (DecodeRunner*)self;
        size_t n = std::min((size_t)count, run->packed_.size() - run->read_);
        if (n > 0)
            memcpy(buffer, run->packed_.data() + run->read_, n);
        run->read_ += n;
        return (int32_t)n;
    }
    static int32_t CollectBytes(void* self, const uint8_t* bytes, int32_t count)
    {
        DecodeRunner* run = (DecodeRunner*)self;
        run->written_.insert(run->written_.end(), bytes, bytes + count);
        return count;
    }

    std::unique_ptr<DecoderState> state_;
    uint8_t* window_;
    std::vector<uint8_t> packed_;
    size_t read_ = 0;
    std::vector<uint8_t> written_;
};

} // namespace decoding
