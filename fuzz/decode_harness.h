// Runs the setup program's decoder and the reference decoder side by side on
// entries held in memory, and stops the process at the first difference in
// anything the next entry or the user could see.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "extract/cipher.h"
#include "extract/context.h"
#include "extract/decoder.h"
#include "tools/reference/reference_decoder.h"

namespace fuzzing
{

[[noreturn]] inline void Mismatch(const char* what)
{
    fprintf(stderr, "decoder and reference differ: %s\n", what);
    abort();
}

// One extraction context and its window, as the driver sets them up.
class DecoderUnderTest
{
  public:
    DecoderUnderTest()
        : context_(CreateExtractionContext()), window_((uint8_t*)calloc(1, kWindowSize))
    {
        Reset();
    }
    // Back to a zero-filled context and window, as a new run starts.
    void Reset()
    {
        memset(context_, 0, sizeof *context_);
        memset(window_, 0, kWindowSize);
        InitExtractionContext(context_);
        output_.clear();
    }
    void ClearOutput() { output_.clear(); }
    ~DecoderUnderTest()
    {
        free(window_);
        DestroyExtractionContext(context_);
    }
    ExtractionContext* context() { return context_; }

    // Decodes one entry whose packed bytes (as stored) are `packed`; the
    // entry's output is appended to output().
    void Decode(const std::vector<uint8_t>& packed, int32_t unpackedSize, bool solid)
    {
        // fmemopen refuses an empty buffer; one unread byte stands in.
        static uint8_t none = 0;
        FILE* in = fmemopen(packed.empty() ? &none : (void*)packed.data(),
                            packed.empty() ? 1 : packed.size(), "rb");
        char* text = nullptr;
        size_t size = 0;
        FILE* out = open_memstream(&text, &size);
        if (!in || !out)
            abort();
        context_->archiveFile = in;
        context_->output = {WriteBytes, out};
        context_->skipWrite = 0;
        context_->packedLeft = (int32_t)packed.size();
        context_->unpackedLeft = unpackedSize;
        context_->runningChecksum = 0xFFFFFFFFu;
        DecodeEntry(context_, window_, solid ? 0x10 : 0);
        fclose(in);
        fclose(out);
        output_.insert(output_.end(), text, text + size);
        free(text);
        context_->archiveFile = nullptr;
        context_->output.write = nullptr;
    }
    const std::vector<uint8_t>& output() const { return output_; }
    const uint8_t* window() const { return window_; }

  private:
    ExtractionContext* context_;
    uint8_t* window_;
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
    if (under.context()->decoder.writePos != ref.writePos)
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
