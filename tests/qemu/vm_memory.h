// What a probe read from a virtual machine's memory, and walks over it: the
// HOB list found through the PEI services pointer, and the PPI and
// notification descriptors a module handed to the Foundation.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "pi/pi_types.h"

namespace qemu_probe {

struct Chunk {
  std::string what;
  uint32_t address = 0;
  std::vector<uint8_t> data;
};

// Memory as the probe read it: bytes are known only inside chunks.
class VmMemory {
 public:
  void Add(Chunk chunk) { chunks_.push_back(std::move(chunk)); }
  bool Read(uint32_t address, uint32_t length, void* out) const;
  bool Read32(uint32_t address, uint32_t* value) const { return Read(address, 4, value); }
  const Chunk* Find(const std::string& what) const;
  const std::vector<Chunk>& chunks() const { return chunks_; }

 private:
  std::vector<Chunk> chunks_;
};

struct VmHob {
  uint32_t address = 0;
  uint16_t type = 0;
  uint16_t length = 0;
  std::vector<uint8_t> bytes;  // the whole HOB, header included
};

struct HobWalk {
  uint32_t handoff = 0;  // address of the handoff HOB, 0 when none was found
  std::vector<VmHob> hobs;
  bool ended = false;  // the walk reached the end-of-list HOB at the handoff's end
  std::string problem;
};

// The handoff HOB is the first 32-bit word of the Foundation's data (from
// the services pointer on) that points at a type-1, 56-byte HOB whose end of
// list lies after it and whose memory range holds the services pointer; the
// list is walked from there to the end-of-list HOB.
HobWalk WalkHobs(const VmMemory& memory, uint32_t services);

// A descriptor (flags, GUID pointer, interface or callback) found by a
// pointer to it in the Foundation's data or the HOB list.
struct VmDescriptor {
  uint32_t address = 0;
  uint32_t flags = 0;
  pi::Guid guid{};
  uint32_t target = 0;  // PPI interface or notification function
};

// Descriptors whose GUID lies in [image, image + image_size): those of one
// module, since it points them at its own constant GUIDs. Each is listed
// once, in address order.
std::vector<VmDescriptor> FindModuleDescriptors(const VmMemory& memory, uint32_t image,
                                                uint32_t image_size);

}  // namespace qemu_probe
