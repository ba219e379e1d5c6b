// Pad locks: from board table entries to sideband messages, and the message
// protocol with a hidden, slow, failing or stuck bridge.
#include <gtest/gtest.h>

#include <vector>

#include "board/gpio.h"
#include "sim/testing/gpio_test_world.h"

namespace {

using namespace peim;
using gpio_test::GpioWorld;
using gpio_test::kDeviceIdH;
using gpio_test::kDeviceIdLp;
using Message = sim::SidebandMessages::Message;

// 268,435,455 polls. Both stuck-bridge cases compute their expected status read counts from it, so
// it has to match the bound used by the code under test exactly.
constexpr uint32_t kPollLimit = 0x0FFFFFFF;

struct Sent {
  uint8_t port_id;
  uint32_t offset;
  uint32_t data;
};

// Checks the opcode and routing id here and then drops them, so the tests compare just port,
// offset and data, in the order the messages were sent.
std::vector<Sent> SentMessages(const GpioWorld& w) {
  std::vector<Sent> sent;
  for (const Message& m : w.gpio.messages()->messages()) {
    EXPECT_EQ(m.opcode, 0x13);
    EXPECT_EQ(m.routing_id, 0xF000);
    sent.push_back({m.port_id, m.offset, m.data});
  }
  return sent;
}

// The size check is fatal because the loop indexes both vectors by the same i. It ends this helper
// alone; the calling test goes on.
void ExpectSent(const std::vector<Sent>& sent, const std::vector<Sent>& expected) {
  ASSERT_EQ(sent.size(), expected.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].port_id, expected[i].port_id) << i;
    EXPECT_EQ(sent[i].offset, expected[i].offset) << i;
    EXPECT_EQ(sent[i].data, expected[i].data) << i;
  }
}

// Group index 0xFF is out of range and gets skipped, so a test sees lock messages just for the
// entries it fills in itself.
struct LockTable {
  GpioPadEntry entries[kBoardGpioTableEntries];
  LockTable() {
    for (GpioPadEntry& e : entries) e = {0x01FF0000, 0, 0};
  }
};

TEST(GpioLocks, TableEntriesLockThroughMessagesKeepingEarlierLocks) {
  GpioWorld w(kDeviceIdH);
  const sim::GpioGroupLayout& g2 = w.gpio.group(2);  // port 0xAE, locks at 0x90/0x94
  const sim::GpioGroupLayout& g9 = w.gpio.group(9);  // port 0xAD, locks at 0x90/0x94
  // Pad 0 is locked beforehand. A lock message carries the whole register, so the engine has to
  // merge the old bits or the message would drop this one.
  w.gpio.Set(2, g2.config_lock, 0x1);
  LockTable t;
  // Config1 0x2 asks for the config lock, 0x4 for the TX lock and 0x6 for both. Group 2 config
  // lock becomes 0x1 | 1 << 3 | 1 << 5 = 0x29, and its TX lock 1 << 5 = 0x20.
  t.entries[0] = {0x01020003, 0x02A022F1, 0x2};
  t.entries[1] = {0x01020005, 0x02A022F1, 0x6};
  t.entries[2] = {0x01090001, 0x02202143, 0x4};
  ASSERT_EQ(ProgramGpioTable(t.entries), pi::EFI_SUCCESS);

  // One message per changed register, not per pad: pads 3 and 5 of group 2 share the first. Group
  // 9 has no config lock request, so no message goes to its offset 0x90.
  ExpectSent(SentMessages(w), {{0xAE, 0x90, 0x29}, {0xAE, 0x94, 0x20}, {0xAD, 0x94, 0x2}});
  EXPECT_EQ(w.gpio.Get(2, g2.config_lock), 0x29u);
  EXPECT_EQ(w.gpio.Get(2, g2.tx_lock), 0x20u);
  EXPECT_EQ(w.gpio.Get(9, g9.config_lock), 0u);
  EXPECT_EQ(w.gpio.Get(9, g9.tx_lock), 0x2u);
  EXPECT_TRUE(w.world.machine.unclaimed().empty()) << w.world.machine.UnclaimedReport();
}

TEST(GpioLocks, LockPadsPicksTheRegisterOfTheSeries) {
  GpioWorld w(kDeviceIdLp);
  EXPECT_EQ(LockPads(kGpioLockConfig, 0x206, 0x80), pi::EFI_SUCCESS);
  EXPECT_EQ(LockPads(kGpioLockTx, 0x201, 0x1), pi::EFI_SUCCESS);
  ExpectSent(SentMessages(w), {{0xAC, 0xA8, 0x80}, {0xAF, 0xAC, 0x1}});

  // The first two pairs pair group index 0 with kinds outside the accepted ones; the other two use
  // group indices 8 and 0xFF, past the LP groups.
  for (auto [kind, group] :
       {std::pair<uint32_t, uint32_t>{3, 0x200}, {6, 0x200}, {4, 0x208}, {5, 0x2FF}}) {
    EXPECT_EQ(LockPads(kind, group, 1), pi::EFI_INVALID_PARAMETER)
        << kind << " " << std::hex << group;
  }
  // Still the two messages from above: the rejected calls sent nothing.
  EXPECT_EQ(w.gpio.messages()->messages().size(), 2u);
}

