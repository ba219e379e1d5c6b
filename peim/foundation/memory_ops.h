// Memory and string operations of the module (no runtime library exists).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "pi/pi_types.h"

namespace peim {

// Copies length bytes; overlapping ranges copy correctly in both directions.
// Length 0 or equal pointers touch no memory.
void* MemCopy(void* destination, const void* source, uint32_t length);
void* MemZero(void* buffer, uint32_t length);
void* MemFill(void* buffer, uint32_t length, uint8_t value);
// 0 when equal, else the difference of the first differing bytes (unsigned).
// length must be at least 1.
int32_t MemCompare(const void* a, const void* b, uint32_t length);

pi::Guid* GuidCopy(pi::Guid* destination, const pi::Guid* source);
bool GuidEqual(const pi::Guid* a, const pi::Guid* b);

uint32_t AsciiLength(const char* string);
// strncmp-like compare; the result is the difference of the current
// characters taken as signed 8-bit values.
int32_t AsciiCompareN(const char* a, const char* b, uint32_t n);

}  // namespace peim
