// Early and late chipset programming against the PCH models: the order and
// values of the writes, the mirror lock, absent and locked functions, the
// 0x6A0 decoder choice, the series-dependent values and the bounded waits.
#include "platform/chipset_init.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/hob.h"
#include "foundation/pmc.h"
#include "premem/guids.h"
#include "sim/machine/chipset/pch_machine.h"
#include "sim/testing/module_world.h"
#include "sim/testing/trace_query.h"

namespace {

using sim::EcamAddress;
using sim::MmioW;
using sim::PortW;
using sim::SidebandAddress;
using sim::Write;

// Base addresses of each function's configuration space, so that base plus register offset matches
// the addresses found in the trace.
constexpr uint32_t kLpc = EcamAddress(31, 0, 0);
constexpr uint32_t kP2sb = EcamAddress(31, 1, 0);
constexpr uint32_t kPmc = EcamAddress(31, 2, 0);
constexpr uint32_t kSmbus = EcamAddress(31, 4, 0);
constexpr uint32_t kMirror = SidebandAddress(0xEF, 0);
constexpr uint64_t kMs = 1000000;

class ChipsetInitTest : public ::testing::Test {
 protected:
  // By default the sideband window is opened directly in the model, which lets a test run one step
  // without the early pass that normally opens it. Tests of the early pass itself hand in false.
  // The null check covers a machine whose 0:31.1 is absent.
  void Build(const sim::PchConfig& config = sim::PchConfig(), bool open_sideband = true) {
    pch = sim::BuildPchMachine(world.machine, config);
    if (open_sideband && pch.p2sb != nullptr) {
      pch.p2sb->Set(0x10, 4, 0xFD000000);
      pch.p2sb->Set(0x04, 2, 0x2);
    }
    // Coarse pauses keep the long waits quick; calibration stays within 1%.
    world.machine.costs().pause_ns = 10000;
  }
  std::vector<Write> WritesSince(size_t from) { return sim::Writes(world.machine.trace(), from); }
  // Returns the index of the next trace entry. Taken after the arrangement and given to
  // WritesSince, it hides the setup's own accesses from the comparison.
  size_t Mark() { return world.machine.trace().entries().size(); }
  // Fails when the code touched an address or port that no modelled device answered, which catches
  // wrong offsets and blocks used before they are decoded.
  void ExpectAllClaimed() {
    EXPECT_TRUE(world.machine.unclaimed().empty()) << world.machine.UnclaimedReport();
  }

