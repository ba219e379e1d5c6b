// SMBus transactions and SPD reads against the SMBus host model with SPD
// EEPROMs behind it.
#include "meminit_services/smbus_services.h"

#include <gtest/gtest.h>

#include <vector>

#include "premem/spd_range.h"
#include "sim/machine/board/board_machine.h"
#include "sim/machine/chipset/pch_machine.h"
#include "sim/machine/smbus/spd_eeprom.h"
#include "sim/testing/module_world.h"
#include "sim/testing/trace_query.h"

namespace peim {
namespace {

using sim::PortW;
using sim::SmbusHost;

// A multiple of 0x20, so clearing the low 5 bits of the base register gives back exactly this
// value.
constexpr uint16_t kBase = 0xF040;
constexpr uint8_t kSpdAddress = 0xA0;  // 7-bit 0x50

// A 512-byte SPD image whose byte n is n * 7 + 1 (byte 2 set by the test).
std::vector<uint8_t> SpdImage(uint8_t dram_type) {
  std::vector<uint8_t> image(premem::kSpdSize);
  // The product wraps at 8 bits: byte 0x10 is 113 = 0x71. The pattern repeats every 256 bytes, so
  // apart from byte 2 both pages look alike, and tests tell them apart by page-select writes and
  // per-offset read counts.
  for (uint32_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + 1);
  image[2] = dram_type;
  return image;
}

struct SmbusWorld {
  explicit SmbusWorld(uint8_t dram_type = premem::kSpdTypeDdr4) {
    pch = sim::BuildPchMachine(world.machine);
    board = sim::AddBoard(world.machine, pch);
    host = board.smbus_host;
    // The register reads 0xF041 with its low bit set; the code under test must mask that bit off
    // to reach the ports at 0xF040.
    pch.smbus->Set(sim::SmbusFunction::kHostBase, 4, kBase | 1);
    pch.smbus->Set(sim::PciConfigSpace::kCommand, 2, sim::PciConfigSpace::kCommandIoSpace);
    pch.smbus->Remap();
    page = sim::AddSpdPageSelect(host);
    // Shares the page object with the page-select targets, so a write to those addresses decides
    // which half of the image the EEPROM answers from.
    spd = host->AddTarget<sim::SpdEeprom>(kSpdAddress >> 1, page, SpdImage(dram_type));
    // 10000 ns is 10 microseconds, the length of one round of the driver's wait for the end of a
    // transaction.
    world.machine.costs().pause_ns = 10000;
  }
  // Port writes to the host's registers from trace entry `from` on.
  std::vector<sim::Write> HostWrites(size_t from) {
    std::vector<sim::Write> out;
    for (const sim::Write& w : sim::Writes(world.machine.trace(), from)) {
      // Keeps only port writes inside the host's own window, so configuration accesses and other
      // devices do not disturb the exact sequences compared below.
      if (w.port && w.address >= kBase && w.address < kBase + SmbusHost::kIoSize) out.push_back(w);
    }
    return out;
  }
  size_t TraceSize() { return world.machine.trace().entries().size(); }
  // Addresses of the page-select writes.
  std::vector<uint8_t> PageSelects() const {
    std::vector<uint8_t> out;
    for (const SmbusHost::Transaction& t : host->transactions()) {
      // The recorded address is the whole address byte, so it is shifted to 7 bits for the
      // comparison. The unshifted byte is returned, which is why tests expect 0x6C and 0x6E.
      if ((t.address >> 1) == sim::kSpdPageSelect0 || (t.address >> 1) == sim::kSpdPageSelect1) {
        out.push_back(t.address);
      }
    }
    return out;
  }

