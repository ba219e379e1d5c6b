// The PEI Foundation stand-in as a module sees it: the services table, the
// services pointer below the IDT, the HOB list and pool, the PPI database
// with its notifications, and fault injection.
#include "sim/foundation/pei_foundation.h"

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "sim/foundation/guid.h"

namespace sim {
namespace {

// The two GUIDs differ only in their last byte, so a lookup that compares fewer than all 16 bytes
// would confuse them.
constexpr pi::Guid kGuidA = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr pi::Guid kGuidB = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 9}};
// Ends a one-entry list or marks the last entry of a longer one. Without the terminate flag the
// list has no end of its own and is refused.
constexpr uint32_t kPpiEnd = pi::PPI_DESCRIPTOR_PPI | pi::PPI_DESCRIPTOR_TERMINATE_LIST;
constexpr uint32_t kCallbackEnd =
    pi::PPI_DESCRIPTOR_NOTIFY_CALLBACK | pi::PPI_DESCRIPTOR_TERMINATE_LIST;

using UnsupportedService = pi::Status (*)(pi::Services);

// Each comparison adds 0 or 1. Only events still in the log count, so a ClearEvents() before the
// call restarts the tally.
uint32_t CountEvents(const PeiFoundation& f, EventKind kind) {
  uint32_t n = 0;
  for (const Event& e : f.events()) n += e.kind == kind;
  return n;
}

