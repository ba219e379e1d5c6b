// Board identification from the FRU EEPROM, through the SMBus host model.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <random>
#include <tuple>

#include "board/board.h"
#include "platform/module_entry.h"
#include "premem/guids.h"
#include "sim/foundation/pcd_ppi.h"
#include "sim/machine/gpio/gpio_communities.h"
#include "sim/testing/board_test_world.h"
#include "sim/testing/processor_stub.h"
#include "sim/testing/variable_stub.h"

namespace {

using namespace peim;

using board_test::BoardWorld;
using sim::FruImageBuilder;
using sim::SmbusHost;

// The module keeps its own constant in an unnamed namespace, out of reach here, so the two values
// have to be changed together.
constexpr uint16_t kPostUnknownBoard = 0xBD40;

// The record as a caller hands it in. IdentifyBoard does not write not_identified on the fallback
// path, so the 1 set here is what the fallback tests later find; the zeroed rest makes byte
// comparisons exact.
premem::PlatformInfoRecord FreshRecord() {
  premem::PlatformInfoRecord record;
  memset(&record, 0, sizeof(record));
  record.not_identified = 1;
  return record;
}

// Compares the record as raw memory, so reserved bytes count as well as named fields.
std::vector<uint8_t> Bytes(const premem::PlatformInfoRecord& record) {
  const auto* p = reinterpret_cast<const uint8_t*>(&record);
  return std::vector<uint8_t>(p, p + sizeof(record));
}

// What a product name should lead to. With identified false, the id and family are the fallback
// pair 66 and 1, and the unknown-name POST code is expected too.
struct NameCase {
  const char* product_name;
  uint16_t board_id;
  uint8_t family;
  bool identified;
};

// The record after identification and board setup: the bytes PlatformInfoHob
// carries.
TEST(IdentifyBoard, ProductName_GivesPlatformInfoBytes) {
  const NameCase cases[] = {
      {"mini Yarrin ULT", 87, 2, true},
      {"Yarrin ULT", 86, 2, true},
      {"Yarrin A0", 85, 2, true},
      {"Yarrin X0", 84, 2, true},
      {"GlimmerPond", 88, 1, true},
      {"Yarrin ULT rev 2", 86, 2, true},  // the table entry is a prefix
      {"Yarrin ULTRA", 86, 2, true},      // prefix, even mid-word
      {"mini Yarrin ULT B", 87, 2, true},
      {"GlimmerPond-with-a-long-board-name", 88, 1, true},  // longer than 22
      {"Yarrin", 66, 1, false},                             // shorter than every entry
      {"", 66, 1, false},                                   // empty
      {"yarrin ULT", 66, 1, false},                         // case matters
      {" Yarrin ULT", 66, 1, false},                        // anchored at the first character
      {"Yarrin X1", 66, 1, false},
      {"Glimmer", 66, 1, false},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.product_name);
    BoardWorld b;
    b.LoadProductName(c.product_name);
    premem::PlatformInfoRecord record = FreshRecord();

    IdentifyBoard(&record);
    EXPECT_EQ(record.not_identified, c.identified ? 0 : 1);
    EXPECT_EQ(record.board_id, c.board_id);
    EXPECT_EQ(record.board_family, c.family);
    if (c.identified) {
      EXPECT_TRUE(b.post_codes->writes().empty());
    } else {
      ASSERT_EQ(b.post_codes->writes().size(), 1u);
      EXPECT_EQ(b.post_codes->writes()[0].value, kPostUnknownBoard);
      EXPECT_EQ(b.post_codes->writes()[0].width, 2);
    }

    BoardSetup(&record);
    const std::vector<uint8_t> expected = {1, 1, uint8_t(c.board_id), 0, 0, 0, 0, 1, c.family, 0};
    EXPECT_EQ(Bytes(record), expected);
    EXPECT_TRUE(b.host->faults().empty());
    EXPECT_TRUE(b.world.machine.unclaimed().empty()) << b.world.machine.UnclaimedReport();
  }
}