TEST(SidebandLockWrite, ProgramsTheMessageRegisters) {
  GpioWorld w(kDeviceIdH);
  w.p2sb->Set(0xD8, 2, 0xFF80 | 0x7E);  // stale opcode, posted bit, response bits
  ASSERT_EQ(SidebandLockWrite(0xAF, 0x98, 0x00FF00FF), pi::EFI_SUCCESS);
  // The port id sits in the top byte and the offset in the low bits: 0xAF << 24 | 0x98.
  EXPECT_EQ(w.p2sb->Get32(0xD0), 0xAF000098u);
  EXPECT_EQ(w.p2sb->Get32(0xDC), 0u);
  // The mask keeps the opcode in bits 15:8 and the posted bit 7, and leaves the low status bits
  // out of the comparison.
  EXPECT_EQ(w.p2sb->Get16(0xD8) & 0xFF80, 0x1300) << "opcode set, posted bit cleared";
  EXPECT_EQ(w.gpio.Get(1, 0x98), 0x00FF00FFu);
}

TEST(SidebandLockWrite, RevealsAHiddenBridgeForTheMessageOnly) {
  GpioWorld w(kDeviceIdH);
  w.p2sb->Set(sim::P2sbFunction::kHideControl, 1, sim::P2sbFunction::kHide);
  EXPECT_EQ(SidebandLockWrite(0xAE, 0x94, 0x3), pi::EFI_SUCCESS);
  EXPECT_EQ(w.gpio.Get(2, 0x94), 0x3u);
  EXPECT_TRUE(w.p2sb->hidden());

  // Collects the values written to the hide control byte, in order: 0 reveals the bridge before
  // the message and 1 hides it afterwards.
  std::vector<uint64_t> hide_writes;
  for (const sim::TraceEntry& e : w.world.machine.trace().entries()) {
    if (e.kind == sim::AccessKind::kMmioWrite && e.address == 0xE00F90E1)
      hide_writes.push_back(e.value);
  }
  EXPECT_EQ(hide_writes, (std::vector<uint64_t>{0, 1}));

  // A bridge found visible has to stay visible, so the hide byte may not be written at all here.
  GpioWorld visible(kDeviceIdH);
  EXPECT_EQ(SidebandLockWrite(0xAE, 0x94, 0x3), pi::EFI_SUCCESS);
  for (const sim::TraceEntry& e : visible.world.machine.trace().entries()) {
    EXPECT_FALSE(e.kind == sim::AccessKind::kMmioWrite && e.address == 0xE00F90E1);
  }
}

TEST(SidebandLockWrite, SlowAndFailingBridge) {
  GpioWorld w(kDeviceIdH);
  w.gpio.messages()->set_busy_reads(1000);
  EXPECT_EQ(SidebandLockWrite(0xAE, 0x90, 0x1), pi::EFI_SUCCESS);
  EXPECT_EQ(w.gpio.Get(2, 0x90), 0x1u);

  // A nonzero response is reported as a device error, and the simulated register keeps 0x1 from
  // the earlier successful write.
  for (uint8_t response : {1, 2, 3}) {
    w.gpio.messages()->set_response(response);
    EXPECT_EQ(SidebandLockWrite(0xAE, 0x90, 0x3), pi::EFI_DEVICE_ERROR) << int(response);
  }
  EXPECT_EQ(w.gpio.Get(2, 0x90), 0x1u);
  // Puts the response back to success, so that the next error can come just from the port that
  // does not exist.
  w.gpio.messages()->set_response(0);
  EXPECT_EQ(SidebandLockWrite(0xC1, 0x0, 0x3), pi::EFI_DEVICE_ERROR) << "no such port";
}

// The two waits are bounded: a bridge that never clears busy costs exactly
// the poll limit in status reads, then the hidden bridge is hidden again.
// One test per wait, so that they run side by side.
struct StuckCase {
  const char* name;
  // True holds the bridge busy from the outset; false lets the message start and then keeps it
  // busy forever.
  bool stuck_before_start;
  uint64_t reads;
  // Messages the simulated bridge accepted: none if the first wait gives up, one if the second
  // does.
  size_t started;
};

// The second case adds up to 1 + 2 + 268,435,455 = 268,435,458 reads, so an extra status read
// anywhere in the sequence fails the test.
const StuckCase kStuckCases[] = {
    {"BusyBeforeTheMessage", true, kPollLimit, 0},
    // one poll before, the reads of the two read-modify-writes of the status
    {"MessageNeverCompletes", false, 3 + uint64_t{kPollLimit}, 1},
};

class StuckBridge : public testing::TestWithParam<StuckCase> {};

TEST_P(StuckBridge, GivesUpAfterThePollLimit) {
  const StuckCase& c = GetParam();
  GpioWorld w(kDeviceIdH);
  // With tracing on, hundreds of millions of status reads would each add a trace entry.
  w.world.machine.trace().set_enabled(false);
  w.p2sb->Set(sim::P2sbFunction::kHideControl, 1, sim::P2sbFunction::kHide);
  sim::SidebandMessages* m = w.gpio.messages();
  if (c.stuck_before_start)
    m->set_stuck_busy(true);
  else
    m->set_busy_reads(sim::SidebandMessages::kForever);

  // A bridge that never answers is a timeout, not a bad response.
  EXPECT_EQ(SidebandLockWrite(0xAE, 0x90, 0x1), pi::EFI_TIMEOUT);
  EXPECT_EQ(m->status_reads(), c.reads);
  EXPECT_EQ(m->messages().size(), c.started);
  // Neither case may reach the lock register, even where the message was started.
  EXPECT_EQ(w.gpio.Get(2, 0x90), 0u);
  EXPECT_TRUE(w.p2sb->hidden());
}

INSTANTIATE_TEST_SUITE_P(SidebandLockWrite, StuckBridge, testing::ValuesIn(kStuckCases),
                         [](const testing::TestParamInfo<StuckCase>& info) {
                           // Becomes part of the test name, so gtest needs it unique and free of
                           // spaces and punctuation.
                           return info.param.name;
                         });

}  // namespace