// Bitwise CRC-32 in its reflected form: bits are taken lowest first, which is why the register
// shifts right. It starts from all ones and is inverted at the end.
uint32_t Crc32(const uint8_t* bytes, size_t length) {
  uint32_t crc = 0xFFFFFFFF;
  for (size_t i = 0; i < length; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

// ------------------------------------------------------------ services table

TEST(ServicesTable, HeaderThenServicesInPiOrder) {
  PeiFoundation f;
  const pi::ServicesTable& t = f.table();
  EXPECT_EQ(t.header.signature, 0x5652455320494550ull);  // "PEI SERV"
  // The 24-byte header plus 28 entries of 4 bytes gives 136. The sum holds only where a function
  // pointer takes 4 bytes, so these tests need a 32-bit build.
  EXPECT_EQ(t.header.header_size, 24u + 28u * 4u);
  EXPECT_EQ(t.header.reserved, 0u);
  // The checksum covers the whole table with its own field taken as zero. The field is therefore
  // cleared in a copy, as the foundation's table is const here.
  pi::ServicesTable copy = t;
  copy.header.crc32 = 0;
  EXPECT_EQ(t.header.crc32, Crc32(reinterpret_cast<const uint8_t*>(&copy), sizeof(copy)));

  // The services a module calls sit at their PI positions after the header.
  const auto* slots = reinterpret_cast<const uintptr_t*>(reinterpret_cast<const uint8_t*>(&t) + 24);
  EXPECT_EQ(slots[0], reinterpret_cast<uintptr_t>(t.InstallPpi));
  EXPECT_EQ(slots[2], reinterpret_cast<uintptr_t>(t.LocatePpi));
  EXPECT_EQ(slots[3], reinterpret_cast<uintptr_t>(t.NotifyPpi));
  EXPECT_EQ(slots[6], reinterpret_cast<uintptr_t>(t.GetHobList));
  // Slot n lies at byte 24 + 4n of the table, so AllocatePool, slot 13, is at byte 76. Module code
  // reaches services by such fixed offsets, and an entry inserted or moved would shift every later
  // one.
  EXPECT_EQ(slots[13], reinterpret_cast<uintptr_t>(t.AllocatePool));
  for (int i = 0; i < 28; ++i) EXPECT_NE(slots[i], 0u) << "entry " << i;
}

TEST(ServicesTable, EveryUnusedServiceReturnsUnsupportedAndIsLogged) {
  PeiFoundation f;
  pi::Services s = f.services();
  const auto* slots =
      reinterpret_cast<const UnsupportedService*>(reinterpret_cast<const uint8_t*>(*s) + 24);
  // Indexes 18 and 19 are left out because those entries hold pointers to the CpuIo and PciCfg
  // PPIs, not functions; their members are called further down.
  for (uint32_t index : {10u, 12u, 14u, 15u, 16u, 17u, 20u, 21u, 22u, 23u, 24u, 25u, 26u, 27u}) {
    // Emptying the log first makes the size check below cover this one call, and lets events()[0]
    // be the event it caused.
    f.ClearEvents();
    // The services pointer is the only argument passed, whatever the real service takes. It is
    // enough for the stub to find its foundation and log the call.
    EXPECT_EQ(slots[index](s), pi::EFI_UNSUPPORTED) << index;
    ASSERT_EQ(f.events().size(), 1u);
    EXPECT_EQ(f.events()[0].kind, EventKind::kUnsupportedService);
    EXPECT_EQ(f.events()[0].value, index);
  }
  // The CPU I/O and PCI configuration PPIs of the table: every member too.
  struct Ppi {
    uint32_t index;
    const void* members;
    // PciCfg is given 3 although its array has four words: the fourth is the segment number, and
    // calling it would jump to address 0.
    uint32_t count;
  } ppis[] = {{18, (*s)->CpuIo, 20}, {19, (*s)->PciCfg, 3}};
  for (const Ppi& ppi : ppis) {
    const auto* members = static_cast<const UnsupportedService*>(ppi.members);
    for (uint32_t m = 0; m < ppi.count; ++m) {
      f.ClearEvents();
      EXPECT_EQ(members[m](s), pi::EFI_UNSUPPORTED);
      ASSERT_EQ(f.events().size(), 1u);
      EXPECT_EQ(f.events()[0].value, ppi.index);
      // For these two PPIs the event's value names the table entry and its flags the member within
      // it, so CpuIo member 5 logs value 18 and flags 5.
      EXPECT_EQ(f.events()[0].flags, m);
    }
  }
  EXPECT_EQ(static_cast<const uintptr_t*>((*s)->PciCfg)[3], 0u);  // segment 0
}

TEST(ServicesPointer, LivesInTheWordBelowTheIdtAndLeadsToTheTable) {
  PeiFoundation f;
  uint32_t word;
  // The word is copied out as 32 bits, the width module code reads. The services pointer must
  // therefore lie below 4 GiB, or the comparison with the full pointer fails.
  memcpy(&word, reinterpret_cast<const void*>(uintptr_t(f.idt_base() - 4)), 4);
  EXPECT_EQ(word, reinterpret_cast<uintptr_t>(f.services()));
  // The services pointer is a pointer to a table pointer. One dereference gives the table address,
  // because that is the first member of the binding it points at.
  EXPECT_EQ(*f.services(), &f.table());
  // The base is the second element of an 8-byte aligned array of 64-bit words. The word at base -
  // 4 is thus the upper half of the first element, which belongs to the same array.
  EXPECT_EQ(f.idt_base() % 8, 0u);
}

TEST(ServicesTable, CallsThroughTheTableReachTheFoundation) {
  PeiFoundation f;
  pi::Services s = f.services();
  void* list = nullptr;
  ASSERT_EQ((*s)->GetHobList(s, &list), pi::EFI_SUCCESS);
  EXPECT_EQ(list, f.hob_region());
  EXPECT_EQ((*s)->SetBootMode(s, pi::BOOT_ON_S3_RESUME), pi::EFI_SUCCESS);
  pi::BootMode mode = 0;
  EXPECT_EQ((*s)->GetBootMode(s, &mode), pi::EFI_SUCCESS);
  EXPECT_EQ(mode, pi::BOOT_ON_S3_RESUME);
  // The mode set through the table shows in the handoff HOB as well, so a module that reads the
  // HOB list directly agrees with one that calls GetBootMode.
  EXPECT_EQ(f.handoff().boot_mode, pi::BOOT_ON_S3_RESUME);
}

// ------------------------------------------------------------ HOB list

TEST(HobList, StartsWithTheHandoffAndEndsWithTheEndOfList) {
  FoundationOptions options;
  options.boot_mode = pi::BOOT_WITH_DEFAULT_SETTINGS;
  PeiFoundation f(options);
  auto hobs = f.Hobs();
  // A new foundation already holds a complete list, just the handoff HOB and the end marker, so it
  // can be walked before anything is created.
  ASSERT_EQ(hobs.size(), 2u);
  EXPECT_EQ(hobs[0]->type, pi::HOB_TYPE_HANDOFF);
  EXPECT_EQ(hobs[0]->length, sizeof(pi::HandoffHob));
  EXPECT_EQ(hobs[1]->type, pi::HOB_TYPE_END_OF_HOB_LIST);
  EXPECT_EQ(hobs[1]->length, 8u);
  const pi::HandoffHob& h = f.handoff();
  EXPECT_EQ(h.version, pi::HANDOFF_HOB_VERSION);
  EXPECT_EQ(h.boot_mode, pi::BOOT_WITH_DEFAULT_SETTINGS);
  EXPECT_EQ(h.memory_bottom, reinterpret_cast<uintptr_t>(f.hob_region()));
  EXPECT_EQ(h.memory_top, h.memory_bottom + f.hob_region_size());
  EXPECT_EQ(h.end_of_hob_list, reinterpret_cast<uintptr_t>(hobs[1]));
  // Free memory starts right after the 8-byte end marker, not at it. Both handoff fields have to
  // move together whenever a HOB is added.
  EXPECT_EQ(h.free_memory_bottom, h.end_of_hob_list + 8);

  void* hob = nullptr;
  // A length of 30 is rounded up to 32. The new HOB takes the place of the end marker at offset
  // 56, and the marker moves to 56 + 32 = 88.
  ASSERT_EQ(f.CreateHob(pi::HOB_TYPE_GUID_EXTENSION, 30, &hob), pi::EFI_SUCCESS);
  hobs = f.Hobs();
  ASSERT_EQ(hobs.size(), 3u);
  EXPECT_EQ(hobs[1], hob);
  EXPECT_EQ(hobs[2]->type, pi::HOB_TYPE_END_OF_HOB_LIST);
  EXPECT_EQ(f.handoff().end_of_hob_list, reinterpret_cast<uintptr_t>(hobs[2]));
}

// A module that writes a HOB's length ends the walk where the list is no
// longer one: a length under a header's, or one no multiple of 8 (the next
// HOB would be misaligned).
TEST(HobList, TheWalkEndsAtALengthTheListCannotHave) {
  const struct {
    // Overwrites the length of a HOB created with 16 bytes, so 16 is the intact case. With 4 or 0
    // the broken HOB is not returned at all; with 12 it is, but the walk stops there because the
    // next would sit at offset 56 + 12 = 68.
    uint16_t length;
    size_t walked;  // HOBs the walk returns: the handoff, the broken one, ...
  } cases[] = {{16, 3}, {4, 1}, {0, 1}, {12, 2}};
  for (const auto& c : cases) {
    // Each case gets its own foundation, because a corrupted length leaves the list unusable for
    // the next one.
    PeiFoundation f;
    void* hob = nullptr;
    ASSERT_EQ(f.CreateHob(pi::HOB_TYPE_GUID_EXTENSION, 16, &hob), pi::EFI_SUCCESS);
    static_cast<pi::HobHeader*>(hob)->length = c.length;
    const std::vector<const pi::HobHeader*> hobs = f.Hobs();
    EXPECT_EQ(hobs.size(), c.walked) << c.length;
    for (const pi::HobHeader* h : hobs) EXPECT_EQ(reinterpret_cast<uintptr_t>(h) % 8, 0u);
  }
}

TEST(HobList, CreateHobRoundsToEightAndRefusesWhatA16BitLengthCannotHold) {
  struct Case {
    uint16_t length;
    pi::Status status;
    uint16_t stored;
  } cases[] = {
      {0, pi::EFI_INVALID_PARAMETER, 0},
      {7, pi::EFI_INVALID_PARAMETER, 0},
      {8, pi::EFI_SUCCESS, 8},
      {9, pi::EFI_SUCCESS, 16},
      {34, pi::EFI_SUCCESS, 40},
      {0xFFF8, pi::EFI_SUCCESS, 0xFFF8},
      {0xFFF9, pi::EFI_OUT_OF_RESOURCES, 0},  // would round to 0x10000
      {0xFFFF, pi::EFI_OUT_OF_RESOURCES, 0},
  };
  for (const Case& c : cases) {
    PeiFoundation f;
    // Starts as a non-null value so that the null check below proves a failed call clears the
    // output and does not merely leave it alone.
    void* hob = reinterpret_cast<void*>(1);
    EXPECT_EQ(f.CreateHob(0x0004, c.length, &hob), c.status) << c.length;
    if (c.status != pi::EFI_SUCCESS) {
      EXPECT_EQ(hob, nullptr);
      // A refused request leaves the list as it was: the handoff HOB and the end marker.
      EXPECT_EQ(f.Hobs().size(), 2u);
      continue;
    }
    const auto* header = static_cast<const pi::HobHeader*>(hob);
    EXPECT_EQ(header->type, 0x0004);
    EXPECT_EQ(header->length, c.stored);
    EXPECT_EQ(header->reserved, 0u);
    const uint8_t* body = static_cast<const uint8_t*>(hob) + 8;
    // Checks the body up to the rounded length, padding included: a request for 9 bytes stores 16,
    // so 8 body bytes are compared. A bare 8-byte header has no body and the loop does not run.
    for (uint32_t i = 0; i + 8 < c.stored; ++i)
      ASSERT_EQ(body[i], PeiFoundation::kUninitializedByte);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(hob) % 8, 0u);
  }
}

TEST(HobList, FullRegionRefusesAndKeepsTheListIntact) {
  FoundationOptions options;
  options.car_size = 56 + 8 + 32;  // handoff, end, room for 32 bytes
  PeiFoundation f(options);
  void* hob = nullptr;
  // Takes 24 of the 32 spare bytes and leaves 8. The next request for 16 must fail, while a later
  // one for 8 still fits: 56 + 24 + 8 + 8 = 96, the whole region.
  EXPECT_EQ(f.CreateHob(3, 24, &hob), pi::EFI_SUCCESS);
  EXPECT_EQ(f.CreateHob(3, 16, &hob), pi::EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(hob, nullptr);
  EXPECT_EQ(f.CreateHob(3, 8, &hob), pi::EFI_SUCCESS);  // exactly fills it
  EXPECT_EQ(f.hob_bytes_used(), f.hob_region_size());
  void* buffer = reinterpret_cast<void*>(1);
  // Even one byte of pool needs a HOB of 16 bytes, 8 + 1 rounded up, so nothing can come from a
  // full region.
  EXPECT_EQ(f.AllocatePool(1, &buffer), pi::EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(buffer, nullptr);
  auto hobs = f.Hobs();
  ASSERT_EQ(hobs.size(), 4u);
  EXPECT_EQ(hobs.back()->type, pi::HOB_TYPE_END_OF_HOB_LIST);
}

TEST(HobList, RegionTooSmallForTheFixedHobsIsRefused) {
  FoundationOptions options;
  // 63 bytes are rounded down to 56, which holds the handoff HOB but leaves no room for the 8-byte
  // end marker.
  options.car_size = 56 + 7;
  EXPECT_THROW(PeiFoundation{options}, std::invalid_argument);
}

TEST(Pool, BufferFollowsATypeSevenHobAndIsBoundedByTheHobLength) {
  struct Case {
    // The HOB length is 8 + size rounded up to 8: size 1 gives 16 and 24 gives 32. One byte above
    // the maximum of 0xFFF0 gives 0xFFF9, which rounds to 0x10000 and no longer fits 16 bits.
    uint32_t size;
    pi::Status status;
    uint16_t hob_length;
  } cases[] = {
      {1, pi::EFI_SUCCESS, 16},
      {24, pi::EFI_SUCCESS, 32},
      {PeiFoundation::kMaxPoolSize, pi::EFI_SUCCESS, 0xFFF8},
      {PeiFoundation::kMaxPoolSize + 1, pi::EFI_OUT_OF_RESOURCES, 0},
      {0xFFFFFFF9, pi::EFI_OUT_OF_RESOURCES, 0},  // 8 + size would wrap to a tiny HOB
  };
  for (const Case& c : cases) {
    PeiFoundation f;
    void* buffer = reinterpret_cast<void*>(1);
    EXPECT_EQ(f.AllocatePool(c.size, &buffer), c.status) << c.size;
    if (c.status != pi::EFI_SUCCESS) {
      EXPECT_EQ(buffer, nullptr);
      continue;
    }
    // The pool HOB's header lies in the 8 bytes just before the buffer, so stepping back by 8
    // reaches its type and length.
    const auto* header = reinterpret_cast<const pi::HobHeader*>(static_cast<uint8_t*>(buffer) - 8);
    EXPECT_EQ(header->type, pi::HOB_TYPE_MEMORY_POOL);
    EXPECT_EQ(header->length, c.hob_length);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer) % 8, 0u);
    // Reads the last byte asked for, which shows that the fill reaches the end of the buffer.
    EXPECT_EQ(static_cast<uint8_t*>(buffer)[c.size - 1], PeiFoundation::kUninitializedByte);
    EXPECT_EQ(f.Hobs().back()->type, pi::HOB_TYPE_END_OF_HOB_LIST);
  }
}

TEST(FaultInjection, TheNthCallFailsOnceAndOnlyCallsOfThatServiceCount) {
  PeiFoundation f;
  void* p = nullptr;
  // Both faults are armed together, each with its own countdown. The calls below alternate, so a
  // shared counter would trip on the second call overall.
  f.FailNthAllocatePool(2);
  f.FailNthCreateHob(2);
  EXPECT_EQ(f.AllocatePool(8, &p), pi::EFI_SUCCESS);
  EXPECT_EQ(f.CreateHob(4, 24, &p), pi::EFI_SUCCESS);  // pool calls did not count
  EXPECT_EQ(f.AllocatePool(8, &p), pi::EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(f.CreateHob(4, 24, &p), pi::EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(f.AllocatePool(8, &p), pi::EFI_SUCCESS);  // one-shot
  EXPECT_EQ(f.CreateHob(4, 24, &p), pi::EFI_SUCCESS);
  f.FailNthCreateHob(1);
  // Arming replaces the earlier setting, so the 0 discards the pending failure and the next
  // CreateHob succeeds.
  f.FailNthCreateHob(0);  // turned off again
  EXPECT_EQ(f.CreateHob(4, 24, &p), pi::EFI_SUCCESS);
}

TEST(FaultInjection, FromTheNthCallOnEveryCallFailsUntilTurnedOff) {
  PeiFoundation f;
  void* p = nullptr;
  // With 2, one call succeeds and every later one fails; with 3, two succeed first. Unlike the
  // one-shot form, the failure does not clear itself.
  f.FailAllocatePoolFrom(2);
  f.FailCreateHobFrom(3);
  EXPECT_EQ(f.AllocatePool(8, &p), pi::EFI_SUCCESS);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(f.AllocatePool(8, &p), pi::EFI_OUT_OF_RESOURCES) << i;
    EXPECT_EQ(p, nullptr);
  }
  EXPECT_EQ(f.CreateHob(4, 24, &p), pi::EFI_SUCCESS);
  EXPECT_EQ(f.CreateHob(4, 24, &p), pi::EFI_SUCCESS);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(f.CreateHob(4, 24, &p), pi::EFI_OUT_OF_RESOURCES) << i;
  const uint32_t used = f.hob_bytes_used();
  f.FailAllocatePoolFrom(0);
  // The one-shot setter also ends a lasting fault, because both setters overwrite the same record.
  f.FailNthCreateHob(0);
  EXPECT_EQ(f.hob_bytes_used(), used) << "failed calls take no space";
  EXPECT_EQ(f.AllocatePool(8, &p), pi::EFI_SUCCESS);
  EXPECT_EQ(f.CreateHob(4, 24, &p), pi::EFI_SUCCESS);
}

// ------------------------------------------------------------ PPIs

TEST(Ppi, LocateFindsEachInstanceInInstallationOrder) {
  PeiFoundation f;
  int a0 = 0, a1 = 0, b0 = 0, a2 = 0;
  // The database keeps the descriptors' addresses, not copies, so the lists and the interfaces
  // they name must stay alive while the foundation is used.
  const pi::PpiDescriptor first[] = {{pi::PPI_DESCRIPTOR_PPI, &kGuidA, &a0},
                                     {pi::PPI_DESCRIPTOR_PPI, &kGuidB, &b0},
                                     {kPpiEnd, &kGuidA, &a1}};
  const pi::PpiDescriptor second[] = {{kPpiEnd, &kGuidA, &a2}};
  ASSERT_EQ(f.InstallPpi(first), pi::EFI_SUCCESS);
  ASSERT_EQ(f.InstallPpi(second), pi::EFI_SUCCESS);
  // Instances count only entries with the same GUID: the B entry installed between a0 and a1 is
  // skipped, so a1 is instance 1. The numbering carries on into the second list.
  void* expected[] = {&a0, &a1, &a2};
  for (uint32_t i = 0; i < 3; ++i) {
    void* ppi = nullptr;
    pi::PpiDescriptor* descriptor = nullptr;
    ASSERT_EQ(f.LocatePpi(&kGuidA, i, &descriptor, &ppi), pi::EFI_SUCCESS) << i;
    EXPECT_EQ(ppi, expected[i]);
    EXPECT_EQ(descriptor->ppi, expected[i]);
  }
  void* ppi = reinterpret_cast<void*>(1);
  // Instances 0 to 2 exist, so 3 is one past the last. The descriptor output is optional and may
  // be null.
  EXPECT_EQ(f.LocatePpi(&kGuidA, 3, nullptr, &ppi), pi::EFI_NOT_FOUND);
  EXPECT_EQ(f.LocatePpi(&kGuidB, 0, nullptr, &ppi), pi::EFI_SUCCESS);
  EXPECT_EQ(ppi, &b0);
  EXPECT_EQ(f.LocatePpi(nullptr, 0, nullptr, &ppi), pi::EFI_INVALID_PARAMETER);
  EXPECT_EQ(f.InstalledPpis().size(), 4u);
}

TEST(Ppi, MalformedListsInstallNothing) {
  int x = 0;
  const pi::PpiDescriptor no_flag[] = {{pi::PPI_DESCRIPTOR_PPI, &kGuidA, &x},
                                       {pi::PPI_DESCRIPTOR_TERMINATE_LIST, &kGuidA, &x}};
  const pi::PpiDescriptor null_guid[] = {{pi::PPI_DESCRIPTOR_PPI, &kGuidA, &x},
                                         {kPpiEnd, nullptr, &x}};
  // Builds 65 entries with the end flag only on the last, index 64. The search for an end gives up
  // after 64 entries and never sees it.
  std::vector<pi::PpiDescriptor> endless(PeiFoundation::kMaxListEntries + 1,
                                         {pi::PPI_DESCRIPTOR_PPI, &kGuidA, &x});
  endless.back().flags = kPpiEnd;  // one entry too far
  const pi::PpiDescriptor* lists[] = {nullptr, no_flag, null_guid, endless.data()};
  for (const pi::PpiDescriptor* list : lists) {
    PeiFoundation f;
    EXPECT_EQ(f.InstallPpi(list), pi::EFI_INVALID_PARAMETER);
    // The two flawed arrays begin with a valid entry, so an empty database shows that the whole
    // list is checked before any entry is added.
    EXPECT_TRUE(f.InstalledPpis().empty());
  }
  // Index 63 is the 64th entry, the last one the search still reads, so the same array is now
  // accepted. The flag further on no longer matters.
  endless[PeiFoundation::kMaxListEntries - 1].flags = kPpiEnd;  // exactly at the limit
  PeiFoundation f;
  EXPECT_EQ(f.InstallPpi(endless.data()), pi::EFI_SUCCESS);
  EXPECT_EQ(f.InstalledPpis().size(), PeiFoundation::kMaxListEntries);
}

// Callback bookkeeping: the test's own state, not the module's.
struct Calls {
  // One pair per callback in call order: the notify descriptor it was registered with and the
  // interface passed to it.
  std::vector<std::pair<const pi::NotifyDescriptor*, void*>> seen;
  std::vector<uint32_t> depth;
};
// Notification callbacks are plain functions without a context argument, so they reach the running
// test's state through these two pointers.
Calls* g_calls = nullptr;
PeiFoundation* g_foundation = nullptr;

pi::Status Record(pi::Services, const pi::NotifyDescriptor* notify, void* ppi) {
  g_calls->seen.push_back({notify, ppi});
  // Takes the nesting level from the newest event, logged before the level rose for this callback.
  // A callback run from top level therefore records 0, and one run inside another records 1. It
  // has to be read before the callback calls any service.
  g_calls->depth.push_back(g_foundation->events().back().depth);
  return pi::EFI_SUCCESS;
}

// Points the globals at this test's own foundation and record for the length of one test. Record
// and the callbacks built on it dereference them unchecked, so they may only run between SetUp and
// TearDown.
class Notify : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls = &calls;
    g_foundation = &f;
  }
  void TearDown() override {
    g_calls = nullptr;
    g_foundation = nullptr;
  }
  PeiFoundation f;
  Calls calls;
};

