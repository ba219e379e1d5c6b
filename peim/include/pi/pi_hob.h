// Hand-off block layouts. A HOB list is a sequence of records, each starting
// with the generic 8-byte header; lengths are multiples of 8; the list ends
// with a HOB of type 0xFFFF.
#pragma once

#include "pi/pi_types.h"

namespace pi {

inline constexpr uint16_t HOB_TYPE_HANDOFF = 0x0001;
inline constexpr uint16_t HOB_TYPE_MEMORY_ALLOCATION = 0x0002;
inline constexpr uint16_t HOB_TYPE_RESOURCE_DESCRIPTOR = 0x0003;
inline constexpr uint16_t HOB_TYPE_GUID_EXTENSION = 0x0004;
inline constexpr uint16_t HOB_TYPE_FV = 0x0005;
inline constexpr uint16_t HOB_TYPE_CPU = 0x0006;
inline constexpr uint16_t HOB_TYPE_MEMORY_POOL = 0x0007;
// A HOB withdrawn after its creation: walkers skip it by its length.
inline constexpr uint16_t HOB_TYPE_UNUSED = 0xFFFE;
inline constexpr uint16_t HOB_TYPE_END_OF_HOB_LIST = 0xFFFF;

inline constexpr uint32_t HANDOFF_HOB_VERSION = 0x0009;

struct HobHeader {
  uint16_t type;
  uint16_t length;  // bytes, header included
  uint32_t reserved;
};
static_assert(sizeof(HobHeader) == 8);

struct HandoffHob {
  HobHeader header;
  uint32_t version;
  BootMode boot_mode;
  U64 memory_top;
  U64 memory_bottom;
  U64 free_memory_top;
  U64 free_memory_bottom;
  U64 end_of_hob_list;
};
static_assert(sizeof(HandoffHob) == 56);
static_assert(offsetof(HandoffHob, memory_top) == 16);
static_assert(offsetof(HandoffHob, end_of_hob_list) == 48);

struct GuidHob {
  HobHeader header;
  Guid name;
  // data follows at offset 24
};
static_assert(sizeof(GuidHob) == 24);

inline constexpr uint32_t RESOURCE_SYSTEM_MEMORY = 0;
inline constexpr uint32_t RESOURCE_MEMORY_MAPPED_IO = 1;
inline constexpr uint32_t RESOURCE_IO = 2;
inline constexpr uint32_t RESOURCE_FIRMWARE_DEVICE = 3;
inline constexpr uint32_t RESOURCE_MEMORY_RESERVED = 5;

inline constexpr uint32_t RESOURCE_ATTRIBUTE_PRESENT = 0x001;
inline constexpr uint32_t RESOURCE_ATTRIBUTE_INITIALIZED = 0x002;
inline constexpr uint32_t RESOURCE_ATTRIBUTE_TESTED = 0x004;
inline constexpr uint32_t RESOURCE_ATTRIBUTE_UNCACHEABLE = 0x400;

struct ResourceHob {
  HobHeader header;
  Guid owner;
  uint32_t resource_type;
  uint32_t resource_attributes;
  U64 physical_start;
  U64 resource_length;
};
static_assert(sizeof(ResourceHob) == 48);
static_assert(offsetof(ResourceHob, resource_type) == 24);
static_assert(offsetof(ResourceHob, physical_start) == 32);
static_assert(offsetof(ResourceHob, resource_length) == 40);

inline constexpr uint32_t MEMORY_TYPE_MMIO = 11;

struct MemoryAllocationHob {
  HobHeader header;
  Guid name;
  U64 memory_base;
  U64 memory_length;
  uint32_t memory_type;
  uint8_t reserved[4];
};
static_assert(sizeof(MemoryAllocationHob) == 48);
static_assert(offsetof(MemoryAllocationHob, memory_base) == 24);
static_assert(offsetof(MemoryAllocationHob, memory_type) == 40);

struct FvHob {
  HobHeader header;
  U64 base;
  U64 length;
};
static_assert(sizeof(FvHob) == 24);

struct CpuHob {
  HobHeader header;
  uint8_t memory_space_bits;
  uint8_t io_space_bits;
  uint8_t reserved[6];
};
static_assert(sizeof(CpuHob) == 16);

// A pool allocation before permanent memory is a HOB of type 7; the buffer
// follows the header.
struct PoolHob {
  HobHeader header;
};
static_assert(sizeof(PoolHob) == 8);

}  // namespace pi
