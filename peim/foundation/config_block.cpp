// Finding a block of a ConfigBlockTable by id.
#include "foundation/config_block.h"

namespace peim {

pi::Status GetConfigBlock(const void* table, uint16_t id, void** block) {
  if (id >= premem::kMaxConfigBlocks) return pi::EFI_INVALID_PARAMETER;
  const auto* header = static_cast<const premem::ConfigBlockTableHeader*>(table);
  const uint8_t* base = static_cast<const uint8_t*>(table);
  // The offset array has 64 entries whatever the count claims.
  uint32_t count = header->block_count;
  if (count > premem::kMaxConfigBlocks) count = premem::kMaxConfigBlocks;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* candidate = base + header->block_offset[i];
    if (static_cast<const premem::ConfigBlockHeader*>(static_cast<const void*>(candidate))
            ->block_id == id) {
      *block = const_cast<uint8_t*>(candidate);
      return pi::EFI_SUCCESS;
    }
  }
  return pi::EFI_NOT_FOUND;
}

}  // namespace peim