TEST_F(Notify, RegisteredBeforeAndAfterTheInstallBothFireOnce) {
  int ppi = 0;
  const pi::NotifyDescriptor before[] = {{kCallbackEnd, &kGuidA, &Record}};
  const pi::NotifyDescriptor after[] = {{kCallbackEnd, &kGuidA, &Record}};
  const pi::NotifyDescriptor other[] = {{kCallbackEnd, &kGuidB, &Record}};
  const pi::PpiDescriptor install[] = {{kPpiEnd, &kGuidA, &ppi}};
  ASSERT_EQ(f.NotifyPpi(before), pi::EFI_SUCCESS);
  ASSERT_EQ(f.NotifyPpi(other), pi::EFI_SUCCESS);
  EXPECT_TRUE(calls.seen.empty());
  ASSERT_EQ(f.InstallPpi(install), pi::EFI_SUCCESS);
  ASSERT_EQ(calls.seen.size(), 1u);
  // Descriptors are compared by address. The lists named before and after have equal contents, and
  // only the address tells which registration fired.
  EXPECT_EQ(calls.seen[0].first, before);
  EXPECT_EQ(calls.seen[0].second, &ppi);
  // Registering for a PPI that is already installed runs the callback inside this call. The count
  // rises by one only, so the earlier notification does not fire a second time for the same PPI.
  ASSERT_EQ(f.NotifyPpi(after), pi::EFI_SUCCESS);
  ASSERT_EQ(calls.seen.size(), 2u);
  EXPECT_EQ(calls.seen[1].first, after);
  EXPECT_EQ(calls.seen[1].second, &ppi);
  EXPECT_EQ(calls.depth, (std::vector<uint32_t>{0, 0}));
  EXPECT_EQ(CountEvents(f, EventKind::kNotifyInvoked), 2u);
}

