// The RAR 2.0 block cipher: key setup from the password and the 16-byte
// block transform in both directions.
#pragma once
#include <stdint.h>

#include "extract/context.h"

extern const uint8_t StandardSubstitutionTable[256];
extern const uint32_t kInitialCipherKey[4];

void PrepareCipher(ExtractionContext* context, const char* password);
void DecipherBlock(ExtractionContext* context, uint8_t* block);
// DecipherBlock on `count` consecutive blocks, in order.
void DecipherBlocks(ExtractionContext* context, uint8_t* data, uint32_t count);
void EncipherBlock(ExtractionContext* context, uint8_t* block);
void MixCipherKey(ExtractionContext* context, const uint8_t* block);
uint32_t SubstituteWord(const ExtractionContext* context, uint32_t word);
