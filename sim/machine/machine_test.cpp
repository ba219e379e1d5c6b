// The bus: which device answers which access, what nobody answers, and what
// the trace records.
#include "sim/machine/machine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/machine/machine_exceptions.h"
#include "sim/machine/p2sb.h"
#include "sim/machine/sideband_registers.h"

namespace sim {
namespace {

using ::testing::HasSubstr;

// Remembers every access it is given and answers reads with a fixed pattern
// that shows the offset, so a test sees where the bus sent an access.
class Probe : public Device {
 public:
  // Both fills in Probe use brace order write, offset, width, value, so a reordered or added field
  // has to be matched there. A read stores 0 as its value, since the bus supplies none.
  struct Seen {
    bool write;
    uint32_t offset;
    unsigned width;
    uint64_t value;
  };
  // With the default size the probe accepts whatever offsets these tests use. A small size makes
  // it decline accesses inside its own mapping, which is how the unclaimed tests tell "no device"
  // from "no register".
  explicit Probe(const char* name, uint32_t claimed_size = 0xFFFFFFFF)
      : name_(name), claimed_size_(claimed_size) {}
  const char* name() const override { return name_; }
  uint64_t Read(uint32_t offset, unsigned width) override {
    seen.push_back({false, offset, width, 0});
    // The constant's low byte is zero so that the offset's low byte can be put there. Offset 4
    // gives 0x1122334455667704. The width is ignored here: the full 64 bits go back and the bus is
    // expected to cut them, so a one-byte read at offset 1 yields 0x01.
    return 0x1122334455667700ull | (offset & 0xFF);
  }
  void Write(uint32_t offset, unsigned width, uint64_t value) override {
    seen.push_back({true, offset, width, value});
  }
  bool Claims(uint32_t offset, unsigned width) const override {
    // The whole access has to fit, not just its first byte. With a size of 4, a 4-byte access at
    // offset 0 ends at 4 and is taken, while one at offset 2 ends at 6 and is declined.
    return offset + width <= claimed_size_;
  }
  // Grows for the whole life of the probe and is not cleared between steps, so tests either count
  // from the start, compare sizes before and after, or look at back().
  std::vector<Seen> seen;

