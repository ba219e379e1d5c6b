// A device model's name, built in a fixed buffer (no heap, no printf):
//   DeviceName() << "root port " << Dec(port) << " 0:" << Dec(device)
// Building the machine names dozens of models; a name is short.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string_view>

#include "sim/text/digits.h"

namespace sim {

// A number in decimal, or in upper-case hex with at least `digits` digits.
struct Dec {
  uint32_t value;
};
struct Hex {
  uint32_t value;
  unsigned digits = 2;
};

// Text of at most kMax characters; a longer one is a fault of the model
// that builds it (it stops the process, naming the text).
class DeviceName {
 public:
  static constexpr size_t kMax = 47;

  DeviceName() = default;
  explicit DeviceName(std::string_view text) { *this << text; }

  DeviceName& operator<<(std::string_view text) {
    if (text.size() > kMax - size_) TooLong(text);
    memcpy(text_ + size_, text.data(), text.size());
    size_ += text.size();
    text_[size_] = '\0';
    return *this;
  }
  DeviceName& operator<<(Dec n) {
    AppendDecimal(this, n.value);
    return *this;
  }
  DeviceName& operator<<(Hex n) {
    AppendHexDigits(this, n.value, int(n.digits));
    return *this;
  }
  // For the number appenders.
  void append(const char* text, size_t n) { *this << std::string_view(text, n); }
  void append(size_t n, char c) {
    while (n-- != 0) *this << std::string_view(&c, 1);
  }

  const char* c_str() const { return text_; }
  std::string_view view() const { return std::string_view(text_, size_); }

 private:
  [[noreturn]] __attribute__((noinline, cold)) void TooLong(std::string_view text) const {
    fprintf(stderr, "device name \"%s%.*s\" longer than %zu characters\n", text_,
            static_cast<int>(text.size()), text.data(), kMax);
    abort();
  }

  char text_[kMax + 1] = {};
  size_t size_ = 0;
};

}  // namespace sim
