/* ConfigBlockTable: the container of typed blocks that carries the
 * system-agent policy (the interface of SaPolicyPpi). Consumers find a block
 * by its id, never by its position. Plain C as well as C++: code outside the
 * module walks the table with these definitions. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define PREMEM_LAYOUT_ASSERT(condition) static_assert(condition, #condition)
#else
#define PREMEM_LAYOUT_ASSERT(condition) _Static_assert(condition, #condition)
#endif

#define PREMEM_MAX_CONFIG_BLOCKS 64u
#define PREMEM_CONFIG_BLOCK_TABLE_MARKER 14u

typedef struct __attribute__((packed)) ConfigBlockTableHeader {
  uint8_t zero[16];
  uint8_t marker; /* PREMEM_CONFIG_BLOCK_TABLE_MARKER */
  uint8_t block_count;
  uint16_t reserved;
  uint32_t used_size; /* sum of the blocks' sizes; the header is not counted */
  uint32_t block_offset[PREMEM_MAX_CONFIG_BLOCKS]; /* from the table start, in order of addition */
} ConfigBlockTableHeader;
PREMEM_LAYOUT_ASSERT(sizeof(ConfigBlockTableHeader) == 280);
PREMEM_LAYOUT_ASSERT(offsetof(ConfigBlockTableHeader, marker) == 16);
PREMEM_LAYOUT_ASSERT(offsetof(ConfigBlockTableHeader, block_count) == 17);
PREMEM_LAYOUT_ASSERT(offsetof(ConfigBlockTableHeader, used_size) == 20);
PREMEM_LAYOUT_ASSERT(offsetof(ConfigBlockTableHeader, block_offset) == 24);

typedef struct __attribute__((packed)) ConfigBlockHeader {
  uint16_t block_id;
  uint16_t revision;
  uint16_t size; /* whole block, header included */
} ConfigBlockHeader;
PREMEM_LAYOUT_ASSERT(sizeof(ConfigBlockHeader) == 6);

#ifdef __cplusplus
#include "pi/pi_types.h"

namespace premem {

inline constexpr uint32_t kMaxConfigBlocks = PREMEM_MAX_CONFIG_BLOCKS;
inline constexpr uint8_t kConfigBlockTableMarker = PREMEM_CONFIG_BLOCK_TABLE_MARKER;
using ::ConfigBlockHeader;
using ::ConfigBlockTableHeader;

}  // namespace premem
#endif