 private:
  // Borrowed, not copied: the string has to outlive the probe and anything that keeps the pointer
  // name() returned.
  const char* name_;
  uint32_t claimed_size_;
};

TEST(MachineDecode, PortsReachTheDeviceAtTheirOffsetWithTheWidthIssued) {
  Machine m;
  Probe rtc("rtc");
  m.MapIo(0x70, 2, &rtc);
  EXPECT_EQ(m.PortRead(0x71, 1), 0x01u);  // masked to the width
  m.PortWrite(0x70, 2, 0xABCD8F);
  ASSERT_EQ(rtc.seen.size(), 2u);
  EXPECT_EQ(rtc.seen[0].offset, 1u);
  EXPECT_EQ(rtc.seen[0].width, 1u);
  EXPECT_TRUE(rtc.seen[1].write);
  EXPECT_EQ(rtc.seen[1].width, 2u);
  EXPECT_EQ(rtc.seen[1].value, 0xCD8Fu);  // the device never sees more than the width
  EXPECT_TRUE(m.unclaimed().empty()) << m.UnclaimedReport();
}

TEST(MachineDecode, LaterMmioMappingWinsWhereRangesOverlap) {
  Machine m;
  Probe wide("wide");
  Probe narrow("narrow");
  m.MapMmio(0xFED00000, 0x1000, &wide);
  m.MapMmio(0xFED00800, 0x100, &narrow);
  m.MmioRead(0xFED00010, 4);
  m.MmioRead(0xFED00804, 4);
  // The narrow range covers 0x800 to 0x8FF of the wide one, so 0x900 is the first byte past it and
  // has to fall back to the wide probe, with the offset counted from the wide base.
  m.MmioRead(0xFED00900, 4);
  ASSERT_EQ(wide.seen.size(), 2u);
  EXPECT_EQ(wide.seen[0].offset, 0x10u);
  EXPECT_EQ(wide.seen[1].offset, 0x900u);
  ASSERT_EQ(narrow.seen.size(), 1u);
  EXPECT_EQ(narrow.seen[0].offset, 4u);

  // Taking the later range away must uncover the earlier one beneath it: the address that gave the
  // narrow probe offset 4 now gives the wide one offset 0x804.
  m.Unmap(&narrow);
  m.MmioRead(0xFED00804, 4);
  EXPECT_EQ(wide.seen.back().offset, 0x804u);
}

TEST(MachineDecode, EcamAddressSelectsBusDeviceFunctionAndRegister) {
  Machine m;
  Probe lpc("lpc 0:31.0");
  Probe far("far 2:3.4");
  m.MapPci(0, 31, 0, &lpc);
  m.MapPci(2, 3, 4, &far);
  m.MmioRead(0xE00F8000 + 0xDC, 4);  // 0:31.0 reg 0xDC
  // The bus is shifted by 20, the device by 15 and the function by 12: 0x200000 + 0x18000 + 0x4000
  // + 0xFFC gives 0xE021CFFC. 0xFFC is the last dword of a function's 4 KB, so a decode that cut
  // the register short or carried into the function number would show.
  m.MmioWrite(0xE0000000 + (2u << 20) + (3u << 15) + (4u << 12) + 0xFFC, 4, 7);
  ASSERT_EQ(lpc.seen.size(), 1u);
  EXPECT_EQ(lpc.seen[0].offset, 0xDCu);
  ASSERT_EQ(far.seen.size(), 1u);
  EXPECT_EQ(far.seen[0].offset, 0xFFCu);
  EXPECT_EQ(m.PciFunction(0, 31, 0), &lpc);
  EXPECT_EQ(m.PciFunction(0, 31, 1), nullptr);
}

TEST(MachineDecode, AbsentPciFunctionReadsAllOnesWithoutBeingAFault) {
  Machine m;
  // 0xB4000 is device 22 (0xB0000) plus function 4 (0x4000), where nothing is mapped. Probing for
  // functions that are not there is normal on PCI, so the read is traced but does not enter the
  // unclaimed list.
  EXPECT_EQ(m.MmioRead(0xE00B4000, 4), 0xFFFFFFFFu);
  EXPECT_EQ(m.MmioRead(0xE00B4000, 2), 0xFFFFu);
  EXPECT_TRUE(m.unclaimed().empty());
  ASSERT_EQ(m.trace().entries().size(), 2u);
  EXPECT_STREQ(m.trace().entries()[0].device, "absent PCI function");
}

// The sideband window answers only while the P2SB function at 0:31.1 has its
// base at 0xFD000000 and memory decoding on.
TEST(MachineDecode, SidebandWindowFollowsTheP2sbGate) {
  Machine m;
  P2sbFunction* p2sb = AddP2sb(m, 0x1AB0, 0x0C01);
  SidebandRegisters c7("pcr c7", 0xC7);
  c7.Define(0x3418, 0x5A5A0000);
  m.MapSideband(0xC7, &c7);
  // Window base 0xFD000000, plus the port number shifted left by 16 (0xC70000), plus the register
  // offset 0x3418.
  const uint32_t reg = 0xFDC73418;
  const uint32_t bar = 0xE00F9000 + P2sbFunction::kSidebandBar;
  const uint32_t command = 0xE00F9000 + PciConfigSpace::kCommand;

  // The rows build on each other: each one writes a single register and leaves the other as
  // earlier rows set it. Reordering them changes what is open. "base back", for instance, opens
  // the window just because decoding was left on two rows before.
  struct Step {
    const char* what;
    uint32_t address;
    uint32_t value;
    bool open;
  } steps[] = {
      {"reset: no base, no decoding", 0, 0, false},
      {"base programmed, decoding still off", bar, 0xFD000000, false},
      {"decoding on", command, PciConfigSpace::kCommandMemorySpace, true},
      {"base moved elsewhere", bar, 0xFE000000, false},
      {"base back", bar, 0xFD000000, true},
      {"decoding off again", command, 0, false},
  };
  for (const Step& step : steps) {
    // Address 0 marks the row that makes no write and so looks at the state after construction.
    if (step.address != 0) m.MmioWrite(step.address, 4, step.value);
    // Cleared after the configuration write and before the sideband read, so that the count below
    // speaks for that one read alone.
    m.ClearUnclaimed();
    const uint64_t value = m.MmioRead(reg, 4);
    EXPECT_EQ(m.sideband_open(), step.open) << step.what;
    EXPECT_EQ(value, step.open ? 0x5A5A0000u : 0xFFFFFFFFu) << step.what;
    EXPECT_EQ(m.unclaimed().size(), step.open ? 0u : 1u) << step.what;
  }
  EXPECT_FALSE(p2sb->hidden());
}

TEST(MachineDecode, HiddenP2sbReadsAllOnesButKeepsTheWindowOpen) {
  Machine m;
  P2sbFunction* p2sb = AddP2sb(m, 0x1AB0, 0x0C01);
  SidebandRegisters ef("pcr ef", 0xEF);
  ef.Define(0x0, 0x12345678);
  m.MapSideband(0xEF, &ef);
  m.MmioWrite(0xE00F9010, 4, 0xFD000000);
  m.MmioWrite(0xE00F9004, 2, PciConfigSpace::kCommandMemorySpace);
  // Register 0 holds the vendor ID in its low half and the device ID in its high half, so 0x1AB0
  // and 0x0C01 read back as one dword, 0x0C011AB0.
  EXPECT_EQ(m.MmioRead(0xE00F9000, 4), 0x0C011AB0u);
  m.MmioWrite(0xE00F90E1, 1, P2sbFunction::kHide);
  EXPECT_TRUE(p2sb->hidden());
  EXPECT_EQ(m.MmioRead(0xE00F9000, 4), 0xFFFFFFFFu);
  // Hiding affects what the function's configuration reads return, not the gate: base and decoding
  // are still set, so port 0xEF at 0xFD000000 + 0xEF0000 goes on answering.
  EXPECT_EQ(m.MmioRead(0xFDEF0000, 4), 0x12345678u);
  m.MmioWrite(0xE00F90E1, 1, 0);  // writes still land while hidden
  EXPECT_EQ(m.MmioRead(0xE00F9000, 4), 0x0C011AB0u);
}

// The bus keeps the range that answered last: every change of the mappings
// (an overlapping later one, an unmapping, a base that moves) and of the
// sideband gate reaches the very next access.
TEST(MachineDecode, MappingChangesReachTheNextAccess) {
  Machine m;
  Probe wide("wide");
  Probe narrow("narrow");
  Probe moving("moving");
  bool gate_open = false;
  // The gate captures the flag by reference, so a step opens or closes the window by assigning the
  // flag, without any call that would tell the machine about it. A bus that remembered the last
  // answer without asking the gate again would fail the steps below.
  m.set_sideband_gate([&gate_open] { return gate_open; });
  SidebandRegisters port_d0("pcr d0", 0xD0);
  port_d0.Define(0x10, 0x5A5A5A5A);
  m.MapSideband(0xD0, &port_d0);
  struct Step {
    const char* what;
    // Null repeats an access with the mappings left alone. Such rows switch between ranges, which
    // checks that the remembered range is dropped when an address lies outside it or belongs to a
    // later range inside it.
    std::function<void()> change;
    bool io;
    uint32_t address;
    const char* device;  // who answers; null: unclaimed
    uint32_t offset;
  } steps[] = {
      {"wide ports", [&] { m.MapIo(0x500, 0x100, &wide); }, true, 0x510, "wide", 0x10},
      {"a later narrow range inside", [&] { m.MapIo(0x580, 0x10, &narrow); }, true, 0x584, "narrow",
       4},
      {"wide around it", nullptr, true, 0x5F0, "wide", 0xF0},
      {"narrow again", nullptr, true, 0x584, "narrow", 4},
      {"narrow unmapped", [&] { m.Unmap(&narrow); }, true, 0x584, "wide", 0x84},
      {"wide unmapped", [&] { m.Unmap(&wide); }, true, 0x510, nullptr, 0},
      {"moving at 0x700", [&] { m.MapIo(0x700, 0x20, &moving); }, true, 0x704, "moving", 4},
      {"moved to 0x900",
       [&] {
         // The old range has to go first, since the step then expects 0x704, which answered a
         // moment ago, to be unclaimed.
         m.Unmap(&moving);
         m.MapIo(0x900, 0x20, &moving);
       },
       true, 0x704, nullptr, 0},
      {"at its new base", nullptr, true, 0x904, "moving", 4},
      {"MMIO in the closed sideband window", [&] { m.MapMmio(0xFDD00000, 0x1000, &wide); }, false,
       0xFDD00010, "wide", 0x10},
      {"the window opens over it", [&] { gate_open = true; }, false, 0xFDD00010, "pcr d0", 0x10},
      {"and closes", [&] { gate_open = false; }, false, 0xFDD00010, "wide", 0x10},
      {"a later MMIO range over it", [&] { m.MapMmio(0xFDD00000, 0x100, &narrow); }, false,
       0xFDD00010, "narrow", 0x10},
      {"the earlier one past it", nullptr, false, 0xFDD00200, "wide", 0x200},
      {"the later one unmapped", [&] { m.Unmap(&narrow); }, false, 0xFDD00010, "wide", 0x10},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.change) step.change();
    m.ClearUnclaimed();
    m.trace().Clear();
    // Taken after the change and before the access, so the difference is what this one access
    // caused across the three probes.
    const size_t seen = wide.seen.size() + narrow.seen.size() + moving.seen.size();
    if (step.io) {
      m.PortRead(static_cast<uint16_t>(step.address), 1);
    } else {
      m.MmioRead(step.address, 4);
    }
    ASSERT_EQ(m.trace().entries().size(), 1u);
    EXPECT_STREQ(m.trace().entries()[0].device, step.device ? step.device : "unclaimed");
    EXPECT_EQ(m.unclaimed().size(), step.device ? 0u : 1u);
    const size_t probed = wide.seen.size() + narrow.seen.size() + moving.seen.size();
    // Neither an unclaimed access nor one answered by the sideband port may touch a probe, so the
    // total has to stand still. There is no probe offset to compare either, hence the early
    // continue.
    if (step.device == nullptr || std::string(step.device) == "pcr d0") {
      EXPECT_EQ(probed, seen);
      continue;
    }
    ASSERT_EQ(probed, seen + 1);
    // Just the three probe names get this far, so the last branch can stand for "moving". The
    // check above has shown that one probe call was made; its offset tells whether the right base
    // was subtracted.
    const Probe& by = std::string(step.device) == "wide"     ? wide
                      : std::string(step.device) == "narrow" ? narrow
                                                             : moving;
    EXPECT_EQ(by.seen.back().offset, step.offset);
  }
}

// Each device's time runs from each of its accesses to the next access of
// any device (or fault), however the accesses come in runs.
TEST(MachineCounts, DeviceTimesRunToTheNextAccessOfAnyDevice) {
  // Counts and times must not depend on whether entries are being recorded, so the same sequence
  // runs both ways.
  for (bool traced : {true, false}) {
    SCOPED_TRACE(traced ? "traced" : "not traced");
    Machine m;
    m.trace().set_enabled(traced);
    Probe a("a");
    Probe b("b");
    m.MapIo(0x80, 1, &a);
    m.MapIo(0x90, 1, &b);
    const uint64_t port = m.costs().port_ns, pause = m.costs().pause_ns;
    m.Pause();  // before the first access: nobody's
    m.PortRead(0x80, 1);
    m.PortWrite(0x80, 1, 1);
    m.Pause();
    m.PortRead(0x90, 1);
    // The fault ends the time of b's first read and starts a stretch of its own, which is expected
    // in unclaimed_ns() and not as a third entry in device_counts().
    m.PortRead(0xA0, 1);  // a fault
    m.PortRead(0x90, 1);
    m.PortRead(0x80, 1);
    m.Pause();
    m.PortRead(0x80, 1);
    // The last access has no later one to end its time, so its share has to be settled before the
    // counts are read.
    m.SettleDeviceTime();
    m.Pause();  // after the settle: given out at the next one
    ASSERT_EQ(m.device_counts().size(), 2u);
    const DeviceAccessCount& ca = m.device_counts()[0];
    const DeviceAccessCount& cb = m.device_counts()[1];
    EXPECT_STREQ(ca.device, "a");
    EXPECT_EQ(ca.reads, 3u);
    EXPECT_EQ(ca.writes, 1u);
    // Device a made three reads and one write, giving four port costs. Two pauses directly
    // followed an access of a; the one before the first access belongs to nobody and the one after
    // the settle is not given out yet.
    EXPECT_EQ(ca.ns, 4 * port + 2 * pause);
    EXPECT_EQ(cb.reads, 2u);
    EXPECT_EQ(cb.ns, 2 * port);
    EXPECT_EQ(m.unclaimed_ns(), port);
    m.SettleDeviceTime();
    // Settling does not end the claim of the last device: a made the last access, so the pause
    // after the first settle is still added to it, and the four port costs are not added twice.
    EXPECT_EQ(m.device_counts()[0].ns, 4 * port + 3 * pause);
  }
}

// More devices than the counts' lookup has slots, so that names share
// slots: each still gets one entry of its own, in the order of first access.
TEST(MachineCounts, ManyDevicesEachKeepTheirOwnCount) {
  constexpr int kDevices = 300;
  Machine m;
  m.trace().set_enabled(false);
  std::vector<std::string> names;
  std::vector<std::unique_ptr<Probe>> probes;
  // All names are built before any c_str() is taken. Pushing another string could reallocate the
  // vector and move the short strings' characters, leaving earlier probes with dangling names.
  for (int i = 0; i < kDevices; ++i) names.push_back("probe " + std::to_string(i));
  for (int i = 0; i < kDevices; ++i) {
    probes.push_back(std::make_unique<Probe>(names[i].c_str()));
    m.MapIo(static_cast<uint16_t>(0x1000 + i), 1, probes.back().get());
  }
  // Device i is read 1 + i % 3 times, in rounds over all of them, then once
  // more from the last to the first.
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < kDevices; ++i) {
      // Round 0 reads all devices, round 1 those with i % 3 of 1 or 2, round 2 those with 2. With
      // the backward pass, device 5 is read 3 + 1 = 4 times, which is 2 + 5 % 3.
      if (i % 3 >= round) m.PortRead(static_cast<uint16_t>(0x1000 + i), 1);
    }
  }
  for (int i = kDevices - 1; i >= 0; --i) m.PortRead(static_cast<uint16_t>(0x1000 + i), 1);
  ASSERT_EQ(m.device_counts().size(), size_t{kDevices});
  for (int i = 0; i < kDevices; ++i) {
    SCOPED_TRACE(names[i]);
    // Compares pointers, not text: the entry has to hold the very pointer name() returned. Index i
    // matches device i because round 0 touched them in ascending order, and the backward pass must
    // not reorder them.
    EXPECT_EQ(m.device_counts()[i].device, names[i].c_str());
    EXPECT_EQ(m.device_counts()[i].reads, uint64_t(2 + i % 3));
  }
}