TEST_F(Notify, ReinstallFiresAgainAndUnknownDescriptorIsNotFound) {
  int v1 = 0, v2 = 0;
  const pi::PpiDescriptor old_ppi[] = {{kPpiEnd, &kGuidA, &v1}};
  const pi::PpiDescriptor new_ppi[] = {{kPpiEnd, &kGuidA, &v2}};
  const pi::NotifyDescriptor n[] = {{kCallbackEnd, &kGuidA, &Record}};
  ASSERT_EQ(f.InstallPpi(old_ppi), pi::EFI_SUCCESS);
  ASSERT_EQ(f.NotifyPpi(n), pi::EFI_SUCCESS);
  // The replacement gets a new serial, and fired pairs are remembered by serial, so the same
  // notification runs again, now with v2. The first call came from registering after the install.
  ASSERT_EQ(f.ReInstallPpi(old_ppi, new_ppi), pi::EFI_SUCCESS);
  ASSERT_EQ(calls.seen.size(), 2u);
  EXPECT_EQ(calls.seen[1].second, &v2);
  void* found = nullptr;
  ASSERT_EQ(f.LocatePpi(&kGuidA, 0, nullptr, &found), pi::EFI_SUCCESS);
  EXPECT_EQ(found, &v2);
  // The entry is found by descriptor address. The database now holds new_ppi's address, so old_ppi
  // is unknown.
  EXPECT_EQ(f.ReInstallPpi(old_ppi, new_ppi), pi::EFI_NOT_FOUND);
}

