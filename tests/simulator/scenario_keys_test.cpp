// The shipped scenarios that exercise one scenario key each (the machine's
// reset state, the build configuration, other modules' PPIs, the virtual
// machine's world): every file boots and shows the facts its key defines.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "premem/config_block.h"
#include "premem/guids.h"
#include "premem/memory_type_info.h"
#include "premem/pch_policy.h"
#include "premem/platform_info.h"
#include "sim/build_config/build_config_override.h"
#include "sim/foundation/guid.h"
#include "sim/report/boot_facts.h"
#include "sim/scenario/boot_runner.h"
#include "sim/scenario/scenario.h"
#include "sim/testing/trace_query.h"

namespace {

using sim::BootFacts;
using sim::EcamAddress;
using sim::SidebandAddress;

// The run is kept beside the facts because many checks look past the summary at the machine's
// trace, the chipset model or the pads after the boot has ended. The unique_ptr makes the struct
// movable but not copyable, so checks take it by const reference.
struct Booted {
  std::unique_ptr<sim::BootRun> run;
  BootFacts facts;
};

// Each call loads the scenario and boots it from scratch, with nothing cached. Facts are collected
// only after Run returns, so they describe the finished boot. A case that compares against
// default.json pays for a second full boot.
Booted BootFile(const std::string& file) {
  Booted b;
  b.run = std::make_unique<sim::BootRun>(
      sim::LoadScenarioFile(std::string(PREMEM_SCENARIO_DIR) + "/" + file));
  b.run->Run();
  b.facts = sim::CollectFacts(*b.run);
  return b;
}

// Returns the first match as a pointer into f.ppis, so it is valid only while that BootFacts
// lives. A caller that passes the facts of a temporary boot must copy what it needs within the
// same expression, as SaBlock and PchPolicyOf do by returning values.
const sim::PpiFact* FindPpi(const BootFacts& f, const pi::Guid& guid) {
  for (const sim::PpiFact& p : f.ppis) {
    if (sim::SameGuid(p.guid, guid)) return &p;
  }
  return nullptr;
}

const sim::HobFact* FindGuidHob(const BootFacts& f, const pi::Guid& guid) {
  for (const sim::HobFact& h : f.hobs) {
    // Not every HOB carries a GUID, so the flag is tested before the comparison.
    if (h.has_guid && sim::SameGuid(h.guid, guid)) return &h;
  }
  return nullptr;
}

// The bytes of a block of the system-agent ConfigBlockTable, header included.
std::vector<uint8_t> SaBlock(const BootFacts& f, uint32_t id) {
  const sim::PpiFact* sa = FindPpi(f, premem::kSaPolicyPpiGuid);
  if (sa == nullptr) return {};
  const std::vector<uint8_t>& b = sa->record.bytes;
  premem::ConfigBlockTableHeader table;
  // The record is a plain byte vector, so headers are copied out rather than read through a cast
  // pointer, which would depend on alignment.
  memcpy(&table, b.data(), sizeof table);
  for (uint32_t i = 0; i < table.block_count; ++i) {
    premem::ConfigBlockHeader block;
    memcpy(&block, b.data() + table.block_offset[i], sizeof block);
    if (block.block_id == id) {
      // Block offsets count from the start of the table and the size covers the block's own
      // header. Offsets that callers use on the result therefore count from that header, not from
      // the payload.
      return std::vector<uint8_t>(b.begin() + table.block_offset[i],
                                  b.begin() + table.block_offset[i] + block.size);
    }
  }
  // A missing policy PPI and an unknown block id give the same empty vector.
  return {};
}

// Reads four bytes in host order, or gives 0 when they do not all fit: offset 100 needs at least
// 104 bytes. A result of 0 can thus mean an absent or short block as well as a stored zero.
uint32_t Word(const std::vector<uint8_t>& bytes, size_t offset) {
  uint32_t w = 0;
  if (offset + 4 <= bytes.size()) memcpy(&w, bytes.data() + offset, 4);
  return w;
}

premem::PchPolicy PchPolicyOf(const BootFacts& f) {
  premem::PchPolicy p;
  memset(&p, 0, sizeof p);
  const sim::PpiFact* pch = FindPpi(f, premem::kPchPolicyPpiGuid);
  // An ASSERT needs a void function, so a missing PPI is recorded as a failure here and the caller
  // goes on with an all-zero policy. A record smaller than the structure also leaves it zeroed.
  EXPECT_NE(pch, nullptr);
  if (pch != nullptr && pch->record.bytes.size() >= sizeof p)
    memcpy(&p, pch->record.bytes.data(), sizeof p);
  return p;
}

std::vector<sim::Write> WritesTo(const Booted& b, uint32_t first, uint32_t last) {
  std::vector<sim::Write> out;
  for (const sim::Write& w : sim::Writes(b.run->machine().trace())) {
    // Both ends of the range are inclusive and only the start address of a write is compared: a
    // four-byte write at 0x90 is inside 0x84..0x93, while one that starts below the range and
    // reaches into it is not. Port writes are dropped because port numbers share the address
    // field.
    if (!w.port && w.address >= first && w.address <= last) out.push_back(w);
  }
  return out;
}

// The generic I/O decoders of 0:31.0 and their mirrors.
std::vector<sim::Write> DecoderWrites(const Booted& b) {
  // Four 32-bit registers start at 0x84 and their mirrors at 0x2730, so decoder 2 is at 0x84 + 8 =
  // 0x8C and 0x2730 + 8 = 0x2738. The result lists configuration writes first and mirror writes
  // after them, whatever their order in the trace, and expected lists must follow that.
  std::vector<sim::Write> out = WritesTo(b, EcamAddress(31, 0, 0x84), EcamAddress(31, 0, 0x93));
  for (const sim::Write& w :
       WritesTo(b, SidebandAddress(0xEF, 0x2730), SidebandAddress(0xEF, 0x273F))) {
    out.push_back(w);
  }
  return out;
}

// Memory reads of low addresses no window decodes: a window base of 0 used.
size_t LowUnclaimedReads(const Booted& b) {
  size_t n = 0;
  for (const sim::TraceEntry& e : b.run->machine().unclaimed()) {
    // The comparison adds 0 or 1. With a base of 0 the address is the bare register offset, which
    // the 0x10000 limit is meant to catch.
    n += e.kind == sim::AccessKind::kMmioRead && e.address < 0x10000;
  }
  return n;
}

void ExpectGpeGroups(const Booted& b, bool assigned) {
  const uint32_t groups =
      b.run->pch().pmc_memory->Get(sim::PmcMemoryWindow::kGpe0GroupConfig) & 0xFFF;
  EXPECT_EQ(groups, assigned ? 0x436u : sim::PmcMemoryWindow::kGpe0GroupConfigReset);
}

// Scans the raw bytes from sata_lane_tuning up to the start of pairs, so it relies on the member
// order of PchPolicy. A field inserted between the two would be counted as lane tuning.
bool AnyLaneTuning(const premem::PchPolicy& p) {
  const auto* b = reinterpret_cast<const uint8_t*>(&p.sata_lane_tuning);
  const auto* e = reinterpret_cast<const uint8_t*>(&p.pairs);
  return std::any_of(b, e, [](uint8_t v) { return v != 0; });
}

// Block 4's custom memory values from SA options 12, 14 and 15 (2, 0x33, 1).
void ExpectCustomMemoryValues(const Booted& b, bool applied) {
  const std::vector<uint8_t> block4 = SaBlock(b.facts, 4);
  // The byte checks index the vector directly, so the size must be proved first. A failed ASSERT
  // leaves only this helper, not the case that called it.
  ASSERT_GT(block4.size(), 104u);
  EXPECT_EQ(block4[81], applied ? 0x33 : 0);
  EXPECT_EQ(Word(block4, 100) & 1u, applied ? 1u : 0u);
  if (applied) {
    // Byte 80 is compared only when the values were applied; the refused case makes no claim about
    // it.
    EXPECT_EQ(block4[80], 1);
  }
}

struct KeyCase {
  const char* file;
  std::function<void(const Booted&)> check;
};

// Each row pairs a file name, relative to the scenario directory, with a check that receives the
// finished boot. KeyScenarioFiles reads the same table, so a row added here is both run and
// reported.
const KeyCase kKeyScenarios[] = {
    {"host-bridge-5904.json",
     [](const Booted& b) {
       EXPECT_NE(Word(SaBlock(b.facts, 4), 100) & (1u << 26), 0u);
       // Booting the default as well shows that bit 26 follows from the scenario's key and is not
       // set on every boot.
       EXPECT_EQ(Word(SaBlock(BootFile("default.json").facts, 4), 100) & (1u << 26), 0u)
           << "the default host bridge 0x7A00 leaves the bit clear";
     }},
    {"graphics-present.json",
     [](const Booted& b) {
       const sim::HobFact* h = FindGuidHob(b.facts, premem::kGraphicsPresenceHobGuid);
       ASSERT_NE(h, nullptr);
       ASSERT_FALSE(h->fields.empty());
       EXPECT_EQ(h->fields[0].value, 1u);
     }},
    {"pmc-a4-bit14.json",
     [](const Booted& b) {
       const std::vector<sim::Write> writes =
           WritesTo(b, EcamAddress(31, 2, 0xA4), EcamAddress(31, 2, 0xA7));
       // The CPU policy keeps bit 1 and writes byte 0xA5 with bit 9 cleared
       // and bit 14 set; a later step of the main sequence clears bit 1 and sets bit 0.
       EXPECT_EQ(writes, (std::vector<sim::Write>{sim::MmioW(1, EcamAddress(31, 2, 0xA4), 0x02),
                                                  sim::MmioW(1, EcamAddress(31, 2, 0xA5), 0x40),
                                                  sim::MmioW(1, EcamAddress(31, 2, 0xA4), 0x01)}));
     }},
    {"decode-6a0-kept.json", [](const Booted& b) { EXPECT_TRUE(DecoderWrites(b).empty()); }},
    {"decode-6a0-widened.json",
     [](const Booted& b) {
       // Decoder 2 from 0x680..0x6A3 to 0x680..0x6AF: 0x30 bytes.
       EXPECT_EQ(DecoderWrites(b), (std::vector<sim::Write>{
                                       sim::MmioW(4, EcamAddress(31, 0, 0x8C), 0x002C0681),
                                       sim::MmioW(4, SidebandAddress(0xEF, 0x2738), 0x002C0681)}));
     }},
    {"decode-6a0-free-decoder.json",
     [](const Booted& b) {
       // Read like the widened value above, 0x000C06A1 is base 0x6A0 with the enable bit, and 0x0C
       // + 4 = 0x10 bytes, so the decoder covers 0x6A0..0x6AF only.
       EXPECT_EQ(DecoderWrites(b), (std::vector<sim::Write>{
                                       sim::MmioW(4, EcamAddress(31, 0, 0x8C), 0x000C06A1),
                                       sim::MmioW(4, SidebandAddress(0xEF, 0x2738), 0x000C06A1)}));
     }},
    {"decode-6a0-no-decoder.json", [](const Booted& b) { EXPECT_TRUE(DecoderWrites(b).empty()); }},
    {"decode-d8-on-decode5.json",
     [](const Booted& b) {
       // The two expectations belong together: the register must stay untouched on function 0 and
       // be written on function 5. The value written is not compared.
       EXPECT_TRUE(WritesTo(b, EcamAddress(31, 0, 0xD8), EcamAddress(31, 0, 0xD9)).empty());
       EXPECT_FALSE(WritesTo(b, EcamAddress(31, 5, 0xD8), EcamAddress(31, 5, 0xD9)).empty());
     }},
    {"device22-reset-state.json",
     [](const Booted& b) {
       const sim::PchDevices& pch = b.run->pch();
       // Function 0 waited out its busy time from reset before its release write.
       ASSERT_EQ(pch.dev22_control[0]->writes(), 1u);
       const auto f0 = sim::AccessesIn(b.run->machine().trace(), false, 0xFED1A800, 0xFED1A803);
       uint64_t write_ns = 0;
       for (const sim::TraceEntry& e : f0) {
         if (e.kind == sim::AccessKind::kMmioWrite) write_ns = e.time_ns;
       }
       // The limit is 3 ms in nanoseconds. Had the trace held no write, write_ns would still be 0
       // and this would fail.
       EXPECT_GE(write_ns, 3000000u);
       // Function 1 has register 0xA0 set: it is not released.
       EXPECT_EQ(pch.dev22_control[1]->writes(), 0u);
       // Function 4's release keeps the control bits it had at reset.
       EXPECT_EQ(pch.dev22_control[4]->value(), 0x00010004u);
     }},
    {"pm-window-word.json",
     [](const Booted& b) { EXPECT_EQ(PchPolicyOf(b.facts).field_abc & 0x5, 0x5u); }},
    {"root-port-lane-config-per-function.json",
     [](const Booted& b) {
       // Ports 0..3 of controller 0 are 0:28.0..0:28.3.
       bool port0 = false;
       for (const sim::TraceEntry& e : b.run->machine().trace().entries()) {
         if (e.kind != sim::AccessKind::kMmioRead) continue;
         // The flag stays set once one read of function 0 returned 0xC000, so further reads with
         // other values do no harm. For functions 1 to 3 a single read of the register is a
         // failure.
         if (e.address == EcamAddress(28, 0, 0xFC)) port0 = port0 || e.value == 0xC000;
         for (uint8_t f = 1; f < 4; ++f)
           EXPECT_NE(e.address, EcamAddress(28, f, 0xFC)) << "function " << int(f);
       }
       EXPECT_TRUE(port0);
     }},
    {"locked-mirrors-window-programmed.json",
     [](const Booted& b) {
       // A device that was never counted has no entry, and at() would throw for it, so absence is
       // taken as zero writes.
       EXPECT_EQ(b.facts.devices.count("mirror port 0xEF")
                     ? b.facts.devices.at("mirror port 0xEF").writes
                     : 0,
                 0u);
       ExpectGpeGroups(b, true);
       EXPECT_EQ(PchPolicyOf(b.facts).field_abc & 0x1, 0x1u) << "the LAN counts as enabled";
       EXPECT_EQ(LowUnclaimedReads(b), 0u);
     }},
    {"locked-mirrors-gpe-board.json",
     [](const Booted& b) {
       ExpectGpeGroups(b, false);
       EXPECT_EQ(PchPolicyOf(b.facts).field_abc & 0x1, 0u)
           << "without a window the LAN counts as disabled";
       EXPECT_EQ(LowUnclaimedReads(b), 0u);
     }},
    {"options-override.json",
     [](const Booted& b) {
       EXPECT_EQ(PchPolicyOf(b.facts).field_aa0 & 1u, 0u);
       // The default boot gives 1 for the same bit, which ties the 0 above to the override rather
       // than to the compiled value.
       EXPECT_EQ(PchPolicyOf(BootFile("default.json").facts).field_aa0 & 1u, 1u)
           << "compiled in: PCH option 23 on";
       EXPECT_EQ(Word(SaBlock(b.facts, 4), 8) & 1u, 0u);
       EXPECT_EQ(Word(SaBlock(BootFile("default.json").facts, 4), 8) & 1u, 1u)
           << "compiled in: SA option 268 on";
       ASSERT_EQ(b.facts.option_overrides.size(), 2u);
       EXPECT_EQ(b.facts.option_overrides[0].group, "pch");
       EXPECT_EQ(b.facts.option_overrides[0].index, 23u);
       EXPECT_EQ(b.facts.option_overrides[0].compiled, 1);
       EXPECT_EQ(b.facts.option_overrides[0].value, 0);
     }},
    {"settings-guard-allows.json",
     [](const Booted& b) {
       ASSERT_TRUE(b.facts.settings_guard);
       EXPECT_EQ(b.facts.settings_guard->checks, 1u);
       EXPECT_EQ(b.facts.settings_guard->starts, std::vector<uint32_t>{60});
       ExpectCustomMemoryValues(b, true);
     }},
    {"settings-guard-refuses.json",
     [](const Booted& b) {
       ASSERT_TRUE(b.facts.settings_guard);
       EXPECT_EQ(b.facts.settings_guard->checks, 1u);
       EXPECT_TRUE(b.facts.settings_guard->starts.empty());
       ExpectCustomMemoryValues(b, false);
     }},
    {"pch-extension.json",
     [](const Booted& b) {
       ASSERT_TRUE(b.facts.pch_extension);
       // The braces make a list with the single element 1, so both the number of calls and the
       // recorded value are checked.
       EXPECT_EQ(b.facts.pch_extension->calls, std::vector<uint32_t>{1});
       const premem::PchPolicy p = PchPolicyOf(b.facts);
       // The mask takes in two bits and the expected value is 1: in every entry bit 0 must be set
       // and bit 1 clear.
       for (const premem::PchEntry8& e : p.field_d20) EXPECT_EQ(e.word & 3u, 1u);
       EXPECT_TRUE(AnyLaneTuning(p));
     }},
    {"pch-extension-absent.json",
     [](const Booted& b) {
       EXPECT_FALSE(b.facts.pch_extension);
       // PchPolicyOf returns zeros when the PPI is missing, and zeros would satisfy the lane
       // tuning check below. Asserting the PPI first keeps that result meaningful.
       ASSERT_NE(FindPpi(b.facts, premem::kPchPolicyPpiGuid), nullptr);
       const premem::PchPolicy p = PchPolicyOf(b.facts);
       EXPECT_EQ(p.field_aa0 & 1u, 1u)
           << "PCH option 23 (0 here) is not applied after the failed extension step";
       EXPECT_FALSE(AnyLaneTuning(p));
       EXPECT_TRUE(AnyLaneTuning(PchPolicyOf(BootFile("default.json").facts)))
           << "the default board has lane tuning";
     }},
    {"gpio-table-locks.json",
     [](const Booted& b) {
       const sim::GpioCommunities* gpio = b.run->gpio();
       ASSERT_NE(gpio, nullptr);
       const sim::GpioGroupLayout& group0 = gpio->group(0);
       EXPECT_EQ(gpio->Get(0, group0.config_lock), (1u << 11) | (1u << 12));
       EXPECT_EQ(gpio->Get(0, group0.tx_lock), 1u << 11);
       size_t delivered = 0;
       for (const auto& m : gpio->messages()->messages()) delivered += m.delivered;
       // Three lock bits are set across the two registers, yet only two messages are expected,
       // because the bits of one register travel together.
       EXPECT_EQ(delivered, 2u) << "one message per lock register";
       // Native function 1 requested; the special lists keep GPIO mode and
       // reset configuration 0 for these host-owned pads.
       EXPECT_EQ(gpio->Dw0(1, 15) & 0x1C00u, 0u);
       // The shift leaves bits 30 and 31, the reset configuration.
       EXPECT_EQ(gpio->Dw0(4, 4) >> 30, 0u);
       EXPECT_EQ(gpio->Dw0(4, 5) >> 30, 2u)
           << "a pad on no list takes its requested reset configuration";
       ASSERT_EQ(b.facts.gpio_tables_replaced.size(), 1u);
       EXPECT_EQ(b.facts.gpio_tables_replaced[0], (std::pair<std::string, uint32_t>{"b", 4}));
     }},
    {"fru-image-short.json",
     [](const Booted& b) {
       // The file is the start of the image generated for the name; the
       // EEPROM reads the rest as the generated image has it, erased.
       const std::string path = std::string(PREMEM_SCENARIO_DIR) + "/fru-image-short.bin";
       std::ifstream in(path, std::ios::binary);
       const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
       std::vector<uint8_t> generated = sim::FruImageForProductName("mini Yarrin ULT");
       // The 48 bytes must be certain before the comparisons that follow, which split the
       // generated image at that point.
       ASSERT_EQ(file.size(), 48u);
       EXPECT_TRUE(std::equal(file.begin(), file.end(), generated.begin()));
       // The part the file leaves out is all 0xFF in the generated image, so the short file reads
       // the same as the full one and still selects board 87.
       EXPECT_TRUE(std::all_of(generated.begin() + 48, generated.end(),
                               [](uint8_t v) { return v == 0xFF; }));
       EXPECT_EQ(b.facts.board_id, 87);
       EXPECT_EQ(
           b.facts.input_notes,
           std::vector<std::string>{"the FRU image " + path +
                                    " has 48 bytes: the EEPROM reads 0xFF from byte 48 to 255"});
     }},
    {"virtual-machine.json",
     [](const Booted& b) {
       // No chipset: the board falls back without a POST code, nothing of
       // the module's hardware is there to count accesses.
       EXPECT_EQ(b.facts.board_id, premem::kFallbackBoardId);
       EXPECT_TRUE(b.facts.post_codes.empty());
       EXPECT_EQ(b.run->pch().cmos, nullptr);
       EXPECT_EQ(b.run->gpio(), nullptr);
       // With no device behind them, a memory read gives 0 and a port read gives all ones.
       EXPECT_EQ(b.run->machine().MmioRead(EcamAddress(31, 0, 0), 4), 0u);
       EXPECT_EQ(b.run->machine().PortRead(0x1808, 4), 0xFFFFFFFFu);
       // Memory before the variable PPI: the memory-discovered notification
       // runs first, the main sequence after it.
       ASSERT_EQ(b.facts.phases.size(), 4u);
       EXPECT_EQ(b.facts.phases[2].name, "memory");
       EXPECT_EQ(b.facts.phases[3].name, "variables");
       EXPECT_TRUE(b.facts.phases[2].ran && b.facts.phases[3].ran);
       // Adding 1 turns the strict comparison into "not later than": an end of 500 passes with a
       // start of 500 and fails with a start of 499.
       EXPECT_LT(b.facts.phases[2].end_ns, b.facts.phases[3].start_ns + 1);
       // A boot that read no variables is accepted; if there were reads, each must have ended in
       // not found.
       EXPECT_TRUE(b.facts.variable_reads.empty() ||
                   std::all_of(b.facts.variable_reads.begin(), b.facts.variable_reads.end(),
                               [](const auto& r) { return r.status == pi::EFI_NOT_FOUND; }));
       EXPECT_EQ(FindPpi(b.facts, premem::kCapsulePpiGuid), nullptr);
       EXPECT_EQ(FindPpi(b.facts, premem::kCachePpiGuid), nullptr);
     }},
};

// One test runs the whole table, and the trace puts the file name into failure messages. An ASSERT
// that fails inside a check returns from that lambda only, so the remaining scenarios still boot.
TEST(KeyScenarios, EachBootShowsTheFactsItsKeyDefines) {
  for (const KeyCase& c : kKeyScenarios) {
    SCOPED_TRACE(c.file);
    Booted b = BootFile(c.file);
    c.check(b);
  }
}

}  // namespace

// For the test that every shipped file has its case.
std::vector<std::string> KeyScenarioFiles() {
  std::vector<std::string> files;
  for (const KeyCase& c : kKeyScenarios) files.push_back(c.file);
  return files;
}