  sim::ModuleWorld world;
  sim::PchDevices pch;
};

TEST_F(ChipsetInitTest, Early_FromBareReset_WritesInOrder) {
  sim::PchConfig config;
  config.io_decode_open_at_reset = false;
  config.timer_status2 = 0x2;
  Build(config, /*open_sideband=*/false);
  peim::EarlyChipsetInit();

  // Every sideband write is followed by the completion read; only writes are listed.
  const std::vector<Write> expected = {
      MmioW(4, kP2sb + 0x10, 0xFD000000),
      MmioW(1, kP2sb + 0x04, 0x02),
      // ACPI I/O base
      MmioW(1, kPmc + 0x44, 0x00),
      MmioW(2, kPmc + 0x40, 0x1801),
      MmioW(1, kPmc + 0x44, 0x80),
      MmioW(4, kMirror + 0x27B4, 0x00FC1801),
      MmioW(4, kMirror + 0x27B8, 0x000023A8),
      // power-management memory base
      MmioW(2, kPmc + 0x44, 0x0080),
      MmioW(4, kPmc + 0x48, 0xFE000000),
      MmioW(2, kPmc + 0x44, 0x0180),
      MmioW(4, kMirror + 0x27AC, 0xFE00FE00),
      MmioW(4, kMirror + 0x27B0, 0x800023A8),
      // the SMBus function's block at 0x400
      MmioW(1, kSmbus + 0x55, 0x00),
      MmioW(2, kSmbus + 0x50, 0x0401),
      MmioW(2, kSmbus + 0x54, 0x0101),
      MmioW(2, kMirror + 0x2778, 0x0402),
      // decode select, decode enables, register 0xD8
      MmioW(2, kLpc + 0x80, 0x0010),
      MmioW(2, kMirror + 0x2770, 0x0010),
      MmioW(2, kLpc + 0x82, 0x3F0F),
      MmioW(2, kMirror + 0x2774, 0x3F0F),
      MmioW(2, kLpc + 0xD8, 0xFFCF),
      MmioW(2, kMirror + 0x2744, 0xFFCF),
      MmioW(4, SidebandAddress(0xC3, 0x3400), 0x4),
      MmioW(4, SidebandAddress(0xC4, 0x31FC), 0x20000),
      PortW(2, 0x408, 0x0800),
      PortW(1, 0x406, 0x02),
      // the bit-13 wait does nothing: the bit is clear
      PortW(1, 0x61, 0x0C),
      MmioW(4, SidebandAddress(0xC4, 0x31FC), 0x0),
  };
  EXPECT_EQ(WritesSince(0), expected);
  EXPECT_EQ(pch.timer_block->status2() & 0x2, 0) << "cleared by the write of 0x02";
  EXPECT_EQ(pch.pmc->acpi_decode_base(), 0x1800);
  EXPECT_EQ(pch.smbus->timer_decode_base(), 0x400);
  ExpectAllClaimed();
}

// The three values isolate bit 1: all bits clear, only bit 1 set, and all bits except bit 1 set.
// The last would expose a wrong mask, since the expected byte is still 0.
TEST_F(ChipsetInitTest, Early_StatusHobKeepsBit1OfPort406) {
  for (uint16_t status2 : {uint16_t{0x0}, uint16_t{0x2}, uint16_t{0xFFFD}}) {
    // A fresh world for each value keeps the HOB count at one; a shared one would collect a record
    // per pass.
    sim::ModuleWorld w;
    sim::PchConfig config;
    config.timer_status2 = status2;
    sim::BuildPchMachine(w.machine, config);
    peim::EarlyChipsetInit();
    auto hobs = w.foundation.GuidHobs(premem::kEarlyStatusHobGuid);
    ASSERT_EQ(hobs.size(), 1u);
    EXPECT_EQ(hobs[0]->header.length, 32u) << "28 rounded up to 8";
    // The data follows the 24-byte GUID HOB header, leaving 32 - 24 = 8 body bytes. Byte 0 holds
    // the bit, and the loop below checks that the other seven are zero.
    const uint8_t* data = reinterpret_cast<const uint8_t*>(hobs[0]) + 24;
    EXPECT_EQ(data[0], (status2 >> 1) & 1) << std::hex << status2;
    for (int i = 1; i < 8; ++i) EXPECT_EQ(data[i], 0) << "byte " << i << " of the body";
  }
}

// The first call changes the register and its mirror. The second must end after its comparison, so
// the trace grows by a single read and not even the lock register is consulted.
TEST_F(ChipsetInitTest, SetIoDecodeEnables_ValueInPlaceTouchesNoSidebandRegister) {
  Build();
  EXPECT_EQ(peim::SetIoDecodeEnables(0x3F0F), pi::EFI_SUCCESS);
  EXPECT_EQ(pch.mirror->Get(0x2774), 0x3F0Fu);
  const size_t mark = Mark();
  EXPECT_EQ(peim::SetIoDecodeEnables(0x3F0F), pi::EFI_SUCCESS);
  const auto& entries = world.machine.trace().entries();
  ASSERT_EQ(entries.size() - mark, 1u) << "only the read of the register itself";
  EXPECT_EQ(entries[mark].kind, sim::AccessKind::kMmioRead);
  EXPECT_EQ(entries[mark].address, kLpc + 0x82);
  ExpectAllClaimed();
}

// Every mirrored step, with the mirrors locked, returns EFI_UNSUPPORTED and
// writes neither the PCI register nor the mirror.
TEST_F(ChipsetInitTest, LockedMirrors_EveryMirroredStepWritesNothing) {
  sim::PchConfig config;
  config.mirrors_locked = true;
  Build(config);
  struct Step {
    const char* name;
    pi::Status (*run)();
  };
  // A uniform signature lets one loop run the steps; the lambda supplies the argument that
  // SetIoDecodeEnables needs. All steps share one machine, which works because a step that passes
  // has written nothing and leaves the next one the same starting state.
  const Step steps[] = {
      {"decode enables", [] { return peim::SetIoDecodeEnables(0x3F0F); }},
      {"decode select", &peim::ProgramDecodeSelect},
      {"register 0xD8", &peim::ProgramDecodeRegisterD8},
      {"ACPI base", &peim::ProgramAcpiIoBase},
      {"PM memory base", &peim::ProgramPmMemoryBase},
      {"SMBus block", &peim::ProgramSmbusIoBlock},
      {"0x6A0 decode", &peim::DecodeIoRange6A0},
  };
  // The select and enable steps would return success if their registers already held the target
  // values, so the expected status also relies on the reset values being different.
  for (const Step& step : steps) {
    const size_t mark = Mark();
    EXPECT_EQ(step.run(), pi::EFI_UNSUPPORTED) << step.name;
    EXPECT_EQ(WritesSince(mark), std::vector<Write>{}) << step.name;
  }
  ExpectAllClaimed();
}

TEST_F(ChipsetInitTest, LockedMirrors_EarlyInitStillDoesTheUnmirroredSteps) {
  sim::PchConfig config;
  config.mirrors_locked = true;  // the stage that locked them left the blocks decoded
  Build(config, false);
  peim::EarlyChipsetInit();
  // Checks that no write lands in the 64 KB of the mirror port or in the 4 KB configuration spaces
  // of functions 0, 2 and 4. Function 1 is left out because the sideband window is programmed
  // regardless of the lock. Port writes are skipped, since port numbers are a separate address
  // space.
  for (const Write& w : WritesSince(0)) {
    EXPECT_FALSE(!w.port && w.address >= kMirror && w.address < kMirror + 0x10000) << w;
    EXPECT_FALSE(!w.port && w.address >= kLpc && w.address < kLpc + 0x1000) << w;
    EXPECT_FALSE(!w.port && w.address >= kPmc && w.address < kPmc + 0x1000) << w;
    EXPECT_FALSE(!w.port && w.address >= kSmbus && w.address < kSmbus + 0x1000) << w;
  }
  const std::vector<Write> writes = WritesSince(0);
  // The first and last writes of the pass show that it ran to its end in spite of the refused
  // steps in between.
  EXPECT_EQ(writes.front(), MmioW(4, kP2sb + 0x10, 0xFD000000));
  EXPECT_EQ(writes.back(), MmioW(4, SidebandAddress(0xC4, 0x31FC), 0x0));
  EXPECT_EQ(pch.mirror->Get(0x2774), 0u);
  ExpectAllClaimed();
}

// The mirrors are unlocked and the function is present, so the step gets past its first two checks
// and stops at the function's own lock bit. That refusal has its own status, EFI_DEVICE_ERROR, and
// must leave the mirror at zero as well.
TEST_F(ChipsetInitTest, SmbusBlock_LockedFunctionIsLeftAlone) {
  sim::PchConfig config;
  config.timer_block_locked = true;
  Build(config);
  const size_t mark = Mark();
  EXPECT_EQ(peim::ProgramSmbusIoBlock(), pi::EFI_DEVICE_ERROR);
  EXPECT_EQ(WritesSince(mark), std::vector<Write>{});
  EXPECT_EQ(pch.mirror->Get(0x2778), 0u);
  ExpectAllClaimed();
}

TEST_F(ChipsetInitTest, AbsentFunctions_AreSkipped) {
  sim::PchConfig config;
  config.absent = {{31, 2}, {31, 4}};
  Build(config);
  const size_t mark = Mark();
  EXPECT_EQ(peim::ProgramAcpiIoBase(), pi::EFI_UNSUPPORTED);
  EXPECT_EQ(peim::ProgramPmMemoryBase(), pi::EFI_UNSUPPORTED);
  EXPECT_EQ(peim::ProgramSmbusIoBlock(), pi::EFI_UNSUPPORTED);
  EXPECT_EQ(WritesSince(mark), std::vector<Write>{});
  // The marker value shows that a failed read leaves the caller's variable alone. The null pointer
  // is rejected before the presence check, so it yields EFI_INVALID_PARAMETER although the
  // function is absent.
  uint32_t base = 0x1234;
  EXPECT_EQ(peim::ReadPmMemoryBase(&base), pi::EFI_UNSUPPORTED);
  EXPECT_EQ(base, 0x1234u);
  EXPECT_EQ(peim::ReadPmMemoryBase(nullptr), pi::EFI_INVALID_PARAMETER);
}

TEST_F(ChipsetInitTest, ReadPmMemoryBase_HighHalfOfRegister48WhenTheWindowDecodes) {
  struct Case {
    const char* what;
    uint16_t control;  // register 0x44
    uint32_t base;     // register 0x48
    pi::Status status;
    uint32_t out;
  };
  const Case cases[] = {
      {"programmed and enabled", 0x0180, 0xFE00ABCD, pi::EFI_SUCCESS, 0xFE000000},
      {"programmed, not enabled", 0x0080, 0xFE000000, pi::EFI_UNSUPPORTED, 0x1234},
      {"enabled at base 0", 0x0100, 0x0000ABCD, pi::EFI_UNSUPPORTED, 0x1234},
      {"reset state", 0x0000, 0x00000000, pi::EFI_UNSUPPORTED, 0x1234},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::PchConfig config;
    config.mirrors_locked = true;  // the early init leaves the window as it was
    Build(config);
    pch.pmc->Set(0x44, 2, c.control);
    pch.pmc->Set(0x48, 4, c.base);
    uint32_t base = 0x1234;
    EXPECT_EQ(peim::ReadPmMemoryBase(&base), c.status);
    EXPECT_EQ(base, c.out);
  }
}

// Checks both functions in both cases, so writing the value to the two of them would fail just as
// writing it to the wrong one. The mirror receives the same value wherever the register lives.
TEST_F(ChipsetInitTest, DecodeD8_GoesToTheFunctionBit10Names) {
  for (bool on_lpc : {true, false}) {
    sim::ModuleWorld w;
    sim::PchConfig config;
    config.decode_d8_on_lpc = on_lpc;
    sim::PchDevices d = sim::BuildPchMachine(w.machine, config);
    d.p2sb->Set(0x10, 4, 0xFD000000);
    d.p2sb->Set(0x04, 2, 0x2);
    EXPECT_EQ(peim::ProgramDecodeRegisterD8(), pi::EFI_SUCCESS);
    EXPECT_EQ(d.lpc->Get16(0xD8), on_lpc ? 0xFFCF : 0x0000);
    EXPECT_EQ(d.decode5->Get16(0xD8), on_lpc ? 0x0000 : 0xFFCF);
    EXPECT_EQ(d.mirror->Get(0x2744), 0xFFCFu);
  }
}

// Decoder words: base | ((length - 1) & 0xFC) << 16 | enable.
constexpr uint32_t Range(uint32_t base, uint32_t length) {
  return base | ((length - 1) & 0xFC) << 16 | 1;
}

// One arrangement of the four decoders, with the status and register contents expected afterwards.
// A zero word stands for a free decoder.
struct RangeCase {
  const char* name;
  uint32_t before[4];
  pi::Status status;
  uint32_t after[4];
};

class DecodeRange6A0Test : public ChipsetInitTest,
                           public ::testing::WithParamInterface<RangeCase> {};

TEST_P(DecodeRange6A0Test, ChoosesTheDecoder) {
  const RangeCase& c = GetParam();
  sim::PchConfig config;
  for (int i = 0; i < 4; ++i) config.generic_ranges[i] = c.before[i];
  Build(config);
  EXPECT_EQ(peim::DecodeIoRange6A0(), c.status);
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(pch.lpc->Get32(0x84 + 4 * i), c.after[i]) << "decoder " << i;
    const bool changed = c.after[i] != c.before[i];
    EXPECT_EQ(pch.mirror->Get(uint16_t(0x2730 + 4 * i)), changed ? c.after[i] : 0u)
        << "mirror " << i;
  }
  ExpectAllClaimed();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeRange6A0Test,
    ::testing::Values(
        RangeCase{"AllFree", {0, 0, 0, 0}, pi::EFI_SUCCESS, {Range(0x6A0, 0x10), 0, 0, 0}},
        RangeCase{"CoveredBy680Len40",
                  {Range(0x200, 4), Range(0x680, 0x40), 0, 0},
                  pi::EFI_SUCCESS,
                  {Range(0x200, 4), Range(0x680, 0x40), 0, 0}},
        RangeCase{"ExactlyDecoded",
                  {Range(0x6A0, 0x10), 0, 0, 0},
                  pi::EFI_SUCCESS,
                  {Range(0x6A0, 0x10), 0, 0, 0}},
        RangeCase{"Widens6A8InPlace",
                  {Range(0x200, 4), 0, Range(0x6A8, 0x10), 0},
                  pi::EFI_SUCCESS,
                  {Range(0x200, 4), 0, Range(0x6A0, 0x18), 0}},
        RangeCase{"WidensLowerOverlap",
                  {Range(0x690, 0x14), 0, 0, 0},
                  pi::EFI_SUCCESS,
                  {Range(0x690, 0x20), 0, 0, 0}},
        RangeCase{"AdjacentBelowIsNotMerged",
                  {Range(0x690, 0x10), 0, 0, 0},
                  pi::EFI_SUCCESS,
                  {Range(0x690, 0x10), Range(0x6A0, 0x10), 0, 0}},
        RangeCase{"FirstFreeEntryTaken",
                  {Range(0x200, 4), Range(0x300, 4), 0, 0},
                  pi::EFI_SUCCESS,
                  {Range(0x200, 4), Range(0x300, 4), Range(0x6A0, 0x10), 0}},
        RangeCase{"FourUsedElsewhere",
                  {Range(0x200, 4), Range(0x300, 4), Range(0x800, 0x10), Range(0x900, 0x10)},
                  pi::EFI_OUT_OF_RESOURCES,
                  {Range(0x200, 4), Range(0x300, 4), Range(0x800, 0x10), Range(0x900, 0x10)}},
        // A merge longer than a decoder can hold (256 bytes) would cut the
        // existing range short; a free decoder takes the range instead.
        RangeCase{"MergeTooLongKeepsExistingRange",
                  {Range(0x6A8, 0x100), 0, 0, 0},
                  pi::EFI_SUCCESS,
                  {Range(0x6A8, 0x100), Range(0x6A0, 0x10), 0, 0}},
        RangeCase{"MergeTooLongWithoutFreeDecoder",
                  {Range(0x6A8, 0x100), Range(0x200, 4), Range(0x300, 4), Range(0x400, 4)},
                  pi::EFI_OUT_OF_RESOURCES,
                  {Range(0x6A8, 0x100), Range(0x200, 4), Range(0x300, 4), Range(0x400, 4)}}),
    [](const ::testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.name); });

