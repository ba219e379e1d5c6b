// The clock, CMOS, time base, mailbox, checkpoint, stage-hook and
// power-management services against the machine models.
#include "meminit_services/platform_services.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "foundation/time_base.h"
#include "pi/pi_services.h"
#include "premem/config_block.h"
#include "premem/guids.h"
#include "premem/meminit_services.h"
#include "premem/sa_config_blocks.h"
#include "sim/machine/chipset/pch_machine.h"
#include "sim/machine/chipset/register_block.h"
#include "sim/machine/post_code.h"
#include "sim/testing/module_world.h"
#include "sim/testing/trace_query.h"

namespace peim {
namespace {

using sim::PortW;

// One simulated machine: the PCH model plus a POST code port that keeps its writes. The
// table-driven tests build a fresh one in each loop pass, so no register state or trace carries
// over from one case into the next.
struct ServiceWorld {
  ServiceWorld() {
    pch = sim::BuildPchMachine(world.machine);
    post_codes = world.machine.Add<sim::PostCodePort>(world.machine.clock());
    world.machine.MapIo(sim::PostCodePort::kPort, sim::PostCodePort::kSize, post_codes);
    world.machine.costs().pause_ns = 1000;
  }
  sim::ModuleWorld world;
  sim::PchDevices pch;
  sim::PostCodePort* post_codes = nullptr;
};

// --- Clock and CMOS.

TEST(SvcRtcTime, ConvertsTheBcdRegisters) {
  struct Case {
    uint8_t bcd[6];  // second, minute, hour, day, month, year
    uint8_t second, minute, hour, day, month;
    uint16_t year;
  };
  // Each row gives the raw registers, then the expected values. Year 0x99 expects 2099: the
  // century is fixed at 2000, with no wrap to 1999.
  const Case cases[] = {
      {{0x59, 0x07, 0x23, 0x31, 0x12, 0x24}, 59, 7, 23, 31, 12, 2024},
      {{0x00, 0x00, 0x00, 0x01, 0x01, 0x00}, 0, 0, 0, 1, 1, 2000},
      {{0x30, 0x45, 0x09, 0x15, 0x06, 0x99}, 30, 45, 9, 15, 6, 2099},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.year);
    ServiceWorld w;
    w.pch.cmos->SetTime(c.bcd[0], c.bcd[1], c.bcd[2], c.bcd[3], c.bcd[4], c.bcd[5]);
    w.pch.cmos->set_updating(3);  // waited out
    uint8_t second = 0, minute = 0, hour = 0, day = 0, month = 0;
    uint16_t year = 0;
    EXPECT_EQ(SvcRtcTime(&second, &minute, &hour, &day, &month, &year), c.year);
    EXPECT_EQ(year, c.year);
    EXPECT_EQ(second, c.second);
    EXPECT_EQ(minute, c.minute);
    EXPECT_EQ(hour, c.hour);
    EXPECT_EQ(day, c.day);
    EXPECT_EQ(month, c.month);
    const std::vector<uint8_t>& reads = w.pch.cmos->reads();
    // Three reads of register A still see the update and the fourth sees it done.
    EXPECT_EQ(std::count(reads.begin(), reads.end(), 0x0A), 4);
    EXPECT_TRUE(w.pch.cmos->writes().empty()) << "a clock that updates normally is left alone";
  }
}

TEST(SvcRtcTime, ClockStuckInUpdateIsSetUpAgainAndReadOnce) {
  ServiceWorld w;
  // Each of the 0xFFFFF polls makes two port accesses, about two million in all, so tracing is
  // turned off.
  w.world.machine.trace().set_enabled(false);
  w.pch.cmos->SetTime(0x05, 0x04, 0x03, 0x02, 0x01, 0x26);
  w.pch.cmos->set_updating(sim::CmosRam::kForever);
  uint8_t second = 0, minute = 0, hour = 0, day = 0, month = 0;
  uint16_t year = 0;
  EXPECT_EQ(SvcRtcTime(&second, &minute, &hour, &day, &month, &year), 2026);
  EXPECT_EQ(second, 5);
  const std::vector<uint8_t>& reads = w.pch.cmos->reads();
  // Exactly the poll limit: after RtcSetUp the time registers are read without polling register A
  // again.
  EXPECT_EQ(std::count(reads.begin(), reads.end(), 0x0A), 0xFFFFF);
  // Hold updates through register B, set the divider in A, release B. The order matters, as the
  // divider is to change while updates are stopped.
  EXPECT_EQ(w.pch.cmos->writes(), (std::vector<uint8_t>{0x0B, 0x0A, 0x0B}));
  EXPECT_EQ(w.pch.cmos->Get(0x0B), 0x02) << "24-hour BCD, updates running";
  EXPECT_EQ(w.pch.cmos->Get(0x0A), 0x26);
}

TEST(SvcCmosRead, EachBankThroughItsAlternatePorts) {
  struct Case {
    uint8_t index;
    uint16_t index_port;
    uint8_t index_written;
  };
  // 0x7F and 0x80 sit on either side of the bank boundary; the upper bank expects bit 7 removed
  // from the written index.
  const Case cases[] = {
      {0x0E, 0x74, 0x0E}, {0x7F, 0x74, 0x7F}, {0x80, 0x76, 0x00}, {0x8E, 0x76, 0x0E}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.index));
    ServiceWorld w;
    // XOR with a constant gives each index its own value, so a read from the wrong index or bank
    // cannot pass.
    for (int i = 0; i < 256; ++i) w.pch.cmos->Set(uint8_t(i), uint8_t(i ^ 0x5A));
    // Marks the trace length so that accesses made during set-up are left out of the comparison.
    const size_t from = w.world.machine.trace().entries().size();
    EXPECT_EQ(SvcCmosRead(c.index), c.index ^ 0x5A);
    EXPECT_EQ(sim::Writes(w.world.machine.trace(), from),
              std::vector<sim::Write>{PortW(1, c.index_port, c.index_written)});
    // The last access has to be a read of the data port, one above the index port.
    const sim::TraceEntry& read = w.world.machine.trace().entries().back();
    EXPECT_EQ(read.kind, sim::AccessKind::kPortRead);
    EXPECT_EQ(read.address, c.index_port + 1u);
  }
}