  sim::ModuleWorld world;
  sim::PchDevices pch;
  sim::BoardDevices board;
  SmbusHost* host = nullptr;
  sim::SpdPage* page = nullptr;
  sim::SpdEeprom* spd = nullptr;
};

// A target whose n-th transaction (1-based) from now is not acknowledged.
struct FlakyTarget : sim::SmbusTarget {
  explicit FlakyTarget(sim::SpdEeprom* inner, int fail_at) : inner(inner), fail_at(fail_at) {}
  // Counts on each call and refuses just the one where the count reaches fail_at; later
  // transactions are answered again. Offsets and data go through to the wrapped EEPROM, so its
  // contents and read counts stay in use.
  bool Acknowledge() override { return ++count != fail_at; }
  void SetOffset(uint8_t offset) override { inner->SetOffset(offset); }
  uint8_t ReadByte() override { return inner->ReadByte(); }
  sim::SpdEeprom* inner;
  int fail_at;
  int count = 0;
};

TEST(SmbusServices, EachTransactionProgramsTheHostInOrder) {
  struct Case {
    const char* name;
    // One signature for reads and writes. The read services take no value, so the captureless
    // lambdas below drop it and convert to this pointer type.
    uint16_t (*call)(uint32_t word, uint32_t value, pi::Status* status);
    uint32_t word;
    uint32_t value;
    // The read services set bit 0 themselves: 0x10A0 sends 0xA1, and 0x10A1 sends the same. Writes
    // send the low byte of the word as given.
    uint8_t slave;    // transmit slave address written
    // Protocol, start and PEC bits combined: byte data is 0x08 + 0x40 = 0x48, word data 0x0C +
    // 0x40 = 0x4C, and PEC adds 0x80, giving 0xC8 and 0xCC.
    uint8_t control;  // with start
    uint8_t aux;      // auxiliary control
    uint16_t data;    // data registers written
    // Data register 1 is the high byte. A word read at 0x10 therefore gives 0x7871, from 0x71 at
    // 0x10 and 0x78 at 0x11; a write gives back the value left in the registers.
    uint16_t result;
  };
  auto read_byte = [](uint32_t w, uint32_t, pi::Status* s) { return SvcSmbusReadByte(w, s); };
  auto read_word = [](uint32_t w, uint32_t, pi::Status* s) { return SvcSmbusReadWord(w, s); };
  // SPD byte 0x10 is 0x71, byte 0x11 is 0x78.
  const Case cases[] = {
      {"read byte", read_byte, 0x10A0, 0, 0xA1, 0x48, 0, 0, 0x0071},
      {"read byte with PEC", read_byte, 0x4010A0, 0, 0xA1, 0xC8, 1, 0, 0x0071},
      {"read word", read_word, 0x10A1, 0, 0xA1, 0x4C, 0, 0, 0x7871},
      {"write byte sends the low 8 bits", &SvcSmbusWriteByte, 0x006C, 0x1234, 0x6C, 0x48, 0, 0x34,
       0x0034},
      {"write word", &SvcSmbusWriteWord, 0x40006C, 0x1234, 0x6C, 0xCC, 1, 0x1234, 0x1234},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmbusWorld w;
    const size_t from = w.TraceSize();
    // A value no outcome produces, so the check for success proves the status was stored.
    pi::Status status = 0xDEAD;
    EXPECT_EQ(c.call(c.word, c.value, &status), c.result);
    EXPECT_EQ(status, pi::EFI_SUCCESS);
    // Command, data, PEC choice and slave address must all be in place before the control write,
    // because that write carries the start bit. The last two writes clear the host status and the
    // CRC error bit once the data has been read.
    const std::vector<sim::Write> expected = {
        PortW(1, kBase + 0x00, 0x00),  // the status read back: nothing to clear
        PortW(1, kBase + 0x03, (c.word >> 8) & 0xFF),
        PortW(1, kBase + 0x05, c.data & 0xFF),
        PortW(1, kBase + 0x06, c.data >> 8),
        PortW(1, kBase + 0x0D, c.aux),
        PortW(1, kBase + 0x04, c.slave),
        PortW(1, kBase + 0x02, c.control),
        PortW(1, kBase + 0x00, 0xFF),
        PortW(1, kBase + 0x0C, 0x01),
    };
    EXPECT_EQ(w.HostWrites(from), expected);
    EXPECT_TRUE(w.world.machine.unclaimed().empty()) << w.world.machine.UnclaimedReport();
  }
}

TEST(SmbusServices, BusyOrInUseHostIsNotWaitedFor) {
  struct Case {
    // In-use is tested before busy. A host with both bits set is thus left untouched, while one
    // that is only busy gets 0xFF written to its status register.
    uint8_t status_bits;
    bool never_idle;
    std::vector<sim::Write> writes;
  };
  const Case cases[] = {
      {0x40, true, {}},  // status 0x41: nothing written at all
      {0x40, false, {}},
      {0x00, true, {PortW(1, kBase, 0xFF)}},  // busy: status cleared, nothing started
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status_bits + c.never_idle);
    SmbusWorld w;
    w.host->SetStatusBits(c.status_bits);
    w.host->set_never_idle(c.never_idle);
    const size_t from = w.TraceSize();
    pi::Status status = 0;
    // A refused call returns the value passed in, and the reads pass 0.
    EXPECT_EQ(SvcSmbusReadByte(0x00A0, &status), 0);
    EXPECT_EQ(status, pi::EFI_TIMEOUT);
    EXPECT_EQ(SvcSmbusWriteWord(0x006C, 0xBEEF, &status), 0xBEEF)
        << "a refused write returns the value";
    EXPECT_EQ(status, pi::EFI_TIMEOUT);
    // Each case makes two calls, a read and a write, and both must take the same refusal path.
    std::vector<sim::Write> twice = c.writes;
    twice.insert(twice.end(), c.writes.begin(), c.writes.end());
    EXPECT_EQ(w.HostWrites(from), twice);
    EXPECT_TRUE(w.host->transactions().empty());
  }
}

TEST(SmbusServices, FailedTransactionsReportTheirErrorAndClearIt) {
  {
    SmbusWorld w;  // nobody answers 0x51
    pi::Status status = 0;
    (void)SvcSmbusReadByte(0x00A2, &status);
    EXPECT_EQ(status, pi::EFI_DEVICE_ERROR);
    // The driver first clears the error bits alone, then writes 0xFF after reading the data, so
    // nothing is left for the next caller.
    EXPECT_EQ(w.host->status(), 0) << "error bits cleared";
  }
  {
    SmbusWorld w;
    w.host->CrcErrorNext();
    pi::Status status = 0;
    (void)SvcSmbusReadByte(0x4000A0, &status);
    // Needs both an error bit in the host status and bit 0 of the auxiliary status; with the first
    // alone the result would be EFI_DEVICE_ERROR. Bit 22 of the address word, 0x400000, turned
    // packet error checking on.
    EXPECT_EQ(status, EFI_CRC_ERROR);
    EXPECT_EQ(w.host->Read(SmbusHost::kAuxStatus, 1), 0u) << "CRC error bit cleared";
    // The next transaction works again; a null status pointer is allowed.
    EXPECT_EQ(SvcSmbusReadByte(0x00A0, nullptr), 0x01);
  }
}

TEST(SmbusServices, TransactionThatNeverEndsTimesOutWithinItsBound) {
  SmbusWorld w;
  // The wait polls the status port 50,000 times, and none of those reads is needed here.
  w.world.machine.trace().set_enabled(false);
  w.host->HangNext();
  const uint64_t start = w.world.machine.clock().now_ns();
  pi::Status status = 0;
  (void)SvcSmbusReadByte(0x00A0, &status);
  const uint64_t took = w.world.machine.clock().now_ns() - start;
  EXPECT_EQ(status, pi::EFI_TIMEOUT);
  EXPECT_GE(took, 500000000u);  // 50,000 rounds of 10 us
  // Allows 20 microseconds a round on average, twice the delay itself, which leaves room for the
  // cost of the port reads.
  EXPECT_LT(took, 1000000000u);
}

// --- SPD reads.

premem::SpdRangeEntry Range(uint16_t first, uint16_t last, uint8_t mask = 0x01) {
  // Both ends are inclusive. The default mask 0x01 selects the range in mode 0, the mode SpdRead
  // starts with.
  return {first, last, mask, {0, 0, 0}};
}

struct SpdRead {
  std::vector<premem::SpdRangeEntry> a, b, c;
  uint32_t mode = 0;
  // 0xEE marks bytes the reader has not written; a failed byte becomes 0 instead, so the two can
  // be told apart.
  std::vector<uint8_t> buffer = std::vector<uint8_t>(premem::kSpdSize, 0xEE);
  uint32_t Run(uint8_t* target = nullptr) {
    // The service takes table sizes in bytes and divides by the entry size itself. An empty table
    // passes 0 and has no entries.
    auto size = [](const std::vector<premem::SpdRangeEntry>& t) {
      return static_cast<uint32_t>(t.size() * sizeof(premem::SpdRangeEntry));
    };
    return SvcReadSpd(mode, kSpdAddress, target != nullptr ? target : buffer.data(), a.data(),
                      size(a), b.data(), size(b), c.data(), size(c));
  }
};

TEST(SvcReadSpd, ReadsTheRequestedRangeAfterOnePageSelection) {
  SmbusWorld w;  // DDR4: table B
  SpdRead read;
  read.a = {Range(200, 210)};
  read.b = {Range(0, 127)};
  EXPECT_EQ(read.Run(), 1u);
  // The page starts as unknown, so reading byte 2 for the DRAM type selects page 0. The range
  // stays on that page and needs no second selection.
  EXPECT_EQ(w.PageSelects(), std::vector<uint8_t>{0x6C});
  const std::vector<uint8_t> image = SpdImage(premem::kSpdTypeDdr4);
  EXPECT_TRUE(std::equal(image.begin(), image.begin() + 128, read.buffer.begin()));
  EXPECT_EQ(read.buffer[128], 0xEE) << "nothing beyond the range";
  EXPECT_EQ(w.spd->reads(200), 0u) << "table A is not for DDR4";
}

TEST(SvcReadSpd, CrossingFromPageZeroToOneSelectsOnceBetween255And256) {
  SmbusWorld w;
  SpdRead read;
  read.b = {Range(250, 260)};
  EXPECT_EQ(read.Run(), 1u);
  // The first selection comes from the read of byte 2, the second from byte 256, where the offset
  // shifted right by 8 becomes 1.
  EXPECT_EQ(w.PageSelects(), (std::vector<uint8_t>{0x6C, 0x6E}));
  const std::vector<uint8_t> image = SpdImage(premem::kSpdTypeDdr4);
  for (int i = 250; i <= 260; ++i) EXPECT_EQ(read.buffer[i], image[i]) << i;
}

TEST(SvcReadSpd, RangesReachingByte511OrBackwardsAreRefused) {
  struct Case {
    premem::SpdRangeEntry range;
    uint32_t result;
  };
  // The reader refuses when first + length is 512 or more: 384 + 128 = 512 fails, 384 + 127 = 511
  // passes. For 300 to 10 the 16-bit length wraps to 65247 and is refused; for 10 to 9 it is 0,
  // which succeeds without a read.
  const Case cases[] = {
      {Range(384, 511), 0}, {Range(384, 510), 1},
      {Range(512, 512), 0}, {Range(300, 10), 0},  // its length would wrap far past the buffer
      {Range(10, 9), 1},                          // empty
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.range.first << "-" << c.range.last);
    SmbusWorld w(0xF1);  // a type with no profile header: table A
    SpdRead read;
    read.a = {c.range};
    // Bytes around the buffer show any write outside it.
    std::vector<uint8_t> guarded(premem::kSpdSize + 64, 0xEE);
    // The 512-byte buffer starts 32 bytes into the vector, leaving 32 guard bytes on either side.
    EXPECT_EQ(read.Run(guarded.data() + 32), c.result);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(guarded[i], 0xEE);
    for (size_t i = 32 + premem::kSpdSize; i < guarded.size(); ++i) EXPECT_EQ(guarded[i], 0xEE);
  }
  SmbusWorld w;
  // A missing buffer is refused at the read of byte 2, before a table is chosen, so null tables do
  // not matter.
  EXPECT_EQ(SvcReadSpd(0, kSpdAddress, nullptr, nullptr, 0, nullptr, 0, nullptr, 0), 0u);
}

