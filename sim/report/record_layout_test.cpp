// The records by field: the layout check itself, --record's listing of the
// PCH policy (every byte in exactly one printed field) and the decoded
// fields against the record's bytes.
#include "sim/report/record_layout.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "premem/pch_policy.h"
#include "sim/report/boot_facts.h"
#include "sim/report/reports.h"
#include "sim/scenario/boot_runner.h"

namespace sim {
namespace {

// A gap, an overlap, a nested record of the wrong size and a number of an odd
// width are all refused.
TEST(TilesRecord, RefusesGapsOverlapsAndWrongWidths) {
  static constexpr LayoutField kInner[] = {{"a", 0, 2, 1, FieldKind::kNumber, nullptr}};
  static constexpr RecordLayout kInnerLayout = {"Inner", 2, kInner, 1};
  struct Case {
    const char* what;
    std::vector<LayoutField> fields;
    uint32_t size;
    bool tiles;
  };
  const Case cases[] = {
      {"whole",
       {{"a", 0, 4, 1, FieldKind::kNumber, nullptr},
        {"b", 4, 2, 2, FieldKind::kStruct, &kInnerLayout}},
       8,
       true},
      {"gap",
       {{"a", 0, 2, 1, FieldKind::kNumber, nullptr}, {"b", 4, 4, 1, FieldKind::kNumber, nullptr}},
       8,
       false},
      {"overlap",
       {{"a", 0, 4, 1, FieldKind::kNumber, nullptr}, {"b", 2, 4, 1, FieldKind::kNumber, nullptr}},
       6,
       false},
      {"short", {{"a", 0, 4, 1, FieldKind::kNumber, nullptr}}, 8, false},
      {"odd number width", {{"a", 0, 3, 1, FieldKind::kNumber, nullptr}}, 3, false},
      {"nested size", {{"a", 0, 4, 1, FieldKind::kStruct, &kInnerLayout}}, 4, false},
      {"odd reserved width", {{"a", 0, 3, 1, FieldKind::kReserved, nullptr}}, 3, true},
  };
  for (const Case& c : cases) {
    const RecordLayout layout = {"Case", c.size, c.fields.data(), c.fields.size()};
    EXPECT_EQ(TilesRecord(layout), c.tiles) << c.what;
  }
}

struct DefaultBoot {
  BootRun run{Scenario()};
  BootFacts facts;
  DefaultBoot() {
    run.Run();
    facts = CollectFacts(run);
  }
};

// --record PchPolicyPpi lists every one of the record's 5160 bytes in exactly
// one field or reserved range, in offset order.
TEST(RecordReport, PchPolicyCoversEveryByteOnce) {
  DefaultBoot boot;
  std::string text;
  ASSERT_TRUE(RecordReport(boot.facts, "PchPolicyPpi", &text));
  std::vector<int> owners(sizeof(premem::PchPolicy), 0);
  std::istringstream lines(text);
  std::string line;
  size_t fields = 0;
  while (std::getline(lines, line)) {
    unsigned offset = 0, width = 0;
    if (sscanf(line.c_str(), " 0x%x %u", &offset, &width) != 2) continue;
    ++fields;
    ASSERT_LE(offset + width, owners.size()) << line;
    for (unsigned b = offset; b < offset + width; ++b) ++owners[b];
  }
  EXPECT_GT(fields, 1000u);
  for (size_t b = 0; b < owners.size(); ++b) EXPECT_EQ(owners[b], 1) << "byte " << b;
  EXPECT_NE(text.find("root_ports[19].field_20"), std::string::npos);
  EXPECT_NE(text.find("sata.ports[7].word"), std::string::npos);
  EXPECT_NE(text.find("root_port_lane_tuning[19].word0"), std::string::npos);
  EXPECT_NE(text.find("(reserved, zero)"), std::string::npos);
  std::string none;
  EXPECT_FALSE(RecordReport(boot.facts, "NoSuchRecord", &none));
}

// The fields hold the record's bytes: each number is its bytes read little-
// endian at its offset, and the system-agent blocks and the service table's
// slots are named by their types' fields.
TEST(RecordFields, NumbersAreTheRecordsBytesAndBlocksAreNamed) {
  DefaultBoot boot;
  const PpiFact* pch = nullptr;
  const PpiFact* sa = nullptr;
  for (const PpiFact& p : boot.facts.ppis) {
    if (p.name == "PchPolicyPpi") pch = &p;
    if (p.name == "SaPolicyPpi") sa = &p;
  }
  ASSERT_NE(pch, nullptr);
  ASSERT_NE(sa, nullptr);
  for (const PpiFact* p : {pch, sa}) {
    for (const RecordField& f : p->record_fields) {
      if (f.in_buffer || f.kind != FieldKind::kNumber) continue;
      uint64_t value = 0;
      for (uint32_t b = 0; b < f.width; ++b)
        value |= uint64_t(p->record.bytes[f.offset + b]) << (8 * b);
      EXPECT_EQ(f.value, value) << f.name;
    }
  }
  auto find = [&](const char* name) -> std::optional<RecordField> {
    for (const RecordField& f : sa->record_fields) {
      if (f.name == name) return f;
    }
    return std::nullopt;
  };
  for (const char* name :
       {"SaMiscConfig.smbus_io_base", "ConfigBlock4.pci_address_port",
        "MemoryInitServiceTable.services.io_delay", "MemoryInitServiceTable.spd_images->rows[0]"}) {
    EXPECT_TRUE(find(name).has_value()) << name;
  }
  EXPECT_EQ(find("SaMiscConfig.smbus_io_base")->value, 0xEFA0u);
  EXPECT_EQ(find("ConfigBlock4.pci_address_port")->value, 0xCF8u);
  // A pointer into the HOB region is named by its offset there.
  EXPECT_EQ(find("MemoryInitServiceTable.spd_images")->text.rfind("car+", 0), 0u);
}

}  // namespace
}  // namespace sim