TEST(MachineDecode, OpenWindowWithoutThatPortIsUnclaimed) {
  Machine m;
  // The gate is forced open without any P2SB function, so the fault can come only from the missing
  // port 0x6A.
  m.set_sideband_gate([] { return true; });
  EXPECT_EQ(m.MmioRead(0xFD6A0000, 4), 0xFFFFFFFFu);
  ASSERT_EQ(m.unclaimed().size(), 1u);
  EXPECT_STREQ(m.unclaimed()[0].fault, "no sideband port");
}

TEST(MachineUnclaimed, ReadsAllOnesOfTheirWidthDropsWritesAndListsEach) {
  Machine m;
  Probe small("small", 4);  // declines offsets past its 4 bytes
  m.MapMmio(0xFED40000, 0x1000, &small);
  EXPECT_EQ(m.PortRead(0x2E, 1), 0xFFu);
  EXPECT_EQ(m.PortRead(0x2E, 2), 0xFFFFu);
  EXPECT_EQ(m.PortRead(0x2E, 4), 0xFFFFFFFFu);
  EXPECT_EQ(m.MmioRead(0x10000000, 8), ~0ull);
  m.MmioWrite(0x10000000, 4, 1);
  EXPECT_EQ(m.MmioRead(0xFED40004, 4), 0xFFFFFFFFu);  // declined by the device
  EXPECT_EQ(m.MmioRead(0xFED40002, 4), 0xFFFFFFFFu);  // straddles its end
  EXPECT_TRUE(small.seen.empty());

  const auto& u = m.unclaimed();
  ASSERT_EQ(u.size(), 7u);
  EXPECT_EQ(u[0].kind, AccessKind::kPortRead);
  EXPECT_EQ(u[0].address, 0x2Eu);
  EXPECT_EQ(u[3].width, 8u);
  EXPECT_EQ(u[4].kind, AccessKind::kMmioWrite);
  EXPECT_STREQ(u[4].fault, "no device");
  EXPECT_STREQ(u[5].device, "small");
  EXPECT_STREQ(u[5].fault, "no register modelled at this offset");
  EXPECT_THAT(m.UnclaimedReport(), HasSubstr("MMIO write32 0x10000000 = 0x1"));
}

