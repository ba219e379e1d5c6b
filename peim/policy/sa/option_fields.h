// Filling policy fields from the compiled-in options: byte-for-byte copies
// into a block at a field's offset, and single-bit inserts into a word. Both
// are driven by constant tables that read like the policy's field lists.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "config/sa_options.h"

namespace peim {

// `width` bytes of the option starting at byte `option` go to the field at
// `offset` of the block (the option and the field have the same width).
// Four bytes a row: a width below 64, an option number of 10 bits.
struct OptionCopy {
  uint16_t offset;
  uint16_t width : 6;
  uint16_t option : 10;
};
static_assert(sizeof(OptionCopy) == 4);
static_assert(kSaOptionsSize <= 1u << 10 && kPlatformOptionsSize <= 1u << 10);

// Bit 0 of the option goes to bit `bit` of a word. Two bytes a row: an
// option number has 11 bits, enough for every group.
struct OptionBit {
  uint16_t bit : 5;
  uint16_t option : 11;
};
static_assert(sizeof(OptionBit) == 2);
static_assert(kSaOptionsSize <= 1u << 11 && kPlatformOptionsSize <= 1u << 11);

constexpr uint32_t WithBit(uint32_t word, unsigned bit, uint32_t value) {
  return (word & ~(1u << bit)) | ((value & 1u) << bit);
}

// The low `width` bits of value go to bits low .. low + width - 1.
constexpr uint32_t WithBits(uint32_t word, unsigned low, unsigned width, uint32_t value) {
  const uint32_t mask = ((width >= 32 ? 0u : (1u << width)) - 1u) << low;
  return (word & ~mask) | ((value << low) & mask);
}

void CopyOptions(void* block, OptionGroup options, const OptionCopy* table, uint32_t count);
uint32_t InsertOptionBits(uint32_t word, OptionGroup options, const OptionBit* table,
                          uint32_t count);

template <size_t N>
void CopyOptions(void* block, OptionGroup options, const OptionCopy (&table)[N]) {
  CopyOptions(block, options, table, N);
}
template <size_t N>
uint32_t InsertOptionBits(uint32_t word, OptionGroup options, const OptionBit (&table)[N]) {
  return InsertOptionBits(word, options, table, N);
}

}  // namespace peim
