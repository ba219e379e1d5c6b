// The memory type information HOB (page counts later phases want reserved per
// UEFI memory type) and the graphics presence HOB.
#pragma once

#include "pi/pi_types.h"

namespace premem {

// Also the vendor GUID of the "MemoryTypeInformation" variable.
inline constexpr pi::Guid kMemoryTypeInformationGuid = {
    0x4C19049F, 0x4137, 0x4DD3, {0x9C, 0x10, 0x8B, 0x97, 0xA8, 0x3F, 0xFD, 0xFA}};
inline constexpr char16_t kMemoryTypeInformationVariable[] = u"MemoryTypeInformation";

struct MemoryTypeInformationEntry {
  uint32_t type;   // UEFI memory type
  uint32_t pages;  // 4 KiB pages
};
static_assert(sizeof(MemoryTypeInformationEntry) == 8);
static_assert(offsetof(MemoryTypeInformationEntry, type) == 0);
static_assert(offsetof(MemoryTypeInformationEntry, pages) == 4);

// The HOB's data is the table in use: whole entries, the last of type 15
// (end of list) in the default table.
inline constexpr uint32_t kMemoryTypeEndOfList = 15;

// One data byte: 1 when PCI 0:2.0 answers configuration reads, else 0.
inline constexpr pi::Guid kGraphicsPresenceHobGuid = {
    0x714B6EE4, 0x16CC, 0x454E, {0x8D, 0x98, 0x1A, 0x74, 0x6D, 0x3F, 0x60, 0x09}};
struct GraphicsPresenceRecord {
  uint8_t present;
};
static_assert(sizeof(GraphicsPresenceRecord) == 1);
static_assert(offsetof(GraphicsPresenceRecord, present) == 0);

}  // namespace premem