TEST(MachineUnclaimed, MsrsAndCpuidLeavesNeverSetAreFaults) {
  Machine m;
  EXPECT_EQ(m.MsrRead(0x1A0), 0u);
  m.MsrWrite(0x1A0, 5);
  // Filled with ones so that the zeros expected below must have been written by Cpuid and are not
  // left over.
  uint32_t regs[4] = {1, 1, 1, 1};
  m.Cpuid(0x80000008, regs);
  EXPECT_EQ(regs[0] | regs[1] | regs[2] | regs[3], 0u);
  ASSERT_EQ(m.unclaimed().size(), 3u);
  EXPECT_FALSE(m.HasMsr(0x1A0));  // the dropped write did not create it

  m.ClearUnclaimed();
  m.SetMsr(0x1A0, 0x850089);
  m.SetCpuid(1, 0x906E9, 0, 0x40, 0);
  EXPECT_EQ(m.MsrRead(0x1A0), 0x850089u);
  m.MsrWrite(0x1A0, 0x1);
  EXPECT_EQ(m.MsrValue(0x1A0), 0x1u);
  m.Cpuid(1, regs);
  EXPECT_EQ(regs[0], 0x906E9u);
  EXPECT_EQ(regs[2], 0x40u);
  EXPECT_TRUE(m.unclaimed().empty()) << m.UnclaimedReport();
}

