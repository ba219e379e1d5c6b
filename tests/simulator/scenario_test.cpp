// Reading scenario files: values in both integer forms, variables, and the
// errors that name the offending key by its JSON path.
#include "sim/scenario/scenario.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "config/build_config.h"
#include "sim/testing/temp_dir.h"

namespace {

using sim::ParseScenario;
using sim::ScenarioError;

// Compares a few fields with a default-constructed Scenario, so those may change in one place, and
// pins the others to literal values. A change to one of the literal defaults has to be made here
// too.
TEST(Scenario, EmptyObject_IsTheBuiltInDefault) {
  sim::Scenario s = ParseScenario("{}", "/d");
  sim::Scenario d;
  EXPECT_EQ(s.boot_mode, d.boot_mode);
  EXPECT_EQ(s.pch.lpc_device_id, d.pch.lpc_device_id);
  // ASSERT rather than EXPECT, because the next two lines index element 0 and would read past the
  // end of an empty list.
  ASSERT_EQ(s.variables.size(), 1u);
  EXPECT_EQ(s.variables[0].name, u"BootState");
  EXPECT_EQ(s.variables[0].data, std::vector<uint8_t>{0});
  EXPECT_TRUE(s.ppis.read_only_variable);
  EXPECT_TRUE(s.memory.install);
  EXPECT_EQ(s.board.fru_product_name, "Yarrin ULT");
  // fru_product_name and fru_image are alternatives, and a document giving both is rejected in
  // Errors_NameTheKeyByItsPath. The default uses the name, so the image path has to be empty.
  EXPECT_TRUE(s.board.fru_image.empty());
  EXPECT_FALSE(s.board.eeprom_absent);
  EXPECT_TRUE(s.ppis.pcd);
}

// Feeds one document that touches many sections, with integers written both as JSON numbers and as
// quoted hex. The second argument, "/dir", is the directory that relative file names are resolved
// against.
TEST(Scenario, Values_InEveryForm) {
  sim::Scenario s = ParseScenario(R"({
    "boot_mode": "0x20",
    "processor": {"tsc_hz": 1000000000, "cpuid": [{"leaf": "0x80000008", "eax": 36}],
                  "msrs": [{"index": "0x1FB", "value": "0x80"}]},
    "pch": {"device_id": "0x9D48", "revision": 33, "absent": ["31.4"], "mirrors_locked": true},
    "wake": {"pm1_status": "0x8000", "pm1_control": "0x1400", "pmc_a4": 6, "port_406": 2},
    "variables": [
      {"name": "A", "guid": "{60B5E939-0FCF-4227-BA83-6BBED45BC0E3}", "data": "01 ff"},
      {"name": "B", "guid": "60B5E939-0FCF-4227-BA83-6BBED45BC0E3", "attributes": 3,
       "data": "0x1234", "size": 4}],
    "variable_store": "store.fd",
    "firmware_volumes": ["/abs/fv.bin"],
    "faults": {"fail_pool_allocation": 3, "fail_hob_creation": 2},
    "board": {"fru_image": "fru.bin", "eeprom_absent": true, "smbus_never_idle": true,
              "smbus_bus_error_at_byte": 2, "platform_type": "0x4B"},
    "ppis": {"pcd": false, "cache": false},
    "cmos": [{"offset": "0x40", "data": "01"}, {"offset": 126, "data": "aa bb cc"}]
  })",
                                  "/dir");
  EXPECT_EQ(s.boot_mode, 0x20u);
  EXPECT_EQ(s.processor.tsc_hz, 1000000000u);
  // at() throws for a missing leaf, so a dropped entry fails the test instead of reading as a
  // fresh zero. The key was written as a hex string and the value 36 as a plain number.
  EXPECT_EQ(s.processor.cpuid.at(0x80000008).eax, 36u);
  EXPECT_EQ(s.processor.msrs.at(0x1FB), 0x80u);
  EXPECT_EQ(s.pch.lpc_device_id, 0x9D48);
  EXPECT_EQ(s.pch.revision, 33);
  // "31.4" is split at the dot into device 31 and function 4.
  EXPECT_TRUE(s.pch.IsAbsent(31, 4));
  EXPECT_TRUE(s.pch.mirrors_locked);
  // The "wake" section has no struct of its own here: its four values land in the pch fields, next
  // to those from the "pch" section. The key port_406 ends up in timer_status2.
  EXPECT_EQ(s.pch.pm1_status, 0x8000);
  EXPECT_EQ(s.pch.pm1_control, 0x1400u);
  EXPECT_EQ(s.pch.pmc_a4, 6);
  EXPECT_EQ(s.pch.timer_status2, 2);
  ASSERT_EQ(s.variables.size(), 2u);  // the scenario's list replaces the default one
  // A string without 0x is a run of hex bytes kept in written order, with spaces allowed between
  // them, so "01 ff" becomes 01, FF.
  EXPECT_EQ(s.variables[0].data, (std::vector<uint8_t>{0x01, 0xFF}));
  // Variable A gives no attributes, so this is the parser's default; B below shows that an
  // explicit 3 overrides it.
  EXPECT_EQ(s.variables[0].attributes, 7u);
  // A string with 0x is one integer, stored low byte first and padded with zeros up to size:
  // 0x1234 with size 4 becomes 34 12 00 00. B's GUID is written without the braces that A's has,
  // and both forms parse.
  EXPECT_EQ(s.variables[1].data, (std::vector<uint8_t>{0x34, 0x12, 0, 0}));
  EXPECT_EQ(s.variables[1].attributes, 3u);
  // The relative name is joined to "/dir", while the absolute volume path on the next line is left
  // as written. fru_image below follows the relative rule as well.
  EXPECT_EQ(s.variable_store, "/dir/store.fd");
  EXPECT_EQ(s.firmware_volumes.at(0), "/abs/fv.bin");
  EXPECT_EQ(s.faults.fail_pool_allocation, 3u);
  EXPECT_EQ(s.faults.fail_hob_creation, 2u);
  EXPECT_EQ(s.board.fru_image, "/dir/fru.bin");
  EXPECT_TRUE(s.board.eeprom_absent);
  EXPECT_TRUE(s.board.smbus_never_idle);
  EXPECT_EQ(s.board.smbus_bus_error_at_byte, 2);
  EXPECT_EQ(s.board.platform_type, 0x4B);
  // An explicit false has to win over the default, which is true for pcd according to the
  // empty-object test.
  EXPECT_FALSE(s.ppis.pcd);
  EXPECT_FALSE(s.ppis.cache);
  // Bytes at consecutive indexes, across the bank boundary at 0x80.
  EXPECT_EQ(s.cmos,
            (std::map<uint8_t, uint8_t>{{0x40, 0x01}, {0x7E, 0xAA}, {0x7F, 0xBB}, {0x80, 0xCC}}));
}