TEST(IdentifyBoard, NameLongerThanBuffer_ReadsOnly22Bytes) {
  BoardWorld b;
  const std::string name = "Yarrin A0 with a name of forty-some characters";
  b.LoadFru(FruImageBuilder().ProductName(name).Build());
  auto buffer = std::make_unique<uint8_t[]>(kFruNameSize);  // exact size: asan sees any overrun

  ASSERT_EQ(ReadFruProductName(buffer.get()), pi::EFI_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.get()), kFruNameSize), name.substr(0, 22));
  EXPECT_EQ(b.host->transactions().back().byte_count, 22u);
}

TEST(ReadFruProductName, ShortName_IsFollowedByZeros) {
  BoardWorld b;
  b.LoadFru(FruImageBuilder().Manufacturer("A maker").ProductName("Yarrin X0").Build());
  uint8_t name[kFruNameSize];
  // A non-zero fill shows that the zeros after the name are written by the function and were not
  // there before.
  memset(name, 0xCC, sizeof(name));

  ASSERT_EQ(ReadFruProductName(name), pi::EFI_SUCCESS);
  uint8_t expected[kFruNameSize] = "Yarrin X0";
  EXPECT_EQ(memcmp(name, expected, sizeof(name)), 0);
  // Board-area offset, manufacturer length, name length, then the name.
  const auto& t = b.host->transactions();
  // The offset byte holds 1, so the board area starts at 1 * 8 = 8. The manufacturer length sits
  // at 8 + 6 = 14, its 7 characters follow, the name length is at 22 and the name starts at 23.
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[0].offset, 3);
  EXPECT_EQ(t[1].offset, 8 + 6);
  EXPECT_EQ(t[2].offset, 8 + 7 + 7);
  EXPECT_EQ(t[3].offset, 8 + 8 + 7);
  for (const auto& each : t) EXPECT_EQ(each.address, 0xAF);
}

TEST(IdentifyBoard, NoBoardArea_FallsBackWithoutPostCode) {
  BoardWorld b;
  b.LoadFru(FruImageBuilder().ProductName("Yarrin ULT").BoardAreaOffset(0).Build());
  premem::PlatformInfoRecord record = FreshRecord();
  uint8_t name[kFruNameSize] = {};
  // Called directly because IdentifyBoard does not pass the status on: a missing board area and a
  // failed read look alike in its record.
  EXPECT_EQ(ReadFruProductName(name), pi::EFI_NOT_FOUND);

  IdentifyBoard(&record);
  EXPECT_EQ(record.board_id, 66);
  EXPECT_EQ(record.board_family, 1);
  EXPECT_EQ(record.not_identified, 1);
  EXPECT_EQ(record.valid, 1);
  // MatchBoardName returns on the failed status before it compares any name, and the POST code is
  // written only after a comparison that found nothing.
  EXPECT_TRUE(b.post_codes->writes().empty());
}

// 33 units of 8 bytes is offset 264, which the one-byte EEPROM offset makes 8.
TEST(IdentifyBoard, BoardAreaOffsetWrapsAt256) {
  BoardWorld b;
  b.LoadFru(FruImageBuilder().ProductName("Yarrin ULT").BoardAreaOffset(33).Build());
  premem::PlatformInfoRecord record = FreshRecord();

  IdentifyBoard(&record);
  EXPECT_EQ(record.board_id, 86);
  // Transaction 0 fetches the offset byte itself; transaction 1, the manufacturer length, is the
  // first whose offset depends on the wrapped value.
  EXPECT_EQ(b.host->transactions()[1].offset, 8 + 6);
}

// A name that runs past the last EEPROM byte continues at offset 0.
TEST(ReadFruProductName, NameAcrossTheEndOfTheEeprom_Wraps) {
  BoardWorld b;
  std::vector<uint8_t> image = FruImageBuilder().Build();
  // 0x1F * 8 = 0xF8. With no manufacturer bytes the name length falls on 0xFF, the last EEPROM
  // byte, and the name offset 0xFF + 1 becomes 0 in eight bits.
  image[3] = 0x1F;              // board area at 0xF8
  image[0xF8 + 6] = 0xC0;       // empty manufacturer
  image[0xF8 + 7] = 0xC0 | 10;  // ten name bytes from 0x100 = 0x00
  b.LoadFru(image);
  uint8_t name[kFruNameSize] = {};

  ASSERT_EQ(ReadFruProductName(name), pi::EFI_SUCCESS);
  EXPECT_EQ(b.host->transactions().back().offset, 0x00);
  // The ten name bytes are therefore the start of the image itself, including the 0x1F stored at
  // offset 3.
  EXPECT_EQ(memcmp(name, image.data(), 10), 0);
}

