// Enciphering an entry's packed data with the setup program's own cipher.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace pack
{
// Enciphers `size` bytes (a multiple of 16) in place, from a fresh key setup.
void EncryptPacked(const std::string& password, uint8_t* data, size_t size);
} // namespace pack