TEST_F(ChipsetInitTest, Bit13Wait_ClearBitTouchesNoPortOfTheBlock) {
  Build();
  EXPECT_EQ(peim::WaitForBit13Clear(), pi::EFI_SUCCESS);
  EXPECT_TRUE(sim::AccessesIn(world.machine.trace(), true, 0x400, 0x41F).empty());
  ExpectAllClaimed();
}

TEST_F(ChipsetInitTest, Bit13Wait_RunsTheTimerOutAndClearsIt) {
  sim::PchConfig config;
  config.smi_status_bit13 = true;
  Build(config);
  const size_t mark = Mark();
  const uint64_t start = world.machine.clock().now_ns();
  EXPECT_EQ(peim::WaitForBit13Clear(), pi::EFI_SUCCESS);
  const uint64_t took = world.machine.clock().now_ns() - start;
  // Two ticks of 0.6 s, seen within one 10 ms poll.
  EXPECT_GE(took, 1200 * kMs);
  EXPECT_LT(took, 1200 * kMs + 40 * kMs);
  const std::vector<Write> writes = WritesSince(mark);
  const std::vector<Write> expected = {PortW(2, 0x412, 0x2), PortW(2, 0x400, 0x0),
                                       PortW(2, 0x408, 0x0000), PortW(2, 0x404, 0x0008),
                                       PortW(2, 0x408, 0x0800)};
  EXPECT_EQ(writes, expected);
  EXPECT_EQ(pch.timer_block->status1() & 0x8, 0);
  EXPECT_NE(pch.timer_block->control() & 0x800, 0) << "halted again";
  ExpectAllClaimed();
}

