// Building and finding hand-off blocks.
#include "foundation/hob.h"

#include "foundation/memory_ops.h"
#include "foundation/pei_services.h"
#include "premem/guids.h"

namespace peim {

namespace {

const pi::HobHeader* Header(const void* hob) { return static_cast<const pi::HobHeader*>(hob); }

bool IsEnd(const void* hob) {
  // Null counts as the end, so a walk that NextHob cut short stops here without reading through
  // the pointer.
  return hob == nullptr || Header(hob)->type == pi::HOB_TYPE_END_OF_HOB_LIST;
}

}  // namespace

const void* HobAfter(const void* hob) {
  uint16_t length = Header(hob)->length;
  if (length < sizeof(pi::HobHeader)) return nullptr;
  return static_cast<const uint8_t*>(hob) + length;
}

const pi::HobHeader* HobNextOfType(const void* hob, uint16_t type) {
  for (; !IsEnd(hob); hob = HobAfter(hob)) {
    if (Header(hob)->type == type) return Header(hob);
  }
  return nullptr;
}

void* HobCreate(uint16_t type, uint16_t length) {
  pi::Services s = CurrentPeiServices();
  void* hob = nullptr;
  if (PeiServicesTable(s)->CreateHob(s, type, length, &hob) != pi::EFI_SUCCESS) return nullptr;
  return hob;
}

const pi::GuidHob* HobNextGuidEntry(const void* hob) {
  return reinterpret_cast<const pi::GuidHob*>(HobNextOfType(hob, pi::HOB_TYPE_GUID_EXTENSION));
}

const pi::GuidHob* HobFindGuidFrom(const pi::Guid* guid, const void* hob) {
  const pi::GuidHob* entry = HobNextGuidEntry(hob);
  while (entry != nullptr) {
    if (GuidEqual(guid, &entry->name)) return entry;
    entry = HobNextGuidEntry(HobAfter(entry));
  }
  return nullptr;
}

const pi::GuidHob* HobFindGuid(const pi::Guid* guid) {
  void* list = nullptr;
  if (HobListGet(&list) != pi::EFI_SUCCESS || list == nullptr) return nullptr;
  return HobFindGuidFrom(guid, list);
}

void* HobAddGuid(const pi::Guid* guid, uint32_t size) {
  // The HOB length field is 16 bits: a larger request would wrap to a short
  // HOB that the caller then overruns.
  if (size > kMaxGuidHobData) return nullptr;
  // The 24 header and name bytes count towards the length, so 5 data bytes ask for 29. At the
  // largest accepted size the sum is 0xFFF8, which the cast to 16 bits keeps whole.
  auto* hob = static_cast<pi::GuidHob*>(
      HobCreate(pi::HOB_TYPE_GUID_EXTENSION, uint16_t(size + sizeof(pi::GuidHob))));
  if (hob == nullptr) return nullptr;
  GuidCopy(&hob->name, guid);
  return GuidHobData(hob);
}

void* HobAddGuidData(const pi::Guid* guid, const void* source, uint32_t size) {
  void* data = HobAddGuid(guid, size);
  if (data == nullptr) return nullptr;
  // The source must hold at least `size` readable bytes; it is not touched when creation failed.
  return MemCopy(data, source, size);
}

pi::ResourceHob* HobAddMmioResource(uint64_t base, uint64_t length) {
  auto* hob = static_cast<pi::ResourceHob*>(
      HobCreate(pi::HOB_TYPE_RESOURCE_DESCRIPTOR, sizeof(pi::ResourceHob)));
  if (hob == nullptr) return nullptr;
  MemZero(&hob->owner, sizeof(hob->owner));
  hob->resource_type = pi::RESOURCE_MEMORY_MAPPED_IO;
  hob->resource_attributes = pi::RESOURCE_ATTRIBUTE_PRESENT | pi::RESOURCE_ATTRIBUTE_INITIALIZED |
                             pi::RESOURCE_ATTRIBUTE_UNCACHEABLE;
  hob->physical_start = base;
  hob->resource_length = length;
  return hob;
}

pi::MemoryAllocationHob* HobAddMmioAllocation(uint64_t base, uint64_t length) {
  auto* hob = static_cast<pi::MemoryAllocationHob*>(
      HobCreate(pi::HOB_TYPE_MEMORY_ALLOCATION, sizeof(pi::MemoryAllocationHob)));
  if (hob == nullptr) return nullptr;
  MemZero(&hob->name, sizeof(hob->name));
  hob->memory_base = base;
  hob->memory_length = length;
  hob->memory_type = pi::MEMORY_TYPE_MMIO;
  MemZero(hob->reserved, sizeof(hob->reserved));
  return hob;
}

pi::Status FindPlatformInfo(void** data) {
  *data = nullptr;
  void* list = nullptr;
  pi::Status status = HobListGet(&list);
  const pi::GuidHob* entry = HobFindGuidFrom(&premem::kPlatformInfoHobGuid, list);
  if (entry != nullptr) *data = GuidHobData(entry);
  return *data == nullptr ? pi::EFI_NOT_FOUND : status;
}

}  // namespace peim
