// Caching, the CPU HOB and the reserved ranges once permanent memory exists.
#include "postmem/memory_discovered.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pi/pi_hob.h"
#include "sim/ppis/cache_ppi.h"
#include "sim/testing/module_world.h"

namespace peim {
namespace {

using Cache = sim::CachePpi;

constexpr uint64_t kMiB = 0x100000;
constexpr uint64_t kGiB = 0x40000000;

// The four resource HOB fields that decide how SumMemory treats a record; World::Add turns one
// into a HOB.
struct Resource {
  uint32_t type;
  uint32_t attributes;
  uint64_t start;
  uint64_t length;
};

// A simulated machine for one test, holding the boot mode, the CPUID leaves, the HOB list and
// optionally the cache PPI. The members are built before the constructor body runs, so the PPI is
// installed into a complete foundation.
struct World {
  // The checks here are EXPECT, not ASSERT, because a fatal gtest assertion returns from its
  // function and cannot be used in a constructor.
  explicit World(pi::BootMode mode = pi::BOOT_WITH_FULL_CONFIGURATION, bool with_cache = true) {
    EXPECT_EQ(world.foundation.SetBootMode(mode), pi::EFI_SUCCESS);
    world.machine.SetCpuid(0x80000000, 0x80000008, 0, 0, 0);
    // Only the low byte is the physical width: 0x3027 is cut to 0x27, which is 39, and the 0x30
    // above it is dropped.
    world.machine.SetCpuid(0x80000008, 0x3027, 0, 0, 0);  // 39 physical address bits
    if (with_cache) {
      EXPECT_EQ(cache.Install(world.foundation), pi::EFI_SUCCESS);
    }
  }
  // A failed ASSERT leaves only this function, so the calling test would go on without the
  // resource.
  void Add(const Resource& r) {
    void* hob = nullptr;
    ASSERT_EQ(
        world.foundation.CreateHob(pi::HOB_TYPE_RESOURCE_DESCRIPTOR, sizeof(pi::ResourceHob), &hob),
        pi::EFI_SUCCESS);
    auto* resource = static_cast<pi::ResourceHob*>(hob);
    memset(&resource->owner, 0, sizeof resource->owner);
    resource->resource_type = r.type;
    resource->resource_attributes = r.attributes;
    resource->physical_start = r.start;
    resource->resource_length = r.length;
  }
  // HOBs added from index `from` of the list on.
  std::vector<const pi::HobHeader*> HobsFrom(size_t from) const {
    // `from` must not exceed HobCount(), or the iterator range below is invalid.
    std::vector<const pi::HobHeader*> all = world.foundation.Hobs();
    all.pop_back();  // the end of the list
    return {all.begin() + from, all.end()};
  }
  // Leaves out the end record, so a count taken before a call is also the index of the first HOB
  // that call adds.
  size_t HobCount() const { return world.foundation.Hobs().size() - 1; }

