// What the module published, read where it lies. A host build's module is
// host code, and its records are read natively. An image's boot runs the
// module as a guest with memory of its own (PeiFoundation::guest_memory()):
// a record there is read only as far as that memory goes, since what lies
// past it is no memory of the module's (a descriptor, an interface or a
// pointer the module left wrong). The report lists what was cut.
#pragma once

#include <stdint.h>

#include <string>
#include <string_view>

#include "sim/foundation/guest_arena.h"
#include "sim/report/record_layout.h"

namespace sim {

class PublishedMemory {
 public:
  // Null: the host build's boot, everything is read natively.
  explicit PublishedMemory(const GuestMemory* guest) : guest_(guest) {}

  // How many of the `size` bytes from `address` can be read: all of them in
  // the host build, else those before the first that is not guest memory.
  uint32_t Readable(uint32_t address, uint32_t size) const;
  // A copy of the bytes Readable gives (the block may be shorter than asked).
  MemoryBlock Read(uint32_t address, uint32_t size) const;
  // Copies all `size` bytes; false, copying nothing, when they are not all
  // readable.
  bool Copy(void* to, uint32_t address, uint32_t size) const;

 private:
  const GuestMemory* guest_;
};

// "WHAT at 0xADDRESS lies outside the guest's memory after N of M bytes".
std::string OutsideText(std::string_view what, uint32_t address, uint32_t readable, uint32_t size);

}  // namespace sim
