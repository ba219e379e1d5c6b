// Board setup and the platform type read, against the board I/O models.
#include <gtest/gtest.h>
#include <string.h>

#include "board/board.h"
#include "premem/board_settings.h"
#include "premem/guids.h"
#include "sim/foundation/pcd_ppi.h"
#include "sim/testing/board_test_world.h"

namespace {

using namespace peim;

using board_test::BoardWorld;

// Runs BoardSetup and ReadPlatformType on simulated board hardware and checks what they leave
// behind: the settings HOB, the PCD call, the register writes and the platform record. SetupWorld
// adds found register values and a PCD PPI to the shared board world; a test then picks a platform
// type where it matters, makes the call and reads the models' logs. Logs and HOBs build up within
// a world, so each test, and each row of the type table, makes its own.
constexpr uint32_t kLpcDecodeRanges = 0x80;
// Trace entries carry plain memory addresses, so the register is needed in this form too: function
// 0:31.0 sits at 0xE0000000 + (31 << 15) = 0xE00F8000.
constexpr uint32_t kLpcDecodeAddress = 0xE00F8000 + kLpcDecodeRanges;
constexpr uint32_t kFoundDecode = 0x3C0F0011;  // bit 27 clear

struct SetupWorld : BoardWorld {
  SetupWorld() {
    lpc->Set(kLpcDecodeRanges, 4, kFoundDecode);
    io.registers->Set(sim::BoardRegisters::kHomePage, 0xF5);  // home page 5
    io.registers->Set(sim::BoardRegisters::kControlA22, 0x81);
    // EXPECT rather than ASSERT, because gtest's fatal assertions return from the function and
    // cannot be used in a constructor.
    EXPECT_EQ(pcd.Install(world.foundation), pi::EFI_SUCCESS);
  }
  std::vector<uint8_t> SettingsHob() const {
    auto hobs = world.foundation.GuidHobs(premem::kBoardSettingsHobGuid);
    // A missing HOB and a duplicate both give an empty vector, which equals no full record, so
    // comparing the bytes also checks that there is exactly one.
    if (hobs.size() != 1) return {};
    const auto* data = reinterpret_cast<const uint8_t*>(hobs[0]) + sizeof(pi::GuidHob);
    return std::vector<uint8_t>(data, data + sizeof(premem::BoardSettingsRecord));
  }
  sim::PcdPpiStandIn pcd;
};

std::vector<uint8_t> ExpectedSettings(uint32_t kind, uint16_t pcd_value) {
  premem::BoardSettingsRecord r;
  // Comparison is by bytes, so padding and fields not set below are expected to be zero in the
  // HOB.
  memset(&r, 0, sizeof(r));
  r.kind = kind;
  memcpy(&r.record_guid, &premem::kBoardSettingsRecordGuid, sizeof(pi::Guid));
  r.pcd_value = pcd_value;
  r.fixed22 = 0x2258;
  r.fixed24 = 1;
  r.fixed28 = 0x713F0003;
  r.fixed32 = 0x713F0003;
  const auto* p = reinterpret_cast<const uint8_t*>(&r);
  return std::vector<uint8_t>(p, p + sizeof(r));
}

// One row: the raw type byte and the results expected for it. A false flag means that no write at
// all may reach those registers.
struct TypeCase {
  uint8_t platform_type;
  uint32_t kind;
  uint16_t pcd_value;
  bool super_io_and_a2e;
  bool a22;
};

TEST(BoardSetup, PlatformType_SelectsSettingsAndBoardRegisters) {
  const TypeCase cases[] = {
      {0x00, 4, 0x82C0, true, true},
      {0x40, 4, 0x82C0, true, true},  // bit 6 is not part of the type
      {0x01, 1, 0x802E, false, false},
      {0x02, 3, 0x82BF, false, true},
      {0x03, 0, 0x802F, false, false},
      {0x0B, 2, 0x8115, false, false},
      {0x0C, 3, 0x8888, false, false},
      {0xFF, 3, 0x8888, false, false},  // 0x3F
      {0xCB, 2, 0x8115, false, false},  // 11 under the mask
  };
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "platform type 0x" << std::hex << int(c.platform_type));
    // A fresh world per row keeps the write logs and the HOB list free of the previous row's
    // results.
    SetupWorld b;
    b.io.window->set_platform_type(c.platform_type);
    premem::PlatformInfoRecord record;
    memset(&record, 0, sizeof(record));
    record.not_identified = 1;
    record.board_id = 86;
    record.board_family = 2;

    BoardSetup(&record);

    EXPECT_EQ(b.SettingsHob(), ExpectedSettings(c.kind, c.pcd_value));
    // ASSERT guards the [0] below; a failure here ends the whole test, so later rows do not run.
    ASSERT_EQ(b.pcd.set16_calls().size(), 1u);
    EXPECT_EQ(b.pcd.set16_calls()[0].token, 6u);
    EXPECT_EQ(b.pcd.set16_calls()[0].value, c.pcd_value);
    EXPECT_TRUE(b.pcd.unsupported_calls().empty());

    std::vector<sim::SuperIo::Write8> sio = b.io.super_io->writes();
    if (c.super_io_and_a2e) {
      // The first write selects logical device 7 through register 0x07; the other two are checked
      // by their effect on that device's 0xF0 and 0xF1.
      ASSERT_EQ(sio.size(), 3u);
      EXPECT_EQ(sio[0].reg, 0x07);
      EXPECT_EQ(sio[0].value, 0x07);
      EXPECT_EQ(b.io.super_io->Get(7, 0xF0), 0x51);
      EXPECT_EQ(b.io.super_io->Get(7, 0xF1), 0x03);
      EXPECT_EQ(b.io.registers->writes(0x2E), std::vector<uint8_t>{0xFF});
    } else {
      EXPECT_TRUE(sio.empty());
      EXPECT_TRUE(b.io.registers->writes(0x2E).empty());
    }
    if (c.a22) {
      // The found value 0x81 with bit 2 added: 0x81 | 0x04 = 0x85.
      EXPECT_EQ(b.io.registers->writes(0x22), std::vector<uint8_t>{0x85});
    } else {
      EXPECT_TRUE(b.io.registers->writes(0x22).empty());
    }