  sim::ModuleWorld world;
  Cache cache;
};

// The attributes 0x7 have no effect on the sum: system memory counts by its type alone.
constexpr Resource Memory(uint64_t start, uint64_t length) {
  return {pi::RESOURCE_SYSTEM_MEMORY, 0x7, start, length};
}
// Reserved memory counts only when `attributes` equals the value for the boot mode, so callers
// pass both matching and near-miss values.
constexpr Resource Reserved(uint32_t attributes, uint64_t start, uint64_t length) {
  return {pi::RESOURCE_MEMORY_RESERVED, attributes, start, length};
}

// The five calls made for a top of low memory `low`: write-back up to the
// next 256 MiB boundary `top`, uncacheable from low up to it.
std::vector<Cache::Record> Expected(uint64_t low, uint64_t top) {
  // The last arguments 5, 6 and 0 are write-protected, write-back and uncacheable. Comparing whole
  // vectors also checks the order: reset first, activate last.
  return {Cache::Reset(), Cache::SetRange(0xFF700000, 0x900000, 5), Cache::SetRange(0, top, 6),
          Cache::SetRange(low, top - low, 0), Cache::Activate()};
}

// `low` is 1 MiB plus the lengths that count, less the memory above 4 GiB on S3. It is a sum, not
// the highest address seen.
struct CachingCase {
  const char* name;
  pi::BootMode mode;
  std::vector<Resource> resources;
  uint64_t low;
  uint64_t top;
};

TEST(ProgramMemoryCaching, TopOfLowMemoryFromTheResourceHobs) {
  const CachingCase cases[] = {
      {"2 GiB above 1 MiB", 0, {Memory(kMiB, 2 * kGiB)}, 0x80100000, 0x90000000},
      {"memory below 1 MiB is not counted",
       0,
       {Memory(0, 0xA0000), Memory(kMiB, 2 * kGiB)},
       0x80100000,
       0x90000000},
      {"memory above 4 GiB does not change the top",
       0,
       {Memory(kMiB, 2 * kGiB), Memory(4 * kGiB, 4 * kGiB)},
       0x80100000,
       0x90000000},
      {"on S3 memory above 4 GiB is taken off",
       pi::BOOT_ON_S3_RESUME,
       {Memory(kMiB, 2 * kGiB), Memory(4 * kGiB, 0x100000)},
       0x80000000,
       0x80000000},
      {"top on a boundary leaves an empty uncacheable range",
       0,
       {Memory(kMiB, 0x7FF00000)},
       0x80000000,
       0x80000000},
      {"reserved memory counts with exactly 0x3C07",
       0,
       {Memory(kMiB, 2 * kGiB), Reserved(0x3C07, 0x80100000, 0x400000),
        Reserved(0x3C03, 0x80500000, 0x400000), Reserved(0x3C0F, 0x80900000, 0x400000)},
       0x80500000,
       0x90000000},
      {"on S3 reserved memory counts with exactly 0x3C03",
       pi::BOOT_ON_S3_RESUME,
       {Memory(kMiB, 2 * kGiB), Reserved(0x3C07, 0x80100000, 0x400000),
        Reserved(0x3C03, 0x80500000, 0x400000)},
       0x80500000,
       0x90000000},
      {"other resource types are not memory",
       0,
       {Memory(kMiB, 2 * kGiB), {pi::RESOURCE_MEMORY_MAPPED_IO, 0x3C07, 0x80100000, kGiB}},
       0x80100000,
       0x90000000},
      {"no memory at all: only the first MiB", 0, {}, kMiB, 0x10000000},
      // Maps beyond contiguous low memory under the configuration window.
      {"on S3 more memory above 4 GiB than below keeps the top (8 GiB machine)",
       pi::BOOT_ON_S3_RESUME,
       {Memory(kMiB, 0xDFF00000), Memory(4 * kGiB, 0x120000000)},
       0xE0000000,
       0xE0000000},
      {"on S3 as much above 4 GiB as above 1 MiB below it keeps the top",
       pi::BOOT_ON_S3_RESUME,
       {Memory(kMiB, kGiB), Memory(4 * kGiB, kGiB + kMiB)},
       kGiB + kMiB,
       0x50000000},
      {"on S3 the top may come down to exactly 1 MiB",
       pi::BOOT_ON_S3_RESUME,
       {Memory(kMiB, kGiB), Memory(4 * kGiB, kGiB)},
       kMiB,
       0x10000000},
      {"a top above 0xF0000000 rounds to 4 GiB",
       0,
       {Memory(kMiB, 0xF0000000)},
       0xF0100000,
       4 * kGiB},
      {"memory crossing 4 GiB rounds in 64 bits",
       0,
       {Memory(kMiB, 4 * kGiB)},
       4 * kGiB + kMiB,
       4 * kGiB + 0x10000000},
      {"lengths that overflow stop at the largest count",
       0,
       {Memory(kMiB, ~0ull), Memory(2 * kGiB, kGiB)},
       0xFFFFFFFFF0000000ull,
       0xFFFFFFFFF0000000ull},
  };
  for (const CachingCase& c : cases) {
    SCOPED_TRACE(c.name);
    World w(c.mode);
    for (const Resource& r : c.resources) w.Add(r);
    ProgramMemoryCaching();
    EXPECT_EQ(w.cache.calls(), Expected(c.low, c.top));
  }
}

// A resource HOB shorter than the 48 bytes of its type: its start and length
// would come from the HOB after it, so it is not read at all.
TEST(ProgramMemoryCaching, ResourceHobShorterThanItsTypeIsSkipped) {
  World w;
  void* hob = nullptr;
  ASSERT_EQ(w.world.foundation.CreateHob(pi::HOB_TYPE_RESOURCE_DESCRIPTOR, 32, &hob),
            pi::EFI_SUCCESS);
  memset(static_cast<uint8_t*>(hob) + sizeof(pi::HobHeader), 0, 32 - sizeof(pi::HobHeader));
  w.Add(Memory(kMiB, 2 * kGiB));
  // The next HOB's owner name is where the short HOB's length would be.
  auto* next = reinterpret_cast<pi::ResourceHob*>(static_cast<uint8_t*>(hob) + 32);
  const uint64_t one_gib = kGiB;
  memcpy(&next->owner, &one_gib, sizeof one_gib);
  ProgramMemoryCaching();
  EXPECT_EQ(w.cache.calls(), Expected(0x80100000, 0x90000000));
}

TEST(ProgramMemoryCaching, WithoutTheCachePpiNothingIsSetAndTheCallbackGoesOn) {
  World w(pi::BOOT_WITH_FULL_CONFIGURATION, /*with_cache=*/false);
  w.Add(Memory(kMiB, 2 * kGiB));
  const size_t before = w.HobCount();
  EXPECT_EQ(OnMemoryDiscovered(w.world.services(), nullptr, nullptr), pi::EFI_SUCCESS);
  EXPECT_TRUE(w.cache.calls().empty());
  // Seven fixed windows and the flash window make 8 ranges, each with a resource and an allocation
  // HOB.
  EXPECT_EQ(w.HobCount() - before, 17u);  // the CPU HOB and the 16 range HOBs
}

TEST(OnMemoryDiscovered, NormalBootReportsEachFixedRangeAsResourceThenAllocation) {
  World w;
  w.Add(Memory(kMiB, 2 * kGiB));
  // Taken after Add, so the memory HOB is not among those counted as new.
  const size_t before = w.HobCount();
  EXPECT_EQ(OnMemoryDiscovered(w.world.services(), nullptr, nullptr), pi::EFI_SUCCESS);
  EXPECT_EQ(w.cache.calls(), Expected(0x80100000, 0x90000000));

  const std::vector<const pi::HobHeader*> added = w.HobsFrom(before);
  // Fatal on a mismatch, because the loop below indexes up to added[16].
  ASSERT_EQ(added.size(), 17u);
  // Little-endian type 6 and length 16, four reserved header bytes, then 39 address bits, 16 I/O
  // bits and six bytes that BuildCpuHob clears.
  const uint8_t cpu_hob[16] = {6, 0, 16, 0, 0, 0, 0, 0, 39, 16, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(memcmp(added[0], cpu_hob, sizeof cpu_hob), 0);

  const uint64_t ranges[8][2] = {
      {0xE0000000, 0x10000000}, {0xFEC00000, 0x1000}, {0xFEE00000, 0x1000}, {0xFED10000, 0x8000},
      {0xFED18000, 0x1000},     {0xFED19000, 0x1000}, {0xFED84000, 0x1000}, {0xFF700000, 0x900000}};
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    // The CPU HOB is at 0, so range i has its resource at 1 + 2i and its allocation at 2 + 2i: 1
    // and 2 for the first, 15 and 16 for the flash window.
    const auto* resource = reinterpret_cast<const pi::ResourceHob*>(added[1 + 2 * i]);
    ASSERT_EQ(resource->header.type, pi::HOB_TYPE_RESOURCE_DESCRIPTOR);
    EXPECT_EQ(resource->resource_type, pi::RESOURCE_MEMORY_MAPPED_IO);
    EXPECT_EQ(resource->resource_attributes, 0x403u);  // present, initialized, uncacheable
    EXPECT_EQ(resource->physical_start, ranges[i][0]);
    EXPECT_EQ(resource->resource_length, ranges[i][1]);
    const auto* allocation = reinterpret_cast<const pi::MemoryAllocationHob*>(added[2 + 2 * i]);
    ASSERT_EQ(allocation->header.type, pi::HOB_TYPE_MEMORY_ALLOCATION);
    EXPECT_EQ(allocation->memory_base, ranges[i][0]);
    EXPECT_EQ(allocation->memory_length, ranges[i][1]);
    EXPECT_EQ(allocation->memory_type, pi::MEMORY_TYPE_MMIO);
  }
}

// With no memory above 4 GiB nothing is subtracted, so the caching matches a normal boot. The
// callback returns after the CPU HOB and before the ranges.
TEST(OnMemoryDiscovered, S3ResumeSetsCachingAndTheCpuHobButReportsNoRange) {
  World w(pi::BOOT_ON_S3_RESUME);
  w.Add(Memory(kMiB, 2 * kGiB));
  const size_t before = w.HobCount();
  EXPECT_EQ(OnMemoryDiscovered(w.world.services(), nullptr, nullptr), pi::EFI_SUCCESS);
  EXPECT_EQ(w.cache.calls(), Expected(0x80100000, 0x90000000));
  const std::vector<const pi::HobHeader*> added = w.HobsFrom(before);
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0]->type, pi::HOB_TYPE_CPU);
}

