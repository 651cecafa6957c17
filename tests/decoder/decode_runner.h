// Runs DecodeEntry on packed bytes held by the test, through files in a
// temporary folder as the driver does, and hands back what was written.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "extract/context.h"
#include "extract/decoder.h"
#include "tests/support/test_support.h"

namespace decoding
{

class DecodeRunner
{
  public:
    DecodeRunner()
        : context_(CreateExtractionContext()), window_((uint8_t*)calloc(1, kWindowSize))
    {
    }
    ~DecodeRunner()
    {
        ClosePacked();
        free(window_);
        DestroyExtractionContext(context_);
    }
    DecodeRunner(const DecodeRunner&) = delete;
    DecodeRunner& operator=(const DecodeRunner&) = delete;

    ExtractionContext* context() { return context_; }
    DecoderState& state() { return context_->decoder; }
    const uint8_t* window() const { return window_; }

    // Opens `packed` as the entry's packed data, as ReadPacked reads it.
    void OpenPacked(const std::vector<uint8_t>& packed)
    {
        ClosePacked();
        std::string path = dir_.Join("packed.bin");
        testing_support::WriteFileBytes(path, packed);
        in_ = PlatformOpenFile(path.c_str(), "rb");
        context_->archiveFile = in_;
        context_->packedLeft = (int32_t)packed.size();
    }
    void ClosePacked()
    {
        if (in_)
            fclose(in_);
        in_ = nullptr;
        context_->archiveFile = nullptr;
    }

    // Decodes one entry and returns the bytes it wrote.
    std::vector<uint8_t> Decode(const std::vector<uint8_t>& packed, int32_t unpackedSize,
                                bool solid)
    {
        OpenPacked(packed);
        std::string outPath = dir_.Join("out.bin");
        FILE* out = PlatformOpenFile(outPath.c_str(), "w+b");
        context_->output = {WriteBytes, out};
        context_->skipWrite = 0;
        context_->unpackedLeft = unpackedSize;
        context_->runningChecksum = 0xFFFFFFFFu;
        DecodeEntry(context_, window_, solid ? 0x10 : 0);
        fclose(out);
        context_->output.write = nullptr;
        ClosePacked();
        return testing_support::FileBytes(outPath);
    }

  private:
    testing_support::TempDir dir_;
    ExtractionContext* context_;
    uint8_t* window_;
    FILE* in_ = nullptr;
};

} // namespace decoding