// The port wiring: listed entries replace the defaults from the first; the
// rest keep theirs.
TEST(Scenario, PchPorts_ReplaceTheListedDefaults) {
  // Each list here is shorter than the array it fills, to show that a short list is a prefix and
  // not an error. Too many entries is an error, covered in Errors_NameTheKeyByItsPath.
  sim::Scenario s = ParseScenario(R"({"pch": {"ports": {
    "lane_owner": [2, 2], "lane_select": "0x90000000", "controller_functions": [1],
    "controller_lane_config": [0, 3], "lan_disabled": true, "lan_region": "0x7FFF"}}})",
                                  "/d");
  const sim::PchPortConfig d;
  EXPECT_EQ(s.pch.ports.lane_owner[0], 2);
  EXPECT_EQ(s.pch.ports.lane_owner[1], 2);
  // Only entries 0 and 1 were listed, so index 22 has to match the default-constructed config.
  EXPECT_EQ(s.pch.ports.lane_owner[22], d.lane_owner[22]);
  EXPECT_EQ(s.pch.ports.lane_select, 0x90000000u);
  EXPECT_EQ(s.pch.ports.controller_functions[0], 1u);
  EXPECT_EQ(s.pch.ports.controller_functions[1], d.controller_functions[1]);
  EXPECT_EQ(s.pch.ports.controller_lane_config[1], 3);
  // The JSON boolean lan_disabled is stored as the integer 1 in pm_lan_disable.
  EXPECT_EQ(s.pch.ports.pm_lan_disable, 1u);
  EXPECT_EQ(s.pch.ports.lan_region, 0x7FFFu);
  // decode5_base is not mentioned in the document at all, so giving "ports" must not clear the
  // fields it leaves out.
  EXPECT_EQ(s.pch.ports.decode5_base, d.decode5_base);
}