TEST(MachineUnclaimed, MsrHooksReplaceTheStoredValue) {
  Machine m;
  uint64_t written = 0;
  m.OnMsrWrite(0x2E0, [&](uint64_t v) { written = v; });
  m.OnMsrRead(0x2E0, [] { return uint64_t{0x77}; });
  m.MsrWrite(0x2E0, 0x1234);
  // The value written goes to the hook and the read hook supplies its own, so 0x1234 does not come
  // back. The hooks alone are enough to make the MSR known: SetMsr was not called, yet no fault is
  // listed.
  EXPECT_EQ(written, 0x1234u);
  EXPECT_EQ(m.MsrRead(0x2E0), 0x77u);
  EXPECT_TRUE(m.unclaimed().empty());
}

TEST(MachineTrace, RecordsKindWidthAddressValueAndVirtualTimeOfEveryAccess) {
  Machine m;
  Probe dev("dev");
  m.MapIo(0x80, 4, &dev);
  m.MapMmio(0xFED00000, 0x1000, &dev);
  m.SetMsr(0x10, 0);
  m.SetCpuid(0, 0x16, 0, 0, 0);
  const Costs c = m.costs();
  m.PortWrite(0x80, 2, 0xBD40);
  m.MmioRead(0xFED00004, 8);
  m.MmioWrite(0xFED00008, 1, 0x1FF);
  m.MsrRead(0x10);
  uint32_t regs[4];
  m.Cpuid(0, regs);
  m.ReadTsc();  // not traced, but takes time
  m.Pause();
  m.PortRead(0x81, 1);

  // time_ns is the clock before the access is charged, so the first row is at 0 and each later row
  // adds the costs of what came before it. For CPUID the address is the leaf and the value is EAX.
  // The last row's two instruction_ns are the CPUID and the untraced ReadTsc.
  struct Expected {
    AccessKind kind;
    uint8_t width;
    uint32_t address;
    uint64_t value;
    uint64_t time_ns;
  } expected[] = {
      {AccessKind::kPortWrite, 2, 0x80, 0xBD40, 0},
      {AccessKind::kMmioRead, 8, 0xFED00004, 0x1122334455667704ull, c.port_ns},
      {AccessKind::kMmioWrite, 1, 0xFED00008, 0xFF, c.port_ns + c.mmio_ns},
      {AccessKind::kMsrRead, 8, 0x10, 0, c.port_ns + 2 * c.mmio_ns},
      {AccessKind::kCpuid, 4, 0, 0x16, c.port_ns + 2 * c.mmio_ns + c.msr_ns},
      {AccessKind::kPortRead, 1, 0x81, 0x01,
       c.port_ns + 2 * c.mmio_ns + c.msr_ns + 2 * c.instruction_ns + c.pause_ns},
  };
  const auto& entries = m.trace().entries();
  ASSERT_EQ(entries.size(), std::size(expected));
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(Describe(entries[i]));
    EXPECT_EQ(entries[i].kind, expected[i].kind);
    EXPECT_EQ(entries[i].width, expected[i].width);
    EXPECT_EQ(entries[i].address, expected[i].address);
    EXPECT_EQ(entries[i].value, expected[i].value);
    EXPECT_EQ(entries[i].time_ns, expected[i].time_ns);
    EXPECT_EQ(entries[i].fault, nullptr);
  }
  EXPECT_STREQ(entries[0].device, "dev");
  EXPECT_EQ(Describe(entries[0]), "port write16 0x00000080 = 0xbd40 at 0 ns (dev)");
}

