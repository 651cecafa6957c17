// RAR 2.0 compressor: the encoding side of the setup program's decoder.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace pack
{

// One instance per archive. In a solid archive the window, code tables and
// match history carry from one entry to the next, as they do in the decoder.
class Rar20Encoder
{
  public:
    // `solidArchive`: entries may continue one another, so codes are made to
    // serve later entries too. `multimedia`: blocks that look like sampled
    // data (sound, the pixels of uncompressed images) may be coded as
    // multimedia data, where that is smaller.
    explicit Rar20Encoder(int level, bool solidArchive = false,
                          bool multimedia = false); // level 1 fastest .. 5 best
    ~Rar20Encoder();
    Rar20Encoder(const Rar20Encoder&) = delete;
    Rar20Encoder& operator=(const Rar20Encoder&) = delete;

    // Takes an entry's packed bytes as they are made.
    using Sink = std::function<void(const uint8_t* bytes, size_t count)>;

    // An entry in pieces, held in memory no more than the window and a few
    // megabytes besides: BeginEntry with its size (more than 0), Feed with
    // its bytes in order (the packed bytes go to `output` as they are made),
    // FinishEntry after the last. `solid` continues the stream of the last
    // entry kept. With `mayGiveUp`, an entry of 128 KiB or more whose first
    // 64 KiB do not shrink is given up: Feed returns false, and the caller
    // stores the entry and calls Rollback. `multimedia` false: this entry
    // goes as LZ data only, even where the encoder allows multimedia data.
    void BeginEntry(uint64_t size, bool solid, bool mayGiveUp, bool multimedia = true);
    bool Feed(const uint8_t* data, size_t size, const Sink& output);
    // Returns the packed size, a multiple of `alignment` (16 for encrypted
    // entries); whatever follows the last symbol is harmless to the decoder's
    // end-of-entry check.
    uint64_t FinishEntry(size_t alignment, const Sink& output);

    // Compresses `size` bytes as the next entry; `solid` continues the stream
    // of the last entry kept. The result's length is a multiple of `alignment`
    // (16 for encrypted entries), and whatever follows the last symbol is
    // harmless to the decoder's end-of-entry check.
    std::vector<uint8_t> Encode(const uint8_t* data, size_t size, bool solid, size_t alignment = 1);
    // The same, appending to `output`; returns the packed size (0: not
    // compressed, nothing appended). With `mayGiveUp`, an entry of 128 KiB
    // or more whose first 64 KiB do not shrink is given up early (0); the
    // caller then stores it and calls Rollback.
    size_t EncodeInto(const uint8_t* data, size_t size, bool solid, size_t alignment,
                      std::vector<uint8_t>* output, bool mayGiveUp = false);

    // Whether the last entry's blocks were cut for data that looked sampled
    // (they end where it begins or ends, and every 32 KiB within it) and
    // none of them went as multimedia data: the cuts cost its LZ data a
    // little (new tables), and packed again as LZ data only it comes out as
    // with multimedia data not allowed.
    bool LastEntryCutInVain() const;

    // Takes back the last entry (it is stored instead): the next solid entry
    // continues from the state before it. `again`: the entry is packed again
    // next, and codes as it would have the first time.
    void Rollback(bool again = false);

    // Code lengths (main 298, distance 48, length 28; or 257 per channel of a
    // multimedia block) of every code-length block written by the last
    // Encode, in order; for checking the streams.
    const std::vector<std::vector<uint8_t>>& LastBlockLengths() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace pack
