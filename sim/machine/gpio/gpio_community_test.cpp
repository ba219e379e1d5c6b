// The GPIO community models and the sideband message interface, driven
// through the bus the way software reaches them.
#include <gtest/gtest.h>

#include "sim/machine/gpio/gpio_communities.h"
#include "sim/machine/machine.h"
#include "sim/machine/p2sb.h"

namespace sim {
namespace {

// The port id goes in bits 23:16 above the sideband base: Pcr(0xAE, 0x400) is 0xFDAE0400.
constexpr uint32_t Pcr(uint8_t port, uint16_t offset) {
  return 0xFD000000u + (uint32_t{port} << 16) + offset;
}
// The bridge's configuration space, bus 0, device 31, function 1: register 0 is at 0xE00F9000.
constexpr uint32_t P2sbReg(uint32_t reg) { return 0xE0000000u + (31u << 15) + (1u << 12) + reg; }

class GpioModel : public ::testing::Test {
 protected:
  // The bridge must exist before AddGpioCommunities runs: no bridge is passed in the options, so
  // it is looked up on the machine, and messages() would be null without it.
  void SetUp() override {
    p2sb = AddP2sb(machine, 0x8086, 0xA120);
    p2sb->Set(P2sbFunction::kSidebandBar, 4, Machine::kSidebandBase);
    p2sb->Set(PciConfigSpace::kCommand, 2, PciConfigSpace::kCommandMemorySpace);
    gpio = AddGpioCommunities(machine, GpioSeries::kH);
  }
  // Sends a register write message the way software does.
  uint16_t Send(uint8_t port, uint16_t offset, uint32_t data, uint8_t opcode = 0x13) {
    machine.MmioWrite(P2sbReg(0xD0), 4, (uint32_t{port} << 24) | offset);
    machine.MmioWrite(P2sbReg(0xDC), 4, 0);
    machine.MmioWrite(P2sbReg(0xD4), 4, data);
    machine.MmioWrite(P2sbReg(0xDA), 2, 0xF000);
    // Written last, since setting bit 0 starts the message and the address, data and routing id
    // must be in place by then. The opcode goes in bits 15:8, so the default gives 0x1301.
    machine.MmioWrite(P2sbReg(0xD8), 2, uint32_t{opcode} << 8 | 1);
    uint16_t status;
    // Polls until the busy bit clears, so Send would never return while the bridge is stuck busy.
    // Bits 2:1 of the final status hold the response that the tests mask with 0x6.
    do {
      status = static_cast<uint16_t>(machine.MmioRead(P2sbReg(0xD8), 2));
    } while (status & 1);
    return status;
  }