TEST(SvcMilliseconds, TscTicksOverRatioTimes100MHz) {
  struct Case {
    uint64_t msr_ce;
    uint64_t tsc_hz;
    uint64_t now_ns;
    uint64_t ms;
  };
  // Row one: 1.5 s at 2.4 GHz is 3,600,000,000 ticks, and dividing by 24 * 100,000 gives 1500. Row
  // two reaches 6,200,000,000 ticks, beyond 32 bits, so it needs the full 64-bit dividend. The
  // last row has its set bits below bit 8, which leaves the ratio 0.
  const Case cases[] = {
      {0x1800, 2400000000, 1500000000, 1500},    // ratio 24 at 2.4 GHz
      {0xFF1F00, 3100000000, 2000000000, 2000},  // only bits 15:8 count
      {0x0000, 2400000000, 1500000000, 0},       // ratio unknown
      {0x0000FF, 2400000000, 1500000000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.msr_ce);
    ServiceWorld w;
    w.world.machine.SetMsr(0xCE, c.msr_ce);
    w.world.machine.clock().set_tsc_hz(c.tsc_hz);
    // Advance takes a step, so the time already on the clock is subtracted to land on now_ns.
    w.world.machine.clock().Advance(c.now_ns - w.world.machine.clock().now_ns());
    EXPECT_EQ(SvcMilliseconds(), c.ms);
  }
}

// --- Mailbox.

// A mailbox on all three transports: a command completes at once, leaving
// completion code 0x5A with response data 0xD00D, unless held busy. The
// interface answers through MCHBAR 0xFED10000.
struct Mailbox {
  static constexpr uint32_t kMchBar = 0xFED10000;
  static constexpr uint32_t kCode = 0x5A;
  static constexpr uint32_t kReply = 0xD00D;

