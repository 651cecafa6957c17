/*
 * Enciphers a buffer in place with a cipher freshly keyed from the password.
 */
#include "pack/encrypt.h"

#include "extract/checksum.h"
#include "extract/cipher.h"

namespace pack
{
void EncryptPacked(const std::string& password, uint8_t* data, size_t size)
{
    CrcTable crc;
    BuildCrcTable(&crc);
    CipherState cipher = {};
    PrepareCipher(&cipher, &crc, password.c_str());
    // Only whole blocks; a shorter tail stays as it is.
    for (size_t offset = 0; offset + kCipherBlockSize <= size; offset += kCipherBlockSize)
        EncipherBlock(&cipher, data + offset);
}
} // namespace pack