TEST(SvcReadSpd, ModeZeroStopsAtAProfileHeaderOfUnknownRevision) {
  struct Case {
    const char* name;
    uint8_t type;
    uint16_t header;
    uint8_t revision;
    bool passes;
  };
  const Case cases[] = {
      {"DDR4 revision 0x20", premem::kSpdTypeDdr4, 384, 0x20, true},
      {"DDR4 revision 0x12", premem::kSpdTypeDdr4, 384, 0x12, false},
      {"DDR3 revision 0x13", premem::kSpdTypeDdr3, 176, 0x13, true},
      {"DDR3 revision 0x12", premem::kSpdTypeDdr3, 176, 0x12, true},
      {"DDR3 revision 0x20", premem::kSpdTypeDdr3, 176, 0x20, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmbusWorld w(c.type);
    // The revision is the last of the four header bytes. It is set in the EEPROM before the run,
    // so the reader meets it as device data.
    w.spd->image()[c.header + 3] = c.revision;
    SpdRead read;
    // The first range covers the four header bytes and four more. The second shows whether reading
    // went on after the header check.
    const std::vector<premem::SpdRangeEntry> table = {
        Range(c.header, static_cast<uint16_t>(c.header + 7)), Range(0, 3)};
    (c.type == premem::kSpdTypeDdr4 ? read.b : read.a) = table;
    // Stopping at a header still counts as success, so the buffer and the read counts have to tell
    // the cases apart.
    EXPECT_EQ(read.Run(), 1u);
    EXPECT_EQ(read.buffer[c.header + 3], c.passes ? c.revision : 0);
    EXPECT_EQ(read.buffer[c.header + 4], w.spd->image()[c.header + 4]) << "after the header: kept";
    // Byte 0 lies only in the second range; the initial type read touches byte 2 alone.
    EXPECT_EQ(w.spd->reads(0), c.passes ? 1u : 0u) << "later ranges";
  }
}

TEST(SvcReadSpd, ModeSelectsRangesByMaskBitAndTypeSelectsTheTable) {
  struct Case {
    uint8_t type;
    uint32_t mode;
    std::vector<uint16_t> read;  // first bytes of the ranges read
  };
  const Case cases[] = {
      {premem::kSpdTypeDdr4, 1, {20}},   // table B, mask bit 1
      {premem::kSpdTypeDdr4, 7, {30}},   // mask 0x80
      {premem::kSpdTypeDdr4, 8, {}},     // modes 8 and up match no 8-bit mask
      {premem::kSpdTypeDdr4, 33, {20}},  // taken modulo 32
      {premem::kSpdType0F, 1, {120}},    // table C
      {premem::kSpdTypeDdr3, 1, {220}},  // table A
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << int(c.type) << " mode " << c.mode);
    SmbusWorld w(c.type);
    SpdRead read;
    // The mode picks mask bit mode % 32. Mode 33 gives bit 1 and acts like mode 1, while mode 8
    // gives 0x100, which an 8-bit mask cannot hold.
    read.mode = c.mode;
    read.a = {Range(210, 211, 0x01), Range(220, 221, 0x02)};
    read.b = {Range(10, 11, 0x01), Range(20, 21, 0x02), Range(30, 31, 0x80)};
    read.c = {Range(110, 111, 0x01), Range(120, 121, 0x02)};
    EXPECT_EQ(read.Run(), 1u);
    // These are the first bytes of the ranges in all three tables, so a range taken from the wrong
    // table is caught as well as a wrong mask choice.
    for (uint16_t first : {10, 20, 30, 110, 120, 210, 220}) {
      const bool wanted = std::find(c.read.begin(), c.read.end(), first) != c.read.end();
      EXPECT_EQ(w.spd->reads(first), wanted ? 1u : 0u) << first;
    }
  }
}

