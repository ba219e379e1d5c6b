// The PCH models answer the bus the way the parts do: identification is
// read-only, decoding follows the programmed bases, busy bits and timers run
// on virtual time, locks hold, and a reset ends the run.
#include "sim/machine/chipset/pch_machine.h"

#include <gtest/gtest.h>

#include "sim/machine/machine_exceptions.h"

namespace sim {
namespace {

// The standard ECAM layout: 0:31.2 register 0x44 is at offset 0xF8000 + 0x2000 + 0x44 = 0xFA044.
constexpr uint32_t Ecam(uint8_t device, uint8_t function, uint32_t reg) {
  return Machine::kEcamBase + (uint32_t{device} << 15) + (uint32_t{function} << 12) + reg;
}

// Each test gets a fresh machine and must call Build() before using the pointers in pch, which are
// null until then.
class PchMachineTest : public ::testing::Test {
 protected:
  void Build(const PchConfig& config = PchConfig()) { pch = BuildPchMachine(machine, config); }
  void OpenSideband() {
    machine.MmioWrite(Ecam(31, 1, 0x10), 4, Machine::kSidebandBase);
    machine.MmioWrite(Ecam(31, 1, 0x04), 2, PciConfigSpace::kCommandMemorySpace);
  }
  Machine machine;
  PchDevices pch;
};

TEST_F(PchMachineTest, Identification_ReadOnlyAndAbsentFunctionsReadAllOnes) {
  PchConfig config;
  config.lpc_device_id = 0x9D43;
  config.revision = 0x21;
  config.absent = {{31, 4}, {22, 3}};
  Build(config);
  // Both writes aim at read-only identification and must leave it unchanged.
  machine.MmioWrite(Ecam(31, 0, 0x00), 4, 0x12345678);
  machine.MmioWrite(Ecam(31, 0, 0x08), 1, 0x55);
  EXPECT_EQ(machine.MmioRead(Ecam(31, 0, 0x02), 2), 0x9D43u);
  EXPECT_EQ(machine.MmioRead(Ecam(31, 0, 0x00), 2), config.vendor_id);
  EXPECT_EQ(machine.MmioRead(Ecam(31, 0, 0x08), 1), 0x21u);
  EXPECT_EQ(pch.smbus, nullptr);
  EXPECT_EQ(pch.dev22[3], nullptr);
  EXPECT_EQ(machine.MmioRead(Ecam(31, 4, 0x00), 2), 0xFFFFu);
  EXPECT_EQ(machine.MmioRead(Ecam(22, 3, 0x02), 2), 0xFFFFu);
  // Function 3's absence must not hide its neighbour, function 2.
  EXPECT_NE(machine.MmioRead(Ecam(22, 2, 0x02), 2), 0xFFFFu);
  // Reads of absent functions return all ones without being recorded as unclaimed.
  EXPECT_TRUE(machine.unclaimed().empty()) << machine.UnclaimedReport();
}

TEST_F(PchMachineTest, Dev22Bar_SizingAndMemoryDecoding) {
  Build();
  const uint32_t bar = Ecam(22, 0, 0x10);
  EXPECT_EQ(machine.MmioRead(bar, 4), 0x4u) << "64-bit memory BAR, unassigned";
  // The usual sizing probe: after writing all ones, the bits that stay clear give the window size,
  // with the type bits 0x4 still showing.
  machine.MmioWrite(bar, 4, 0xFFFFFFFF);
  machine.MmioWrite(bar + 4, 4, 0xFFFFFFFF);
  EXPECT_EQ(machine.MmioRead(bar, 4), 0xFFFFF004u) << "a 4 KiB window";
  EXPECT_EQ(machine.MmioRead(bar + 4, 4), 0xFFFFFFFFu);

  machine.MmioWrite(bar + 4, 4, 0);
  machine.MmioWrite(bar, 4, 0xFED1A001);  // the enable bit is not a BAR bit
  EXPECT_EQ(machine.MmioRead(bar, 4), 0xFED1A004u);
  // Nothing decodes the address yet, so the read floats to all ones and is recorded as unclaimed.
  EXPECT_EQ(machine.MmioRead(0xFED1A800, 4), ~0ull & 0xFFFFFFFF) << "memory space still off";
  EXPECT_EQ(machine.unclaimed().size(), 1u);
  machine.ClearUnclaimed();

  // Bit 1 of the command register enables memory space, which makes the hook map the window at the
  // base already programmed.
  machine.MmioWrite(Ecam(22, 0, 0x04), 4, 0x6);
  EXPECT_EQ(machine.MmioRead(0xFED1A800, 4) & Dev22Control::kIdleRequest,
            Dev22Control::kIdleRequest);
  // The window is mapped, but the control device claims only 0x800..0x803, so offset 0 goes
  // unanswered.
  machine.MmioRead(0xFED1A000, 4);  // only the control word is modelled
  EXPECT_EQ(machine.unclaimed().size(), 1u);
  machine.ClearUnclaimed();

  // A base above 4 GiB is out of this bus's reach.
  machine.MmioWrite(bar + 4, 4, 1);
  // With 1 in the high half the base is 0x1FED1A000, so the old address must have stopped
  // answering.
  machine.MmioRead(0xFED1A800, 4);
  EXPECT_EQ(machine.unclaimed().size(), 1u);
}

TEST_F(PchMachineTest, Dev22Control_BusyFromResetAfterEachChangeAndForever) {
  PchConfig config;
  config.dev22[0].initial_busy_ns = 5000;
  config.dev22[0].busy_ns = 3000;
  config.dev22[1].busy_forever = true;
  Build(config);
  Dev22Control* c = pch.dev22_control[0];
  EXPECT_TRUE(c->busy());
  // Lands exactly on the end of the initial busy period, which already counts as ready.
  machine.clock().Advance(5000);
  EXPECT_FALSE(c->busy());

  c->Write(Dev22Control::kOffset, 4, 0x4 | 0x1);  // same idle bit, busy bit not writable
  EXPECT_FALSE(c->busy());
  EXPECT_EQ(c->value(), 0x4u);
  // Clearing bit 2 is a change just as setting it is, so the 3000 ns busy period starts here.
  c->Write(Dev22Control::kOffset, 4, 0);
  EXPECT_TRUE(c->busy());
  EXPECT_EQ(c->Read(Dev22Control::kOffset, 4), 0x1u);
  // Checks both sides of the boundary: still busy at 2999 ns, ready at 3000.
  machine.clock().Advance(2999);
  EXPECT_TRUE(c->busy());
  machine.clock().Advance(1);
  EXPECT_EQ(c->Read(Dev22Control::kOffset, 4), 0x0u);

  // 1000 seconds of virtual time, far beyond any finite busy period configured here.
  machine.clock().Advance(1000000000000ull);
  EXPECT_TRUE(pch.dev22_control[1]->busy());
}

TEST_F(PchMachineTest, MirrorPort_LockDropsEveryWrite) {
  for (bool locked : {false, true}) {
    // The lock is a build-time setting here, so each pass needs its own machine.
    Machine m;
    PchConfig config;
    config.mirrors_locked = locked;
    PchDevices d = BuildPchMachine(m, config);
    m.MmioWrite(Ecam(31, 1, 0x10), 4, Machine::kSidebandBase);
    m.MmioWrite(Ecam(31, 1, 0x04), 2, PciConfigSpace::kCommandMemorySpace);
    // The port id selects a 64 KiB slice of the sideband window, hence the shift by 16.
    const uint32_t mirror = Machine::kSidebandBase + (0xEFu << 16);
    m.MmioWrite(mirror + 0x2774, 2, 0x3F0F);
    m.MmioWrite(mirror + 0x2234, 4, 0);  // the lock is not software's to change
    EXPECT_EQ(d.mirror->Get(0x2774), locked ? 0u : 0x3F0Fu);
    EXPECT_EQ(m.MmioRead(mirror + 0x2234, 4) >> 31, locked ? 1u : 0u);
    // Dropped writes are still claimed by the port, so a locked mirror leaves no unclaimed
    // accesses.
    EXPECT_TRUE(m.unclaimed().empty()) << m.UnclaimedReport();
  }
}

TEST_F(PchMachineTest, AcpiBlock_DecodesAtProgrammedBaseWithStatusAndTimer) {
  PchConfig config;
  // Starts with the decode closed, so the test itself has to program the base and the enable bit.
  config.io_decode_open_at_reset = false;
  config.pm1_status = AcpiPmBlock::kWakeStatus | 0x1;
  Build(config);
  machine.PortRead(0x1800, 2);
  EXPECT_EQ(machine.unclaimed().size(), 1u) << "closed at reset";
  machine.ClearUnclaimed();

  machine.MmioWrite(Ecam(31, 2, 0x40), 2, 0x1800);
  // A one-byte write to the control register must trigger the remap as well.
  machine.MmioWrite(Ecam(31, 2, 0x44), 1, 0x80);
  EXPECT_EQ(machine.MmioRead(Ecam(31, 2, 0x40), 2), 0x1801u);
  EXPECT_EQ(machine.PortRead(0x1800, 2), 0x8001u);
  // Clears only the wake status; bit 0 was written as 0 and stays set.
  machine.PortWrite(0x1800, 2, 0x8000);  // write one to clear
  EXPECT_EQ(machine.PortRead(0x1800, 2), 0x0001u);
  // 0x3C00 is 7 in bits 10..12 plus bit 13. Only the type, 0x1C00, reads back.
  machine.PortWrite(0x1804, 4, 0x3C00);  // sleep type 7 and the sleep enable
  EXPECT_EQ(pch.acpi->sleep_type(), 7u);
  EXPECT_EQ(machine.PortRead(0x1804, 4), 0x1C00u);
  const uint64_t t0 = machine.PortRead(0x1808, 4);
  machine.clock().Advance(1000000);  // 1 ms: 3579 ticks
  const uint64_t t1 = machine.PortRead(0x1808, 4);
  // The timer runs at about 3.58 MHz, so 1 ms is 3579.5 ticks; the extra 3.6 ticks stand for about
  // 1 microsecond of port access time.
  EXPECT_NEAR(double(t1 - t0), 3579.5 + 3.6, 4.0);  // the first read's own cost included
  EXPECT_TRUE(machine.unclaimed().empty()) << machine.UnclaimedReport();

  // Moving the base moves the block.
  machine.MmioWrite(Ecam(31, 2, 0x40), 2, 0x1900);
  machine.PortRead(0x1900, 2);
  machine.PortRead(0x1800, 2);
  // Exactly one unclaimed access proves that the new base answers and the old one does not.
  EXPECT_EQ(machine.unclaimed().size(), 1u);
  EXPECT_EQ(machine.unclaimed()[0].address, 0x1800u);
}

TEST_F(PchMachineTest, TimerBlock_RunsOutAfterItsTicksOrNever) {
  for (uint64_t tick : {uint64_t{1000}, kBusyForever}) {
    Machine m;
    PchConfig config;
    config.timer_tick_ns = tick;
    BuildPchMachine(m, config);
    // A reload value of 2 with a 1000 ns tick makes the timer run out 2000 ns after the halt is
    // released.
    m.PortWrite(0x412, 2, 2);
    m.PortWrite(0x400, 2, 0);
    m.PortWrite(0x408, 2, 0);  // release the halt: starts counting
    // The loop below ends because the port reads themselves advance the clock. It stops polling at
    // 1000 ns, well before expiry.
    const uint64_t started = m.clock().now_ns();
    while (m.clock().now_ns() - started < 2000 - 1000) EXPECT_EQ(m.PortRead(0x404, 2) & 0x8, 0u);
    // Brings the elapsed time to at least 2000 ns, when bit 3 of the status must be set.
    m.clock().Advance(1000);
    const uint64_t status = m.PortRead(0x404, 2);
    if (tick == kBusyForever) {
      m.clock().Advance(1000000000000ull);
      EXPECT_EQ(m.PortRead(0x404, 2) & 0x8, 0u);
      continue;
    }
    ASSERT_EQ(status & 0x8, 0x8u);
    // Writing the status back clears the bits that were set.
    m.PortWrite(0x404, 2, status);
    EXPECT_EQ(m.PortRead(0x404, 2) & 0x8, 0u) << "cleared and stopped";
    EXPECT_TRUE(m.unclaimed().empty()) << m.UnclaimedReport();
  }
}

TEST_F(PchMachineTest, SmbusFunction_LockFreezesTimerBlockAndHostBlockFollowsIoEnable) {
  PchConfig config;
  config.timer_block_locked = true;
  Build(config);
  const uint32_t control = Ecam(31, 4, 0x54);
  // The high control byte holds the enable bit, so without the lock this write would close the
  // block.
  machine.MmioWrite(Ecam(31, 4, 0x55), 1, 0x00);
  machine.MmioWrite(Ecam(31, 4, 0x50), 2, 0x0800);
  // Both writes were ignored: enable (bit 8) and lock (bit 0) are still set, and the base is still
  // 0x400 with its I/O bit.
  EXPECT_EQ(machine.MmioRead(control, 2), 0x0101u);
  EXPECT_EQ(machine.MmioRead(Ecam(31, 4, 0x50), 2), 0x0401u);
  EXPECT_EQ(pch.smbus->timer_decode_base(), 0x400u);

  RegisterBlock host("smbus host");
  host.Define(0, 1, 0x42);
  pch.smbus->AttachIoBlock(&host, 32);
  // Attaching a block does not map it: base and I/O enable are both still clear.
  machine.PortRead(0xEFA0, 1);
  EXPECT_EQ(machine.unclaimed().size(), 1u) << "not decoded before it is programmed";
  machine.ClearUnclaimed();
  machine.MmioWrite(Ecam(31, 4, 0x20), 4, 0xEFA0);
  machine.MmioWrite(Ecam(31, 4, 0x04), 2, PciConfigSpace::kCommandIoSpace);
  EXPECT_EQ(machine.PortRead(0xEFA0, 1), 0x42u);
  // Clearing I/O enable unmaps the block although its base stays programmed.
  machine.MmioWrite(Ecam(31, 4, 0x04), 2, 0);
  machine.PortRead(0xEFA0, 1);
  EXPECT_EQ(machine.unclaimed().size(), 1u);
}

TEST_F(PchMachineTest, LegacyPorts_TimerCounterNmiAndReset) {
  Build();
  // 0x54 is binary 01 01 010 0: counter 1, low byte only, mode 2. One data byte therefore
  // completes the count.
  machine.PortWrite(0x43, 1, 0x54);
  machine.PortWrite(0x41, 1, 0x12);
  EXPECT_TRUE(pch.pit->counter(1).programmed);
  EXPECT_EQ(pch.pit->counter(1).mode, 2u);
  EXPECT_EQ(pch.pit->counter(1).access, 1u);
  EXPECT_EQ(pch.pit->counter(1).count, 0x12u);
  // Of the bits written, only 2 and 3 read back.
  machine.PortWrite(0x61, 1, 0xFC);
  EXPECT_EQ(machine.PortRead(0x61, 1), 0x0Cu);

  machine.PortWrite(0xCF9, 1, 0x02);  // selects the kind, resets nothing
  try {
    // Adds bits 2 and 3 to the earlier value, and the write must throw instead of returning.
    machine.PortWrite(0xCF9, 1, 0x0E);
    FAIL() << "no reset";
  } catch (const ResetRequested& reset) {
    EXPECT_EQ(reset.type(), 0x0E);
  }
  EXPECT_EQ(pch.reset->resets(), 1u);
  // The write that caused the reset must already be in the trace when the exception arrives.
  const TraceEntry& last = machine.trace().entries().back();
  EXPECT_EQ(last.address, 0xCF9u);
  EXPECT_EQ(last.value, 0x0Eu);
  EXPECT_TRUE(machine.unclaimed().empty()) << machine.UnclaimedReport();
}

// The memory window decodes at the programmed base only while register 0x44
// bit 8 is on; its GPE0 group assignment keeps what is written.
TEST_F(PchMachineTest, PmcMemoryWindow_FollowsBaseAndEnable) {
  Build();
  const uint32_t control = Ecam(31, 2, 0x44), base = Ecam(31, 2, 0x48);
  machine.MmioWrite(base, 4, 0xFE00ABCD);  // bits 15:0 are not a base bit
  EXPECT_EQ(machine.MmioRead(base, 4), 0xFE000000u);
  EXPECT_EQ(machine.MmioRead(0xFE000120, 4), 0xFFFFFFFFu) << "window not enabled yet";
  EXPECT_EQ(machine.unclaimed().size(), 1u);

  // Read, modify and write back, so the ACPI decode enable in bit 7 is preserved.
  machine.MmioWrite(control, 2, machine.MmioRead(control, 2) | 0x100);
  EXPECT_EQ(pch.pmc->memory_decode_base(), 0xFE000000u);
  EXPECT_EQ(machine.MmioRead(0xFE000120, 4), PmcMemoryWindow::kGpe0GroupConfigReset);
  machine.MmioWrite(0xFE000120, 4, 0x436);
  // Each group is one hex digit, lowest first: 0x436 gives 6, 3 and 4.
  EXPECT_EQ(pch.pmc_memory->Gpe0Group(0), 6u);
  EXPECT_EQ(pch.pmc_memory->Gpe0Group(1), 3u);
  EXPECT_EQ(pch.pmc_memory->Gpe0Group(2), 4u);
  EXPECT_EQ(machine.unclaimed().size(), 1u);

  machine.MmioWrite(base, 4, 0xFD800000);  // moved: the old base no longer answers
  // The registers belong to the window, not to the address, so the value written at the old base
  // is still there.
  EXPECT_EQ(machine.MmioRead(0xFD800120, 4), 0x436u);
  machine.MmioRead(0xFE000120, 4);
  machine.MmioRead(0xFD800124, 4);  // no register there
  // One from before the window was enabled, one at the old base and one at the undefined offset.
  EXPECT_EQ(machine.unclaimed().size(), 3u);
  machine.MmioWrite(control, 2, 0);
  machine.MmioRead(0xFD800120, 4);
  EXPECT_EQ(machine.unclaimed().size(), 4u);
}

// A block remembers the register its last access was in; defining registers
// later (before or after it, or over it) must not leave a stale answer.
TEST(RegisterBlock, AccessesFindTheirRegisterAcrossLaterDefinitions) {
  RegisterBlock block("block");
  block.Define(0x10, 4, 0x11111111);
  block.Define(0x20, 2, 0x2222);
  EXPECT_EQ(block.Read(0x22, 1), ~0ull) << "past the end of 0x20";
  // Makes 0x20 the remembered register, so the next definition is inserted in front of it.
  EXPECT_EQ(block.Read(0x21, 1), 0x22u);
  block.Define(0x04, 1, 0x44);  // before the remembered register
  EXPECT_EQ(block.Read(0x21, 1), 0x22u);
  EXPECT_EQ(block.Read(0x04, 1), 0x44u);
  EXPECT_FALSE(block.Claims(0x05, 1));
  EXPECT_EQ(block.Read(0x13, 1), 0x11u);
  // The register with the nearest start at or below the access wins: 0x13 now belongs to 0x12,
  // while a read starting at 0x10 still returns all of 0x10.
  block.Define(0x12, 2, 0x3333);  // inside 0x10: an access from 0x12 on is 0x12's
  EXPECT_EQ(block.Read(0x13, 1), 0x33u);
  EXPECT_EQ(block.Read(0x10, 4), 0x11111111u);
  // Bytes 0x22 and 0x23, unanswered before, now belong to the widened register.
  block.Define(0x20, 4, 0x55555555);  // redefined wider
  EXPECT_EQ(block.Read(0x22, 2), 0x5555u);
  block.Write(0x20, 4, 0x01020304);
  EXPECT_EQ(block.Get(0x20), 0x01020304u);
  // The write to 0x20 must not reach a register used earlier.
  EXPECT_EQ(block.Get(0x10), 0x11111111u);
}

}  // namespace
}  // namespace sim