TEST(MachineTrace, CapacityCountsDroppedEntriesAndDisabledRecordsNothing) {
  Machine m;
  m.trace().set_capacity(2);
  for (int i = 0; i < 5; ++i) m.PortRead(0x80, 1);
  EXPECT_EQ(m.trace().entries().size(), 2u);
  // Five reads against room for two: the first two stay and the other three are merely counted.
  EXPECT_EQ(m.trace().dropped(), 3u);
  EXPECT_EQ(m.unclaimed().size(), 5u);  // faults are listed whatever the trace keeps
  m.trace().Clear();
  m.trace().set_enabled(false);
  m.PortRead(0x80, 1);
  EXPECT_TRUE(m.trace().entries().empty());
  EXPECT_EQ(m.trace().dropped(), 0u);
}

// A status register that reads busy for ever once a start bit is written,
// holding its read on the bus when asked to.
class StuckStatus : public Device {
 public:
  StuckStatus(Machine* machine, bool hold) : machine_(machine), hold_(hold) {}
  const char* name() const override { return "stuck"; }
  uint64_t Read(uint32_t offset, unsigned width) override {
    ++reads;
    const uint64_t value = offset == 0 && started_ ? 0x81 : 0x00;
    // Only the busy value is held, as it can change just through a write, which ends the hold. The
    // counter is handed over so that reads answered without calling this method still add to it;
    // the increment above covers the present read.
    if (hold_ && value != 0) machine_->HoldRead(value, &reads);
    return value;
  }
  void Write(uint32_t offset, unsigned width, uint64_t value) override {
    // The offset is not looked at: any write with bit 0 set starts the device, and any write with
    // it clear stops it.
    started_ = (value & 1) != 0;
  }
  uint64_t reads = 0;