// The SMBus function is opened for the read and left as it was found: the
// same I/O base, I/O decoding and host disabled.
TEST(IdentifyBoard, EepromNotAnswering_FallsBackAndRestoresController) {
  BoardWorld b;
  b.LoadProductName("Yarrin ULT");
  b.eeprom->set_absent(true);
  premem::PlatformInfoRecord record = FreshRecord();

  IdentifyBoard(&record);
  EXPECT_EQ(record.board_id, 66);
  EXPECT_EQ(record.board_family, 1);
  EXPECT_EQ(record.not_identified, 1);
  EXPECT_TRUE(b.post_codes->writes().empty());
  // The read of the board-area offset already fails, so no further read is attempted.
  ASSERT_EQ(b.host->transactions().size(), 1u);
  EXPECT_EQ(b.host->transactions()[0].error, SmbusHost::kDeviceError);

  // ReadFruProductName restores the controller before it returns the status, so a failed read
  // leaves the same state as a good one.
  EXPECT_EQ(b.smbus_config->Get32(0x20), board_test::kFoundSmbusIoBase);
  EXPECT_EQ(b.smbus_config->Get16(0x04) & 1, 0);
  EXPECT_EQ(b.smbus_config->Get8(0x40) & 1, 0);
  // While open it had the identification base, I/O decoding and the host on.
  bool opened = false;
  // The final state alone would also fit a controller that was never opened, so the trace has to
  // show the opening write. 0xE00FC020 is 0xE0000000 + (31 << 15) + (4 << 12) + 0x20, the I/O base
  // register of function 0:31.4; width 2 tells this write from the 32-bit one that restores it.
  for (const sim::TraceEntry& e : b.world.machine.trace().entries()) {
    if (e.kind == sim::AccessKind::kMmioWrite && e.address == 0xE00FC020 && e.width == 2 &&
        e.value == board_test::kSmbusIoBase) {
      opened = true;
    }
  }
  EXPECT_TRUE(opened);
}

TEST(ReadFruProductName, HostConfigOpenedWithBits2To1Clear) {
  BoardWorld b;
  b.LoadProductName("Yarrin ULT");
  b.smbus_config->Set(0x40, 1, 0x06);
  uint8_t seen_during_read = 0xFF;
  // Only values with the enable bit set are kept, so the closing write, which clears that bit,
  // does not overwrite the value seen while open: (0x06 | 0x01) & ~0x06 = 0x01.
  b.smbus_config->OnWrite(0x40, 1, [&](uint32_t, unsigned, uint64_t value) {
    if (value & 1) seen_during_read = uint8_t(value);
  });
  uint8_t name[kFruNameSize] = {};

  ASSERT_EQ(ReadFruProductName(name), pi::EFI_SUCCESS);
  EXPECT_EQ(seen_during_read, 0x01);
  // Closing clears bit 0 only; bits 2:1 stay at the 0 they were given on opening.
  EXPECT_EQ(b.smbus_config->Get8(0x40), 0x00);
}

TEST(IdentifyBoard, BusErrorDuringName_FallsBackWithoutPostCode) {
  BoardWorld b;
  b.LoadProductName("Yarrin ULT");
  // Only the name read reaches a fourth byte.
  b.host->BusErrorAtByte(3);
  premem::PlatformInfoRecord record = FreshRecord();
  IdentifyBoard(&record);
  EXPECT_EQ(record.board_id, 66);
  EXPECT_EQ(record.not_identified, 1);
  // Three name bytes arrive before the error, but the status is tested first, so a partial name is
  // never compared with the table.
  EXPECT_TRUE(b.post_codes->writes().empty());
  EXPECT_EQ(b.host->transactions().back().error, SmbusHost::kBusError);
}

