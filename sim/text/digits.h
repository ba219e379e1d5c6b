// Numbers appended as text without printf, into anything with
// append(const char*, size_t) and append(size_t, char): a std::string, the
// reports' TextBuffer, a device model's DeviceName. A printf call costs a
// thousand instructions, and a boot formats thousands of numbers.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace sim {

// The hex digits of `value`, at least `digits` of them (leading zeros);
// upper case unless `lower`.
template <typename Out>
void AppendHexDigits(Out* out, uint64_t value, int digits = 0, bool lower = false) {
  const char* kDigits = lower ? "0123456789abcdef" : "0123456789ABCDEF";
  char text[16];
  int n = 16;
  // The digits below 2^32 in 32-bit arithmetic (i386 shifts a 64-bit value
  // in two registers).
  for (; value > UINT32_MAX; value >>= 4) text[--n] = kDigits[value & 15];
  uint32_t low = uint32_t(value);
  do {
    text[--n] = kDigits[low & 15];
    low >>= 4;
  } while (low != 0);
  while (16 - n < digits && n > 0) text[--n] = '0';
  out->append(text + n, 16 - n);
}

// "0x" and the upper-case hex digits (as "0x%0*llX").
template <typename Out>
void AppendHex(Out* out, uint64_t value, int digits = 0) {
  out->append("0x", 2);
  AppendHexDigits(out, value, digits);
}

// The decimal digits, right-aligned in `width` columns, padded with `fill`
// (as "%*llu", or "%0*llu" with '0').
template <typename Out>
void AppendDecimal(Out* out, uint64_t value, size_t width = 0, char fill = ' ') {
  char text[20];
  size_t n = 20;
  // The digits below 2^32 in 32-bit arithmetic: on i386 each 64-bit division
  // is a library call.
  for (; value > UINT32_MAX; value /= 10) text[--n] = static_cast<char>('0' + value % 10);
  uint32_t low = uint32_t(value);
  do {
    text[--n] = static_cast<char>('0' + low % 10);
    low /= 10;
  } while (low != 0);
  if (width > 20 - n) out->append(width - (20 - n), fill);
  out->append(text + n, 20 - n);
}

}  // namespace sim