// Leaf 0x80000008 still answers 39 in every case, so a result of 36 shows that the maximum leaf
// was checked first and the default used.
TEST(OnMemoryDiscovered, CpuHobAddressBitsFollowTheHighestExtendedLeaf) {
  struct {
    uint32_t max_leaf;
    uint8_t bits;
  } const cases[] = {{0x80000008, 39}, {0x8000000A, 39}, {0x80000007, 36}, {0x80000000, 36}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.max_leaf);
    World w;
    // Replaces the maximum leaf set by World's constructor, and must come before the callback
    // reads it.
    w.world.machine.SetCpuid(0x80000000, c.max_leaf, 0, 0, 0);
    const size_t before = w.HobCount();
    (void)OnMemoryDiscovered(w.world.services(), nullptr, nullptr);
    // The CPU HOB is built before the ranges are reported, so it is the first one added.
    const auto* cpu = reinterpret_cast<const pi::CpuHob*>(w.HobsFrom(before).at(0));
    ASSERT_EQ(cpu->header.type, pi::HOB_TYPE_CPU);
    EXPECT_EQ(cpu->memory_space_bits, c.bits);
    EXPECT_EQ(cpu->io_space_bits, 16);
  }
}

TEST(OnMemoryDiscovered, HobFailuresAreSkippedAndTheRestIsStillReported) {
  World w;
  // BuildCpuHob makes the callback's first HOB and returns when it gets null, leaving the 16 range
  // HOBs to follow.
  w.world.foundation.FailNthCreateHob(1);  // the CPU HOB
  const size_t before = w.HobCount();
  EXPECT_EQ(OnMemoryDiscovered(w.world.services(), nullptr, nullptr), pi::EFI_SUCCESS);
  const std::vector<const pi::HobHeader*> added = w.HobsFrom(before);
  ASSERT_EQ(added.size(), 16u);
  EXPECT_EQ(added.front()->type, pi::HOB_TYPE_RESOURCE_DESCRIPTOR);
  EXPECT_TRUE(w.world.machine.unclaimed().empty()) << w.world.machine.UnclaimedReport();
}

