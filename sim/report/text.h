// Number formatting for the reports without printf: a boot's report formats
// some thousands of numbers, and a printf call costs a thousand instructions.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace sim {

// The hex digits of `value`, at least `digits` of them (leading zeros);
// upper case unless `lower`.
inline void AppendHexDigits(std::string* out, uint64_t value, int digits = 0, bool lower = false) {
  const char* kDigits = lower ? "0123456789abcdef" : "0123456789ABCDEF";
  char text[16];
  int n = 0;
  do {
    text[n++] = kDigits[value & 15];
    value >>= 4;
  } while (value != 0);
  while (n < digits && n < 16) text[n++] = '0';
  while (n > 0) out->push_back(text[--n]);
}

// "0x" and the upper-case hex digits (as "0x%0*llX").
inline void AppendHex(std::string* out, uint64_t value, int digits = 0) {
  out->append("0x", 2);
  AppendHexDigits(out, value, digits);
}
inline std::string HexText(uint64_t value, int digits = 0) {
  std::string text;
  AppendHex(&text, value, digits);
  return text;
}

// The decimal digits, right-aligned in `width` columns, padded with `fill`
// (as "%*llu", or "%0*llu" with '0').
inline void AppendDecimal(std::string* out, uint64_t value, size_t width = 0, char fill = ' ') {
  char text[20];
  size_t n = 0;
  do {
    text[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  if (width > n) out->append(width - n, fill);
  while (n > 0) out->push_back(text[--n]);
}

// `text` left-aligned in `width` columns (as "%-*s"); right-aligned when
// `right` (as "%*s"). Never cut.
inline void AppendPadded(std::string* out, const std::string& text, size_t width,
                         bool right = false) {
  if (right && width > text.size()) out->append(width - text.size(), ' ');
  out->append(text);
  if (!right && width > text.size()) out->append(width - text.size(), ' ');
}

// Nanoseconds as microseconds with three decimals: "1234.567 us".
inline std::string MicrosText(uint64_t ns) {
  std::string text;
  AppendDecimal(&text, ns / 1000);
  text.push_back('.');
  AppendDecimal(&text, ns % 1000, 3, '0');
  text.append(" us");
  return text;
}

}  // namespace sim
