// Text formatting for the reports without printf: a boot's report formats
// some thousands of numbers, and a printf call costs a thousand instructions.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <type_traits>

#include "pi/pi_types.h"

namespace sim {

// Each helper formats into a small local buffer and appends it with one
// call: a report is thousands of short pieces, and a push_back per digit or
// a std::string temporary per piece costs more than the text itself.

// The hex digits of `value`, at least `digits` of them (leading zeros);
// upper case unless `lower`.
inline void AppendHexDigits(std::string* out, uint64_t value, int digits = 0, bool lower = false) {
  const char* kDigits = lower ? "0123456789abcdef" : "0123456789ABCDEF";
  char text[16];
  int n = 16;
  do {
    text[--n] = kDigits[value & 15];
    value >>= 4;
  } while (value != 0);
  while (16 - n < digits && n > 0) text[--n] = '0';
  out->append(text + n, 16 - n);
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
  size_t n = 20;
  do {
    text[--n] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  if (width > 20 - n) out->append(width - (20 - n), fill);
  out->append(text + n, 20 - n);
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
inline void AppendMicros(std::string* out, uint64_t ns) {
  AppendDecimal(out, ns / 1000);
  char text[7] = {
      '.', char('0' + ns % 1000 / 100), char('0' + ns % 100 / 10), char('0' + ns % 10), ' ', 'u',
      's'};
  out->append(text, sizeof text);
}
inline std::string MicrosText(uint64_t ns) {
  std::string text;
  AppendMicros(&text, ns);
  return text;
}

// A GUID as 8-4-4-4-12 upper-case hex digits (as FormatGuid).
inline void AppendGuid(std::string* out, const pi::Guid& guid) {
  static const char kHex[] = "0123456789ABCDEF";
  char text[36];
  size_t n = 0;
  auto put = [&](uint32_t value, int digits) {
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
      text[n++] = kHex[(value >> shift) & 15];
  };
  put(guid.data1, 8);
  text[n++] = '-';
  put(guid.data2, 4);
  text[n++] = '-';
  put(guid.data3, 4);
  text[n++] = '-';
  for (int i = 0; i < 8; ++i) {
    if (i == 2) text[n++] = '-';
    put(guid.data4[i], 2);
  }
  out->append(text, n);
}

// Pieces of a line for Append: a number in hex ("0x" and at least `digits`
// upper-case digits), a time in microseconds, a GUID.
struct AsHex {
  uint64_t value;
  int digits = 0;
};
struct AsMicros {
  uint64_t ns;
};
struct AsGuid {
  const pi::Guid& guid;
};

inline void AppendPiece(std::string* out, const char* text) { out->append(text); }
inline void AppendPiece(std::string* out, const std::string& text) { out->append(text); }
inline void AppendPiece(std::string* out, char c) { out->push_back(c); }
inline void AppendPiece(std::string* out, AsHex hex) { AppendHex(out, hex.value, hex.digits); }
inline void AppendPiece(std::string* out, AsMicros time) { AppendMicros(out, time.ns); }
inline void AppendPiece(std::string* out, AsGuid g) { AppendGuid(out, g.guid); }
// Other integers in decimal (as std::to_string).
template <typename T, typename = std::enable_if_t<std::is_integral_v<T>>>
void AppendPiece(std::string* out, T value) {
  if constexpr (std::is_signed_v<T>) {
    if (value < 0) {
      out->push_back('-');
      AppendDecimal(out, uint64_t(0) - uint64_t(value));
      return;
    }
  }
  AppendDecimal(out, uint64_t(value));
}

// The pieces one after the other, with no temporaries:
// Append(&out, "  token ", p.token, " = ", AsHex{p.value, 4}, '\n').
template <typename... Pieces>
void Append(std::string* out, const Pieces&... pieces) {
  (AppendPiece(out, pieces), ...);
}

}  // namespace sim