  explicit Mailbox(ServiceWorld& w) : machine(w.world.machine), mmio("mailbox") {
    // Bit 0 is set along with the base, so the services reach the mapped registers only when they
    // mask it off.
    w.pch.host_bridge->Set(0x48, 4, kMchBar | 1);
    mmio.Define(0x5DA0, 4, 0);
    mmio.Define(0x5DA4, 4, 0);
    // The data register is captured at the moment the command arrives, so data_written shows what
    // a service had put there by then.
    mmio.OnWrite(0x5DA4, [this](uint32_t, uint32_t after) {
      commands.push_back(after);
      data_written.push_back(mmio.Get(0x5DA0));
      if (!busy_after) {
        mmio.Set(0x5DA4, kCode);
        mmio.Set(0x5DA0, kReply);
      }
    });
    machine.MapMmio(kMchBar, 0x8000, &mmio);
    machine.SetMsr(0x150, 0);
    machine.OnMsrWrite(0x150, [this](uint64_t v) {
      msr_writes.push_back(v);
      // Held busy, the register keeps the written value with its run bit; otherwise code and reply
      // replace it at once, the code in the high half.
      machine.SetMsr(0x150, busy_after ? v : (uint64_t{kCode} << 32 | kReply));
    });
    machine.SetMsr(0x607, 0);
    machine.SetMsr(0x608, 0);
    // A data write alone is stored and starts nothing; the command MSR below produces the reply.
    machine.OnMsrWrite(0x608, [this](uint64_t v) {
      msr_writes.push_back(v);
      machine.SetMsr(0x608, v);
    });
    // Both MSRs log to msr_writes, so its order shows whether the data came before the command.
    machine.OnMsrWrite(0x607, [this](uint64_t v) {
      msr_writes.push_back(v);
      machine.SetMsr(0x607, busy_after ? v : kCode);
      if (!busy_after) machine.SetMsr(0x608, kReply);
    });
  }
  // The mailbox's run/busy bit set for ever, on every transport.
  void HoldBusy() {
    // Busy before a command is sent, unlike busy_after, which starts to matter once a command has
    // been written. In MSR 0x150 the run bit is bit 63.
    mmio.Set(0x5DA4, 0x80000000);
    machine.SetMsr(0x150, 0x8000000000000000ull);
    machine.SetMsr(0x607, 0x80000000);
  }

  sim::Machine& machine;
  sim::RegisterBlock mmio;
  bool busy_after = false;
  std::vector<uint32_t> commands;
  std::vector<uint32_t> data_written;
  std::vector<uint64_t> msr_writes;
};

TEST(SvcMailbox, WriteSendsTheCommandAndReturnsTheCompletionCode) {
  {
    ServiceWorld w;
    Mailbox m(w);
    uint32_t code = 0;
    EXPECT_EQ(SvcMailboxWrite(kMailboxOneMsr, 0x15, 0x1234, &code), pi::EFI_SUCCESS);
    // The run bit and command 0x15 fill the upper half and the data the lower, in a single write.
    EXPECT_EQ(m.msr_writes, std::vector<uint64_t>{0x8000001500001234ull});
    EXPECT_EQ(code, Mailbox::kCode);
  }
  {
    ServiceWorld w;
    Mailbox m(w);
    uint32_t code = 0;
    EXPECT_EQ(SvcMailboxWrite(kMailboxMmio, 0x15, 0x1234, &code), pi::EFI_SUCCESS);
    EXPECT_EQ(m.commands, std::vector<uint32_t>{0x80000015});
    EXPECT_EQ(m.data_written, std::vector<uint32_t>{0x1234}) << "data before the command";
    EXPECT_EQ(code, Mailbox::kCode);
  }
  {
    ServiceWorld w;
    Mailbox m(w);
    uint32_t code = 0;
    EXPECT_EQ(SvcMailboxWrite(kMailboxTwoMsrs, 0x15, 0x1234, &code), pi::EFI_SUCCESS);
    // Data MSR first, since the write to 0x607 starts the command.
    EXPECT_EQ(m.msr_writes, (std::vector<uint64_t>{0x1234, 0x80000015}));
    EXPECT_EQ(code, Mailbox::kCode);
  }
}

// The write looks only at the command MSR of the two-MSR transport: the
// data MSR is written once and never read back, while the read takes its
// answer from both.
TEST(SvcMailbox, TwoMsrWriteReadsOnlyTheCommandMsr) {
  const auto msr_reads = [](const sim::Trace& trace, size_t from, uint32_t index) {
    size_t count = 0;
    for (size_t i = from; i < trace.entries().size(); ++i) {
      const sim::TraceEntry& e = trace.entries()[i];
      if (e.kind == sim::AccessKind::kMsrRead && e.address == index) ++count;
    }
    return count;
  };
  {
    ServiceWorld w;
    Mailbox m(w);
    const size_t from = w.world.machine.trace().entries().size();
    uint32_t code = 0;
    EXPECT_EQ(SvcMailboxWrite(kMailboxTwoMsrs, 0x15, 0x1234, &code), pi::EFI_SUCCESS);
    EXPECT_EQ(msr_reads(w.world.machine.trace(), from, 0x608), 0u);
    // Two ready polls that find it idle at once, then the two readings.
    EXPECT_EQ(msr_reads(w.world.machine.trace(), from, 0x607), 4u);
  }
  {
    ServiceWorld w;
    Mailbox m(w);
    const size_t from = w.world.machine.trace().entries().size();
    uint32_t code = 0, data = 0;
    EXPECT_EQ(SvcMailboxRead(kMailboxTwoMsrs, 0x22, &data, &code), pi::EFI_SUCCESS);
    EXPECT_EQ(msr_reads(w.world.machine.trace(), from, 0x608), 2u);
    EXPECT_EQ(data, Mailbox::kReply);
  }
}

