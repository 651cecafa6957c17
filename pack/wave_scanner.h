// Finds the sample data of sampled sound in an entry as its bytes come in:
// the data chunks of RIFF/WAVE files whose format chunk describes PCM (format
// 1, or the extensible format with the PCM subtype) of 8 or 16 bits a sample
// in frames of 1 to 4 bytes. The encoder codes such data as multimedia data
// where that is smaller, with one byte channel per byte of a frame.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pack
{

// Sample data within an entry: [begin, end) in bytes from the entry's start,
// whole frames of `frameBytes` (1 to 4) bytes.
struct SoundRegion
{
    uint64_t begin, end;
    uint32_t frameBytes;
};

class WaveScanner
{
  public:
    // A new entry of `size` bytes; without `lookForSound` it has none.
    void Start(uint64_t size, bool lookForSound);
    // The entry's next bytes, in order.
    void Consume(const uint8_t* bytes, size_t count);
    // The regions found so far, in order; no other region begins before
    // KnownUpTo() (an offset in the entry).
    const std::vector<SoundRegion>& Regions() const { return regions_; }
    uint64_t KnownUpTo() const;

  private:
    enum class Step
    {
        kRiffHeader,  // "RIFF", size, "WAVE"
        kChunkHeader, // id, size
        kFormat,      // the format chunk's fields
        kDone,        // nothing more to find
    };
    void TakeField();
    void ReadFormat();

    Step step_ = Step::kDone;
    uint64_t size_ = 0;
    uint64_t seen_ = 0;    // bytes consumed
    uint64_t fieldAt_ = 0; // where the field awaited starts
    uint64_t riffEnd_ = 0; // the end of the RIFF chunk, within the entry
    uint64_t afterFormat_ = 0;
    static constexpr size_t kLargestField = 40; // the extensible format chunk
    uint8_t field_[kLargestField];
    size_t need_ = 0, have_ = 0;
    uint32_t frameBytes_ = 0; // of the last format chunk read; 0: not PCM
    std::vector<SoundRegion> regions_;
};

} // namespace pack
