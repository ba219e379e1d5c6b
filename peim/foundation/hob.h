// Building and finding hand-off blocks. Every lookup walks the list from its
// start: no position is ever cached.
#pragma once

#include "pi/pi_hob.h"

namespace peim {

// Every builder below returns what it made, or null: a HOB that could not be
// made is the caller's to decide about ((void) and the reason where the boot
// simply goes on without it).

// The new HOB, or null when CreateHob fails.
[[nodiscard]] void* HobCreate(uint16_t type, uint16_t length);
// The one walk of the list. The first HOB of `type` at or after `hob`; null
// at the end of the list, for a null `hob`, or at a HOB whose length cannot be
// a HOB's (a corrupt list ends the walk instead of looping on one record).
const pi::HobHeader* HobNextOfType(const void* hob, uint16_t type);
// The HOB right after `hob` (null for a length below the header's), from
// which HobNextOfType goes on.
const void* HobAfter(const void* hob);
// The first GUID-extension HOB at or after `hob`; null at the end of the list.
const pi::GuidHob* HobNextGuidEntry(const void* hob);
// The first GUID-extension HOB at or after `hob` named `guid`; null if none.
const pi::GuidHob* HobFindGuidFrom(const pi::Guid* guid, const void* hob);
// The first GUID-extension HOB of the list named `guid` (its data begins 24
// bytes further); null if none.
const pi::GuidHob* HobFindGuid(const pi::Guid* guid);
// The largest data size a GUID-extension HOB can carry (16-bit HOB length,
// rounded down to the 8-byte HOB granularity).
inline constexpr uint32_t kMaxGuidHobData = 0xFFF8 - sizeof(pi::GuidHob);

// Creates a GUID-extension HOB for `size` data bytes and returns its data
// area (not cleared), or null (also when size exceeds kMaxGuidHobData).
[[nodiscard]] void* HobAddGuid(const pi::Guid* guid, uint32_t size);
// HobAddGuid, then copies `size` bytes from `source`; null (nothing copied)
// when creation fails.
[[nodiscard]] void* HobAddGuidData(const pi::Guid* guid, const void* source, uint32_t size);
// Uncacheable memory-mapped I/O resource and its allocation; each returns its
// HOB, or null (nothing else happens) when creation fails.
[[nodiscard]] pi::ResourceHob* HobAddMmioResource(uint64_t base, uint64_t length);
[[nodiscard]] pi::MemoryAllocationHob* HobAddMmioAllocation(uint64_t base, uint64_t length);

// Data of the first PlatformInfoHob. Sets *data to null first; EFI_NOT_FOUND
// when no such HOB exists.
[[nodiscard]] pi::Status FindPlatformInfo(void** data);

// Data area of a GUID-extension HOB.
inline void* GuidHobData(const pi::GuidHob* hob) {
  return const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(hob) + sizeof(pi::GuidHob));
}

}  // namespace peim
