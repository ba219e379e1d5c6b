// The memory-initialization client's part of the reports: every service call
// (slot, arguments, result, status, what its check found), the SPD bytes read
// per slot, the decoded modules and the memory map published.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "sim/report/boot_facts.h"
#include "sim/report/text.h"

namespace sim {

// The slot of block 5 at `offset` ("SvcReadSpd"), or "slot 0xNN".
std::string MemInitSlotName(uint32_t offset);
// "absent", "ok", "SMBus errors", ...
const char* MemInitModuleStateName(uint32_t state);

// Nothing when the boot had no client.
void MemoryInitSection(TextBuffer* out, const BootFacts& facts);
// Null when the boot had no client.
nlohmann::json MemoryInitJson(const BootFacts& facts);

}  // namespace sim
