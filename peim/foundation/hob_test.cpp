// Building and finding HOBs through the stand-in Foundation.
#include "foundation/hob.h"

#include <gtest/gtest.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "foundation/pei_services.h"
#include "premem/guids.h"
#include "sim/testing/module_world.h"

namespace peim {
namespace {

// The two names differ only in their last byte, so a comparison that stops early would confuse
// them.
constexpr pi::Guid kName = {0xA0A0A0A0, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
constexpr pi::Guid kOther = {0xA0A0A0A0, 1, 2, {3, 4, 5, 6, 7, 8, 9, 11}};

const uint8_t* Bytes(const void* p) { return static_cast<const uint8_t*>(p); }

// A hand-built list: HOBs of the given types and lengths, then the end.
struct List {
  // Aligned to 8 because the code under test reads HOB headers in place. Add does not check the
  // space left in the 256 bytes.
  alignas(8) uint8_t bytes[256] = {};
  uint32_t used = 0;
  void* Add(uint16_t type, uint16_t length, const pi::Guid* name = nullptr) {
    uint8_t* at = bytes + used;
    pi::HobHeader h = {type, length, 0};
    memcpy(at, &h, sizeof(h));
    if (name != nullptr) memcpy(at + 8, name, 16);
    // Moves by the stated length alone, so a HOB added with length 0 would be overwritten by the
    // next one unless the test advances `used` itself.
    used += length;
    return at;
  }
  void* End() { return Add(pi::HOB_TYPE_END_OF_HOB_LIST, 8); }
};

// The smallest valid list: the first record examined is already the end marker.
TEST(HobFind, ListThatIsOnlyTheEndFindsNothing) {
  List list;
  void* start = list.End();
  EXPECT_EQ(HobNextGuidEntry(start), nullptr);
  EXPECT_EQ(HobFindGuidFrom(&kName, start), nullptr);
}

TEST(HobFind, SkipsOtherTypesAndReturnsTheFirstOfDuplicateNames) {
  List list;
  void* start = list.Add(pi::HOB_TYPE_HANDOFF, 56);
  list.Add(pi::HOB_TYPE_MEMORY_POOL, 16);
  void* other = list.Add(pi::HOB_TYPE_GUID_EXTENSION, 24, &kOther);
  void* first = list.Add(pi::HOB_TYPE_GUID_EXTENSION, 32, &kName);
  void* resource =
      list.Add(pi::HOB_TYPE_RESOURCE_DESCRIPTOR, 48, &kName);  // right name, wrong type
  void* second = list.Add(pi::HOB_TYPE_GUID_EXTENSION, 24, &kName);
  list.End();
  EXPECT_EQ(HobNextOfType(start, pi::HOB_TYPE_RESOURCE_DESCRIPTOR), resource);
  EXPECT_EQ(HobNextOfType(HobAfter(resource), pi::HOB_TYPE_RESOURCE_DESCRIPTOR), nullptr);
  EXPECT_EQ(HobNextOfType(nullptr, pi::HOB_TYPE_GUID_EXTENSION), nullptr);
  EXPECT_EQ(HobNextGuidEntry(start), other);
  EXPECT_EQ(HobNextGuidEntry(other), other);  // "at or after"
  EXPECT_EQ(HobFindGuidFrom(&kName, start), first);
  EXPECT_EQ(HobFindGuidFrom(&kName, Bytes(first) + 32), second);
  EXPECT_EQ(HobFindGuidFrom(&kName, Bytes(second) + 24), nullptr);
}

TEST(HobFind, ZeroLengthHobEndsTheWalkInsteadOfLooping) {
  List list;
  void* start = list.Add(pi::HOB_TYPE_MEMORY_POOL, 0);
  // Length 0 left `used` on the broken header, so this steps over its 8 bytes. The GUID HOB behind
  // it is well formed, yet must stay unfound, since the broken length gives no way to reach it.
  list.used += 8;  // a GUID HOB follows the broken one
  list.Add(pi::HOB_TYPE_GUID_EXTENSION, 24, &kName);
  list.End();
  EXPECT_EQ(HobNextGuidEntry(start), nullptr);
  EXPECT_EQ(HobFindGuidFrom(&kName, start), nullptr);
}

TEST(HobFind, WholeListFunctionsUseTheFoundationsList) {
  sim::ModuleWorld world;
  void* data = reinterpret_cast<void*>(1);
  EXPECT_EQ(FindPlatformInfo(&data), pi::EFI_NOT_FOUND);  // only handoff and end
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(HobFindGuid(&premem::kPlatformInfoHobGuid), nullptr);

  const uint8_t a[10] = {86, 1, 2, 3};
  const uint8_t b[10] = {66};
  void* first = HobAddGuidData(&premem::kPlatformInfoHobGuid, a, sizeof(a));
  ASSERT_NE(HobAddGuidData(&premem::kPlatformInfoHobGuid, b, sizeof(b)), nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(FindPlatformInfo(&data), pi::EFI_SUCCESS);
  EXPECT_EQ(data, first);
  EXPECT_EQ(Bytes(HobFindGuid(&premem::kPlatformInfoHobGuid)) + 24, first);
}

TEST(HobAdd, GuidHobCarriesTheNameAndTheDataAfterIt) {
  sim::ModuleWorld world;
  const uint8_t data[5] = {1, 2, 3, 4, 5};
  void* area = HobAddGuidData(&kName, data, sizeof(data));
  ASSERT_NE(area, nullptr);
  auto hobs = world.foundation.GuidHobs(kName);
  ASSERT_EQ(hobs.size(), 1u);
  EXPECT_EQ(Bytes(hobs[0]) + 24, area);
  EXPECT_EQ(hobs[0]->header.length, 32u);  // 24 + 5 rounded up
  EXPECT_EQ(memcmp(area, data, 5), 0);

  // The fill byte still being there shows that HobAddGuid hands out the area as the service left
  // it; clearing it is up to the caller.
  void* raw = HobAddGuid(&kOther, 3);  // not cleared
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(Bytes(raw)[0], sim::PeiFoundation::kUninitializedByte);
}

TEST(HobAdd, FailedCreationReturnsNullAndCopiesNothing) {
  sim::ModuleWorld world;
  const long page_size = sysconf(_SC_PAGESIZE);
  // A page without access rights serves as the source, so a single byte read from it would end the
  // test with a fault.
  void* page = mmap(nullptr, page_size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  world.foundation.FailNthCreateHob(1);
  EXPECT_EQ(HobAddGuidData(&kName, page, 16), nullptr);  // reading the source would fault
  munmap(page, page_size);
  EXPECT_TRUE(world.foundation.GuidHobs(kName).empty());
  // The injected failure is used up by now, so creation works again.
  EXPECT_EQ(HobCreate(4, 24) != nullptr, true);  // one-shot
}

TEST(HobAdd, DataTooLargeForASixteenBitLengthIsRefusedWithoutACall) {
  sim::ModuleWorld world;
  world.foundation.ClearEvents();
  // The largest size is 0xFFF8 - 24 = 0xFFE0, giving a HOB of exactly 0xFFF8 bytes. One byte more
  // would round up to 0x10000, which 16 bits cannot hold.
  EXPECT_NE(HobAddGuid(&kName, kMaxGuidHobData), nullptr);
  EXPECT_EQ(HobAddGuid(&kName, kMaxGuidHobData + 1), nullptr);
  EXPECT_EQ(HobAddGuid(&kName, 0x10000 - 24), nullptr);  // would wrap the length to 0
  uint32_t creates = 0;
  for (const sim::Event& e : world.foundation.events())
    creates += e.kind == sim::EventKind::kHobCreated;
  // Only the accepted request reached the service; the two refused ones left no event.
  EXPECT_EQ(creates, 1u);
}

TEST(HobAdd, MmioResourceAndAllocationHaveTheirExactBytes) {
  sim::ModuleWorld world;
  ASSERT_NE(HobAddMmioResource(0xFED00000, 0x4000), nullptr);
  ASSERT_NE(HobAddMmioAllocation(0xFED00000, 0x4000), nullptr);
  auto hobs = world.foundation.Hobs();
  ASSERT_EQ(hobs.size(), 4u);
  // {offset, width, value}
  struct Field {
    uint32_t offset, width;
    uint64_t value;
  };
  const Field resource[] = {{0, 2, 3},  {2, 2, 48},     {8, 8, 0},           {16, 8, 0},
                            {24, 4, 1}, {28, 4, 0x403}, {32, 8, 0xFED00000}, {40, 8, 0x4000}};
  const Field allocation[] = {{0, 2, 2},           {2, 2, 48},      {8, 8, 0},   {16, 8, 0},
                              {24, 8, 0xFED00000}, {32, 8, 0x4000}, {40, 4, 11}, {44, 4, 0}};
  for (const Field& f : resource) {
    uint64_t v = 0;
    memcpy(&v, Bytes(hobs[1]) + f.offset, f.width);
    EXPECT_EQ(v, f.value) << "resource offset " << f.offset;
  }
  for (const Field& f : allocation) {
    uint64_t v = 0;
    memcpy(&v, Bytes(hobs[2]) + f.offset, f.width);
    EXPECT_EQ(v, f.value) << "allocation offset " << f.offset;
  }
  world.foundation.FailNthCreateHob(1);
  world.foundation.FailNthCreateHob(1);
  EXPECT_EQ(HobAddMmioResource(0, 1), nullptr);  // nothing, and no crash
  EXPECT_EQ(world.foundation.Hobs().size(), 4u);
}

TEST(Pool, AllocateAndZeroedFollowTheService) {
  sim::ModuleWorld world;
  // An odd size, not a multiple of 8, checks that the clearing reaches the last byte asked for.
  auto* zeroed = static_cast<uint8_t*>(PoolAllocateZeroed(37));
  ASSERT_NE(zeroed, nullptr);
  for (int i = 0; i < 37; ++i) ASSERT_EQ(zeroed[i], 0) << i;
  auto* plain = static_cast<uint8_t*>(PoolAllocate(5));
  ASSERT_NE(plain, nullptr);
  // Fresh pool memory holds the fill byte, so the zeros seen above were written by
  // PoolAllocateZeroed.
  EXPECT_EQ(plain[0], sim::PeiFoundation::kUninitializedByte);
  world.foundation.FailNthAllocatePool(1);
  // The failure must come back as null, without an attempt to clear memory at address 0.
  EXPECT_EQ(PoolAllocateZeroed(16), nullptr);
  EXPECT_EQ(PoolAllocate(0x10000), nullptr);  // beyond what a pool HOB holds
}

TEST(Services, PointerIsReadThroughSidtOnEveryCall) {
  sim::ModuleWorld world;
  EXPECT_EQ(CurrentPeiServices(), world.services());
  // Another Foundation's IDT: the next call follows it at once.
  sim::PeiFoundation other;
  // Only the IDT base changes; a services pointer kept from the first call would now be the wrong
  // one.
  world.machine.set_idt_base(other.idt_base());
  EXPECT_EQ(CurrentPeiServices(), other.services());
  world.machine.set_idt_base(world.foundation.idt_base());
  EXPECT_EQ(CurrentPeiServices(), world.services());
}

TEST(Services, WrappersPassTheirArgumentsAndStatuses) {
  sim::ModuleWorld world;
  static int interface = 0;
  // The list carries no count, so its single descriptor also bears the terminate flag.
  static const pi::PpiDescriptor list[] = {
      {pi::PPI_DESCRIPTOR_PPI | pi::PPI_DESCRIPTOR_TERMINATE_LIST, &kName, &interface}};
  void* found = reinterpret_cast<void*>(1);
  // Failing before the install shows that the later success is due to PpiInstall.
  EXPECT_EQ(PpiLocate(&kName, &found), pi::EFI_NOT_FOUND);
  EXPECT_EQ(PpiInstall(list), pi::EFI_SUCCESS);
  EXPECT_EQ(PpiLocate(&kName, &found), pi::EFI_SUCCESS);
  // The very pointer from the descriptor comes back, not a copy of the interface.
  EXPECT_EQ(found, &interface);
  EXPECT_EQ(BootModeSet(pi::BOOT_ON_S5_RESUME), pi::EFI_SUCCESS);
  pi::BootMode mode = 0;
  EXPECT_EQ(BootModeGet(&mode), pi::EFI_SUCCESS);
  EXPECT_EQ(mode, pi::BOOT_ON_S5_RESUME);
  void* hobs = nullptr;
  EXPECT_EQ(HobListGet(&hobs), pi::EFI_SUCCESS);
  EXPECT_EQ(hobs, world.foundation.hob_region());
}

}  // namespace
}  // namespace peim