TEST_F(ChipsetInitTest, Bit13Wait_StuckTimerGivesUpAfter150Polls) {
  sim::PchConfig config;
  config.smi_status_bit13 = true;
  config.timer_tick_ns = sim::kBusyForever;
  Build(config);
  const size_t mark = Mark();
  const uint64_t start = world.machine.clock().now_ns();
  EXPECT_EQ(peim::WaitForBit13Clear(), pi::EFI_TIMEOUT);
  const uint64_t took = world.machine.clock().now_ns() - start;
  EXPECT_GE(took, 1500 * kMs);
  EXPECT_LT(took, 1500 * kMs + 60 * kMs);
  const std::vector<Write> writes = WritesSince(mark);
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes.back(), PortW(2, 0x408, 0x0800));
  for (const Write& w : writes) EXPECT_NE(w.address, 0x404u) << "nothing to clear";
  ExpectAllClaimed();
}

// Values that depend on the chipset series, which the model exposes through the device ID of
// 0:31.0.
struct SeriesCase {
  uint16_t device_id;
  uint32_t acpi_mirror;
  uint32_t pm_mirror;
  uint16_t offsets[5];  // sideband 0xBA offset of functions 0..4
};

class SeriesValuesTest : public ChipsetInitTest,
                         public ::testing::WithParamInterface<SeriesCase> {};