TEST(SvcReadSpd, Byte336IsReadTwice) {
  SmbusWorld w;
  SpdRead read;
  read.b = {Range(335, 337)};
  EXPECT_EQ(read.Run(), 1u);
  EXPECT_EQ(w.spd->reads(335), 1u);
  // Each reading is a transaction of its own and the second value is kept. The neighbour 335 shows
  // that the repeat is tied to this one offset.
  EXPECT_EQ(w.spd->reads(336), 2u);
  EXPECT_EQ(read.buffer[336], w.spd->image()[336]);
}

TEST(SvcReadSpd, FailedByteIsZeroedAndEndsOnlyItsRange) {
  SmbusWorld w;
  // Transactions: page select (not the SPD), byte 2, bytes 10, 11, 12 ...
  auto* flaky = w.host->AddTarget<FlakyTarget>(kSpdAddress >> 1, w.spd, 4);  // byte 12
  SpdRead read;
  read.b = {Range(10, 15), Range(40, 41)};
  // A failed byte ends its range without an error, so the caller still gets 1.
  EXPECT_EQ(read.Run(), 1u);
  const std::vector<uint8_t> image = SpdImage(premem::kSpdTypeDdr4);
  EXPECT_EQ(read.buffer[11], image[11]);
  EXPECT_EQ(read.buffer[12], 0);
  EXPECT_EQ(read.buffer[13], 0xEE) << "the range ended at the failed byte";
  EXPECT_EQ(read.buffer[40], image[40]) << "the next range is still read";
  // Bytes 13 to 15 are never requested, so bytes 40 and 41 are transactions 5 and 6.
  EXPECT_GT(flaky->count, 4);
}

}  // namespace
}  // namespace peim
