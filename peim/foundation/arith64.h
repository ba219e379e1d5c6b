// Unsigned 64-bit arithmetic for a 32-bit build: the module never lets the
// compiler call a runtime helper for 64-bit division. Several of these are
// handed to the memory initialization code.
#pragma once

#include <stdint.h>

namespace peim {

uint64_t Mul64x64(uint64_t a, uint64_t b);  // low 64 bits of a * b
uint64_t Mul64x32(uint64_t a, uint32_t b);  // low 64 bits of a * b
uint64_t Div64x32(uint64_t a, uint32_t b);  // b != 0; remainder discarded
// b != 0; the remainder is stored when `remainder` is not null.
uint64_t Div64x64(uint64_t a, uint64_t b, uint64_t* remainder);
uint64_t ShiftLeft64(uint64_t value, uint32_t count);   // count mod 64
uint64_t ShiftRight64(uint64_t value, uint32_t count);  // logical, count mod 64
int32_t HighestSetBit32(uint32_t value);                // -1 for 0
int32_t LowestSetBit32(uint32_t value);                 // -1 for 0
uint32_t PowerOfTwoFloor32(uint32_t value);             // 0 for 0

}  // namespace peim