// Every HOB creation of the callback failed in turn, and every one from the
// n-th on: a resource HOB is live only with its allocation right behind it
// (a resource whose allocation failed is withdrawn as an unused HOB), and no
// allocation stands without its resource.
TEST(OnMemoryDiscovered, ReservedRangesStayPairedWhateverHobCreationFails) {
  constexpr uint32_t kCalls = 17;  // the CPU HOB, then 8 resource/allocation pairs
  constexpr uint32_t kPairs = 8;
  for (bool from_on : {false, true}) {
    for (uint32_t n = 1; n <= kCalls + 1; ++n) {
      SCOPED_TRACE(std::string(from_on ? "from call " : "call ") + std::to_string(n));
      World w;
      if (from_on) {
        w.world.foundation.FailCreateHobFrom(n);
      } else {
        w.world.foundation.FailNthCreateHob(n);
      }
      const size_t before = w.HobCount();
      (void)OnMemoryDiscovered(w.world.services(), nullptr, nullptr);
      const std::vector<const pi::HobHeader*> added = w.HobsFrom(before);
      uint32_t pairs = 0, unused = 0, cpu = 0;
      for (size_t i = 0; i < added.size(); ++i) {
        const uint16_t type = added[i]->type;
        if (type == pi::HOB_TYPE_CPU) ++cpu;
        if (type == pi::HOB_TYPE_UNUSED) {
          ++unused;
          EXPECT_EQ(added[i]->length, sizeof(pi::ResourceHob));
        }
        if (type == pi::HOB_TYPE_MEMORY_ALLOCATION) {
          ASSERT_GT(i, 0u);
          EXPECT_EQ(added[i - 1]->type, pi::HOB_TYPE_RESOURCE_DESCRIPTOR) << "allocation " << i;
        }
        if (type != pi::HOB_TYPE_RESOURCE_DESCRIPTOR) continue;
        ASSERT_LT(i + 1, added.size()) << "resource " << i << " without its allocation";
        ASSERT_EQ(added[i + 1]->type, pi::HOB_TYPE_MEMORY_ALLOCATION) << "resource " << i;
        const auto* resource = reinterpret_cast<const pi::ResourceHob*>(added[i]);
        const auto* allocation = reinterpret_cast<const pi::MemoryAllocationHob*>(added[i + 1]);
        EXPECT_EQ(allocation->memory_base, resource->physical_start);
        EXPECT_EQ(allocation->memory_length, resource->resource_length);
        ++pairs;
      }
      const bool allocation_failed = n >= 3 && n <= kCalls && n % 2 == 1;
      EXPECT_EQ(cpu, n == 1 ? 0u : 1u);
      if (from_on) {
        EXPECT_EQ(pairs, n < 2 ? 0u : std::min((n - 2) / 2, kPairs));
        EXPECT_EQ(unused, allocation_failed ? 1u : 0u);
      } else {
        EXPECT_EQ(pairs, n == 1 || n > kCalls ? kPairs : kPairs - 1);
        EXPECT_EQ(unused, allocation_failed ? 1u : 0u);
      }
    }
  }
}

}  // namespace
}  // namespace peim