// Whatever the EEPROM holds: the 22-byte buffer bounds every read, every
// path ends with a board id, the bytes after the name are zero.
TEST(ReadFruProductName, HostileImages_StayInsideTheBuffer) {
  std::vector<std::vector<uint8_t>> images;
  images.push_back(std::vector<uint8_t>(256, 0xFF));
  images.push_back(std::vector<uint8_t>(256, 0x00));
  images.push_back(std::vector<uint8_t>(256, 0x3F));
  images.push_back(
      FruImageBuilder().ProductName("Yarrin ULT").ManufacturerTypeLength(0xFF).Build());
  images.push_back(FruImageBuilder().ProductName("Yarrin ULT").ProductNameTypeLength(0x3F).Build());
  images.push_back(FruImageBuilder().ProductName("Yarrin ULT").ProductNameTypeLength(0x7F).Build());
  images.push_back(FruImageBuilder().ProductName("Yarrin ULT").BoardAreaOffset(0xFF).Build());
  images.push_back(FruImageBuilder().ProductName("Yarrin ULT").BoardAreaOffset(32).Build());
  images.push_back(
      FruImageBuilder().Manufacturer(std::string(63, 'M')).ProductName("Yarrin ULT").Build());
  std::mt19937 random(20240611);
  for (int i = 0; i < 48; ++i) {
    std::vector<uint8_t> image(256);
    for (uint8_t& byte : image) byte = uint8_t(random());
    images.push_back(image);
  }

  for (size_t i = 0; i < images.size(); ++i) {
    SCOPED_TRACE("image " + std::to_string(i));
    BoardWorld b;
    b.LoadFru(images[i]);
    auto name = std::make_unique<uint8_t[]>(kFruNameSize);
    const pi::Status status = ReadFruProductName(name.get());
    EXPECT_TRUE(status == pi::EFI_SUCCESS || status == pi::EFI_NOT_FOUND) << std::hex << status;
    size_t name_bytes = 0;
    for (const auto& t : b.host->transactions()) {
      EXPECT_LE(t.byte_count, kFruNameSize);
      EXPECT_TRUE(t.completed);
      name_bytes = t.byte_count;
    }
    if (status == pi::EFI_SUCCESS) {
      for (size_t j = name_bytes; j < kFruNameSize; ++j) EXPECT_EQ(name[j], 0) << j;
    }
    EXPECT_TRUE(b.host->faults().empty());
    EXPECT_FALSE(b.host->busy());

    premem::PlatformInfoRecord record = FreshRecord();
    IdentifyBoard(&record);
    const uint16_t id = record.board_id;
    EXPECT_TRUE(id == 66 || (id >= 84 && id <= 88)) << id;
    EXPECT_EQ(record.valid, 1);
  }
}

TEST(SmbusEepromRead, ReadsSequentiallyAndWrapsAt256) {
  BoardWorld b;
  b.OpenSmbus();
  std::vector<uint8_t> image(256);
  for (int i = 0; i < 256; ++i) image[i] = uint8_t(i ^ 0x5A);
  b.LoadFru(image);
  uint8_t buffer[4] = {};

  ASSERT_EQ(SmbusEepromRead(0xFE, 4, buffer), pi::EFI_SUCCESS);
  const uint8_t expected[4] = {0xFE ^ 0x5A, 0xFF ^ 0x5A, 0x00 ^ 0x5A, 0x01 ^ 0x5A};
  EXPECT_EQ(memcmp(buffer, expected, 4), 0);
  ASSERT_EQ(b.host->transactions().size(), 1u);
  EXPECT_TRUE(b.host->transactions()[0].completed);
  EXPECT_EQ(b.host->transactions()[0].byte_count, 4u);  // the last-byte bit came at the end
  EXPECT_EQ(b.host->status(), 0);
  EXPECT_TRUE(b.host->faults().empty());
}

