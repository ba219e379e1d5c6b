// The SMBus host model and the FRU image builder, driven register by register.
#include "sim/machine/smbus/smbus_host.h"

#include <gtest/gtest.h>

#include <set>

#include "sim/machine/smbus/fru_image.h"

namespace {

using sim::SmbusHost;

TEST(FruImageBuilder, LaysOutHeaderAndBoardArea) {
  // The builder takes the board area's offset in units of 8 bytes, so 2 puts the area at byte 16,
  // the base of the indexes below.
  std::vector<uint8_t> image =
      sim::FruImageBuilder().Manufacturer("Mk").ProductName("Board").BoardAreaOffset(2).Build();
  ASSERT_EQ(image.size(), 256u);
  // The eight header bytes, checksum included, must add up to 0 modulo 256; the cast does the
  // wrapping.
  uint8_t header_sum = 0;
  for (int i = 0; i < 8; ++i) header_sum = uint8_t(header_sum + image[i]);
  EXPECT_EQ(header_sum, 0);
  EXPECT_EQ(image[3], 2);
  // A type/length byte has 11 in its top two bits for text and the length in the low six: 0xC2
  // announces the two bytes of Mk, 0xC5 the five of Board.
  EXPECT_EQ(image[16 + 6], 0xC2);
  EXPECT_EQ(image[16 + 7], 'M');
  EXPECT_EQ(image[16 + 9], 0xC5);
  EXPECT_EQ(std::string(image.begin() + 26, image.begin() + 31), "Board");
  const uint8_t area_length = image[16 + 1] * 8;
  uint8_t area_sum = 0;
  for (int i = 0; i < area_length; ++i) area_sum = uint8_t(area_sum + image[16 + i]);
  EXPECT_EQ(area_sum, 0);
  EXPECT_EQ(image[255], 0xFF);  // erased outside the areas
}

// Through the bus, which takes the host's byte registers instead of asking
// Claims: only one-byte accesses at its registers reach it; any other offset
// or width is unclaimed, as Claims says.
TEST(SmbusHostOnTheBus, ClaimsOneByteAccessesAtItsRegistersOnly) {
  sim::Machine machine;
  SmbusHost* host = sim::AddSmbusHost(machine, 0xEFA0);
  const std::set<uint32_t> registers = {
      SmbusHost::kHostStatus,   SmbusHost::kHostControl, SmbusHost::kHostCommand,
      SmbusHost::kSlaveAddress, SmbusHost::kHostData0,   SmbusHost::kHostData1,
      SmbusHost::kBlockData,    SmbusHost::kAuxStatus,   SmbusHost::kAuxControl};
  for (uint32_t offset = 0; offset < SmbusHost::kIoSize; ++offset) {
    for (unsigned width : {1u, 2u, 4u}) {
      if (offset + width > SmbusHost::kIoSize) continue;
      SCOPED_TRACE(testing::Message() << "offset " << offset << " width " << width);
      const bool claimed = width == 1 && registers.count(offset) != 0;
      EXPECT_EQ(host->Claims(offset, width), claimed);
      // The total accumulates, so it is cleared to judge each access alone.
      machine.ClearUnclaimed();
      machine.PortRead(static_cast<uint16_t>(0xEFA0 + offset), width);
      EXPECT_EQ(machine.unclaimed_total(), claimed ? 0u : 1u);
    }
  }
}

struct HostFixture : testing::Test {
  sim::Clock clock;
  // Built from clock, so it must stay declared after it.
  SmbusHost host{clock};
  sim::SmbusEeprom eeprom{std::vector<uint8_t>{10, 11, 12, 13}};
  void SetUp() override {
    host.set_byte_time_ns(1000);
    host.Attach(0x57, &eeprom);
  }
  // 0xAF is address 0x57 shifted left with the read bit set. The control write comes last because
  // its start bit, 0x40 in 0x58, launches the transaction with the registers as they then stand.
  void StartRead(uint8_t offset) {
    host.Write(SmbusHost::kSlaveAddress, 1, 0xAF);
    host.Write(SmbusHost::kHostData1, 1, offset);
    host.Write(SmbusHost::kHostControl, 1, 0x58);
  }
  uint8_t Status() { return uint8_t(host.Read(SmbusHost::kHostStatus, 1)); }
};

TEST_F(HostFixture, I2cRead_ByteDoneAfterByteTimeThenNextOnClear) {
  StartRead(1);
  EXPECT_EQ(Status(), SmbusHost::kBusy);  // not yet
  clock.Advance(1000);
  EXPECT_EQ(Status(), SmbusHost::kBusy | SmbusHost::kByteDone);
  EXPECT_EQ(host.Read(SmbusHost::kBlockData, 1), 11u);
  // Clearing byte done is what lets the host fetch the next byte, due one byte time later.
  host.Write(SmbusHost::kHostStatus, 1, 0x80);
  clock.Advance(1000);
  EXPECT_EQ(host.Read(SmbusHost::kBlockData, 1), 11u);  // stale: byte done not yet seen
  EXPECT_EQ(host.faults().size(), 1u);
  // This status read shows byte done, after which the data register delivers 12 instead of the old
  // 11.
  EXPECT_EQ(Status(), SmbusHost::kBusy | SmbusHost::kByteDone);
  EXPECT_EQ(host.Read(SmbusHost::kBlockData, 1), 12u);
  EXPECT_EQ(host.Read(SmbusHost::kHostControl, 1), 0x18u);  // start reads 0
  // The last-byte bit must be set while 12 is still held: the clear that follows then completes
  // the transaction at once, and 13 is never fetched.
  host.Write(SmbusHost::kHostControl, 1, 0x18 | SmbusHost::kLastByte);
  host.Write(SmbusHost::kHostStatus, 1, 0x80);
  EXPECT_EQ(Status(), SmbusHost::kComplete);
  host.Write(SmbusHost::kHostStatus, 1, 0xFF);
  EXPECT_EQ(Status(), 0);
  ASSERT_EQ(host.transactions().size(), 1u);
  EXPECT_EQ(host.Bytes(host.transactions()[0]), (std::vector<uint8_t>{11, 12}));
  EXPECT_TRUE(host.transactions()[0].completed);
}

// Transactions past the log's bound are run as any other and only counted:
// the last one kept is not completed by a later one.
TEST_F(HostFixture, LogFull_LaterTransactionsRunButAreNotKept) {
  // Fills the log to its bound with failed transactions, so that a successful read is easy to tell
  // from the last one kept.
  for (size_t i = 0; i < sim::kDeviceLogKept; ++i) {
    host.Write(SmbusHost::kSlaveAddress, 1, 0xA1);  // nobody at 0x50: a device error
    host.Write(SmbusHost::kHostControl, 1, 0x58);
    host.Write(SmbusHost::kHostStatus, 1, 0xFF);
  }
  StartRead(2);
  clock.Advance(1000);
  EXPECT_EQ(Status(), SmbusHost::kBusy | SmbusHost::kByteDone);
  EXPECT_EQ(host.Read(SmbusHost::kBlockData, 1), 12u);
  host.Write(SmbusHost::kHostControl, 1, 0x18 | SmbusHost::kLastByte);
  host.Write(SmbusHost::kHostStatus, 1, 0x80);
  EXPECT_EQ(Status(), SmbusHost::kComplete);
  ASSERT_EQ(host.transactions().size(), sim::kDeviceLogKept);
  // Had the read been credited to this entry, it would show completed and a byte count of 1.
  const SmbusHost::Transaction& last = host.transactions().back();
  EXPECT_EQ(last.error, SmbusHost::kDeviceError);
  EXPECT_FALSE(last.completed);
  EXPECT_EQ(last.byte_count, 0u);
}

TEST_F(HostFixture, NoDeviceAtAddress_DeviceError) {
  host.Write(SmbusHost::kSlaveAddress, 1, 0xA1);
  host.Write(SmbusHost::kHostControl, 1, 0x58);
  // The error is there without the clock advancing.
  EXPECT_EQ(Status(), SmbusHost::kDeviceError);
}

TEST_F(HostFixture, KillEndsStalledTransaction) {
  host.StallAtByte(0);
  StartRead(0);
  // A thousand byte times pass, and a stall at byte 0 still leaves the host busy with no byte
  // done.
  clock.Advance(1'000'000);
  EXPECT_EQ(Status(), SmbusHost::kBusy);
  // Of the three register writes in StartRead, the whole call adds just one fault.
  StartRead(0);
  EXPECT_EQ(host.faults().size(), 1u);  // start while busy
  host.Write(SmbusHost::kHostControl, 1, SmbusHost::kKill);
  EXPECT_EQ(Status(), SmbusHost::kFailed);
}

TEST_F(HostFixture, ByteDataRead_DeliversIntoData0) {
  host.Write(SmbusHost::kSlaveAddress, 1, 0xAF);
  // A byte data read takes its offset from the command register, where StartRead uses data 1; it
  // completes without the clock advancing.
  host.Write(SmbusHost::kHostCommand, 1, 2);
  host.Write(SmbusHost::kHostControl, 1, 0x48);
  EXPECT_EQ(Status(), SmbusHost::kComplete);
  EXPECT_EQ(host.Read(SmbusHost::kHostData0, 1), 12u);
}

}  // namespace
