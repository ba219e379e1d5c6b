// The POST code latch at ports 0x80 and 0x81: a debug display that keeps the
// last value written and remembers the writes with their virtual time (the
// first kKept of them; later ones are counted). Reads give the last byte
// written to the port, as the latch drives it back.
#pragma once

#include <stdint.h>

#include <vector>

#include "sim/machine/bounded_log.h"
#include "sim/machine/machine.h"

namespace sim {

class PostCodePort : public Device {
 public:
  static constexpr uint16_t kPort = 0x80;
  static constexpr uint32_t kSize = 2;
  // A boot writes some ten codes; 65,536 writes of 16 bytes (1 MiB) keep any
  // real one whole and a loop of writes bounded.
  static constexpr size_t kKept = size_t{1} << 16;

  struct Write {
    uint16_t port;
    uint8_t width;
    uint32_t value;
    uint64_t time_ns;
  };

  explicit PostCodePort(const Clock& clock) : clock_(clock) {}

  const char* name() const override { return "post code port"; }
  bool Claims(uint32_t offset, unsigned width) const override {
    return offset < kSize && width <= 4;
  }
  uint64_t Read(uint32_t offset, unsigned width) override {
    uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
      uint32_t byte = offset + i;
      value |= uint64_t(byte < kSize ? latch_[byte] : 0xFF) << (8 * i);
    }
    return value;
  }
  void Write(uint32_t offset, unsigned width, uint64_t value) override {
    for (unsigned i = 0; i < width && offset + i < kSize; ++i)
      latch_[offset + i] = uint8_t(value >> (8 * i));
    writes_.Add({uint16_t(kPort + offset), uint8_t(width), uint32_t(value), clock_.now_ns()});
  }

  const std::vector<struct Write>& writes() const { return writes_.entries(); }
  // Writes that came after the first kKept.
  uint64_t dropped() const { return writes_.dropped(); }

 private:
  const Clock& clock_;
  uint8_t latch_[kSize] = {};
  BoundedLog<struct Write> writes_{kKept};
};

}  // namespace sim
