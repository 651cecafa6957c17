// Placeholder until the compressor lands: every entry is stored.
#include "pack/encoder.h"

namespace pack
{
struct Rar20Encoder::State
{
};

Rar20Encoder::Rar20Encoder(int) : state_(new State)
{
}

Rar20Encoder::~Rar20Encoder() = default;

std::vector<uint8_t> Rar20Encoder::Encode(const uint8_t*, size_t, bool, size_t)
{
    return {};
}

void Rar20Encoder::Rollback()
{
}
} // namespace pack