TEST_P(SeriesValuesTest, MirrorsAndDevice22Offsets) {
  const SeriesCase& c = GetParam();
  sim::PchConfig config;
  config.lpc_device_id = c.device_id;
  Build(config);
  EXPECT_EQ(peim::ProgramAcpiIoBase(), pi::EFI_SUCCESS);
  EXPECT_EQ(peim::ProgramPmMemoryBase(), pi::EFI_SUCCESS);
  EXPECT_EQ(pch.mirror->Get(0x27B8), c.acpi_mirror);
  EXPECT_EQ(pch.mirror->Get(0x27B0), c.pm_mirror);
  for (uint32_t f = 0; f < 5; ++f) {
    for (bool on : {false, true}) {
      const size_t mark = Mark();
      peim::SwitchDevice22Function(f, on);
      const auto port = sim::AccessesIn(world.machine.trace(), false, SidebandAddress(0xBA, 0),
                                        SidebandAddress(0xBA, 0xFFFF));
      ASSERT_FALSE(port.empty());
      EXPECT_EQ(port.back().address, SidebandAddress(0xBA, c.offsets[f])) << "function " << f;
      EXPECT_EQ(pch.sideband[0xBA]->Get(c.offsets[f]) & 0x100, on ? 0u : 0x100u)
          << "function " << f;
      (void)mark;
    }
  }
  ExpectAllClaimed();
}

