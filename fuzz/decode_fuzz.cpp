// DecodeEntry on raw packed bytes: chains of up to four entries, each solid or
// not, with sizes drawn from the input. The reference decoder runs alongside;
// the two must agree on every byte of output and of the window.
//
// Input: a count byte, then per entry a flag byte (bit 0: solid), the unpacked
// size (selector and three bytes), a 16-bit packed length and the packed bytes.
#include "fuzz/decode_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzing::Input in(data, size);
    uint32_t entries = (in.Byte() & 3) + 1;
    fuzzing::Pair& pair = fuzzing::Pair::Fresh();
    fuzzing::DecoderUnderTest& under = pair.under;
    reference::Decoder* ref = &pair.ref;
    for (uint32_t e = 0; e < entries; ++e)
    {
        bool solid = in.Byte() & 1;
        int32_t unpacked = fuzzing::UnpackedSize(&in);
        size_t packedLength = in.Word16();
        std::vector<uint8_t> packed = in.Take(packedLength);
        under.Decode(packed, unpacked, solid);
        reference::DecodeEntry(ref, packed.data(), packed.size(), unpacked, solid);
        fuzzing::CompareResults(under, *ref);
    }
    return 0;
}
