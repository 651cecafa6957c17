// The packer on data drawn from the input, read back by the reference
// decoder: every entry that is kept must come back byte for byte. Entries of
// one run form a stream as mksetup writes it (solid or not, taken back and
// stored instead, packed again after a take-back), so the match finder's
// history across entries, its take-back and the parsers' block ends all meet
// the fuzzer. Small inputs grow into long, repetitive entries, where matches
// run far and end inside repeats.
//
// Input: a settings byte (level 1..5, solid archive, multimedia allowed),
// then per entry a flag byte, a 16-bit length, that many bytes and a 24-bit
// size for a repeated entry; the flag's shape turns the bytes into the
// entry's data.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz/decode_harness.h"
#include "pack/encoder.h"

namespace
{

enum : uint32_t
{
    kLevels = 5,
    kMaxEntries = 8,
    // An entry grown from a few bytes: long enough for several blocks, the
    // encoder's give-up test and its 64 KiB segments, small enough to run often.
    kMaxGrownBytes = 300 * 1024,

    kSettingsSolidArchive = 0x08,
    kSettingsMultimedia = 0x10,

    kEntrySolid = 0x01,
    kEntryTakeBack = 0x02,
    kEntryPackAgain = 0x04, // with kEntryTakeBack
    kEntryMayGiveUp = 0x08, // a long entry that does not shrink is given up
    kEntryShapeShift = 4,
    kEntryShapeMask = 3,
};

enum Shape : uint32_t
{
    kShapeAsGiven,   // the bytes themselves
    kShapeTwoLetters, // each byte's bits as letters of a two-letter alphabet
    kShapeRepeated,  // the bytes over and over, to a length the next bytes give
    kShapeSampled,   // a running sum of the bytes: smooth, like sound
};

std::vector<uint8_t> Shaped(Shape shape, const std::vector<uint8_t>& given, uint32_t grownSize)
{
    std::vector<uint8_t> data;
    switch (shape)
    {
    case kShapeAsGiven:
        return given;
    case kShapeTwoLetters:
        for (uint8_t b : given)
            for (int bit = 0; bit < 8; ++bit)
                data.push_back((uint8_t)('a' + ((b >> bit) & 1)));
        return data;
    case kShapeRepeated:
        if (given.empty())
            return data;
        data.resize(grownSize % kMaxGrownBytes);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = given[i % given.size()];
        return data;
    case kShapeSampled:
    {
        uint8_t sum = 0;
        for (uint8_t b : given)
        {
            sum = (uint8_t)(sum + (int8_t)b / 16);
            data.push_back(sum);
        }
        return data;
    }
    }
    return data;
}

[[noreturn]] void Fail(const char* what, size_t entry)
{
    fprintf(stderr, "entry %zu: %s\n", entry, what);
    abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    fuzzing::Input in(bytes, size);
    const uint32_t settings = in.Byte();
    const int level = (int)(settings % kLevels) + 1;
    pack::Rar20Encoder encoder(level, (settings & kSettingsSolidArchive) != 0,
                               (settings & kSettingsMultimedia) != 0);
    reference::Decoder& ref = fuzzing::Pair::Fresh().ref;
    bool streamStarted = false;
    for (size_t e = 0; e < kMaxEntries && in.Left() > 0; ++e)
    {
        const uint32_t flags = in.Byte();
        const std::vector<uint8_t> given = in.Take(in.Word16());
        const uint32_t grownSize = in.Word24();
        const Shape shape = (Shape)((flags >> kEntryShapeShift) & kEntryShapeMask);
        const std::vector<uint8_t> data = Shaped(shape, given, grownSize);
        if (data.empty())
            continue;
        const bool solid = streamStarted && (flags & kEntrySolid);
        std::vector<uint8_t> packed;
        if (encoder.EncodeInto(data.data(), data.size(), solid, 1, &packed,
                               (flags & kEntryMayGiveUp) != 0) == 0)
        {
            encoder.Rollback(false); // given up: stored, as mksetup does
            continue;
        }
        if (flags & kEntryTakeBack)
        {
            const bool again = (flags & kEntryPackAgain) != 0;
            encoder.Rollback(again);
            if (!again)
                continue;
            packed = encoder.Encode(data.data(), data.size(), solid);
        }
        ref.output.clear();
        reference::DecodeEntry(&ref, packed.data(), packed.size(), (int32_t)data.size(), solid);
        if (ref.output != data)
            Fail("the bytes read back differ from the bytes packed", e);
        streamStarted = true;
    }
    return 0;
}
