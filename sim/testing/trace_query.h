// Small queries over a machine's access trace for tests: the writes in
// order, the accesses inside an address range.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <ostream>
#include <vector>

#include "premem/memory_map.h"
#include "sim/machine/machine.h"

namespace sim {

// One write as a test states it: port or memory, width in bytes, address, value.
struct Write {
  bool port;
  uint8_t width;
  uint32_t address;
  uint64_t value;
  bool operator==(const Write& o) const {
    return port == o.port && width == o.width && address == o.address && value == o.value;
  }
};
inline std::ostream& operator<<(std::ostream& os, const Write& w) {
  char text[64];
  snprintf(text, sizeof text, "%s%u 0x%X <- 0x%llX", w.port ? "out" : "mmio", 8u * w.width,
           w.address, static_cast<unsigned long long>(w.value));
  return os << text;
}
inline Write PortW(uint8_t width, uint32_t port, uint64_t value) {
  return {true, width, port, value};
}
inline Write MmioW(uint8_t width, uint32_t address, uint64_t value) {
  return {false, width, address, value};
}

inline std::vector<Write> Writes(const Trace& trace, size_t from = 0) {
  std::vector<Write> out;
  const auto& entries = trace.entries();
  for (size_t i = from; i < entries.size(); ++i) {
    const TraceEntry& e = entries[i];
    if (e.kind == AccessKind::kPortWrite) out.push_back(PortW(e.width, e.address, e.value));
    if (e.kind == AccessKind::kMmioWrite) out.push_back(MmioW(e.width, e.address, e.value));
  }
  return out;
}

// Port or memory accesses (reads and writes) with address in [first, last].
inline std::vector<TraceEntry> AccessesIn(const Trace& trace, bool port, uint32_t first,
                                          uint32_t last) {
  std::vector<TraceEntry> out;
  for (const TraceEntry& e : trace.entries()) {
    const bool is_port = e.kind == AccessKind::kPortRead || e.kind == AccessKind::kPortWrite;
    const bool is_mmio = e.kind == AccessKind::kMmioRead || e.kind == AccessKind::kMmioWrite;
    if ((port ? is_port : is_mmio) && e.address >= first && e.address <= last) out.push_back(e);
  }
  return out;
}

constexpr uint32_t EcamAddress(uint8_t device, uint8_t function, uint32_t reg) {
  return uint32_t(premem::kEcamWindow.base) + (uint32_t{device} << 15) +
         (uint32_t{function} << 12) + reg;
}
constexpr uint32_t SidebandAddress(uint8_t port, uint16_t offset) {
  return uint32_t(premem::kSidebandWindow.base) + (uint32_t{port} << 16) + offset;
}

}  // namespace sim
