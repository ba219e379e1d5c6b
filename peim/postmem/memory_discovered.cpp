// Once permanent memory is installed: caching, the CPU HOB, reserved ranges.
#include "postmem/memory_discovered.h"

#include "foundation/cpu.h"
#include "foundation/hob.h"
#include "foundation/pei_services.h"
#include "pi/pi_hob.h"
#include "premem/cache_ppi.h"
#include "premem/memory_map.h"

namespace peim {

namespace {

using premem::kFlashWindow;

// A window below 4 GiB, stored in 32-bit words.
struct LowWindow {
  uint32_t base;
  uint32_t size;
};
// A window that does not fit becomes one that AllBelow4GiB refuses.
constexpr LowWindow Low(const premem::Window& window) {
  return window.end() <= 0x100000000ull ? LowWindow{uint32_t(window.base), uint32_t(window.size)}
                                        : LowWindow{0xFFFFFFFF, 0xFFFFFFFF};
}

// The platform's fixed memory-mapped windows, reported as reserved in this
// order: the configuration window, the I/O and local interrupt controllers,
// the system-agent register windows, and the flash window last.
constexpr LowWindow kReservedWindows[] = {
    Low(premem::kEcamWindow),         Low(premem::kIoApicWindow),  Low(premem::kLocalApicWindow),
    Low(premem::kSaRegisterWindow),   Low(premem::kSaWindow18000), Low(premem::kSaWindow19000),
    Low(premem::kChipsetWindow84000), Low(kFlashWindow),
};

constexpr bool AllBelow4GiB() {
  for (const LowWindow& window : kReservedWindows) {
    if (uint64_t{window.base} + window.size > 0x100000000ull) return false;
  }
  return true;
}
static_assert(AllBelow4GiB());

constexpr uint64_t kOneMiB = 0x100000;
constexpr uint64_t kFourGiB = 0x100000000ull;
constexpr uint64_t k256MiB = 0x10000000;

// Attributes a reserved-memory HOB must carry exactly to count as memory.
constexpr uint32_t kReservedAttributesS3 = 0x3C03;
constexpr uint32_t kReservedAttributes = 0x3C07;

constexpr uint32_t kExtendedLeafMax = 0x80000000;
constexpr uint32_t kAddressSizeLeaf = 0x80000008;
constexpr uint8_t kDefaultAddressBits = 36;
constexpr uint8_t kIoSpaceBits = 16;

bool CountsAsMemory(const pi::ResourceHob* hob, uint32_t reserved_attributes) {
  if (hob->resource_type == pi::RESOURCE_SYSTEM_MEMORY) return true;
  return hob->resource_type == pi::RESOURCE_MEMORY_RESERVED &&
         hob->resource_attributes == reserved_attributes;
}

// A sum of byte counts that stops at the largest one instead of wrapping.
uint64_t AddSaturated(uint64_t sum, uint64_t length) {
  return length > ~uint64_t{0} - sum ? ~uint64_t{0} : sum + length;
}

// Sums the memory the resource HOBs describe: *low from 1 MiB up to 4 GiB
// (1 MiB below it is counted up front), *high above 4 GiB. A resource HOB
// too short to hold its fields is not read.
void SumMemory(uint32_t reserved_attributes, uint64_t* low, uint64_t* high) {
  *low = kOneMiB;
  *high = 0;
  void* list = nullptr;
  if (HobListGet(&list) != pi::EFI_SUCCESS) return;
  for (const pi::HobHeader* hob = HobNextOfType(list, pi::HOB_TYPE_RESOURCE_DESCRIPTOR);
       hob != nullptr; hob = HobNextOfType(HobAfter(hob), pi::HOB_TYPE_RESOURCE_DESCRIPTOR)) {
    if (hob->length < sizeof(pi::ResourceHob)) continue;
    const auto* resource = reinterpret_cast<const pi::ResourceHob*>(hob);
    if (!CountsAsMemory(resource, reserved_attributes)) continue;
    const uint64_t start = resource->physical_start;
    if (start >= kFourGiB) {
      *high = AddSaturated(*high, resource->resource_length);
    } else if (start >= kOneMiB) {
      *low = AddSaturated(*low, resource->resource_length);
    }
  }
}

// On resume the memory above 4 GiB is taken off the top below it, as long as
// that leaves the first MiB: more memory above 4 GiB than above 1 MiB below
// it cannot be part of the low sum, and the top stays where the HOBs put it.
uint64_t ResumeTop(uint64_t low, uint64_t high) {
  if (high > low - kOneMiB) return low;
  return low - high;
}

// The smallest multiple of 256 MiB not below `low`, in 64 bits (a top above
// 0xF0000000 rounds to 4 GiB, not to 0); the largest multiple when none is.
uint64_t RoundUp256MiB(uint64_t low) {
  const uint64_t rounded = AddSaturated(low, k256MiB - 1);
  return rounded & ~(k256MiB - 1);
}

uint8_t PhysicalAddressBits() {
  uint32_t max_leaf = 0;
  Cpuid(kExtendedLeafMax, &max_leaf, nullptr, nullptr, nullptr);
  if (max_leaf < kAddressSizeLeaf) return kDefaultAddressBits;
  uint32_t sizes = 0;
  Cpuid(kAddressSizeLeaf, &sizes, nullptr, nullptr, nullptr);
  return static_cast<uint8_t>(sizes);
}

void BuildCpuHob() {
  auto* hob = static_cast<pi::CpuHob*>(HobCreate(pi::HOB_TYPE_CPU, sizeof(pi::CpuHob)));
  if (hob == nullptr) return;
  hob->memory_space_bits = PhysicalAddressBits();
  hob->io_space_bits = kIoSpaceBits;
  for (uint8_t& byte : hob->reserved) byte = 0;
}

// The resource and its allocation are one fact: when the allocation HOB
// cannot be created, the resource HOB already made is withdrawn (it becomes
// an unused HOB), so no consumer finds one without the other.
void ReportReserved(const LowWindow& range) {
  pi::ResourceHob* resource = HobAddMmioResource(range.base, range.size);
  if (resource == nullptr) return;
  if (HobAddMmioAllocation(range.base, range.size) == nullptr) {
    resource->header.type = pi::HOB_TYPE_UNUSED;
  }
}

}  // namespace

void ProgramMemoryCaching() {
  pi::BootMode mode = pi::BOOT_WITH_FULL_CONFIGURATION;
  (void)BootModeGet(&mode);  // without a mode, full configuration
  const bool s3 = mode == pi::BOOT_ON_S3_RESUME;
  uint64_t low = 0;
  uint64_t high = 0;
  SumMemory(s3 ? kReservedAttributesS3 : kReservedAttributes, &low, &high);
  if (s3) low = ResumeTop(low, high);

  void* interface = nullptr;
  if (PpiLocate(&premem::kCachePpiGuid, &interface) != pi::EFI_SUCCESS) return;
  auto* cache = static_cast<premem::CachePpi*>(interface);
  // The cache PPI's statuses are not looked at: a range it refuses keeps the
  // attributes it had, and the boot goes on with them.
  (void)cache->reset(cache);
  (void)cache->set_range(cache, kFlashWindow.base, kFlashWindow.size, premem::kCacheWriteProtected);
  // Write-back up to the next 256 MiB boundary at or above the top of low
  // memory, uncacheable from the top to that boundary (no length wraps: a
  // top beyond the last boundary gives an empty range).
  const uint64_t top = RoundUp256MiB(low);
  const uint64_t start = low < top ? low : top;
  (void)cache->set_range(cache, 0, top, premem::kCacheWriteBack);
  (void)cache->set_range(cache, start, top - start, premem::kCacheUncacheable);
  (void)cache->activate(cache);
}

pi::Status OnMemoryDiscovered(pi::Services, const pi::NotifyDescriptor*, void*) {
  pi::BootMode mode = pi::BOOT_WITH_FULL_CONFIGURATION;
  const pi::Status status = BootModeGet(&mode);
  ProgramMemoryCaching();
  BuildCpuHob();
  if (mode == pi::BOOT_ON_S3_RESUME) return pi::EFI_SUCCESS;
  for (const LowWindow& range : kReservedWindows) ReportReserved(range);
  return status;
}

}  // namespace peim