 private:
  Machine* machine_;
  bool hold_;
  bool started_ = false;
};

// The access after the last one allowed throws as it is made (the device
// has seen it), held reads counted as any other.
TEST(MachineTrace, AccessPastTheLimitStopsTheRun) {
  Machine m;
  m.trace().set_enabled(false);
  StuckStatus status(&m, /*hold=*/true);
  m.MapMmio(0xFED00000, 0x10, &status);
  m.trace().set_limit(6);
  m.MmioWrite(0xFED00000, 1, 1);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(m.MmioRead(0xFED00000, 1), 0x81u);  // 4 of them held
  EXPECT_THROW(m.MmioRead(0xFED00000, 1), AccessLimitReached);
  EXPECT_THROW(m.PortRead(0x80, 1), AccessLimitReached);
  // Five allowed reads plus the refused one, which reached the device before the throw. The
  // refused port read went elsewhere.
  EXPECT_EQ(status.reads, 6u);
  try {
    m.MmioRead(0xFED00000, 1);
  } catch (const AccessLimitReached& stop) {
    EXPECT_THAT(stop.what(), HasSubstr("6 accesses"));
  }
  // The write and five reads make 6, and the three refused accesses bring it to 9. The limit of 11
  // therefore lets accesses 10 and 11 through and refuses the 12th. Recording is disabled
  // throughout, so the limit does not depend on stored entries.
  EXPECT_EQ(m.trace().recorded(), 9u);  // the refused accesses counted too
  m.trace().set_limit(11);              // raised: two more, then the next is refused
  m.PortRead(0x80, 1);
  m.PortRead(0x80, 1);
  EXPECT_THROW(m.PortRead(0x80, 1), AccessLimitReached);
  EXPECT_EQ(m.trace().recorded(), 12u);
}

// A held read is the device's read made cheap, nothing else: the values,
// the trace, the counts and the virtual time are those of the plain reads,
// and any other access (here a write that stops the device, a read of
// another register, a port access) ends the hold.
TEST(MachineHeldRead, ReadsAsTheDeviceWouldUntilAnotherAccess) {
  struct Run {
    std::vector<std::string> trace;
    std::vector<uint64_t> values;
    uint64_t device_reads = 0, counted_reads = 0, now_ns = 0;
  };
  // Runs one fixed sequence on a fresh machine and returns all that can be observed, so that two
  // runs differing just in hold can be compared field by field.
  auto run = [](bool hold, bool traced) {
    Machine m;
    m.trace().set_enabled(traced);
    StuckStatus status(&m, hold);
    Probe port("port");
    m.MapMmio(0xFED00000, 0x10, &status);
    m.MapIo(0x80, 1, &port);
    Run r;
    m.MmioWrite(0xFED00000, 1, 1);
    for (int i = 0; i < 5; ++i) r.values.push_back(m.MmioRead(0xFED00000, 1));
    r.values.push_back(m.MmioRead(0xFED00000, 2));  // another width: not held
    for (int i = 0; i < 3; ++i) r.values.push_back(m.MmioRead(0xFED00000, 1));
    m.PortRead(0x80, 1);
    // Offset 4 reads 0 even while the device is started, so this read ends the hold on offset 0
    // without starting another.
    r.values.push_back(m.MmioRead(0xFED00004, 1));
    for (int i = 0; i < 3; ++i) r.values.push_back(m.MmioRead(0xFED00000, 1));
    m.MmioWrite(0xFED00000, 1, 0);
    for (int i = 0; i < 2; ++i) r.values.push_back(m.MmioRead(0xFED00000, 1));
    for (const TraceEntry& e : m.trace().entries()) r.trace.push_back(Describe(e));
    r.device_reads = status.reads;
    for (const DeviceAccessCount& c : m.device_counts()) {
      if (std::string(c.device) == "stuck") r.counted_reads = c.reads;
    }
    r.now_ns = m.clock().now_ns();
    return r;
  };
  for (bool traced : {true, false}) {
    SCOPED_TRACE(traced ? "traced" : "not traced");
    const Run plain = run(false, traced), held = run(true, traced);
    EXPECT_EQ(held.values, plain.values);
    // Comparing the two runs would not notice both being wrong in the same way, so the busy value
    // at the start and the idle value after the stopping write are pinned down as well.
    EXPECT_EQ(held.values[0], 0x81u);
    EXPECT_EQ(held.values.back(), 0x00u);
    EXPECT_EQ(held.trace, plain.trace);
    // 5 + 1 + 3 + 1 + 3 + 2 reads of the device; the port read belongs to the other probe.
    EXPECT_EQ(held.device_reads, 15u);
    EXPECT_EQ(held.device_reads, plain.device_reads);
    EXPECT_EQ(held.counted_reads, plain.counted_reads);
    EXPECT_EQ(held.now_ns, plain.now_ns);
  }
}

