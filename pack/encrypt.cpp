#include "pack/encrypt.h"

#include <memory>

#include "extract/archive.h"
#include "extract/cipher.h"

namespace pack
{
void EncryptPacked(const std::string& password, uint8_t* data, size_t size)
{
    std::unique_ptr<ExtractionContext> context(new ExtractionContext());
    BuildCrcTable(context.get());
    PrepareCipher(context.get(), password.c_str());
    for (size_t offset = 0; offset + 16 <= size; offset += 16)
        EncipherBlock(context.get(), data + offset);
}
} // namespace pack
