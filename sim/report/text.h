// Text formatting for the reports without printf: a boot's report formats
// some thousands of numbers, and a printf call costs a thousand instructions.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <type_traits>

#include "pi/pi_types.h"
#include "sim/text/digits.h"

namespace sim {

// Text written into one buffer that grows as needed, with appends that
// compile to a bounds check and a copy: a report is thousands of short
// pieces, and std::string::append is an out-of-line call of some fifty
// instructions for each. It has the std::string calls the helpers below use.
class TextBuffer {
 public:
  explicit TextBuffer(size_t capacity) { Reserve(capacity); }
  void append(const char* text, size_t n) {
    if (n > size_t(end_ - at_)) Reserve(n);
    memcpy(at_, text, n);
    at_ += n;
  }
  void append(const char* text) { append(text, strlen(text)); }
  void append(const std::string& text) { append(text.data(), text.size()); }
  void append(size_t n, char c) {
    if (n > size_t(end_ - at_)) Reserve(n);
    memset(at_, c, n);
    at_ += n;
  }
  void push_back(char c) {
    if (at_ == end_) Reserve(1);
    *at_++ = c;
  }
  // `n` bytes more, for the caller to write.
  char* Extend(size_t n) {
    if (n > size_t(end_ - at_)) Reserve(n);
    at_ += n;
    return at_ - n;
  }
  size_t size() const { return size_t(at_ - begin_); }
  const char* data() const { return begin_; }
  // Drops what was written after the first `size` bytes.
  void resize(size_t size) {
    if (size < this->size()) at_ = begin_ + size;
  }
  // The text written; the buffer is empty afterwards.
  std::string Take() {
    std::string text(begin_, at_);
    at_ = begin_;
    return text;
  }

 private:
  // Room for `n` more bytes (at least doubling the buffer; the bytes are not
  // cleared first, as std::string::resize would). Out of line: the appends
  // above are then small enough to be inlined where they are called.
  __attribute__((noinline)) void Reserve(size_t n) {
    const size_t used = size_t(at_ - begin_);
    const size_t capacity = std::max(used + n, 2 * size_t(end_ - begin_));
    std::unique_ptr<char[]> bigger(new char[capacity]);
    if (used != 0) memcpy(bigger.get(), begin_, used);
    buffer_ = std::move(bigger);
    begin_ = buffer_.get();
    at_ = begin_ + used;
    end_ = begin_ + capacity;
  }
  std::unique_ptr<char[]> buffer_;
  char* begin_ = nullptr;
  char* at_ = nullptr;  // the bytes from begin_ to here are written
  char* end_ = nullptr;
};

// Each helper formats into a small local buffer and appends it with one
// call: a report is thousands of short pieces, and a push_back per digit or
// a std::string temporary per piece costs more than the text itself.

inline std::string HexText(uint64_t value, int digits = 0) {
  std::string text;
  AppendHex(&text, value, digits);
  return text;
}

// `text` left-aligned in `width` columns (as "%-*s"); right-aligned when
// `right` (as "%*s"). Never cut.
template <typename Out>
void AppendPadded(Out* out, const std::string& text, size_t width, bool right = false) {
  if (right && width > text.size()) out->append(width - text.size(), ' ');
  out->append(text);
  if (!right && width > text.size()) out->append(width - text.size(), ' ');
}

// Nanoseconds as microseconds with three decimals: "1234.567 us".
template <typename Out>
void AppendMicros(Out* out, uint64_t ns) {
  AppendDecimal(out, ns / 1000);
  const uint32_t frac = uint32_t(ns % 1000);
  char text[7] = {
      '.', char('0' + frac / 100), char('0' + frac / 10 % 10), char('0' + frac % 10), ' ', 'u',
      's'};
  out->append(text, sizeof text);
}
inline std::string MicrosText(uint64_t ns) {
  std::string text;
  AppendMicros(&text, ns);
  return text;
}

// A GUID as 8-4-4-4-12 upper-case hex digits (as FormatGuid).
template <typename Out>
void AppendGuid(Out* out, const pi::Guid& guid) {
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

template <typename Out>
void AppendPiece(Out* out, const char* text) {
  out->append(text);
}
template <typename Out>
void AppendPiece(Out* out, const std::string& text) {
  out->append(text);
}
template <typename Out>
void AppendPiece(Out* out, char c) {
  out->push_back(c);
}
template <typename Out>
void AppendPiece(Out* out, AsHex hex) {
  AppendHex(out, hex.value, hex.digits);
}
template <typename Out>
void AppendPiece(Out* out, AsMicros time) {
  AppendMicros(out, time.ns);
}
template <typename Out>
void AppendPiece(Out* out, AsGuid g) {
  AppendGuid(out, g.guid);
}
// Other integers in decimal (as std::to_string).
template <typename Out, typename T, typename = std::enable_if_t<std::is_integral_v<T>>>
void AppendPiece(Out* out, T value) {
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
template <typename Out, typename Piece>
void AppendOne(Out* out, const Piece& piece) {
  if constexpr (std::is_array_v<Piece>) {
    // A string literal: its length is known at compile time, and a copy of
    // a known length compiles to a few moves.
    out->append(piece, std::char_traits<char>::length(piece));
  } else {
    AppendPiece(out, piece);
  }
}
template <typename Out, typename... Pieces>
void Append(Out* out, const Pieces&... pieces) {
  (AppendOne(out, pieces), ...);
}

}  // namespace sim
