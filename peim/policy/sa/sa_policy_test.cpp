// The system-agent ConfigBlockTable: its container, the lookup, and every
// block's defaults on the processors and host bridges that change them.
#include "policy/sa/sa_policy.h"

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "foundation/config_block.h"
#include "policy/policy_steps.h"
#include "premem/config_block.h"
#include "premem/meminit_services.h"
#include "sim/machine/pci_config_space.h"
#include "sim/testing/module_world.h"

namespace peim {
namespace {

// Literals instead of values taken from the code under test, so that an accidental change of
// layout fails here.
constexpr uint32_t kTableSize = 1305;
// Each offset is the one before plus that block's size: 280 + 101 = 381, 381 + 148 = 529. The last
// block ends at 1273 + 28 = 1301, four bytes before the table's end.
constexpr uint32_t kBlockOffsets[10] = {280, 381, 529, 569, 709, 957, 1229, 1241, 1253, 1273};
constexpr uint16_t kRevisions[10] = {2, 5, 4, 2, 9, 9, 1, 1, 1, 1};
constexpr uint16_t kSizes[10] = {101, 148, 40, 140, 248, 272, 12, 12, 20, 28};

struct SaWorld {
  // cpuid_eax: CPUID leaf 1 EAX (signature and stepping); host_bridge: the
  // device id of 0:0.0.
  explicit SaWorld(uint32_t cpuid_eax = 0x806EA, uint16_t host_bridge = 0x5900) {
    // CPUID and the host bridge have to be in place before Create, because the defaults of blocks
    // 0, 1 and 4 read them. The default arguments select none of the special cases.
    world.machine.SetCpuid(1, cpuid_eax, 0, 0, 0);
    bridge = world.machine.Add<sim::PciConfigSpace>("host bridge", 0x8086, host_bridge);
    world.machine.MapPci(0, 0, 0, bridge);
  }
  uint8_t* Create() {
    void* handle = nullptr;
    EXPECT_EQ(CreateSaPolicy(&handle), pi::EFI_SUCCESS);
    return static_cast<uint8_t*>(handle);
  }
  sim::ModuleWorld world;
  sim::PciConfigSpace* bridge = nullptr;
};

// Copies the bytes because blocks can start at odd offsets, where a direct 32-bit load would be
// misaligned.
uint32_t Le32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
uint16_t Le16(const uint8_t* p) {
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}

TEST(CreateSaPolicy, ContainerHeaderAndBlockHeaders) {
  SaWorld w;
  // Drops the events of the setup, so that only allocations made by Create are searched.
  w.world.foundation.ClearEvents();
  uint8_t* t = w.Create();
  ASSERT_NE(t, nullptr);
  bool sized = false;
  for (const sim::Event& e : w.world.foundation.events()) {
    // Matched by address, since building the service table allocates from the pool as well.
    if (e.kind == sim::EventKind::kPoolAllocated && e.address == reinterpret_cast<uintptr_t>(t)) {
      EXPECT_EQ(e.value, kTableSize);
      sized = true;
    }
  }
  EXPECT_TRUE(sized);

  for (int i = 0; i < 16; ++i) EXPECT_EQ(t[i], 0) << "byte " << i;
  EXPECT_EQ(t[16], 14);
  EXPECT_EQ(t[17], 10) << "block count";
  EXPECT_EQ(Le16(t + 18), 0);
  EXPECT_EQ(Le32(t + 20), 1021u) << "used size";
  // The header has room for 64 offsets of 4 bytes from byte 24 on, which ends at 280, where block
  // 0 starts. Entries beyond the tenth must stay zero.
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(Le32(t + 24 + 4 * i), i < 10 ? kBlockOffsets[i] : 0u) << "entry " << i;
  }
  for (int i = 0; i < 10; ++i) {
    const uint8_t* b = t + kBlockOffsets[i];
    EXPECT_EQ(Le16(b), i) << "block " << i;
    EXPECT_EQ(Le16(b + 2), kRevisions[i]) << "block " << i;
    EXPECT_EQ(Le16(b + 4), kSizes[i]) << "block " << i;
  }
  // The 4 spare bytes, 1301 to 1304.
  for (uint32_t i = 1301; i < kTableSize; ++i) EXPECT_EQ(t[i], 0) << "unused byte " << i;
}

TEST(CreateSaPolicy, ExhaustedPoolLeavesTheHandleUntouched) {
  SaWorld w;
  w.world.foundation.FailNthAllocatePool(1);
  // A recognizable value that is only compared, never dereferenced; it would reveal a write to the
  // handle on the failure path.
  void* handle = reinterpret_cast<void*>(0x1234);
  EXPECT_EQ(CreateSaPolicy(&handle), pi::EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(handle, reinterpret_cast<void*>(0x1234));
}

// A table whose service slots are empty would have the memory-init code call
// through null pointers: when any of block 5's four buffers cannot be
// allocated there is no table, and the handle is not written.
TEST(CreateSaPolicy, ServiceTableFailureLeavesNoTable) {
  for (uint32_t failing = 2; failing <= 5; ++failing) {  // the four buffers of block 5
    SCOPED_TRACE(failing);
    SaWorld w;
    w.world.foundation.FailNthAllocatePool(failing);
    void* handle = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(CreateSaPolicy(&handle), pi::EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(handle, reinterpret_cast<void*>(0x1234));
  }
}

TEST(GetConfigBlock, FindsEveryBlockAndRejectsBadIds) {
  SaWorld w;
  uint8_t* t = w.Create();
  for (uint16_t id = 0; id < 10; ++id) {
    void* block = nullptr;
    ASSERT_EQ(GetConfigBlock(t, id, &block), pi::EFI_SUCCESS) << id;
    // The lookup hands out a pointer into the table, not a copy, so a caller that writes through
    // it changes the policy itself.
    EXPECT_EQ(block, t + kBlockOffsets[id]) << id;
  }
  void* block9 = nullptr;
  ASSERT_EQ(GetConfigBlock(t, 9, &block9), pi::EFI_SUCCESS);
  // Starts at 6, right behind the id, revision and size; block 9 has no defaults, so the rest must
  // be zero.
  for (int i = 6; i < 28; ++i) EXPECT_EQ(static_cast<uint8_t*>(block9)[i], 0) << i;

  // Ids 10 and 63 fit the 64-entry offset array but name no block, hence EFI_NOT_FOUND. From 64 on
  // the id itself is invalid.
  struct Case {
    uint16_t id;
    pi::Status status;
  } cases[] = {{10, pi::EFI_NOT_FOUND},
               {63, pi::EFI_NOT_FOUND},
               {64, pi::EFI_INVALID_PARAMETER},
               {0xFFFF, pi::EFI_INVALID_PARAMETER}};
  for (const Case& c : cases) {
    // The marker value shows that a failed lookup leaves the caller's pointer as it was.
    void* out = reinterpret_cast<void*>(0x55);
    EXPECT_EQ(GetConfigBlock(t, c.id, &out), c.status) << c.id;
    EXPECT_EQ(out, reinterpret_cast<void*>(0x55)) << "out written for " << c.id;
  }
  // A bad id is refused before the table is read.
  void* out = nullptr;
  EXPECT_EQ(GetConfigBlock(nullptr, 64, &out), pi::EFI_INVALID_PARAMETER);
}

// Expected block images: the header, the named defaults, zero elsewhere.
struct Field {
  uint16_t block;
  uint16_t offset;
  uint8_t width;  // bytes
  // Only the low `width` bytes are used.
  uint32_t value;
  uint8_t count = 1;  // consecutive fields of this width and value
};

// Defaults on a processor that is neither 0x406E0 nor 0x506E0, host bridge
// 0x5900.
const Field kDefaults[] = {
    {0, 16, 4, 0xFED10000},
    {0, 20, 4, 0xFED18000},
    {0, 24, 4, 0xFED19000},
    {0, 28, 4, 0xEFA0},
    {0, 32, 4, 0xFED84000},
    {0, 36, 4, 0x00400000},
    {0, 40, 4, 0xFED80000},
    {0, 52, 2, 300},
    {0, 54, 2, 100},
    {0, 56, 4, 0x200},
    {0, 60, 1, 1},
    {0, 64, 4, 0x20158086},
    {0, 92, 4, 0x80000000},
    {0, 96, 4, 0xC0000000},

    {1, 8, 4, 0x0002A882},
    {1, 12, 4, 0x09200AB8},
    {1, 20, 1, 4, 4},
    {1, 24, 1, 7, 4},
    {1, 28, 1, 2, 4},
    {1, 32, 4, 2},
    {1, 36, 1, 3, 2},
    {1, 38, 1, 7, 16},
    {1, 54, 1, 7, 16},
    {1, 70, 1, 2, 16},
    {1, 94, 2, 3000},
    {1, 96, 2, 2},
    {1, 98, 2, 10000},
    {1, 100, 2, 2},
    {1, 108, 4, 0x01050016},
    {1, 120, 1, 1},
    {1, 124, 1, 1},
    {1, 128, 1, 1, 3},
    {1, 131, 1, 0xFF, 3},
    {1, 136, 1, 75, 3},
    {1, 142, 2, 1},
    {1, 144, 2, 2},
    {1, 146, 2, 3},

    {2, 8, 4, 0x1301033F},
    {2, 12, 2, 3},
    {2, 16, 4, 0xDF000000},
    {2, 32, 4, 0xC0000000},
    {2, 36, 1, 14},

    {4, 8, 4, 1},
    {4, 52, 4, 1},
    {4, 60, 4, 3},
    {4, 65, 1, 1},
    {4, 67, 1, 4},
    {4, 68, 1, 12},
    {4, 72, 4, 0x73FFDFFE},
    {4, 88, 1, 7},
    {4, 90, 2, 0x30C8},
    {4, 92, 1, 2},
    {4, 93, 1, 3},
    {4, 96, 4, 100000000},
    {4, 100, 4, 0xA3606234},
    {4, 104, 4, 0x5C},
    {4, 108, 1, 0xFF},
    {4, 118, 1, 0xFF, 16},
    {4, 154, 2, 0x200},
    {4, 157, 1, 0x30},
    {4, 158, 1, 0x40},
    {4, 192, 2, 0x0CF8},
    {4, 194, 2, 0x0CFC},
    {4, 196, 1, 0xAA},
    {4, 197, 1, 7},
    {4, 199, 1, 3},
    {4, 200, 4, 800},
    {4, 204, 2, 0x118},
    {4, 208, 2, 26},
    {4, 210, 2, 11},
    {4, 214, 1, 11},
    {4, 237, 1, 1},
    {4, 238, 1, 2},
    {4, 239, 1, 2},
    {4, 244, 1, 1},

    {6, 8, 4, 1},
    {7, 8, 4, 1},
    {8, 12, 4, 0xFED90000},
    {8, 16, 4, 0xFED91000},
};

std::vector<uint8_t> ExpectedBlock(uint16_t id) {
  // Begins as all zeros, so a byte that no row mentions is expected to be zero and a stray write
  // by the defaults is caught.
  std::vector<uint8_t> image(kSizes[id], 0);
  const uint16_t header[3] = {id, kRevisions[id], kSizes[id]};
  memcpy(image.data(), header, sizeof header);
  for (const Field& f : kDefaults) {
    if (f.block != id) continue;
    // Copying the first `width` bytes of the 32-bit value takes its low part on a little-endian
    // host, so 300 with width 2 is stored as 0x2C, 0x01.
    for (int i = 0; i < f.count; ++i) memcpy(&image[f.offset + i * f.width], &f.value, f.width);
  }
  return image;
}

// Every byte of every block except the service table, which has its own test.
TEST(SaPolicyDefaults, EveryBlockMatchesItsDefaultsByteForByte) {
  SaWorld w;
  uint8_t* t = w.Create();
  for (uint16_t id = 0; id < 10; ++id) {
    if (id == 5) continue;
    const std::vector<uint8_t> expected = ExpectedBlock(id);
    const uint8_t* block = t + kBlockOffsets[id];
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(block[i], expected[i]) << "block " << id << " byte " << i;
    }
  }
}

// The fields that depend on the processor and the host bridge.
TEST(SaPolicyDefaults, ProcessorAndHostBridgeVariants) {
  struct Case {
    uint32_t cpuid_eax;
    uint16_t host_bridge;
    uint32_t misc56;
    uint32_t peg8;
    uint32_t block4_100;
  } cases[] = {
      // 0x406E0: bit 30; stepping 2 clears block 0's bits 8-9.
      {0x406E2, 0x5900, 0x000, 0x0002A88A, 0xE3606234},
      {0x406E1, 0x5900, 0x200, 0x0002A88A, 0xE3606230},
      {0x406E3, 0x5900, 0x200, 0x0002A882, 0xE3606234},
      // 0x506E0 up to stepping 2 fills the three 2-bit fields.
      {0x506E0, 0x5900, 0x200, 0x00AAA88A, 0xA3606230},
      {0x506E2, 0x5900, 0x200, 0x00AAA88A, 0xA3606234},
      {0x506E3, 0x5900, 0x200, 0x0002A882, 0xA3606234},
      // Stepping and the bits above family and model do not change the signature.
      {0xF00406E2, 0x5900, 0x000, 0x0002A88A, 0xE3606234},
      // Host bridges with bit 26.
      {0x806EA, 0x1904, 0x200, 0x0002A882, 0xA7606234},
      {0x806EA, 0x190C, 0x200, 0x0002A882, 0xA7606234},
      {0x806EA, 0x1924, 0x200, 0x0002A882, 0xA7606234},
      {0x806EA, 0x5904, 0x200, 0x0002A882, 0xA7606234},
      {0x806EA, 0x590C, 0x200, 0x0002A882, 0xA7606234},
      {0x806EA, 0x5900, 0x200, 0x0002A882, 0xA3606234},
  };
  for (const Case& c : cases) {
    SaWorld w(c.cpuid_eax, c.host_bridge);
    uint8_t* t = w.Create();
    EXPECT_EQ(Le32(t + kBlockOffsets[0] + 56), c.misc56) << std::hex << c.cpuid_eax;
    EXPECT_EQ(Le32(t + kBlockOffsets[1] + 8), c.peg8) << std::hex << c.cpuid_eax;
    EXPECT_EQ(Le32(t + kBlockOffsets[4] + 100), c.block4_100)
        << std::hex << c.cpuid_eax << " " << c.host_bridge;
    EXPECT_TRUE(w.world.machine.unclaimed().empty()) << w.world.machine.UnclaimedReport();
  }
}

TEST(CpuIdentification, SignatureAndStepping) {
  // Every hex digit that the masks treat differently is nonzero here. The leading 1, the 6 in bits
  // 12-15 and the B in bits 0-3 drop out of the signature, leaving 0x02F00E50, and the B alone is
  // the stepping.
  SaWorld w(0x12F06E5B);
  EXPECT_EQ(GetCpuSignature(), 0x02F00E50u);
  EXPECT_EQ(GetCpuStepping(), 0xBu);
}

}  // namespace
}  // namespace peim