  Machine machine;
  P2sbFunction* p2sb = nullptr;
  GpioCommunities gpio;
};

TEST(GpioLayout, GroupsOfBothSeries) {
  struct Row {
    GpioSeries series;
    uint32_t index;
    GpioGroupLayout expected;
  };
  constexpr uint16_t X = kGpioAbsent;
  // The rows favour groups that come late in a community, where the running offsets have built up.
  // H group 5 follows 24 + 24 + 13 = 61 pads, so its pads start at 0x400 + 8 * 61 = 0x5E8. LP
  // group 6 is the second at port 0xAC, so its ownership is at 0x20 + 0x10 = 0x30.
  const Row rows[] = {
      // port pads  own  host   int st int en gpe st gpe en smi st smi en nmi st nmi en lock  tx
      // pads at
      {GpioSeries::kH,
       1,
       {0xAF, 24, 0x2C, 0xD4, 0x104, 0x124, 0x144, 0x164, 0x184, 0x1A4, 0x1C4, 0x1E4, 0x98, 0x9C,
        0x4C0}},
      {GpioSeries::kH,
       5,
       {0xAE, 24, 0x40, 0xDC, 0x10C, 0x12C, 0x14C, 0x16C, 0x18C, 0x1AC, 0x1CC, 0x1EC, 0xA8, 0xAC,
        0x5E8}},
      {GpioSeries::kH,
       7,
       {0xAE, 24, 0x58, 0xE4, 0x114, 0x134, 0x154, 0x174, 0x194, 0x1B4, 0x1D4, 0x1F4, 0xB8, 0xBC,
        0x768}},
      {GpioSeries::kH,
       9,
       {0xAD, 12, 0x20, 0xD0, 0x100, 0x120, 0x140, 0x160, X, X, X, X, 0x90, 0x94, 0x400}},
      {GpioSeries::kLp,
       4,
       {0xAE, 24, 0x40, 0xD8, 0x108, 0x128, 0x148, 0x168, 0x188, 0x1A8, 0x1C8, 0x1E8, 0xB0, 0xB4,
        0x580}},
      {GpioSeries::kLp,
       6,
       {0xAC, 8, 0x30, 0xD4, 0x104, 0x124, 0x144, 0x164, X, X, X, X, 0xA8, 0xAC, 0x4C0}},
  };
  EXPECT_EQ(GpioGroupLayouts(GpioSeries::kH).size(), 10u);
  EXPECT_EQ(GpioGroupLayouts(GpioSeries::kLp).size(), 8u);
  for (const Row& row : rows) {
    const GpioGroupLayout g = GpioGroupLayouts(row.series).at(row.index);
    const GpioGroupLayout& e = row.expected;
    SCOPED_TRACE(testing::Message() << "group " << row.index);
    EXPECT_EQ(g.port_id, e.port_id);
    EXPECT_EQ(g.pad_count, e.pad_count);
    EXPECT_EQ(g.ownership, e.ownership);
    EXPECT_EQ(g.host_ownership, e.host_ownership);
    EXPECT_EQ(g.int_status, e.int_status);
    EXPECT_EQ(g.gpe_enable, e.gpe_enable);
    EXPECT_EQ(g.smi_status, e.smi_status);
    EXPECT_EQ(g.nmi_enable, e.nmi_enable);
    EXPECT_EQ(g.config_lock, e.config_lock);
    EXPECT_EQ(g.tx_lock, e.tx_lock);
    EXPECT_EQ(g.pad_config_base, e.pad_config_base);
  }
}

TEST_F(GpioModel, StatusIsWriteOneToClearAndAbsentRegistersAreUnclaimed) {
  const GpioGroupLayout& g9 = gpio.group(9);
  // The raw Set bypasses write-one-to-clear, so it can put status bits in place; the bus write
  // then clears 0x103 out of 0xF0F, leaving 0xE0C.
  gpio.Set(9, g9.gpe_status, 0x00000F0F);
  machine.MmioWrite(Pcr(0xAD, g9.gpe_status), 4, 0x00000103);
  EXPECT_EQ(gpio.Get(9, g9.gpe_status), 0x00000E0Cu);
  machine.MmioWrite(Pcr(0xAD, 0x180), 4, 0xFFFFFFFF);  // group 9 has no SMI status
  ASSERT_EQ(machine.unclaimed().size(), 1u);
  EXPECT_EQ(machine.unclaimed()[0].address, Pcr(0xAD, 0x180));
}

TEST_F(GpioModel, LocksChangeOnlyThroughMessagesAndGuardThePad) {
  const GpioGroupLayout& g2 = gpio.group(2);
  const uint32_t dw0 = Pcr(0xAE, g2.Dw0(3));
  // 0x8 is the bit of pad 3, the pad whose DW0 address was taken above.
  machine.MmioWrite(Pcr(0xAE, g2.config_lock), 4, 0x8);
  EXPECT_EQ(gpio.Get(2, g2.config_lock), 0u) << "memory-mapped lock write ignored";

  EXPECT_EQ(Send(0xAE, g2.config_lock, 0x8) & 0x6, 0);
  EXPECT_EQ(gpio.Get(2, g2.config_lock), 0x8u);
  // Differs from the reset value 0x44000300 in several fields, but only bit 0 gets through the
  // configuration lock, giving 0x44000301.
  machine.MmioWrite(dw0, 4, 0x84000101);
  EXPECT_EQ(gpio.Dw0(2, 3), 0x44000301u) << "only the TX state of a locked pad changes";
  machine.MmioWrite(Pcr(0xAE, g2.Dw1(3)), 4, 0x3C00);
  EXPECT_EQ(gpio.Dw1(2, 3), 0u);

  EXPECT_EQ(Send(0xAE, g2.tx_lock, 0x8) & 0x6, 0);
  // Tries to clear the TX state again; with both locks set no bit of DW0 can change.
  machine.MmioWrite(dw0, 4, 0x44000300);
  EXPECT_EQ(gpio.Dw0(2, 3), 0x44000301u);
  // Pad 4 is guarded by bit 0x10 of the same lock registers, which is still clear.
  machine.MmioWrite(Pcr(0xAE, g2.Dw0(4)), 4, 0x84000100);
  EXPECT_EQ(gpio.Dw0(2, 4), 0x84000100u) << "the neighbour pad is not locked";
}

TEST_F(GpioModel, MessageRecordsAndAnswers) {
  SidebandMessages* m = gpio.messages();
  ASSERT_NE(m, nullptr);
  // Offset 0x90 is the configuration lock of group 0, so the stored 0x5 can be checked after the
  // later messages.
  EXPECT_EQ(Send(0xAF, 0x90, 0x5) & 0x6, 0);
  EXPECT_EQ(Send(0xC0, 0x90, 0x5) & 0x6, 1 << 1) << "no such port";
  EXPECT_EQ(Send(0xAF, 0x90, 0x7, 0x07) & 0x6, 1 << 1) << "only register writes";
  // The forced answer also keeps the message from its register: the lock still reads 0x5 and not
  // 0xF, and the record says undelivered.
  m->set_response(2);
  EXPECT_EQ(Send(0xAF, 0x90, 0xF) & 0x6, 2 << 1);
  EXPECT_EQ(gpio.Get(0, 0x90), 0x5u);
  // Failed messages are recorded too, so all four sends count.
  ASSERT_EQ(m->messages().size(), 4u);
  const SidebandMessages::Message& first = m->messages()[0];
  EXPECT_EQ(first.port_id, 0xAF);
  EXPECT_EQ(first.offset, 0x90u);
  EXPECT_EQ(first.opcode, 0x13);
  EXPECT_EQ(first.routing_id, 0xF000);
  EXPECT_TRUE(first.delivered);
  EXPECT_FALSE(m->messages()[3].delivered);
}

TEST_F(GpioModel, BusyBridge) {
  SidebandMessages* m = gpio.messages();
  m->set_busy_reads(3);
  const uint64_t before = m->status_reads();
  EXPECT_EQ(Send(0xAF, 0x94, 0x1) & 0x6, 0);
  // Three busy reads and the one that finds the bridge ready.
  EXPECT_EQ(m->status_reads() - before, 4u);

  m->set_stuck_busy(true);
  // Read directly, because Send would poll forever from here on.
  EXPECT_EQ(machine.MmioRead(P2sbReg(0xD8), 2) & 1, 1u);
  p2sb->Set(P2sbFunction::kHideControl, 1, P2sbFunction::kHide);
  EXPECT_EQ(machine.MmioRead(P2sbReg(0xD8), 2), 0xFFFFu) << "a hidden bridge reads all ones";
}

TEST(GpioModelPorts, RegistersOfAnExistingPortStayReachable) {
  Machine machine;
  P2sbFunction* p2sb = AddP2sb(machine, 0x8086, 0xA120);
  p2sb->Set(P2sbFunction::kSidebandBar, 4, Machine::kSidebandBase);
  p2sb->Set(PciConfigSpace::kCommand, 2, PciConfigSpace::kCommandMemorySpace);
  std::map<uint8_t, SidebandRegisters*> ports;
  SidebandRegisters* before = machine.Add<SidebandRegisters>("port 0xAE", 0xAE);
  // LP has three groups of 24 pads at port 0xAE, so pad registers end below 0x640 and 0x720 is
  // free for the older device. On H the same offset would fall among the pads.
  before->Define(0x720, 0x84000200);
  machine.MapSideband(0xAE, before);
  ports[0xAE] = before;

  GpioOptions options;
  options.ports = &ports;
  GpioCommunities gpio = AddGpioCommunities(machine, GpioSeries::kLp, options);
  EXPECT_EQ(machine.MmioRead(Pcr(0xAE, 0x720), 4), 0x84000200u);
  machine.MmioWrite(Pcr(0xAE, 0x720), 4, 0x200);
  EXPECT_EQ(before->Get(0x720), 0x200u);
  // Group 2 is the first LP group at port 0xAE. This offset is the community's own, so the write
  // stops there and does not go to the older device.
  machine.MmioWrite(Pcr(0xAE, gpio.group(2).gpe_enable), 4, 0x3);
  EXPECT_EQ(gpio.Get(2, gpio.group(2).gpe_enable), 0x3u);
  // The community has taken the older device's place in the shared map, while port 0xAC, which had
  // no entry, gained one.
  EXPECT_EQ(ports[0xAE], gpio.community(0xAE));
  EXPECT_EQ(ports[0xAC], gpio.community(0xAC));
  // The community has no register at 0x724 and asks the device behind, which defines only 0x720.
  machine.MmioRead(Pcr(0xAE, 0x724), 4);
  EXPECT_EQ(machine.unclaimed().size(), 1u) << "undefined on both stays unclaimed";
}

}  // namespace
}  // namespace sim
