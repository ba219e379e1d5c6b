/*
 * Renders what the memory-init client did during a boot, once as a section of the text report and
 * once as JSON. Both forms read the same MemInitClientResult and share the helpers that name
 * slots, SPD sources and module states, so a changed wording shows up in both. They treat empty
 * data differently: the text drops lines that have nothing to say, while the JSON keeps nearly all
 * its keys and uses null or zero. A boot without a client result adds no text and gives a null
 * JSON value.
 */
#include "sim/report/meminit_report.h"

#include <inttypes.h>
#include <stdio.h>

#include "sim/report/reports.h"
#include "sim/report/text.h"

namespace sim {

namespace {

using nlohmann::json;

// Indexed by slot number, so the order must follow the service words of MemoryInitServiceTable. A
// name too few would leave a null pointer at the end, which AppendSlotName would pass to append().
constexpr const char* kSlotNames[MEMORY_INIT_SERVICE_SLOTS] = {
    "SvcPortIn8",        "SvcPortIn16",       "SvcPortIn32",      "SvcPortOut8",
    "SvcPortOut16",      "SvcPortOut32",      "SvcRegRead8",      "SvcRegRead16",
    "SvcRegRead32",      "SvcRegRead64",      "SvcRegWrite8",     "SvcRegWrite16",
    "SvcRegWrite32",     "SvcRegWrite64",     "SvcSmbusReadByte", "SvcSmbusReadWord",
    "SvcSmbusWriteByte", "SvcSmbusWriteWord", "SvcPciCf8Address", "SvcPciEcamOffset",
    "SvcRtcTime",        "SvcMilliseconds",   "SvcMemCopy",       "SvcMemFill",
    "SvcFill16",         "SvcFill32",         "SvcShiftLeft64",   "SvcShiftRight64",
    "SvcMul64x32",       "SvcDiv64x64",       "SvcReadSpd",       "SvcRandom32",
    "SvcMailboxRead",    "SvcMailboxWrite",   "SvcEchoSecond",    "SvcEchoThird",
    "SvcStageHook",      "SvcCheckpoint",     "SvcDebugPrint",    "SvcCmosRead",
    "SvcReadMsr",        "SvcWriteMsr",       "SvcIoDelay",       "SvcPmConfigBit26",
};

// A service's name by its slot offset, or "slot 0x..".
template <typename Out>
void AppendSlotName(Out* out, uint32_t offset) {
  const uint32_t first = offsetof(MemoryInitServiceTable, services);
  // The lower bound is tested first because the subtraction is unsigned and would wrap for an
  // offset before the services. An offset of first + 120 gives index 30, SvcReadSpd; first + 122
  // is not on a word boundary and is printed as a raw offset.
  if (offset >= first && (offset - first) % 4 == 0 &&
      (offset - first) / 4 < MEMORY_INIT_SERVICE_SLOTS) {
    out->append(kSlotNames[(offset - first) / 4]);
  } else {
    Append(out, "slot ", AsHex{offset});
  }
}

// The empty text stands for every value but passed and failed. AppendCall prints no brackets at
// all for MEMINIT_CHECK_NONE, so it does not come here with that value.
const char* CheckName(uint8_t check) {
  switch (check) {
    case MEMINIT_CHECK_PASSED:
      return "checked";
    case MEMINIT_CHECK_FAILED:
      return "CHECK FAILED";
    default:
      return "";
  }
}

const char* SourceName(uint8_t source) {
  switch (source) {
    case MEMINIT_SOURCE_SMBUS:
      return "SMBus";
    case MEMINIT_SOURCE_MEMORY_DOWN:
      return "memory-down image";
    default:
      return "none";
  }
}

// Builds one call as name(arguments) = result, then adds the status, check and memory slot only
// where the record has them.
void AppendCall(TextBuffer* out, const MemInitClientCall& c) {
  AppendSlotName(out, c.slot);
  out->push_back('(');
  // At most four arguments are read from the record, whatever arg_count says; CallsJson keeps the
  // same limit.
  for (uint32_t i = 0; i < c.arg_count && i < 4; ++i) {
    if (i != 0) out->append(", ");
    AppendHex(out, c.args[i]);
  }
  out->append(") = ");
  AppendHex(out, c.result);
  if (c.has_status) {
    out->append(", status ");
    AppendHex(out, c.status);
  }
  if (c.check != MEMINIT_CHECK_NONE) Append(out, " [", CheckName(c.check), "]");
  // c.module is the memory slot plus one, with 0 for a call that belongs to no slot: 1 is printed
  // as slot 0.
  if (c.module != 0) Append(out, "  (slot ", c.module - 1, ")");
}

// The bytes of the ranges read, 16 to a line, each line with its offset.
void SpdLines(TextBuffer* out, const MemInitClientModule& m) {
  static const char kHex[] = "0123456789ABCDEF";
  for (uint32_t r = 0; r < m.range_count; ++r) {
    const MemInitClientSpdRange& range = m.ranges[r];
    Append(out, "      bytes ", range.first, '-', range.last, ":\n");
    // Both ends of a range are included, and rows count from range.first, not from a multiple of
    // 16. A range 5-20 is one full row labelled 005; 5-21 adds a second row, 021, with one byte.
    for (uint32_t row = range.first; row <= range.last; row += 16) {
      out->append("        ");
      AppendDecimal(out, row, 3, '0');
      // Exactly one full row: the colon, 16 times a space and two digits, and the newline make 50
      // characters. There is no terminating zero, so append() is given the length.
      char line[3 * 16 + 2];
      size_t n = 0;
      line[n++] = ':';
      // The last test keeps the index inside the SPD image when a range claims to go further; such
      // a row then shows fewer bytes, or only its offset.
      for (uint32_t i = row; i <= range.last && i < row + 16 && i < MEMINIT_SPD_SIZE; ++i) {
        line[n++] = ' ';
        line[n++] = kHex[m.spd[i] >> 4];
        line[n++] = kHex[m.spd[i] & 15];
      }
      line[n++] = '\n';
      out->append(line, n);
    }
  }
}

// The whole image, including bytes outside the ranges that were read, where SpdLines prints the
// ranges only. The JSON lists the ranges beside it, so a reader can tell which bytes count.
std::string SpdHex(const MemInitClientModule& m) { return HexBytes(m.spd, MEMINIT_SPD_SIZE); }

}  // namespace

std::string MemInitSlotName(uint32_t offset) {
  std::string name;
  AppendSlotName(&name, offset);
  return name;
}

// The returned text is also the "state" value in the JSON, so rewording it changes what a program
// reading that output sees.
const char* MemInitModuleStateName(uint32_t state) {
  switch (state) {
    case MEMINIT_MODULE_NONE:
      return "no SPD address";
    case MEMINIT_MODULE_ABSENT:
      return "empty";
    case MEMINIT_MODULE_OK:
      return "used";
    case MEMINIT_MODULE_SMBUS_ERRORS:
      return "SMBus errors: not used";
    case MEMINIT_MODULE_DAMAGED:
      return "damaged SPD: not used";
    case MEMINIT_MODULE_UNSUPPORTED:
      return "DRAM type or geometry not supported: not used";
    default:
      return "unknown";
  }
}

void MemoryInitSection(TextBuffer* out, const BootFacts& facts) {
  if (!facts.meminit) return;
  const MemInitClientResult& r = *facts.meminit;
  Append(out, "\nMemory-init client (block 5 at +", AsHex{r.block_offset}, "):\n");
  Append(out, "  result: ", AsHex{r.status});
  // A failure may come without a text; then only the status number is printed.
  if (r.status != MEMINIT_SUCCESS && r.error != nullptr) Append(out, ": ", r.error);
  out->append("\n  service calls, in order:\n");
  for (uint32_t i = 0; i < r.call_count; ++i) {
    out->append("    ");
    AppendCall(out, r.calls[i]);
    out->push_back('\n');
  }
  // Calls counted here have no entry in r.calls, so their number is all that can be reported.
  if (r.calls_dropped != 0) Append(out, "    ... and ", r.calls_dropped, " more\n");
  out->append("  I/O delay from the register-keeping caller: ");
  if (r.io_delay_clobbered == 0) {
    out->append("every register preserved");
  } else {
    Append(out, "registers changed: ", AsHex{r.io_delay_clobbered});
  }
  out->append("\n  memory slots:\n");
  for (uint32_t i = 0; i < MEMINIT_CLIENT_SLOTS; ++i) {
    const MemInitClientModule& m = r.modules[i];
    Append(out, "    slot ", i, ": SPD address ", AsHex{m.spd_address}, " (", SourceName(m.source),
           "): ", MemInitModuleStateName(m.state));
    if (m.state == MEMINIT_MODULE_SMBUS_ERRORS) Append(out, ", status ", AsHex{m.smbus_status});
    if (m.state == MEMINIT_MODULE_DAMAGED) {
      Append(out, ", CRC stored ", AsHex{m.crc_stored}, " computed ", AsHex{m.crc_computed});
    }
    out->push_back('\n');
    // A slot without an address or without a module ends after its first line. The slots rejected
    // for SMBus errors, damage or an unsupported type go on, so their DRAM type and the bytes read
    // are still listed.
    if (m.state == MEMINIT_MODULE_NONE || m.state == MEMINIT_MODULE_ABSENT) continue;
    Append(out, "      DRAM type ", AsHex{m.dram_type});
    if (m.source == MEMINIT_SOURCE_SMBUS) Append(out, ", SvcReadSpd returned ", m.read_result);
    out->push_back('\n');
    if (m.state == MEMINIT_MODULE_OK) {
      // The decoded geometry is printed for a used module only. Sizes are held in bytes, and the
      // shift by 20 turns them into MiB: 0x200000000 becomes 8192.
      Append(out, "      ", m.density_mbit, " Mbit dies, ", m.bank_groups, " bank group(s) of ",
             m.banks_per_group, " banks, ", m.ranks, " rank(s) of x", m.device_width, " on a ",
             m.bus_width, "-bit bus: ", m.size >> 20, " MiB\n");
    }
    SpdLines(out, m);
  }
  // With no memory found the section ends here, without the totals, the published map or the PEI
  // memory line. MemoryInitJson writes those keys even then.
  if (r.total_size == 0) return;
  Append(out, "  memory: ", r.total_size >> 20, " MiB; top of low memory ", AsHex{r.top_of_low},
         ", ReserveSize ", AsHex{r.reserve_size}, ", above 4 GiB ", AsHex{r.high_size}, '\n');
  if (r.unmapped_size != 0) {
    Append(out, "  not mapped (past the processor's address width): ", AsHex{r.unmapped_size},
           '\n');
  }
  out->append("  memory map published:\n");
  for (uint32_t i = 0; i < r.range_count; ++i) {
    const MemInitClientRange& m = r.ranges[i];
    Append(out, "    ", AsHex{m.base}, " + ", AsHex{m.length}, "  ", ResourceTypeName(m.type), "  ",
           ResourceAttributesText(m.attributes));
    // A status is shown only when it is not zero, so a plain line means the HOB was created
    // without an error.
    if (m.status != 0) Append(out, "  CreateHob ", AsHex{m.status});
    out->push_back('\n');
  }
  if (r.pei_memory_length != 0) {
    Append(out, "  PEI memory: ", AsHex{r.pei_memory_base}, " + ", AsHex{r.pei_memory_length},
           ", InstallPeiMemory ", AsHex{r.pei_memory_status}, '\n');
  }
}

namespace {

// The client's service calls, in order.
json CallsJson(const MemInitClientResult& r) {
  json calls = json::array();
  for (uint32_t i = 0; i < r.call_count; ++i) {
    const MemInitClientCall& c = r.calls[i];
    json args = json::array();
    for (uint32_t a = 0; a < c.arg_count && a < 4; ++a) args.push_back(c.args[a]);
    json call = {{"slot", MemInitSlotName(c.slot)},
                 {"offset", c.slot},
                 {"arguments", std::move(args)},
                 {"result", c.result}};
    // A default-constructed json is null, which keeps "no status" apart from a status of 0. The
    // next two keys use null in the same way.
    call["status"] = c.has_status ? json(c.status) : json();
    // Three outcomes: null when nothing was checked, true when the check passed, false for every
    // other value.
    call["check"] = c.check == MEMINIT_CHECK_NONE ? json() : json(c.check == MEMINIT_CHECK_PASSED);
    call["memory_slot"] = c.module == 0 ? json() : json(c.module - 1);
    calls.push_back(std::move(call));
  }
  return calls;
}

// One memory slot: what its SPD read gave and, when it is good, its decode.
json ModuleJson(const MemInitClientModule& m) {
  // Each range becomes a two-element array with both ends included: bytes 0 to 127 are [0, 127].
  json ranges = json::array();
  for (uint32_t k = 0; k < m.range_count; ++k)
    ranges.push_back({m.ranges[k].first, m.ranges[k].last});
  json module = {{"spd_address", m.spd_address},
                 {"source", SourceName(m.source)},
                 {"state", MemInitModuleStateName(m.state)},
                 {"dram_type", m.dram_type},
                 {"read_spd_result", m.read_result},
                 {"smbus_status", m.smbus_status},
                 {"crc_stored", m.crc_stored},
                 {"crc_computed", m.crc_computed},
                 {"spd_ranges", std::move(ranges)},
                 {"spd", SpdHex(m)}};
  if (m.state == MEMINIT_MODULE_OK) {
    module["decoded"] = {{"density_mbit", m.density_mbit},
                         {"bank_groups", m.bank_groups},
                         {"banks_per_group", m.banks_per_group},
                         {"ranks", m.ranks},
                         {"device_width", m.device_width},
                         {"bus_width", m.bus_width},
                         {"size", m.size}};
  }
  return module;
}

// The memory map the client published.
json MemoryMapJson(const MemInitClientResult& r) {
  json map = json::array();
  for (uint32_t i = 0; i < r.range_count; ++i) {
    const MemInitClientRange& m = r.ranges[i];
    map.push_back({{"base", m.base},
                   {"length", m.length},
                   {"type", m.type},
                   {"type_name", ResourceTypeName(m.type)},
                   {"attributes", m.attributes},
                   {"create_hob_status", m.status}});
  }
  return map;
}

}  // namespace

json MemoryInitJson(const BootFacts& facts) {
  if (!facts.meminit) return json();
  const MemInitClientResult& r = *facts.meminit;
  json modules = json::array();
  for (uint32_t i = 0; i < MEMINIT_CLIENT_SLOTS; ++i) modules.push_back(ModuleJson(r.modules[i]));
  // "error" is null when the client succeeded, even if a text is set, and also when a failure has
  // no text.
  json j = {{"status", r.status},
            {"error", r.status != MEMINIT_SUCCESS && r.error != nullptr ? json(r.error) : json()},
            {"block_offset", r.block_offset},
            {"calls", CallsJson(r)},
            {"calls_dropped", r.calls_dropped},
            {"io_delay_clobbered", r.io_delay_clobbered},
            {"modules", std::move(modules)},
            {"total_size", r.total_size},
            {"top_of_low", r.top_of_low},
            {"reserve_size", r.reserve_size},
            {"high_size", r.high_size},
            {"memory_map", MemoryMapJson(r)},
            {"pei_memory",
             {{"base", r.pei_memory_base},
              {"length", r.pei_memory_length},
              {"status", r.pei_memory_status}}}};
  // The one optional key at this level: it is there only when some memory was left unmapped.
  if (r.unmapped_size != 0) j["unmapped_size"] = r.unmapped_size;
  return j;
}

}  // namespace sim
