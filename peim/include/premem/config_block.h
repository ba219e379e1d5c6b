// ConfigBlockTable: the container of typed blocks that carries the
// system-agent policy (the interface of SaPolicyPpi). Consumers find a block
// by its id, never by its position.
#pragma once

#include "pi/pi_types.h"

namespace premem {

inline constexpr uint32_t kMaxConfigBlocks = 64;
inline constexpr uint8_t kConfigBlockTableMarker = 14;

struct __attribute__((packed)) ConfigBlockTableHeader {
  uint8_t zero[16];
  uint8_t marker;       // kConfigBlockTableMarker
  uint8_t block_count;
  uint16_t reserved;
  uint32_t used_size;   // sum of the blocks' sizes; the header is not counted
  uint32_t block_offset[kMaxConfigBlocks];  // from the table start, in order of addition
};
static_assert(sizeof(ConfigBlockTableHeader) == 280);
static_assert(offsetof(ConfigBlockTableHeader, marker) == 16);
static_assert(offsetof(ConfigBlockTableHeader, block_count) == 17);
static_assert(offsetof(ConfigBlockTableHeader, used_size) == 20);
static_assert(offsetof(ConfigBlockTableHeader, block_offset) == 24);

struct __attribute__((packed)) ConfigBlockHeader {
  uint16_t block_id;
  uint16_t revision;
  uint16_t size;  // whole block, header included
};
static_assert(sizeof(ConfigBlockHeader) == 6);

}  // namespace premem