// Records its call first, then installs B through the services pointer it was given. The list is
// static because the database still points at it after the callback has returned.
pi::Status InstallB(pi::Services s, const pi::NotifyDescriptor* notify, void* ppi) {
  static int b = 0;
  static const pi::PpiDescriptor list[] = {{kPpiEnd, &kGuidB, &b}};
  Record(s, notify, ppi);
  return (*s)->InstallPpi(s, list);
}

TEST_F(Notify, CallbackThatInstallsAPpiNotifiesInsideItself) {
  int a = 0;
  const pi::NotifyDescriptor list[] = {{pi::PPI_DESCRIPTOR_NOTIFY_CALLBACK, &kGuidA, &InstallB},
                                       {kCallbackEnd, &kGuidB, &Record}};
  const pi::PpiDescriptor install[] = {{kPpiEnd, &kGuidA, &a}};
  ASSERT_EQ(f.NotifyPpi(list), pi::EFI_SUCCESS);
  ASSERT_EQ(f.InstallPpi(install), pi::EFI_SUCCESS);
  ASSERT_EQ(calls.seen.size(), 2u);
  EXPECT_EQ(calls.seen[0].first, &list[0]);
  EXPECT_EQ(calls.seen[1].first, &list[1]);
  // Installing A runs InstallB at level 0. Its own install of B runs Record before InstallB
  // returns, hence level 1.
  EXPECT_EQ(calls.depth, (std::vector<uint32_t>{0, 1}));
}