// Option bytes by group and index (decimal or hex), a table from the other
// one with changes, a whole table, the outside PPIs in both forms; while a
// boot's override is in effect the module's accessors read it, and after it
// the compiled-in tables again.
TEST(Scenario, BuildConfigAndOutsidePpis) {
  // A whole table must have exactly as many entries as the compiled one, or the parser rejects it,
  // so the text is generated from GpioTableEntries() instead of written out. A comma goes before
  // every triple but the first, since JSON allows no trailing one.
  std::string entries;
  for (uint32_t i = 0; i < sim::GpioTableEntries(); ++i)
    entries += std::string(i ? "," : "") + "[1, 2, 3]";
  sim::Scenario s = ParseScenario(R"({
    "options": {"pch": {"33": 0, "0x29": "0x10"}, "platform": {"503": 255}},
    "gpio_tables": {"a": {"from": "b", "changes": [{"index": 5, "config1": "0x6"}]},
                    "b": {"entries": [)" +
                                      entries + R"(]}},
    "ppis": {"settings_guard": true, "pch_extension": {"status": "0x80000007"}}
  })",
                                  "/d");
  using G = sim::OptionGroupId;
  // Keys are compared as numbers once parsed: "0x29" is 41, and "33" stays 33. This is also why
  // "33" and "0x21" in one group count as the same index given twice.
  EXPECT_EQ(s.build_config.options.at(G::kPch), (std::map<uint32_t, uint8_t>{{33, 0}, {41, 0x10}}));
  // Index 503 is accepted here, while 0x1F8, which is 504, is rejected as past the group in
  // Errors_NameTheKeyByItsPath; together they fix the upper bound of the platform group.
  EXPECT_EQ(s.build_config.options.at(G::kPlatform), (std::map<uint32_t, uint8_t>{{503, 0xFF}}));
  // A group the document leaves out gets no map entry, rather than an empty one.
  EXPECT_EQ(s.build_config.options.count(G::kSa), 0u);
  // The argument picks the table: true for a, false for b. The "from": "b" of table a means the
  // compiled-in b, not the [1, 2, 3] entries this same document gives for b, so the expected value
  // starts from the compiled table.
  std::vector<sim::GpioPadWords> a = sim::CompiledGpioTable(false);
  a[5].config1 = 6;
  EXPECT_EQ(*s.build_config.gpio_table_a, a);
  EXPECT_EQ(s.build_config.gpio_table_b->size(), sim::GpioTableEntries());
  // Checking the last entry as well as the size shows that the generated list was read to its end.
  EXPECT_EQ(s.build_config.gpio_table_b->back(), (sim::GpioPadWords{1, 2, 3}));
  // A bare true installs the PPI with status 0. The optional therefore holds a zero, which is
  // different from the empty optional that means the PPI is not there, as the two defaults below
  // show.
  EXPECT_EQ(s.ppis.settings_guard, std::optional<uint8_t>(0));
  EXPECT_EQ(s.ppis.pch_extension, std::optional<pi::Status>(0x80000007));
  EXPECT_FALSE(sim::Scenario().ppis.settings_guard);
  EXPECT_FALSE(sim::Scenario().ppis.pch_extension);

  // Taken before any override is in effect. It serves both as the source of unchanged bytes and as
  // the address that must come back afterwards.
  const uint8_t* compiled_pch = peim::ActivePchOptions();
  {
    // The override lasts as long as this object, so the closing brace of the block is what ends
    // it. The checks after the block depend on that.
    sim::ScopedBuildConfig in_effect(s.build_config);
    EXPECT_EQ(peim::ActivePchOptions()[33], 0);
    EXPECT_EQ(peim::ActivePchOptions()[41], 0x10);
    // Index 34 is not in the document, so the overridden table must carry over the compiled byte
    // beside the replaced 33.
    EXPECT_EQ(peim::ActivePchOptions()[34], compiled_pch[34]);
    EXPECT_EQ(peim::ActivePlatformOptions()[503], 0xFF);
    EXPECT_EQ(sim::ReplacedGpioTable(true), a);
    EXPECT_EQ(sim::ReplacedGpioTable(false), s.build_config.gpio_table_b);
    // Overrides do not nest: constructing a second one while the first is alive throws. The first
    // must stay in effect, since its destructor still has to restore the compiled tables.
    EXPECT_THROW(sim::ScopedBuildConfig second(s.build_config), std::logic_error);
  }
  // Compares pointers, not contents: the accessor has to return the original table itself, so a
  // copy with equal bytes would fail.
  EXPECT_EQ(peim::ActivePchOptions(), compiled_pch);
  EXPECT_FALSE(sim::ReplacedGpioTable(false));
  {
    // An override with nothing set must not make the accessors switch to a copy, so the address is
    // again the compiled one.
    sim::ScopedBuildConfig nothing(sim::BuildConfigOverride{});
    EXPECT_EQ(peim::ActivePchOptions(), compiled_pch)
        << "no override: the constant tables themselves";
    EXPECT_FALSE(sim::ReplacedGpioTable(true));
  }
}

