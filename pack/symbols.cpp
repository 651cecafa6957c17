/*
 * Fills the two slot lookup tables once, at static initialization, by walking each slot's values
 * from its base over 2^extra-bits codes; kSlots is the one shared instance.
 */
#include "pack/symbols.h"

namespace pack
{

SlotTables::SlotTables()
{
    for (uint32_t slot = 0; slot < kLengthSymbols; ++slot)
        for (uint32_t v = LengthBase[slot]; v < LengthBase[slot] + (1u << LengthExtraBits[slot]);
             ++v)
            lengthSlot[v] = (uint8_t)slot;
    for (uint32_t slot = 0; slot < kShortSlots; ++slot)
        for (uint32_t v = ShortDistanceBase[slot];
             v < ShortDistanceBase[slot] + (1u << ShortDistanceExtraBits[slot]); ++v)
            shortSlot[v] = (uint8_t)slot;
}

const SlotTables kSlots;

} // namespace pack
