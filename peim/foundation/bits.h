// Bit fields of a 32-bit word: the one mask, insert and extract that record
// fills and register fields use. A field is `width` bits from bit `low`.
#pragma once

#include <stdint.h>

namespace peim {

// The low `width` bits set (all 32 for a width of 32 or more).
[[gnu::always_inline]] constexpr uint32_t LowBits(unsigned width) {
  return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1u;
}

// The field's bits in place.
[[gnu::always_inline]] constexpr uint32_t FieldMask(unsigned low, unsigned width) {
  return LowBits(width) << low;
}

// `word` with the field replaced by the low `width` bits of `value`; the
// other bits keep theirs.
[[gnu::always_inline]] constexpr uint32_t InsertBits(uint32_t word, unsigned low, unsigned width,
                                                     uint32_t value) {
  return (word & ~FieldMask(low, width)) | ((value << low) & FieldMask(low, width));
}

// The field's value, shifted down.
[[gnu::always_inline]] constexpr uint32_t ExtractBits(uint32_t word, unsigned low, unsigned width) {
  return (word >> low) & LowBits(width);
}

static_assert(InsertBits(0xFFFFFFFFu, 31, 1, 0) == 0x7FFFFFFFu);
static_assert(InsertBits(0, 0, 32, 0x12345678u) == 0x12345678u);
static_assert(InsertBits(0xF0F0u, 4, 4, 0x1F) == 0xF0F0u);
static_assert(ExtractBits(0xABCD1234u, 28, 4) == 0xA &&
              ExtractBits(0x80000000u, 0, 32) == 0x80000000u);

}  // namespace peim