INSTANTIATE_TEST_SUITE_P(
    Series, SeriesValuesTest,
    ::testing::Values(SeriesCase{0xA145, 0x23A8, 0x800023A8, {0x61C, 0x41C, 0x81C, 0x71C, 0x31C}},
                      SeriesCase{0x9D48, 0x23A0, 0x800023A0, {0xA1C, 0x81C, 0xC1C, 0xB1C, 0x71C}},
                      // an unknown part is programmed like the H series
                      SeriesCase{0xA14C, 0x23A8, 0x800023A8, {0x61C, 0x41C, 0x81C, 0x71C, 0x31C}}));

class Dev22Test : public ChipsetInitTest {
 protected:
  // What the module entry leaves: windows for functions 0, 1 and 4.
  void OpenWindows() {
    // Indexed by function number. The zeros for functions 2 and 3 are placeholders, as the loop
    // visits only 0, 1 and 4. These writes go through the machine like the code's own, so a test
    // takes its mark after calling this.
    const uint32_t bases[] = {0xFED1A001, 0xFED1B001, 0, 0, 0xFED1C001};
    for (uint8_t f : {0, 1, 4}) {
      world.machine.MmioWrite(EcamAddress(22, f, 0x10), 4, bases[f]);
      world.machine.MmioWrite(EcamAddress(22, f, 0x04), 4, 0x6);
    }
  }
};