TEST(MachineCpu, Cr4SmxeNeedsSmxAndGetsecNeedsSmxe) {
  Machine m;
  // set_cr4 puts the starting value in place directly, whereas WriteCr4 acts as the instruction
  // and checks the new bits against CPUID.
  m.set_cr4(0x20);
  m.WriteCr4(0x20 | Machine::kCr4Smxe);  // no CPUID leaf 1: #GP, dropped
  EXPECT_EQ(m.cr4(), 0x20u);
  EXPECT_EQ(m.Getsec(0, 0), 0u);  // #UD with SMXE clear
  ASSERT_EQ(m.unclaimed().size(), 2u);
  EXPECT_THAT(m.unclaimed()[0].fault, HasSubstr("#GP"));
  EXPECT_THAT(m.unclaimed()[1].fault, HasSubstr("#UD"));

  m.ClearUnclaimed();
  m.SetCpuid(1, 0, 0, Machine::kCpuid1EcxSmx, 0);
  m.set_getsec_capabilities(0x6F);
  m.WriteCr4(0x20 | Machine::kCr4Smxe);
  EXPECT_EQ(m.cr4(), 0x20u | Machine::kCr4Smxe);
  EXPECT_EQ(m.Getsec(0, 0), 0x6Fu);
  EXPECT_EQ(m.Getsec(0, 1), 0u);  // no chipset at index 1
  EXPECT_EQ(m.Getsec(2, 0), 0u);  // leaf not modelled: a fault
  // Just leaf 2 is listed. Asking for a chipset index that does not exist is a valid question
  // whose answer is 0.
  EXPECT_EQ(m.unclaimed().size(), 1u);
}

TEST(MachineCpu, RdrandFailsTheConfiguredNumberOfTimesBeforeEachSuccess) {
  Machine m;
  m.set_rdrand_failures(2);
  // Starts nonzero so that the check for 0 proves a failed attempt clears the destination.
  uint32_t v = 1;
  EXPECT_FALSE(m.Rdrand32(&v));
  EXPECT_EQ(v, 0u);
  EXPECT_FALSE(m.Rdrand32(&v));
  EXPECT_TRUE(m.Rdrand32(&v));
  EXPECT_NE(v, 0u);
  EXPECT_FALSE(m.Rdrand32(&v));  // the count starts again after a success
  EXPECT_EQ(m.rdrand_attempts(), 4u);
  // A negative count means that no attempt succeeds, however many are made.
  m.set_rdrand_failures(-1);
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(m.Rdrand32(&v));
}

TEST(MachineCpu, SidtReportsTheIdtBaseAfterTheLimit) {
  Machine m;
  m.set_idt_base(0xFEF01234);
  uint8_t d[6] = {};
  m.Sidt(d);
  EXPECT_EQ(d[0] | d[1] << 8, Machine::kIdtLimit);
  // The base is stored low byte first in bytes 2 to 5: 34 12 F0 FE. The casts matter for the top
  // byte, since 0xFE shifted left by 24 does not fit in a signed int.
  EXPECT_EQ(uint32_t(d[2]) | uint32_t(d[3]) << 8 | uint32_t(d[4]) << 16 | uint32_t(d[5]) << 24,
            0xFEF01234u);
}

TEST(MachineCurrent, ScopedMachineRestoresThePreviousOne) {
  Machine outer;
  Machine inner;
  // Declared after both machines, so it is destroyed before them and the current pointer does not
  // outlive what it points to. The inner scope below must put back &outer, not null.
  ScopedMachine a(&outer);
  {
    ScopedMachine b(&inner);
    EXPECT_EQ(CurrentMachine(), &inner);
  }
  EXPECT_EQ(CurrentMachine(), &outer);
}

}  // namespace
}  // namespace sim
