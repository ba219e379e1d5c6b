// The memory-init service table: slots, memory data buffers and the failure
// of a buffer allocation.
#include "meminit_services/service_table.h"

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "meminit_services/services.h"
#include "premem/meminit_services.h"
#include "sim/testing/module_world.h"

namespace peim {
namespace {

// Block 5 as the table creation leaves it: header written, the rest zero.
struct Block {
  // The member initializer zeroes bytes before this body runs, so the header lands on an otherwise
  // zero block. The values are stored low byte first as 05 00 09 00 10 01; 272 is also the size of
  // bytes, and the two must agree.
  Block() {
    const uint16_t header[3] = {5, 9, 272};
    memcpy(bytes, header, sizeof header);
  }
  premem::MemoryInitServiceTable* table() {
    return reinterpret_cast<premem::MemoryInitServiceTable*>(bytes);
  }
  // Copies four bytes instead of casting, so no offset raises an alignment question. The caller
  // keeps offset + 4 within the 272 bytes.
  uint32_t Word(uint32_t offset) const {
    uint32_t v;
    memcpy(&v, bytes + offset, 4);
    return v;
  }
  uint8_t bytes[272] = {};
};

uint32_t Address(const void* p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }
template <typename F>
uint32_t Fn(F* f) {
  // A function pointer does not convert implicitly to const void*, so Address() cannot take it.
  // The cast keeps 32 bits, the width of one slot.
  return uint32_t(reinterpret_cast<uintptr_t>(f));
}

TEST(BuildMemoryInitServiceTable, SlotsInTheirOrder) {
  sim::ModuleWorld world;
  Block block;
  ASSERT_EQ(BuildMemoryInitServiceTable(block.bytes), pi::EFI_SUCCESS);
  const uint32_t expected[44] = {
      Fn(&SvcPortIn8),        Fn(&SvcPortIn16),       Fn(&SvcPortIn32),      Fn(&SvcPortOut8),
      Fn(&SvcPortOut16),      Fn(&SvcPortOut32),      Fn(&SvcRegRead8),      Fn(&SvcRegRead16),
      Fn(&SvcRegRead32),      Fn(&SvcRegRead64),      Fn(&SvcRegWrite8),     Fn(&SvcRegWrite16),
      Fn(&SvcRegWrite32),     Fn(&SvcRegWrite64),     Fn(&SvcSmbusReadByte), Fn(&SvcSmbusReadWord),
      Fn(&SvcSmbusWriteByte), Fn(&SvcSmbusWriteWord), Fn(&SvcPciCf8Address), Fn(&SvcPciEcamOffset),
      Fn(&SvcRtcTime),        Fn(&SvcMilliseconds),   Fn(&SvcMemCopy),       Fn(&SvcMemFill),
      Fn(&SvcFill16),         Fn(&SvcFill32),         Fn(&SvcShiftLeft64),   Fn(&SvcShiftRight64),
      Fn(&SvcMul64x32),       Fn(&SvcDiv64x64),       Fn(&SvcReadSpd),       Fn(&SvcRandom32),
      Fn(&SvcMailboxRead),    Fn(&SvcMailboxWrite),   Fn(&SvcEchoSecond),    Fn(&SvcEchoThird),
      Fn(&SvcStageHook),      Fn(&SvcCheckpoint),     Fn(&SvcDebugPrint),    Fn(&SvcCmosRead),
      Fn(&SvcReadMsr),        Fn(&SvcWriteMsr),       Fn(&SvcIoDelay),       Fn(&SvcPmConfigBit26),
  };
  for (uint32_t i = 0; i < 44; ++i) {
    EXPECT_EQ(block.Word(0x08 + 4 * i), expected[i]) << "slot at 0x" << std::hex << 0x08 + 4 * i;
  }
}

TEST(BuildMemoryInitServiceTable, MemoryDataAndEveryOtherByte) {
  sim::ModuleWorld world;
  Block block;
  ASSERT_EQ(BuildMemoryInitServiceTable(block.bytes), pi::EFI_SUCCESS);
  premem::MemoryInitServiceTable* t = block.table();

  uint8_t spd[128] = {0x91, 0x20, 0xF1, 0x03, 0x04, 0x11, 0x05, 0x0B, 0x03, 0x11,
                      0x01, 0x08, 0x0A, 0x00, 0x50, 0x01, 0x78, 0x78, 0x90, 0x50,
                      0x90, 0x11, 0x50, 0xE0, 0x10, 0x04, 0x3C, 0x3C, 0x01, 0x90,
                      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xA8};
  spd[0x7A] = 0x55;
  std::vector<uint8_t> spd_area(2048, 0);
  memcpy(&spd_area[0], spd, 128);
  memcpy(&spd_area[1024], spd, 128);
  const uint8_t mask[24] = {0x0F, 0xF0, 0x00, 0xF0, 0x0F, 0xF0, 0x0F, 0x00, 0xFF, 0x00, 0xFF, 0x00,
                            0x33, 0xCC, 0x00, 0xCC, 0x33, 0xCC, 0x33, 0x00, 0xFF, 0x00, 0xFF, 0x00};
  const uint8_t permutation[16] = {0, 1, 3, 2, 4, 5, 6, 7, 1, 0, 4, 5, 2, 3, 6, 7};
  const uint16_t values[8] = {200, 81, 162, 100, 40, 40, 23, 40};

  ASSERT_NE(t->spd_images, nullptr);
  EXPECT_EQ(memcmp(t->spd_images, spd_area.data(), 2048), 0);
  EXPECT_EQ(t->spd_images[2], 0xF1);
  EXPECT_EQ(memcmp(t->lane_mask_table, mask, sizeof mask), 0);
  EXPECT_EQ(memcmp(t->lane_permutation_table, permutation, sizeof permutation), 0);
  EXPECT_EQ(memcmp(t->board_mem_values, values, sizeof values), 0);

  // Everything outside the slots and the buffer pointers, byte for byte.
  uint8_t expected[272] = {5, 0, 9, 0, 0x10, 0x01};
  const uint32_t reserve_low = 0x13000000;
  memcpy(expected + 0xF0, &reserve_low, 4);
  expected[0x10C] = 3;
  for (uint32_t i = 0; i < 272; ++i) {
    if ((i >= 0x08 && i < 0xB8) || (i >= 0xE0 && i < 0xF0)) continue;
    EXPECT_EQ(block.bytes[i], expected[i]) << "byte 0x" << std::hex << i;
  }
  // The buffers are separate pool buffers.
  EXPECT_EQ(world.foundation.InstalledPpis().size(), 0u);
  std::vector<uint32_t> sizes;
  for (const sim::Event& e : world.foundation.events()) {
    if (e.kind == sim::EventKind::kPoolAllocated) sizes.push_back(e.value);
  }
  EXPECT_EQ(sizes, (std::vector<uint32_t>{2048, 24, 16, 16}));
  EXPECT_EQ(block.Word(0xE0), Address(t->spd_images));
}

// The n-th buffer cannot be allocated: the pointers stored before remain,
// no slot is filled, nothing else is written.
TEST(BuildMemoryInitServiceTable, BufferAllocationFailure) {
  for (uint32_t failing = 1; failing <= 4; ++failing) {
    sim::ModuleWorld world;
    world.foundation.FailNthAllocatePool(failing);
    Block block;
    EXPECT_EQ(BuildMemoryInitServiceTable(block.bytes), pi::EFI_OUT_OF_RESOURCES) << failing;
    for (uint32_t n = 0; n < 4; ++n) {
      // Buffer n is allocation n + 1. With failing = 3, words 0xE0 and 0xE4 are set while 0xE8 and
      // 0xEC stay zero.
      const bool stored = n + 1 < failing;
      EXPECT_EQ(block.Word(0xE0 + 4 * n) != 0, stored) << "buffer " << n << ", failing " << failing;
    }
    for (uint32_t i = 0; i < 272; ++i) {
      // The reserve size and the byte at 0x10C are not skipped, so they too must be unwritten
      // after a failed allocation.
      if (i < 6 || (i >= 0xE0 && i < 0xF0)) continue;
      EXPECT_EQ(block.bytes[i], 0) << "byte 0x" << std::hex << i << ", failing " << failing;
    }
  }
}

}  // namespace
}  // namespace peim