TEST(SvcMailbox, ReadReturnsCodeAndDataOnEachTransport) {
  struct Case {
    uint32_t transport;
    uint32_t status;  // the whole interface word on transport 1, else the code
    std::vector<uint64_t> msr_writes;
  };
  const Case cases[] = {
      {kMailboxMmio, Mailbox::kCode, {}},
      {kMailboxOneMsr, Mailbox::kCode, {0x8000002200000077ull}},  // data in the low half
      {kMailboxTwoMsrs, Mailbox::kCode, {0x80000022}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.transport);
    ServiceWorld w;
    Mailbox m(w);
    // A recognizable input: the single-MSR transport sends it in the low half, and the other two
    // must not send it.
    uint32_t data = 0x77;
    uint32_t status = 0;
    EXPECT_EQ(SvcMailboxRead(c.transport, 0x22, &data, &status), pi::EFI_SUCCESS);
    EXPECT_EQ(data, Mailbox::kReply);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(m.msr_writes, c.msr_writes);
    if (c.transport == kMailboxMmio) {
      EXPECT_EQ(m.commands, std::vector<uint32_t>{0x80000022});
      // The one captured value is the register's initial 0 and not 0x77.
      EXPECT_TRUE(m.data_written.size() == 1 && m.data_written[0] == 0) << "data not written";
    }
  }
}

TEST(SvcMailbox, BusyMailboxOrUnknownTransportTimesOutAfterAThousandPolls) {
  // 4 and 0 name no transport; MailboxBusy reports them as busy, so they run through the same
  // timeout.
  for (uint32_t transport : {kMailboxMmio, kMailboxOneMsr, kMailboxTwoMsrs, 4u, 0u}) {
    SCOPED_TRACE(transport);
    ServiceWorld w;
    Mailbox m(w);
    m.HoldBusy();
    DelayMicroseconds(1);  // the time base is calibrated before the clock starts
    const uint64_t start = w.world.machine.clock().now_ns();
    uint32_t data = 0xAAAA;
    uint32_t status = 0xBBBB;
    EXPECT_EQ(SvcMailboxRead(transport, 1, &data, &status), pi::EFI_TIMEOUT);
    const uint64_t took = w.world.machine.clock().now_ns() - start;
    // The delays alone make 1000 us; the upper bound leaves less than another 1000 us for the
    // polling itself.
    EXPECT_GE(took, 1000000u);  // 1000 x 1 us
    EXPECT_LT(took, 2000000u);
    EXPECT_EQ(SvcMailboxWrite(transport, 1, 2, &status), pi::EFI_TIMEOUT);
    EXPECT_TRUE(m.commands.empty() && m.msr_writes.empty()) << "nothing sent";
    EXPECT_EQ(data, 0xAAAAu);
    EXPECT_EQ(status, 0xBBBBu);
  }
}

TEST(SvcMailbox, BusyAfterTheCommandIsReadAnyway) {
  ServiceWorld w;
  Mailbox m(w);
  m.busy_after = true;  // the command stays in the register, run bit set
  uint32_t code = 0;
  // The first wait finds the mailbox ready and the command goes out. The second wait times out
  // unheeded, and two equal readings are enough for success.
  EXPECT_EQ(SvcMailboxWrite(kMailboxOneMsr, 0x15, 0x1234, &code), pi::EFI_SUCCESS);
  EXPECT_EQ(code, 0x15u) << "bits 39:32 of what the mailbox holds";
}