    const std::vector<uint8_t> info(reinterpret_cast<uint8_t*>(&record),
                                    reinterpret_cast<uint8_t*>(&record) + sizeof(record));
    // 86 and 2 are the board_id and board_family put in above, which BoardSetup must leave alone.
    EXPECT_EQ(info, (std::vector<uint8_t>{1, 1, 86, 0, 0, 0, 0, 1, 2, 0}));
    EXPECT_EQ(b.lpc->Get32(kLpcDecodeRanges), kFoundDecode);
    EXPECT_TRUE(b.world.machine.unclaimed().empty()) << b.world.machine.UnclaimedReport();
  }
}

// Bit 27 of 0:31.0 offset 0x80 is set while the board ports are programmed
// and the register ends exactly as found.
TEST(BoardSetup, LpcDecodeRegister_OpenedThenRestoredExactly) {
  SetupWorld b;
  std::vector<uint32_t> writes;
  b.lpc->OnWrite(kLpcDecodeRanges, 4, [&](uint32_t, unsigned width, uint64_t value) {
    writes.push_back(uint32_t(value));
    EXPECT_EQ(width, 4u);
  });
  premem::PlatformInfoRecord record = {};
  BoardSetup(&record);
  EXPECT_EQ(writes, (std::vector<uint32_t>{kFoundDecode | 0x08000000, kFoundDecode}));
  // The super-I/O writes of type 0 happen in between.
  size_t open = 0, sio = 0, close = 0, n = 0;
  // Positions count from 1, so 0 means not seen. The first decode write sets open and later ones
  // move close; if either the super-I/O write or the second decode write is absent, a comparison
  // below fails. The trace must stay enabled for this.
  for (const sim::TraceEntry& e : b.world.machine.trace().entries()) {
    ++n;
    if (e.kind == sim::AccessKind::kMmioWrite && e.address == kLpcDecodeAddress)
      (open ? close : open) = n;
    if (e.kind == sim::AccessKind::kPortWrite && e.address == 0x2E && sio == 0) sio = n;
  }
  EXPECT_LT(open, sio);
  EXPECT_LT(sio, close);
}

TEST(BoardSetup, ExistingSettingsHob_IsKeptButHardwareAndPcdStillProgrammed) {
  SetupWorld b;
  void* hob = nullptr;
  premem::BoardSettingsRecord old;
  memset(&old, 0x5A, sizeof(old));
  const uint16_t length = sizeof(pi::GuidHob) + sizeof(old);
  // Type 4 is a GUID extension HOB. The GUID and the payload are the caller's to fill in, which
  // the two copies below do.
  ASSERT_EQ(b.world.foundation.CreateHob(4, length, &hob), pi::EFI_SUCCESS);
  memcpy(&static_cast<pi::GuidHob*>(hob)->name, &premem::kBoardSettingsHobGuid, sizeof(pi::Guid));
  memcpy(static_cast<uint8_t*>(hob) + sizeof(pi::GuidHob), &old, sizeof(old));
  premem::PlatformInfoRecord record = {};

  BoardSetup(&record);
  const std::vector<uint8_t> expected(sizeof(old), 0x5A);
  // Also fails if a second settings HOB was added, since SettingsHob then returns nothing.
  EXPECT_EQ(b.SettingsHob(), expected);
  EXPECT_EQ(b.pcd.set16_calls().size(), 1u);
  EXPECT_EQ(b.io.super_io->writes().size(), 3u);
  EXPECT_EQ(record.setup_done, 1);
}

TEST(BoardSetup, WithoutPcdPpiOrHobSpace_StillSucceeds) {
  BoardWorld b;  // no PCD PPI installed
  b.world.foundation.FailNthCreateHob(1);
  b.io.window->set_platform_type(11);
  premem::PlatformInfoRecord record = {};

  BoardSetup(&record);
  EXPECT_TRUE(b.world.foundation.GuidHobs(premem::kBoardSettingsHobGuid).empty());
  EXPECT_EQ(record.valid, 1);
  EXPECT_EQ(record.setup_done, 1);
}

TEST(ReadPlatformType, ReadsPageCAndReturnsToHomePage) {
  SetupWorld b;
  b.io.window->set_platform_type(0x4B);
  b.io.window->set_ready_after(3);

  EXPECT_EQ(ReadPlatformType(), 0x4B);  // all eight bits, unmasked
  EXPECT_EQ(b.io.window->status_reads(), 4u);
  // Four selections of page 0 go with the four status reads (three busy, one ready), then page
  // 0x0C for the type, then the home page, 5 from the low digit of the found 0xF5.
  EXPECT_EQ(b.io.window->page_writes(), (std::vector<uint8_t>{0, 0, 0, 0, 0x0C, 0x05}));
  EXPECT_EQ(b.io.window->page(), 0x05);
}

TEST(ReadPlatformType, WindowNeverReady_ReadsAfter1000Polls) {
  SetupWorld b;
  b.io.window->set_platform_type(2);
  b.io.window->set_ready_after(-1);

  // Running out of polls is not reported as an error: the type is still read and the home page
  // still restored.
  EXPECT_EQ(ReadPlatformType(), 2);
  EXPECT_EQ(b.io.window->status_reads(), 1000u);
  EXPECT_EQ(b.io.window->page(), 0x05);
}

}  // namespace