// Each run adds another A entry, which matches the notification that called it, so it triggers
// itself again until an install is refused.
pi::Status InstallAAgain(pi::Services s, const pi::NotifyDescriptor* notify, void* ppi) {
  static int a = 0;
  static const pi::PpiDescriptor list[] = {{kPpiEnd, &kGuidA, &a}};
  Record(s, notify, ppi);
  return (*s)->InstallPpi(s, list);
}

TEST_F(Notify, CallbackThatRetriggersItselfIsCutOffAtTheNestingBound) {
  int a = 0;
  const pi::NotifyDescriptor n[] = {{kCallbackEnd, &kGuidA, &InstallAAgain}};
  const pi::PpiDescriptor install[] = {{kPpiEnd, &kGuidA, &a}};
  ASSERT_EQ(f.NotifyPpi(n), pi::EFI_SUCCESS);
  EXPECT_EQ(f.InstallPpi(install), pi::EFI_SUCCESS);
  // The first callback comes from the outer install at level 0, and callback k makes its own
  // install at level k. The one made at level 32 is refused, so exactly 32 callbacks have run.
  EXPECT_EQ(calls.seen.size(), PeiFoundation::kMaxNotifyDepth);
  EXPECT_EQ(f.events().back().kind, EventKind::kPpiInstalled);
  // The refusal reaches only the innermost callback; the outer InstallPpi above still succeeds.
  // The refused install is also the newest event, so nothing is logged while the callbacks unwind.
  EXPECT_EQ(f.events().back().status, pi::EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(f.events().back().depth, PeiFoundation::kMaxNotifyDepth);
}

TEST_F(Notify, DispatchNotificationRunsAfterTheModuleReturns) {
  // These are static because the entry is a lambda without captures, as it must be to convert to a
  // plain function pointer. The database also keeps pointing at the descriptors after the entry
  // returns.
  static const pi::NotifyDescriptor dispatch[] = {
      {pi::PPI_DESCRIPTOR_NOTIFY_DISPATCH | pi::PPI_DESCRIPTOR_TERMINATE_LIST, &kGuidA, &Record}};
  static int a = 0;
  static const pi::PpiDescriptor install[] = {{kPpiEnd, &kGuidA, &a}};
  // Starts at 99 so that reading 0 afterwards proves the entry got past both service calls and saw
  // no callback.
  static size_t calls_inside_entry = 99;
  auto entry = [](pi::FileHandle, pi::Services s) -> pi::Status {
    if ((*s)->NotifyPpi(s, dispatch) != pi::EFI_SUCCESS) return pi::EFI_DEVICE_ERROR;
    if ((*s)->InstallPpi(s, install) != pi::EFI_SUCCESS) return pi::EFI_DEVICE_ERROR;
    calls_inside_entry = g_calls->seen.size();
    return pi::EFI_SUCCESS;
  };
  EXPECT_EQ(f.Dispatch(entry), pi::EFI_SUCCESS);
  EXPECT_EQ(calls_inside_entry, 0u);
  ASSERT_EQ(calls.seen.size(), 1u);
  EXPECT_EQ(calls.seen[0].second, &a);
  EXPECT_EQ(f.Dispatch(nullptr), pi::EFI_INVALID_PARAMETER);
}

TEST_F(Notify, MalformedNotifyListsRegisterNothing) {
  const pi::NotifyDescriptor no_type[] = {{pi::PPI_DESCRIPTOR_TERMINATE_LIST, &kGuidA, &Record}};
  const pi::NotifyDescriptor no_function[] = {{kCallbackEnd, &kGuidA, nullptr}};
  // The PPI flag is not a notification type, so an otherwise complete entry is still refused.
  const pi::NotifyDescriptor ppi_flag[] = {{kPpiEnd, &kGuidA, &Record}};
  for (const pi::NotifyDescriptor* list : {no_type, no_function, ppi_flag}) {
    EXPECT_EQ(f.NotifyPpi(list), pi::EFI_INVALID_PARAMETER);
  }
  EXPECT_EQ(f.NotifyPpi(nullptr), pi::EFI_INVALID_PARAMETER);
  int a = 0;
  const pi::PpiDescriptor install[] = {{kPpiEnd, &kGuidA, &a}};
  // Installing A would run Record if any of the refused lists had been registered, so the empty
  // record proves that none was.
  ASSERT_EQ(f.InstallPpi(install), pi::EFI_SUCCESS);
  EXPECT_TRUE(calls.seen.empty());
}

TEST_F(Notify, PermanentMemoryLeavesItsResourceHobThenInstallsThePpi) {
  const pi::NotifyDescriptor n[] = {{kCallbackEnd, &kPermanentMemoryInstalledPpiGuid, &Record}};
  ASSERT_EQ(f.NotifyPpi(n), pi::EFI_SUCCESS);
  ASSERT_EQ(f.InstallPermanentMemory(0x100000, 0x7FF00000), pi::EFI_SUCCESS);
  EXPECT_EQ(calls.seen.size(), 1u);
  auto hobs = f.Hobs();
  // The handoff HOB, the resource descriptor and the end marker. The range starts at 0x100000 and
  // ends at 0x100000 + 0x7FF00000 = 0x80000000.
  ASSERT_EQ(hobs.size(), 3u);
  const auto* r = reinterpret_cast<const pi::ResourceHob*>(hobs[1]);
  EXPECT_EQ(r->header.type, pi::HOB_TYPE_RESOURCE_DESCRIPTOR);
  EXPECT_EQ(r->resource_type, pi::RESOURCE_SYSTEM_MEMORY);
  EXPECT_EQ(r->physical_start, 0x100000u);
  EXPECT_EQ(r->resource_length, 0x7FF00000u);
  EXPECT_TRUE(f.permanent_memory_installed());
  // The range is not empty, so the error comes from the repeat alone. The callback count below
  // stays at 1, as a refused call notifies nobody.
  EXPECT_EQ(f.InstallPermanentMemory(0, 1), pi::EFI_ALREADY_STARTED);
  EXPECT_EQ(calls.seen.size(), 1u);
}

// The memory-initialization module's way: InstallPeiMemory through the table
// adds no HOB and notifies nothing; the switch after it installs the PPI.
TEST_F(Notify, InstallPeiMemoryThenTheSwitchInstallsThePpi) {
  const pi::NotifyDescriptor n[] = {{kCallbackEnd, &kPermanentMemoryInstalledPpiGuid, &Record}};
  ASSERT_EQ(f.NotifyPpi(n), pi::EFI_SUCCESS);
  EXPECT_EQ(f.SwitchToPeiMemory(), pi::EFI_NOT_READY);
  pi::Services s = f.services();
  // An empty range is refused and does not count as memory given, so the valid call below still
  // succeeds.
  EXPECT_EQ((*s)->InstallPeiMemory(s, 0x1000, 0), pi::EFI_INVALID_PARAMETER);
  const size_t hobs = f.Hobs().size();
  ASSERT_EQ((*s)->InstallPeiMemory(s, 0x7C000000, 0x4000000), pi::EFI_SUCCESS);
  EXPECT_EQ((*s)->InstallPeiMemory(s, 0x7C000000, 0x4000000), pi::EFI_ALREADY_STARTED);
  EXPECT_EQ(f.Hobs().size(), hobs);
  EXPECT_TRUE(calls.seen.empty());
  // Handing over memory only registers it. The permanent-memory state and its callbacks wait for
  // SwitchToPeiMemory, which must come second.
  EXPECT_FALSE(f.permanent_memory_installed());
  ASSERT_EQ(f.SwitchToPeiMemory(), pi::EFI_SUCCESS);
  EXPECT_EQ(calls.seen.size(), 1u);
  EXPECT_EQ(f.Hobs().size(), hobs);
  EXPECT_EQ(f.SwitchToPeiMemory(), pi::EFI_ALREADY_STARTED);
  // Both ways of installing memory end in the same state, so after the switch the direct call is
  // refused as well.
  EXPECT_EQ(f.InstallPermanentMemory(0, 1), pi::EFI_ALREADY_STARTED);
}

}  // namespace
}  // namespace sim