TEST(SvcMailbox, DisagreeingReadingsAreRefusedAndStoreNothing) {
  for (uint32_t transport : {kMailboxOneMsr, kMailboxTwoMsrs}) {
    SCOPED_TRACE(transport);
    ServiceWorld w;
    Mailbox m(w);
    uint64_t reads = 0;
    // Ready at first, then each reading differs in both halves.
    auto changing = [&reads] { return ++reads < 2 ? 0 : reads * 0x100000001ull; };
    // The counter is shared by the three MSRs. On transport 2 the two waits use reads 1 and 2, and
    // the readings then see 3 and 4 in both halves, so neither half matches. The values stay far
    // below bit 31, so the mailbox looks ready throughout.
    w.world.machine.OnMsrRead(0x150, changing);
    w.world.machine.OnMsrRead(0x607, changing);
    w.world.machine.OnMsrRead(0x608, changing);
    uint32_t data = 0xAAAA;
    uint32_t status = 0xBBBB;
    EXPECT_EQ(SvcMailboxRead(transport, 1, &data, &status), pi::EFI_INVALID_PARAMETER);
    // Restarts the sequence so that the write service sees the same values from the start.
    reads = 0;
    EXPECT_EQ(SvcMailboxWrite(transport, 1, 2, &status), pi::EFI_INVALID_PARAMETER);
    EXPECT_EQ(data, 0xAAAAu);
    EXPECT_EQ(status, 0xBBBBu);
  }
}

// --- Services that look up the system-agent policy.

void RecordHook(void* data) { static_cast<std::vector<void*>*>(data)->push_back(data); }

// A ConfigBlockTable with block 0 (its register window at 0xFED10000) and
// block 5, installed as the system-agent policy.
struct SaPolicy {
  explicit SaPolicy(ServiceWorld& w) {
    // One zero-filled buffer holds the header, misc block and service table back to back; the zero
    // fill leaves stage_hook null until a test sets it.
    bytes.assign(sizeof(premem::ConfigBlockTableHeader) + sizeof(premem::SaMiscConfig) +
                     sizeof(premem::MemoryInitServiceTable),
                 0);
    auto* header = reinterpret_cast<premem::ConfigBlockTableHeader*>(bytes.data());
    header->marker = premem::kConfigBlockTableMarker;
    header->block_count = 2;
    header->block_offset[0] = sizeof(premem::ConfigBlockTableHeader);
    // Offsets count from the start of the table, so the second block begins where the misc block
    // ends.
    header->block_offset[1] = header->block_offset[0] + sizeof(premem::SaMiscConfig);
    misc()->header = {premem::kSaMiscConfigId, 2, sizeof(premem::SaMiscConfig)};
    misc()->register_window_base = 0xFED10000;
    services()->header = {premem::kMemoryInitServiceTableId, 9, 272};
    // The PPI is the table itself. The descriptor keeps the raw address of the buffer, so bytes
    // must not be resized afterwards.
    descriptor = {pi::PPI_DESCRIPTOR_PPI | pi::PPI_DESCRIPTOR_TERMINATE_LIST,
                  &premem::kSaPolicyPpiGuid, bytes.data()};
    EXPECT_EQ(w.world.foundation.InstallPpi(&descriptor), pi::EFI_SUCCESS);
    window.Define(0x5428, 2, 0);
    w.world.machine.MapMmio(0xFED10000, 0x8000, &window);
  }
  premem::SaMiscConfig* misc() {
    return reinterpret_cast<premem::SaMiscConfig*>(bytes.data() +
                                                   sizeof(premem::ConfigBlockTableHeader));
  }
  // Same layout arithmetic as block_offset[1]; the two must change together.
  premem::MemoryInitServiceTable* services() {
    return reinterpret_cast<premem::MemoryInitServiceTable*>(
        bytes.data() + sizeof(premem::ConfigBlockTableHeader) + sizeof(premem::SaMiscConfig));
  }
  std::vector<uint8_t> bytes;
  pi::PpiDescriptor descriptor;
  sim::RegisterBlock window{"system-agent window"};
};

TEST(SvcStageHook, CallsTheHookOnlyAtCheckpoint43) {
  struct Case {
    uint32_t checkpoint;
    bool hook;
    bool called;
  };
  // 0x143 shares its low byte with 0x43 and must not match. The last row leaves the hook null.
  const Case cases[] = {
      {0x43, true, true}, {0x42, true, false}, {0x143, true, false}, {0x43, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.checkpoint);
    ServiceWorld w;
    SaPolicy policy(w);
    if (c.hook) policy.services()->stage_hook = &RecordHook;
    std::vector<void*> calls;
    EXPECT_EQ(SvcStageHook(&calls, c.checkpoint), pi::EFI_SUCCESS);
    EXPECT_EQ(calls, c.called ? std::vector<void*>{&calls} : std::vector<void*>{});
  }
  ServiceWorld w;  // no policy: nothing to call
  std::vector<void*> calls;
  EXPECT_EQ(SvcStageHook(&calls, 0x43), pi::EFI_SUCCESS);
}

