// The host process's own mappings, as /proc/self/maps lists them: the engine
// shows the guest the host's memory at the same addresses, so it asks what
// is mapped where.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace sim::engine {

struct HostMapping {
  uint32_t begin = 0;  // first byte
  uint64_t end = 0;    // one past the last byte
  bool readable = false, writable = false, executable = false;
  std::string path;  // empty for anonymous memory
};

// Every mapping of this process, in address order.
std::vector<HostMapping> ReadHostMappings();

// The mapping holding `address`, or null.
const HostMapping* FindMapping(const std::vector<HostMapping>& mappings, uint32_t address);

// The executable mappings of this program's own file (not of its libraries).
std::vector<HostMapping> ProgramCode();

// The first mapping overlapping [begin, end), or null.
const HostMapping* FirstOverlap(const std::vector<HostMapping>& mappings, uint32_t begin,
                                uint64_t end);

}  // namespace sim::engine