// Each row pairs a bad document with a fragment its error must contain. A new key or limit in the
// parser is covered by adding a row; the loop at the end needs no change.
TEST(Scenario, Errors_NameTheKeyByItsPath) {
  const struct {
    const char* json;
    const char* message;
  } cases[] = {
      {R"({"bootmode": 1})", "$.bootmode: unknown key"},
      {R"({"processor": {"msrs": [{"index": 1, "value": 2}, {"index": 1, "valu": 2}]}})",
       "$.processor.msrs[1].valu: unknown key"},
      {R"({"processor": {"msrs": [{"index": 1, "value": true}]}})",
       "$.processor.msrs[0].value: expected an integer"},
      {R"({"boot_mode": "0x1g"})", "$.boot_mode: expected an integer"},
      // The digits before a NUL are not the number: the whole string must be.
      {R"({"boot_mode": "1\u0000junk"})", "$.boot_mode: expected an integer, got \"1\\u0000junk\""},
      {R"({"boot_mode": "\t1"})", "$.boot_mode: expected an integer"},
      {R"({"boot_mode": "+1"})", "$.boot_mode: expected an integer"},
      {R"({"boot_mode": -1})", "$.boot_mode: expected an integer"},
      {R"({"boot_mode": 256})", "$.boot_mode: value 256 is above 255"},
      {R"({"pch": {"device_id": "0x10000"}})", "$.pch.device_id: value"},
      {R"({"pch": {"absent": ["31"]}})", "$.pch.absent[0]: expected \"device.function\""},
      {R"({"wake": []})", "$.wake: expected \"s3\", \"s4\", \"s5\", \"none\" or an object"},
      {R"({"wake": "s6"})", "$.wake: expected \"s3\""},
      // An unknown key names the nearest known one when it is a slip.
      {R"({"pch": {"device_idd": 1}})",
       "$.pch.device_idd: unknown key; did you mean \"device_id\"?"},
      {R"({"procesor": {}})", "$.procesor: unknown key; did you mean \"processor\"?"},
      {R"({"processor": {"cpuid": [{"leaf": 1, "eaxx": 1}]}})",
       "$.processor.cpuid[0].eaxx: unknown key; did you mean \"eax\"?"},
      // A key given twice would replace the first in silence.
      {R"({"description": "a", "description": "b"})", "$.description: given twice in one object"},
      {R"({"variables": [{"name": "A"}, {"name": "A", "name": "B"}]})",
       "$.variables[1].name: given twice in one object"},
      {R"({"options": {"pch": {"33": 1, "0x21": 2}}})",
       "$.options.pch.33: option index 33 given twice, as \"0x21\" and as \"33\""},
      {R"({"options": {"pch": {"3\u00004": 1}}})",
       "$.options.pch.3\\u00004: not an option index: it holds a NUL character"},
      {R"({"ppis": {"read_only_variable": 1}})",
       "$.ppis.read_only_variable: expected true or false"},
      {R"({"variables": [{"name": "A", "guid": "nope", "data": "00"}]})",
       "$.variables[0].guid: expected a GUID"},
      {R"({"variables": [{"name": "A", "guid": "60B5E939-0FCF-4227-BA83-6BBED45BC0E3", "data": "0"}]})",
       "$.variables[0].data: odd number of hex digits"},
      {R"({"variables": [{"name": "A", "guid": "60B5E939-0FCF-4227-BA83-6BBED45BC0E3", "data": 256}]})",
       "$.variables[0].data: value 256 is above 255"},
      {R"({"variables": [{"guid": "60B5E939-0FCF-4227-BA83-6BBED45BC0E3", "data": 1}]})",
       "$.variables[0].name: missing"},
      {R"({"ppis": {"capsule": false}, "capsule_update_pending": true})",
       "$.capsule_update_pending: a pending"},
      {R"({"memory": {"init": "fixed", "size": 0}})", "$.memory.size: must not be 0"},
      {R"({"memory": {"size": 4096}})", "$.memory.size: only with \"init\": \"fixed\""},
      {R"({"memory": {"init": "fixed", "slots": []}})", "$.memory.slots: only with the client"},
      {R"({"memory": {"init": "dram"}})", "$.memory.init: expected \"client\" or \"fixed\""},
      {R"({"memory": {"slots": [{"spd": {}}]}})", "$.memory.slots[0].address: missing"},
      {R"({"memory": {"slots": [{"address": "0x36"}]}})",
       "$.memory.slots[0].address: 0x36 and 0x37"},
      {R"({"memory": {"slots": [{"address": "0x50"}, {"address": 80}]}})",
       "$.memory.slots[1].address: used by another slot"},
      {R"({"memory": {"slots": [{"address": "0x50", "spd": {"size": "3GiB"}}]}})",
       "$.memory.slots[0].spd: no DDR4 die density"},
      {R"({"memory": {"slots": [{"address": "0x50", "spd": {"width": 32}}]}})",
       "$.memory.slots[0].spd: device width must be 4, 8 or 16"},
      {R"({"memory": {"slots": [{"address": "0x50", "spd": {}, "spd_image": "a.bin"}]}})",
       "$.memory.slots[0].spd: give either"},
      {R"({"memory": {"slots": [{"address": "0x50", "errors_from_byte": 512}]}})",
       "$.memory.slots[0].errors_from_byte: value 512 is above 511"},
      {R"({"memory": {"init": "fixed", "resources": [{"base": 0}]}})",
       "$.memory.resources[0].size: missing"},
      {R"({"firmware_volumes": "a.fv"})", "$.firmware_volumes: expected an array"},
      {R"({"description": "x",})", "not valid JSON"},
      {R"({"description": 1e999})", "not valid JSON"},  // a number no type holds
      {R"({"board": {"fru_product_name": "A", "fru_image": "f.bin"}})",
       "$.board.fru_image: give either"},
      {R"({"board": {"fru_product_name": 86}})", "$.board.fru_product_name: expected a string"},
      {R"({"board": {"fru_product_name": "0123456789012345678901234567890123456789012345678901234567890123"}})",
       "$.board.fru_product_name: longer than 63"},
      {R"({"board": {"platform_type": 256}})", "$.board.platform_type: value 256 is above 255"},
      {R"({"board": {"eeprom": false}})", "$.board.eeprom: unknown key"},
      {R"({"ppis": {"pcd": "yes"}})", "$.ppis.pcd: expected true or false"},
      {R"([1])", "$: expected an object"},
      {R"({"ppis": {"cache": 0}})", "$.ppis.cache: expected true or false"},
      {R"({"pch": {"ports": {"lane_owner": [0, 16]}}})",
       "$.pch.ports.lane_owner[1]: value 16 is above 15"},
      {R"({"pch": {"ports": {"controller_functions": [0, 0, 0, 0, 0, 0]}}})",
       "$.pch.ports.controller_functions: at most 5 entries"},
      {R"({"pch": {"ports": {"lane": []}}})", "$.pch.ports.lane: unknown key"},
      {R"({"cmos": [{"offset": 256, "data": "00"}]})", "$.cmos[0].offset: value 256 is above 255"},
      {R"({"cmos": [{"offset": 255, "data": "00 00"}]})",
       "$.cmos[0].data: runs past CMOS byte 0xFF"},
      {R"({"cmos": [{"offset": 1}]})", "$.cmos[0].data: missing"},
      {R"({"cmos": {"offset": 1}})", "$.cmos: expected an array"},
      {R"({"options": {"me": {"1": 1}}})", "$.options.me: unknown option group"},
      {R"({"options": {"pch": {"1160": 1}}})",
       "$.options.pch.1160: option index past the group (pch has 1160 bytes"},
      {R"({"options": {"platform": {"0x1F8": 1}}})",
       "$.options.platform.0x1F8: option index past the group"},
      {R"({"options": {"sa": {"3": 256}}})", "$.options.sa.3: value 256 is above 255"},
      {R"({"options": {"sa": {"three": 1}}})", "$.options.sa.three: expected an integer"},
      {R"({"options": {"sa": [1]}})", "$.options.sa: expected an object"},
      {R"({"gpio_tables": {"c": {}}})", "$.gpio_tables.c: unknown key"},
      {R"({"gpio_tables": {"a": {"entries": [[1, 2, 3]]}}})",
       "$.gpio_tables.a.entries: 1 entries; a board GPIO table has 192"},
      {R"({"gpio_tables": {"a": {"entries": [], "from": "b"}}})",
       "$.gpio_tables.a.entries: give either"},
      {R"({"gpio_tables": {"b": {"from": "c"}}})", "$.gpio_tables.b.from: expected \"a\" or \"b\""},
      {R"({"gpio_tables": {"b": {"changes": [{"index": 192}]}}})",
       "$.gpio_tables.b.changes[0].index: value 192 is above 191"},
      {R"({"gpio_tables": {"b": {"changes": [{"config1": 2}]}}})",
       "$.gpio_tables.b.changes[0].index: missing"},
      {R"({"gpio_tables": {"b": {"changes": [{"index": 0, "config2": 2}]}}})",
       "$.gpio_tables.b.changes[0].config2: unknown key"},
      {R"({"ppis": {"settings_guard": {"check": 256}}})",
       "$.ppis.settings_guard.check: value 256 is above 255"},
      {R"({"ppis": {"settings_guard": {"veto": 1}}})", "$.ppis.settings_guard.veto: unknown key"},
      {R"({"chipset": false, "board": {"platform_type": 1}, "memory": {"init": "fixed"}})",
       "$.board: not with \"chipset\": false"},
      {R"({"chipset": false})", "$.memory.init: the client reads SPDs"},
      {R"({"chipset": 0})", "$.chipset: expected true or false"},
      {R"({"memory": {"before_variables": "yes"}})",
       "$.memory.before_variables: expected true or false"},
      {R"({"processor": {"pause_ns": -1}})", "$.processor.pause_ns: expected an integer"},
      {R"({"ppis": {"pch_extension": 1}})",
       "$.ppis.pch_extension: expected true, false or {\"status\": ...}"},
  };
  for (const auto& c : cases) {
    try {
      // The next line is reached only if parsing did not throw, so accepting a bad document is a
      // failure too. An exception of another type is not caught here and fails the test at once,
      // skipping the remaining rows.
      ParseScenario(c.json, "/d");
      ADD_FAILURE() << "accepted: " << c.json;
    } catch (const ScenarioError& e) {
      // A search rather than an exact match, so a row may stop early: "$.pch.device_id: value"
      // passes whatever number and limit follow it. It also means that extra text, such as a
      // suggestion, goes unnoticed here.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << c.json << "\n  gave: " << e.what();
    }
  }
}