// A transaction that receives nothing would never be told its last byte.
TEST(SmbusEepromRead, CountZero_TouchesNothing) {
  BoardWorld b;
  b.OpenSmbus();
  // Opening the controller may leave entries of its own; after this, an empty trace means that the
  // call made no access.
  b.world.machine.trace().Clear();
  uint8_t buffer[1] = {0xCC};

  EXPECT_EQ(SmbusEepromRead(3, 0, buffer), pi::EFI_SUCCESS);
  EXPECT_EQ(buffer[0], 0xCC);
  EXPECT_TRUE(b.host->transactions().empty());
  EXPECT_TRUE(b.world.machine.trace().entries().empty());
}

TEST(SmbusEepromRead, ErrorBeforeEarlierTransactionIsCleared) {
  BoardWorld b;
  b.OpenSmbus();
  b.LoadProductName("Yarrin ULT");
  b.eeprom->set_absent(true);
  uint8_t buffer[2] = {};
  ASSERT_EQ(SmbusEepromRead(3, 1, buffer), pi::EFI_DEVICE_ERROR);
  // The failed read leaves its error bit set, which is the stale state the second read has to cope
  // with.
  EXPECT_EQ(b.host->status() & SmbusHost::kDeviceError, SmbusHost::kDeviceError);

  b.eeprom->set_absent(false);
  EXPECT_EQ(SmbusEepromRead(3, 1, buffer), pi::EFI_SUCCESS);  // the idle wait clears it
  // Offset 3 holds the board-area offset in 8-byte units, 1 in this image.
  EXPECT_EQ(buffer[0], 1);
}

TEST(SmbusEepromRead, BusErrorMidTransfer_StopsAtOnce) {
  BoardWorld b;
  b.OpenSmbus();
  std::vector<uint8_t> image(256, 0x11);
  b.LoadFru(image);
  b.host->BusErrorAtByte(2);
  uint8_t buffer[4] = {0xCC, 0xCC, 0xCC, 0xCC};

  EXPECT_EQ(SmbusEepromRead(0, 4, buffer), pi::EFI_DEVICE_ERROR);
  // Byte positions count from 0: bytes 0 and 1 are stored, the error comes in place of byte 2, and
  // the rest of the buffer keeps its fill.
  const uint8_t expected[4] = {0x11, 0x11, 0xCC, 0xCC};
  EXPECT_EQ(memcmp(buffer, expected, 4), 0);
  EXPECT_EQ(b.host->status() & SmbusHost::kBusError, SmbusHost::kBusError);  // left as found
}

