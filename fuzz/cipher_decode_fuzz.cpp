// The cipher and the decoder together: each entry's packed bytes are
// enciphered with a fresh key setup from the input's password, then decoded
// from a source that deciphers every delivery as ReadPacked does. With a
// cipher version of 20 or more and whole blocks, the result must equal the
// reference decoding of the plain bytes; with a version from 1 to 19 the
// enciphered bytes pass unchanged and must decode as such. Entries whose
// length is not a multiple of 16 have their last block deciphered whole; they
// are decoded for safety only, and the chain ends after them.
//
// Input: a password length byte and the password, a cipher version byte, a
// count byte, then per entry a flag byte (bit 0: solid, bit 1: keep a partial
// last block, bits 2 and 3: the cipher's path), the unpacked size, a 16-bit
// packed length and the packed bytes.
#include "extract/format.h"
#include "fuzz/decode_harness.h"

namespace
{
std::vector<uint8_t> Encipher(const char* password, std::vector<uint8_t> data)
{
    CrcTable crc;
    BuildCrcTable(&crc);
    CipherState cipher = {};
    PrepareCipher(&cipher, &crc, password);
    std::vector<uint8_t> plain = data;
    for (size_t offset = 0; offset + kCipherBlockSize <= data.size(); offset += kCipherBlockSize)
        EncipherBlock(&cipher, &data[offset]);
    uint32_t keyAfterEncipher[4];
    memcpy(keyAfterEncipher, cipher.key, sizeof keyAfterEncipher);

    // Deciphering with a second fresh setup gives back the plain bytes and
    // ends with the same key words.
    std::vector<uint8_t> back = data;
    PrepareCipher(&cipher, &crc, password);
    for (size_t offset = 0; offset + kCipherBlockSize <= back.size(); offset += kCipherBlockSize)
        DecipherBlock(&cipher, &back[offset]);
    if (back != plain || memcmp(keyAfterEncipher, cipher.key, sizeof keyAfterEncipher) != 0)
        fuzzing::Mismatch("cipher round trip");
    return data;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzing::Input in(data, size);
    std::vector<uint8_t> passwordBytes = in.Take(in.Byte() & 127);
    char password[kArchivePasswordBufferSize] = {};
    size_t length = 0;
    for (uint8_t b : passwordBytes)
        if (b != 0)
            password[length++] = (char)b;
    int32_t version = (int32_t)(in.Byte() % 40);
    uint32_t entries = (in.Byte() & 3) + 1;

    CrcTable crc;
    BuildCrcTable(&crc);
    CipherState cipher = {};
    fuzzing::Pair& pair = fuzzing::Pair::Fresh();
    fuzzing::DecoderUnderTest& under = pair.under;
    reference::Decoder* ref = &pair.ref;
    for (uint32_t e = 0; e < entries; ++e)
    {
        uint32_t flags = in.Byte();
        bool solid = flags & 1;
        int32_t unpacked = fuzzing::UnpackedSize(&in);
        std::vector<uint8_t> plain = in.Take(in.Word16());
        bool partial = (flags & 2) && plain.size() % 16 != 0;
        if (!partial)
            plain.resize((plain.size() + 15) / 16 * 16);
        std::vector<uint8_t> stored = password[0] ? Encipher(password, plain) : plain;

        // As the driver decides: entries from the cipher's version on are
        // deciphered, older ones pass as stored.
        bool deciphered = password[0] && version >= kCipherVersion;
        if (deciphered)
        {
            PrepareCipher(&cipher, &crc, password);
            // Bits 2 and 3 pick the path of DecipherBlocks where the
            // processor has it.
            int32_t path = (int32_t)(flags >> 2 & 3);
            if (CipherPathAvailable(path))
                cipher.path = path;
        }
        under.Decode(stored, unpacked, solid, deciphered ? &cipher : nullptr);
        if (partial)
            break;
        const std::vector<uint8_t>& seen = deciphered ? plain : stored;
        reference::DecodeEntry(ref, seen.data(), seen.size(), unpacked, solid);
        fuzzing::CompareResults(under, *ref);
    }
    return 0;
}