TEST_F(Dev22Test, On_WakesIdleFunctionAndRestoresCommand) {
  Build();
  OpenWindows();
  // With decoding off, the handshake has to enable it and later restore 0x00. Had it been on, the
  // enabling write would be missing from the list.
  world.machine.MmioWrite(EcamAddress(22, 0, 0x04), 1, 0x00);  // decoding off before the switch
  const size_t mark = Mark();
  peim::SwitchDevice22Function(0, true);
  const std::vector<Write> expected = {
      MmioW(4, SidebandAddress(0xBA, 0x61C), 0x0),
      MmioW(1, EcamAddress(22, 0, 0x04), 0x06),  // decoding on for the handshake
      MmioW(4, 0xFED1A800, 0x0),                 // idle request cleared
      MmioW(1, EcamAddress(22, 0, 0x04), 0x00),  // command as it was
  };
  EXPECT_EQ(WritesSince(mark), expected);
  // The control register was reached through the window and bit 2 is now clear, which also shows
  // that decoding was on at the time of the write.
  EXPECT_EQ(pch.dev22_control[0]->value(), 0u);
  ExpectAllClaimed();
}

TEST_F(Dev22Test, On_AlreadyAwakeOrUnassignedOrAbsent_OnlyTheSidebandWrite) {
  struct Case {
    const char* name;
    void (*arrange)(sim::PchConfig&);
    bool open_windows;
  };
  const Case cases[] = {
      {"awake", [](sim::PchConfig& c) { c.dev22[0].control_reset = 0; }, true},
      {"unassigned", [](sim::PchConfig&) {}, false},
      {"absent",
       [](sim::PchConfig& c) {
         c.absent = {{22, 0}};
       },
       true},
  };
  for (const Case& c : cases) {
    sim::ModuleWorld w;
    sim::PchConfig config;
    c.arrange(config);
    sim::PchDevices d = sim::BuildPchMachine(w.machine, config);
    d.p2sb->Set(0x10, 4, 0xFD000000);
    d.p2sb->Set(0x04, 2, 0x2);
    if (c.open_windows && d.dev22[0] != nullptr) {
      d.dev22[0]->Set(0x10, 4, 0xFED1A004);
      d.dev22[0]->Set(0x04, 2, 0x6);
      d.dev22[0]->Remap();
    }
    peim::SwitchDevice22Function(0, true);
    std::vector<Write> writes = sim::Writes(w.machine.trace());
    if (std::string(c.name) == "awake") {
      // the command write-back is the only other write
      ASSERT_EQ(writes.size(), 2u) << c.name;
      EXPECT_EQ(writes[1], MmioW(1, EcamAddress(22, 0, 0x04), 0x06)) << c.name;
    } else {
      ASSERT_EQ(writes.size(), 1u) << c.name;
    }
    EXPECT_EQ(writes[0], MmioW(4, SidebandAddress(0xBA, 0x61C), 0x0)) << c.name;
    EXPECT_EQ(d.dev22_control[0]->writes(), 0u) << c.name;
  }
}

TEST_F(Dev22Test, Off_ReleaseSequenceOrRegister54) {
  sim::PchConfig config;
  config.dev22[1].control_reset = 0;
  config.dev22[4].reg_a0 = 1;  // in use: no release
  Build(config);
  OpenWindows();
  size_t mark = Mark();
  peim::SwitchDevice22Function(1, false);
  std::vector<Write> expected = {
      MmioW(1, EcamAddress(22, 1, 0x04), 0x06), MmioW(4, 0xFED1B800, 0x4),
      MmioW(1, EcamAddress(22, 1, 0x04), 0x00), MmioW(4, SidebandAddress(0xBA, 0x41C), 0x100)};
  EXPECT_EQ(WritesSince(mark), expected);

  mark = Mark();
  peim::SwitchDevice22Function(4, false);
  expected = {MmioW(4, SidebandAddress(0xBA, 0x31C), 0x100)};
  EXPECT_EQ(WritesSince(mark), expected);

  mark = Mark();
  peim::SwitchDevice22Function(2, false);
  expected = {MmioW(4, EcamAddress(22, 2, 0x54), 0x3),
              MmioW(4, SidebandAddress(0xBA, 0x81C), 0x100)};
  EXPECT_EQ(WritesSince(mark), expected);
  ExpectAllClaimed();
}