// About ten seconds of virtual time, one status read per attempt.
TEST(SmbusEepromRead, HostNeverIdle_TimesOutAfterBoundedWait) {
  BoardWorld b;
  b.OpenSmbus();
  b.MakeWaitsCheap();
  b.host->set_never_idle(true);
  const uint64_t start = b.world.machine.clock().now_ns();
  uint8_t buffer[1] = {0xCC};

  EXPECT_EQ(SmbusEepromRead(3, 1, buffer), pi::EFI_TIMEOUT);
  // Measured from a start taken after the setup, so only the wait itself counts. Ten seconds over
  // a million attempts is 10 microseconds per attempt.
  EXPECT_GE(b.world.machine.clock().now_ns() - start, 10'000'000'000ull);
  EXPECT_LE(b.host->status_reads(), 1'000'001u);
  // Together with the line above this allows a million status reads and at most one more.
  EXPECT_GE(b.host->status_reads(), 1'000'000u);
  EXPECT_TRUE(b.host->transactions().empty());
  EXPECT_EQ(buffer[0], 0xCC);
}

// With no HOB space the calibrated TSC frequency cannot be recorded: the
// wait calibrates against the PM timer once, not at each of its million
// rounds (which made the wait on an idle-less host endless).
TEST(SmbusEepromRead, HostNeverIdleWithoutHobSpace_CalibratesOncePerWait) {
  BoardWorld b;
  b.OpenSmbus();
  b.MakeWaitsCheap();
  b.host->set_never_idle(true);
  b.world.foundation.FailCreateHobFrom(1);
  uint8_t buffer[1] = {0xCC};

  EXPECT_EQ(SmbusEepromRead(3, 1, buffer), pi::EFI_TIMEOUT);
  EXPECT_GE(b.host->status_reads(), 1'000'000u);
  uint64_t timer_reads = 0;
  for (const sim::DeviceAccessCount& d : b.world.machine.device_counts()) {
    if (strcmp(d.device, "acpi pm block") == 0) timer_reads += d.reads;
  }
  EXPECT_GT(timer_reads, 0u);
  EXPECT_LE(timer_reads, 0x10001u) << "one calibration reads the timer at most 65537 times";
}

// The byte is skipped and the transfer ends normally.
TEST(SmbusEepromRead, ByteNeverArrives_IsSkippedAfterBoundedWait) {
  BoardWorld b;
  b.OpenSmbus();
  b.MakeWaitsCheap();
  b.LoadFru(std::vector<uint8_t>(256, 0x42));
  b.host->StallAtByte(1);
  const uint64_t start = b.world.machine.clock().now_ns();
  uint8_t buffer[2] = {0xCC, 0xCC};

  // A missing byte is not reported through the status; the caller can tell only from the buffer,
  // where that position keeps its old content.
  EXPECT_EQ(SmbusEepromRead(0, 2, buffer), pi::EFI_SUCCESS);
  EXPECT_EQ(buffer[0], 0x42);
  EXPECT_EQ(buffer[1], 0xCC);
  EXPECT_GE(b.world.machine.clock().now_ns() - start, 10'000'000'000ull);
  // Two status reads per poll, a million polls for the missing byte.
  EXPECT_LE(b.host->status_reads(), 2'000'100u);
  // The upper bound leaves 100 reads for the idle wait, the first byte and the end of the
  // transfer.
  EXPECT_GE(b.host->status_reads(), 2'000'000u);
}

// The whole boot publishes what identification and board setup assembled,
// once, with the board's settings beside it.
TEST(MainSequence, PublishesIdentifiedBoardAndItsSettings) {
  // One board of each family, so the family byte in the HOB is checked with both of its values.
  for (const auto& [name, id, family] :
       {std::tuple<const char*, uint8_t, uint8_t>{"Yarrin ULT", 86, 2}, {"GlimmerPond", 88, 1}}) {
    SCOPED_TRACE(name);
    BoardWorld b;
    b.world.machine.costs().pause_ns = 10000;
    sim::SetPlainProcessor(b.world.machine);  // the policies read the processor
    b.LoadProductName(name);
    sim::GpioOptions gpio;
    gpio.ports = &b.pch.sideband;
    sim::AddGpioCommunities(b.world.machine, sim::GpioSeries::kH, gpio);
    sim::PcdPpiStandIn pcd;
    ASSERT_EQ(pcd.Install(b.world.foundation), pi::EFI_SUCCESS);
    ASSERT_EQ(b.world.foundation.Dispatch(&ModuleEntry), pi::EFI_SUCCESS);
    ASSERT_EQ(sim::InstallEmptyVariablePpi(b.world.foundation), pi::EFI_SUCCESS);

    auto info = b.world.foundation.GuidHobs(premem::kPlatformInfoHobGuid);
    ASSERT_EQ(info.size(), 1u);
    // The record follows directly after the GUID HOB header, and its ten bytes are those expected
    // in the first test of this suite.
    const uint8_t* data = reinterpret_cast<const uint8_t*>(info[0]) + sizeof(pi::GuidHob);
    EXPECT_EQ(std::vector<uint8_t>(data, data + 10),
              (std::vector<uint8_t>{1, 1, id, 0, 0, 0, 0, 1, family, 0}));
    EXPECT_EQ(b.world.foundation.GuidHobs(premem::kBoardSettingsHobGuid).size(), 1u);
    // Exactly one 16-bit PCD write in the whole boot; a second board setup would show here.
    ASSERT_EQ(pcd.set16_calls().size(), 1u);
    EXPECT_EQ(pcd.Get16(6), 0x82C0);  // platform type 0
    EXPECT_FALSE(b.host->busy());
    EXPECT_TRUE(b.host->faults().empty());
    EXPECT_TRUE(b.world.machine.unclaimed().empty()) << b.world.machine.UnclaimedReport();
  }
}

}  // namespace
