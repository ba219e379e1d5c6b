// Filling policy fields from the compiled-in options: byte-for-byte copies
// into a block at a field's offset, and bit fields of a word taken from
// options. Both are driven by constant tables that read like the policies'
// field lists; the PCH and the system-agent policies share them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "config/pch_options.h"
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

// Bits low .. low + width - 1 of a word take the low `width` bits of the
// option at byte `option` (an option for more than 8 bits is 16-bit,
// little-endian from that byte): a row {low bit, width, option}.
void OptionFieldOutOfRange();  // not defined: a constant row that calls it does not compile
struct OptionField {
  uint8_t low;
  uint8_t width;
  uint16_t option;
  constexpr OptionField(unsigned low_bit, unsigned field_width, unsigned option_byte)
      : low(uint8_t(low_bit)), width(uint8_t(field_width)), option(uint16_t(option_byte)) {
    if (field_width < 1 || field_width > 16 || low_bit + field_width > 32 ||
        option_byte + (field_width > 8 ? 1 : 0) >= kPchOptionsSize) {
      OptionFieldOutOfRange();
    }
  }
};
static_assert(kSaOptionsSize <= kPchOptionsSize && kPlatformOptionsSize <= kPchOptionsSize);

constexpr uint32_t WithBit(uint32_t word, unsigned bit, uint32_t value) {
  return (word & ~(1u << bit)) | ((value & 1u) << bit);
}

// The low `width` bits of value go to bits low .. low + width - 1.
constexpr uint32_t WithBits(uint32_t word, unsigned low, unsigned width, uint32_t value) {
  const uint32_t mask = ((width >= 32 ? 0u : (1u << width)) - 1u) << low;
  return (word & ~mask) | ((value << low) & mask);
}

// The tables are applied by inline, unrolled loops: the image's options are
// constant data, so the whole-program optimiser folds each word's rows into
// one and/or and each copy into constant stores, and the tables themselves
// stay out of the image. Options replaced at run time (the host world) are
// read through the same rows.
void CopyOptions(void* block, OptionGroup options, const OptionCopy* table, uint32_t count);

template <size_t N>
[[gnu::always_inline]] inline void CopyOptions(void* block, OptionGroup options,
                                               const OptionCopy (&table)[N]) {
  uint8_t* base = static_cast<uint8_t*>(block);
#pragma GCC unroll 64
  for (size_t i = 0; i < N; ++i) {
    if (table[i].width > 4) {
      CopyOptions(block, options, &table[i], 1);
      continue;
    }
#pragma GCC unroll 4
    for (unsigned k = 0; k < table[i].width; ++k) {
      base[table[i].offset + k] = options.At(table[i].option + k);
    }
  }
}

// `options` is the first byte of the group.
template <size_t N>
[[gnu::always_inline]] inline uint32_t InsertOptionFields(uint32_t word, const uint8_t* options,
                                                          const OptionField (&table)[N]) {
#pragma GCC unroll 32
  for (size_t i = 0; i < N; ++i) {
    const unsigned width = table[i].width;
    uint32_t value = options[table[i].option];
    if (width > 8) value |= uint32_t(options[table[i].option + 1]) << 8;
    const uint32_t mask = ((1u << width) - 1u) << table[i].low;
    word = (word & ~mask) | ((value << table[i].low) & mask);
  }
  return word;
}

}  // namespace peim
