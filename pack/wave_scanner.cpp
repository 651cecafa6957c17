/*
 * Scans a RIFF/WAVE entry as a stream without holding it. Consume skips bytes up to fieldAt_ and
 * gathers need_ bytes of the awaited field into field_. It hands each complete field to TakeField,
 * which acts by step_ and sets the next field's place and size. A format chunk sets frameBytes_;
 * each later data chunk becomes a region of whole frames, cut at the RIFF end. Start must come
 * before each entry's bytes.
 */
#include "pack/wave_scanner.h"

#include <algorithm>
#include <cstring>

namespace pack
{
namespace
{
const size_t kRiffHeaderBytes = 12; // "RIFF", size, "WAVE"
const size_t kChunkHeaderBytes = 8; // id, size
const uint32_t kPlainFormatBytes = 16;
const uint32_t kExtensibleFormatBytes = 40;
const uint16_t kFormatPcm = 1;
const uint16_t kFormatExtensible = 0xFFFE;
// The extensible format's subtype at byte 24 of its chunk: PCM.
const size_t kSubtypeOffset = 24;
const uint8_t kPcmSubtype[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
static_assert(kSubtypeOffset + sizeof kPcmSubtype == kExtensibleFormatBytes,
              "the subtype ends the extensible format chunk");
// Frames the multimedia data can code: one byte channel per byte.
const uint32_t kLargestFrame = 4;

uint32_t Le16(const uint8_t* p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8;
}

uint32_t Le32(const uint8_t* p)
{
    return Le16(p) | Le16(p + 2) << 16;
}
} // namespace

void WaveScanner::Start(uint64_t size, bool lookForSound)
{
    size_ = size;
    seen_ = 0;
    fieldAt_ = 0;
    riffEnd_ = size;
    need_ = kRiffHeaderBytes;
    have_ = 0;
    frameBytes_ = 0;
    regions_.clear();
    // An entry of 12 bytes or fewer has no room for a chunk after the RIFF header.
    step_ = lookForSound && size > kRiffHeaderBytes ? Step::kRiffHeader : Step::kDone;
}

uint64_t WaveScanner::KnownUpTo() const
{
    // Sample data start behind a chunk header at the earliest.
    return step_ == Step::kDone ? UINT64_MAX : fieldAt_ + kChunkHeaderBytes;
}

void WaveScanner::Consume(const uint8_t* bytes, size_t count)
{
    while (count > 0 && step_ != Step::kDone)
    {
        if (seen_ < fieldAt_)
        {
            // Bytes before the awaited field, such as chunk bodies that are not read, are skipped,
            // possibly across many calls.
            size_t skip = (size_t)std::min<uint64_t>(count, fieldAt_ - seen_);
            seen_ += skip;
            bytes += skip;
            count -= skip;
            continue;
        }
        size_t take = std::min(count, need_ - have_);
        std::memcpy(field_ + have_, bytes, take);
        have_ += take;
        seen_ += take;
        bytes += take;
        count -= take;
        // A field split across calls keeps its bytes in field_ until it is whole.
        if (have_ == need_)
            TakeField();
    }
    // Reaching the entry's size ends the scan, even in the middle of a field.
    if (seen_ >= size_)
        step_ = Step::kDone;
}

void WaveScanner::TakeField()
{
    have_ = 0;
    switch (step_)
    {
    case Step::kRiffHeader:
        if (std::memcmp(field_, "RIFF", 4) != 0 || std::memcmp(field_ + 8, "WAVE", 4) != 0)
        {
            step_ = Step::kDone;
            return;
        }
        // A size too small even for "WAVE" (a file written as a stream, its
        // size never filled in) reaches to the entry's end.
        riffEnd_ = Le32(field_ + 4) < 4
                       ? size_
                       : std::min<uint64_t>(size_, (uint64_t)Le32(field_ + 4) + kChunkHeaderBytes);
        // Chunks start right after the 12-byte header; riffEnd_ above is the RIFF size plus 8,
        // capped at the entry's size, so 100 in a 200-byte entry gives 108.
        fieldAt_ = kRiffHeaderBytes;
        break;
    case Step::kChunkHeader:
    {
        const uint64_t body = fieldAt_ + kChunkHeaderBytes;
        const uint32_t length = Le32(field_ + 4);
        // Bodies of odd length are padded by a byte: a 15-byte chunk whose header is at 12 has its
        // body at 20 and the next header at 36.
        const uint64_t next = body + length + (length & 1);
        if (std::memcmp(field_, "fmt ", 4) == 0 && length >= kPlainFormatBytes)
        {
            step_ = Step::kFormat;
            fieldAt_ = body;
            // At most 40 bytes of a longer format chunk are read; afterFormat_ skips the rest.
            need_ = std::min<uint32_t>(length, kExtensibleFormatBytes);
            afterFormat_ = next;
            return;
        }
        // A data chunk before any PCM format finds frameBytes_ at 0 and is skipped.
        if (std::memcmp(field_, "data", 4) == 0 && frameBytes_ != 0)
        {
            // The region is cut at the RIFF end, then down to whole frames: body 44, length 1001
            // and 4-byte frames give [44, 1044).
            uint64_t end = std::min(body + length, riffEnd_);
            end = body + (end > body ? (end - body) / frameBytes_ * frameBytes_ : 0);
            if (end > body)
                regions_.push_back({body, end, frameBytes_});
        }
        fieldAt_ = next;
        break;
    }
    case Step::kFormat:
        ReadFormat();
        // Data that no PCM format describes are not looked into.
        if (frameBytes_ == 0)
        {
            step_ = Step::kDone;
            return;
        }
        fieldAt_ = afterFormat_;
        break;
    case Step::kDone:
        return;
    }
    step_ = Step::kChunkHeader;
    need_ = kChunkHeaderBytes;
    // With no room for another chunk header before the RIFF end, the scan stops.
    if (fieldAt_ + kChunkHeaderBytes > riffEnd_)
        step_ = Step::kDone;
}

void WaveScanner::ReadFormat()
{
    const uint32_t tag = Le16(field_);
    const uint32_t channels = Le16(field_ + 2);
    const uint32_t frame = Le16(field_ + 12);
    const uint32_t bits = Le16(field_ + 14);
    bool pcm = tag == kFormatPcm;
    if (tag == kFormatExtensible)
        pcm = need_ == kExtensibleFormatBytes &&
              std::memcmp(field_ + kSubtypeOffset, kPcmSubtype, sizeof kPcmSubtype) == 0;
    // The frame size at offset 12 must equal channels times bytes per sample: 16-bit stereo gives
    // 4 and is taken, while 16-bit with three channels gives 6, past 4, and is refused.
    bool fits = (bits == 8 || bits == 16) && channels > 0 && frame == channels * bits / 8 &&
                frame <= kLargestFrame;
    frameBytes_ = pcm && fits ? frame : 0;
}

} // namespace pack