// A key far from every known one suggests nothing.
TEST(Scenario, UnknownKey_SuggestsOnlyANearKey) {
  try {
    ParseScenario(R"({"pch": {"frobnicate": 1}})", "/d");
    ADD_FAILURE() << "accepted";
  } catch (const ScenarioError& e) {
    // Matches the whole message, because a fragment search would still pass if a suggestion were
    // appended after "unknown key".
    EXPECT_STREQ(e.what(), "$.pch.frobnicate: unknown key");
  }
}

// A file that is no JSON: where, as FILE:LINE:COLUMN, and what is wrong in
// words that point at the slip.
TEST(Scenario, SyntaxError_NamesFileLineAndColumn) {
  sim::ScopedTempDir dir;
  const std::string file = dir.File("broken.json");
  const struct {
    const char* text;
    std::string message;
  } cases[] = {
      {"{\n  \"description\": \"x\",\n}\n",
       ":3:1: not valid JSON: unexpected '}': a comma before the end of an object or array"},
      {"{\"wake\": \"s3\"\n \"board\": {}}",
       ":2:2: not valid JSON: unexpected '\"': a comma missing"},
      {"{\n  // a comment\n}", ":2:3: not valid JSON: unexpected '/': JSON has no comments"},
      {"{'wake': 1}", ":1:2: not valid JSON: unexpected ''': JSON strings take double quotes"},
      {"{\"wake\": \"s3\"",
       ":1:14: not valid JSON: the text ends before the JSON value is complete"},
  };
  for (const auto& c : cases) {
    // The stream is a temporary, destroyed at the end of this statement, so the text is flushed
    // and closed before the file is loaded. Truncating keeps the tail of a longer earlier case out
    // of a shorter one.
    std::ofstream(file, std::ios::trunc) << c.text;
    try {
      sim::LoadScenarioFile(file);
      ADD_FAILURE() << "accepted " << c.text;
    } catch (const ScenarioError& e) {
      // Compares the start of the message, file name included, so nothing may come before the
      // path, while wording after the expected part is left free.
      EXPECT_EQ(std::string(e.what()).substr(0, file.size() + c.message.size()), file + c.message)
          << c.text;
    }
  }
}