TEST_F(Dev22Test, On_BusyForeverGivesUpAfterTwoBoundedWaits) {
  sim::PchConfig config;
  config.dev22[0].busy_forever = true;
  Build(config);
  OpenWindows();
  const uint64_t start = world.machine.clock().now_ns();
  peim::SwitchDevice22Function(0, true);
  const uint64_t took = world.machine.clock().now_ns() - start;
  // 5000 polls of 1 ms before the write and again after it.
  EXPECT_GE(took, 10000 * kMs);
  EXPECT_LT(took, 10000 * kMs + 200 * kMs);
  // A timeout does not abandon the handshake: bit 2 is still cleared, by a single write, and the
  // command byte is put back.
  EXPECT_EQ(pch.dev22_control[0]->writes(), 1u) << "the idle request is still cleared";
  EXPECT_EQ(pch.dev22[0]->Get8(0x04), 0x06) << "command restored";
}

TEST_F(Dev22Test, On_WaitsOutABusyFunctionOnBothSidesOfTheWrite) {
  sim::PchConfig config;
  // Busy for 30 ms at first, then for another 20 ms after the control register is written, so each
  // of the two waits has something to wait for.
  config.dev22[0].initial_busy_ns = 30 * kMs;
  config.dev22[0].busy_ns = 20 * kMs;
  Build(config);
  OpenWindows();
  const uint64_t start = world.machine.clock().now_ns();
  peim::SwitchDevice22Function(0, true);
  const uint64_t end = world.machine.clock().now_ns();
  // The lower bound uses the absolute end time because the first busy span is already running when
  // the call starts; the upper bound uses the elapsed time.
  EXPECT_GE(end, 30 * kMs + 20 * kMs) << "both busy spans waited out";
  EXPECT_LT(end - start, 60 * kMs);
  EXPECT_FALSE(pch.dev22_control[0]->busy());
}

TEST_F(ChipsetInitTest, Late_StepsInOrder) {
  Build();
  const size_t mark = Mark();
  peim::LateChipsetInit();
  // The order of the landmarks among all writes.
  const std::vector<Write> writes = WritesSince(mark);
  const std::vector<Write> landmarks = {
      MmioW(2, kLpc + 0x80, 0x0010),
      MmioW(2, kLpc + 0x82, 0x3F0F),
      MmioW(2, kLpc + 0xD8, 0xFFCF),
      MmioW(4, SidebandAddress(0xC3, 0x3400), 0x4),
      MmioW(4, SidebandAddress(0xC6, 0x000C), 0x2),
      MmioW(4, SidebandAddress(0xBA, 0x61C), 0x0),
      MmioW(4, SidebandAddress(0xBA, 0x41C), 0x100),
      MmioW(4, SidebandAddress(0xBA, 0x31C), 0x100),
      MmioW(4, SidebandAddress(0xBA, 0x71C), 0x0),
      MmioW(4, SidebandAddress(0xBA, 0x81C), 0x0),
      PortW(2, 0x408, 0x0800),
      PortW(1, 0x406, 0x02),
      MmioW(4, kLpc + 0x84, Range(0x6A0, 0x10)),
      PortW(1, 0x61, 0x0C),
  };
  size_t at = 0;
  for (const Write& w : writes) {
    if (at < landmarks.size() && w == landmarks[at]) ++at;
  }
  EXPECT_EQ(at, landmarks.size()) << "missing or out of order: "
                                  << landmarks[std::min(at, landmarks.size() - 1)];
  ExpectAllClaimed();
}

}  // namespace
