// Filling policy fields from the compiled-in options: bit fields of a word
// and byte fields of a record, each taken from one option, driven by constant
// tables of rows that read like the policies' field lists; the PCH and the
// system-agent policies share them. Every row and every fill is a constant
// expression: over the image's constant options the policies' templates are
// computed when the image is compiled, and the host build applies the same
// rows to the options a boot reads.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "config/pch_options.h"
#include "config/sa_options.h"
#include "foundation/bits.h"
#include "foundation/memory_ops.h"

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

// How a row's option becomes its field's value: as it is, 1 when the option
// is 1 (else 0), or 1 when it is not 0.
enum class OptionTest : uint8_t { kValue, kIsOne, kNonZero };

// Bits low .. low + width - 1 of a word take the low `width` bits of an
// option (an option for more than 8 bits is 16-bit, little-endian from its
// byte). In a row of a table of elements (ports), element n reads the option
// at `option + n * stride`.
void OptionFieldOutOfRange();  // not defined: a constant row that calls it does not compile
struct OptionField {
  uint8_t low;
  uint8_t width;
  uint16_t option;
  uint8_t stride;
  OptionTest test;
  constexpr OptionField(unsigned low_bit, unsigned field_width, unsigned option_byte,
                        unsigned option_stride = 0, OptionTest how = OptionTest::kValue)
      : low(uint8_t(low_bit)),
        width(uint8_t(field_width)),
        option(uint16_t(option_byte)),
        stride(uint8_t(option_stride)),
        test(how) {
    if (field_width < 1 || field_width > 16 || low_bit + field_width > 32 ||
        option_byte + (field_width > 8 ? 1 : 0) >= kPchOptionsSize) {
      OptionFieldOutOfRange();
    }
  }
};
static_assert(kSaOptionsSize <= kPchOptionsSize && kPlatformOptionsSize <= kPchOptionsSize);

// A byte field of an element `T` (a record or one of its ports) taken from an
// option; element n reads the option at `option + n * stride`.
template <typename T>
struct OptionByte {
  uint8_t T::*field;
  uint16_t option;
  uint8_t stride;
};

[[gnu::always_inline]] constexpr uint32_t OptionValue(OptionGroup options, const OptionField& row,
                                                      uint32_t element) {
  const uint32_t at = row.option + element * row.stride;
  const uint32_t value = row.width > 8 ? options.At16(at) : options.At(at);
  switch (row.test) {
    case OptionTest::kIsOne:
      return value == 1 ? 1 : 0;
    case OptionTest::kNonZero:
      return value != 0 ? 1 : 0;
    case OptionTest::kValue:
      break;
  }
  return value;
}

// The tables are applied by inline, unrolled loops: over constant options the
// whole-program optimiser folds each word's rows into one and/or and each copy
// into constant stores, and the tables themselves stay out of the image.
template <size_t N>
[[gnu::always_inline]] constexpr uint32_t InsertOptionFields(uint32_t word, OptionGroup options,
                                                             const OptionField (&table)[N],
                                                             uint32_t element = 0) {
#pragma GCC unroll 32
  for (size_t i = 0; i < N; ++i) {
    word = InsertBits(word, table[i].low, table[i].width, OptionValue(options, table[i], element));
  }
  return word;
}

template <typename T, size_t N>
[[gnu::always_inline]] constexpr void CopyOptionBytes(T& target, OptionGroup options,
                                                      const OptionByte<T> (&table)[N],
                                                      uint32_t element = 0) {
#pragma GCC unroll 16
  for (size_t i = 0; i < N; ++i) {
    target.*table[i].field = options.At(table[i].option + element * table[i].stride);
  }
}

// A wide row is one MemCopy of constant arguments (passing the row itself
// would put the table in the image).
template <size_t N>
[[gnu::always_inline]] inline void CopyOptions(void* block, OptionGroup options,
                                               const OptionCopy (&table)[N]) {
  uint8_t* base = static_cast<uint8_t*>(block);
#pragma GCC unroll 64
  for (size_t i = 0; i < N; ++i) {
    if (table[i].width > 4) {
      MemCopy(base + table[i].offset, options.bytes + table[i].option, table[i].width);
      continue;
    }
#pragma GCC unroll 4
    for (unsigned k = 0; k < table[i].width; ++k) {
      base[table[i].offset + k] = options.At(table[i].option + k);
    }
  }
}

}  // namespace peim