TEST(SvcCheckpoint, RecordsShowsAndMirrorsTheCode) {
  ServiceWorld w;
  SaPolicy policy(w);
  // The buffer reaches past offset 0x24C4, and the 0xEE fill makes a write beyond the two bytes of
  // the code visible.
  std::vector<uint8_t> data(0x2500, 0xEE);
  const size_t from = w.world.machine.trace().entries().size();
  EXPECT_EQ(SvcCheckpoint(data.data(), 0xD4A1), 0xD4A1u);
  EXPECT_EQ(data[0x24C4], 0xA1);
  EXPECT_EQ(data[0x24C5], 0xD4);
  EXPECT_EQ(data[0x24C6], 0xEE);
  // High byte port first, then the low one, and the register window last, since its address
  // depends on the policy lookup.
  const std::vector<sim::Write> expected = {PortW(1, 0x81, 0xD4), PortW(1, 0x80, 0xA1),
                                            sim::MmioW(2, 0xFED15428, 0xD4A1)};
  EXPECT_EQ(sim::Writes(w.world.machine.trace(), from), expected);
  EXPECT_TRUE(w.world.machine.unclaimed().empty()) << w.world.machine.UnclaimedReport();
}

TEST(SvcCheckpoint, WithoutThePolicyTheCodeIsShownAndTheLookupStatusReturned) {
  ServiceWorld w;
  std::vector<uint8_t> data(0x2500, 0);
  // No SaPolicy is built here, so the lookup fails after the record and the port writes are done.
  EXPECT_EQ(SvcCheckpoint(data.data(), 0x1234), pi::EFI_NOT_FOUND);
  EXPECT_EQ(data[0x24C4], 0x34);
  ASSERT_EQ(w.post_codes->writes().size(), 2u);
  EXPECT_EQ(w.post_codes->writes()[0].port, 0x81);
  EXPECT_EQ(w.post_codes->writes()[1].value, 0x34u);
}

TEST(SvcPmConfigBit26, SetsOrClearsOnlyBit26AtPmBasePlus3C) {
  for (uint32_t value : {0u, 1u}) {
    SCOPED_TRACE(value);
    ServiceWorld w;
    w.pch.pmc->Set(sim::PmcFunction::kControl, 2, sim::PmcFunction::kMemoryEnable);
    w.pch.pmc->Set(sim::PmcFunction::kMemoryBase, 4, 0xFE001234);  // low half ignored
    sim::RegisterBlock pm("pm memory");
    pm.Define(0x3C, 4, value ? 0x00000011 : 0xFFFFFFFF);
    w.world.machine.MapMmio(0xFE000000, 0x1000, &pm);
    SvcPmConfigBit26(0xE0000000, value);
    EXPECT_EQ(pm.Get(0x3C), value ? 0x04000011u : 0xFBFFFFFFu);
  }
}

// With the mirrors locked the early chipset init leaves the window as it
// found it: only a window earlier firmware programmed gets the bit.
TEST(SvcPmConfigBit26, WritesNothingWithoutAProgrammedWindow) {
  struct Case {
    const char* what;
    uint32_t base;
    bool enabled;
    bool absent;
    bool written;
  };
  const Case cases[] = {
      {"programmed before", 0xFE000000, true, false, true},
      {"never programmed", 0, false, false, false},
      {"base set, not decoding", 0xFE000000, false, false, false},
      {"decoding at 0", 0, true, false, false},
      {"no power-management function", 0xFE000000, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::ModuleWorld world;
    sim::PchConfig config;
    config.mirrors_locked = true;
    config.pm_window_base = c.base;
    config.pm_window_enabled = c.enabled;
    if (c.absent) config.absent.insert({31, 2});
    sim::PchDevices pch = sim::BuildPchMachine(world.machine, config);
    pch.pmc_memory->Define(0x3C, 4, 0);
    const size_t mark = world.machine.trace().entries().size();
    SvcPmConfigBit26(0xE0000000, 1);
    const std::vector<sim::Write> writes = sim::Writes(world.machine.trace(), mark);
    if (c.written) {
      ASSERT_EQ(writes.size(), 1u);
      EXPECT_EQ(writes[0].address, 0xFE00003Cu);
      EXPECT_EQ(pch.pmc_memory->Get(0x3C), 1u << 26);
    } else {
      EXPECT_TRUE(writes.empty());
    }
    EXPECT_TRUE(world.machine.unclaimed().empty()) << world.machine.UnclaimedReport();
  }
}

}  // namespace
}  // namespace peim