// A wake by name sets the PM1 registers that make it.
TEST(Scenario, WakeByName_SetsThePm1Registers) {
  // The three sleep names share one status value and differ in control by steps of 0x400; "none"
  // leaves both at zero. The "s3" pair is the same one that Values_InEveryForm sets through the
  // object form of "wake".
  const struct {
    const char* name;
    uint16_t pm1_status;
    uint32_t pm1_control;
  } cases[] = {
      {"none", 0, 0}, {"s3", 0x8000, 0x1400}, {"s4", 0x8000, 0x1800}, {"s5", 0x8000, 0x1C00}};
  for (const auto& c : cases) {
    // Builds {"wake": "s3"} and the like; the raw literal ends just after the opening quote of the
    // value, and the last piece closes the quote and the object.
    const sim::Scenario s = ParseScenario(std::string(R"({"wake": ")") + c.name + "\"}", "/d");
    EXPECT_EQ(s.pch.pm1_status, c.pm1_status) << c.name;
    EXPECT_EQ(s.pch.pm1_control, c.pm1_control) << c.name;
  }
}

// scenarios/README.md's key table is the parser's: the same keys, in the
// same order, with the same documentation.
TEST(Scenario, ReadmeKeyTable_IsTheParsersTable) {
  // If the README cannot be opened, the loop reads nothing and the table stays empty, so the
  // comparison below fails rather than passing unnoticed.
  std::ifstream in(std::string(PREMEM_SCENARIO_DIR) + "/README.md");
  std::string line, table;
  bool inside = false;
  while (std::getline(in, line)) {
    // Turns on at the exact header line and stays on while lines begin with a bar, so the first
    // other line, blank ones included, ends the table. Changing the header text in the README
    // alone would leave nothing collected.
    inside = inside ? line.compare(0, 1, "|") == 0 : line == "| Key | Type | Default | Meaning |";
    // The header and separator rows are collected too, each with its newline, so
    // ScenarioKeyTable() has to produce them as well.
    if (inside) table += line + "\n";
  }
  EXPECT_EQ(table, sim::ScenarioKeyTable())
      << "scenarios/README.md's key table differs from the rows in sim/scenario/scenario.cpp";
}

TEST(Scenario, UnreadableFile_NamesTheFileAndWhy) {
  // Two different failures: a path that does not exist, and a directory, which exists but has no
  // contents to read as a file.
  for (const char* path : {"/nonexistent/x.json", "/"}) {
    try {
      sim::LoadScenarioFile(path);
      ADD_FAILURE() << "accepted " << path;
    } catch (const ScenarioError& e) {
      // The check ends at the colon and space after the path, so the reason itself may vary with
      // the system.
      EXPECT_NE(std::string(e.what()).find(std::string("cannot read file ") + path + ": "),
                std::string::npos)
          << e.what();
    }
  }
}

}  // namespace
