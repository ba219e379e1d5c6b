#include "sim/report/meminit_report.h"

#include <inttypes.h>
#include <stdio.h>

#include "sim/report/reports.h"
#include "sim/report/text.h"

namespace sim {

namespace {

using nlohmann::json;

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

std::string Hex(uint64_t value) { return HexText(value); }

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

std::string CallText(const MemInitClientCall& c) {
  std::string text = MemInitSlotName(c.slot) + "(";
  for (uint32_t i = 0; i < c.arg_count && i < 4; ++i) {
    if (i != 0) text += ", ";
    AppendHex(&text, c.args[i]);
  }
  text += ") = ";
  AppendHex(&text, c.result);
  if (c.has_status) {
    text += ", status ";
    AppendHex(&text, c.status);
  }
  if (c.check != MEMINIT_CHECK_NONE) text += std::string(" [") + CheckName(c.check) + "]";
  if (c.module != 0) text += "  (slot " + std::to_string(c.module - 1) + ")";
  return text;
}

// The bytes of the ranges read, 16 to a line, each line with its offset.
void SpdLines(std::string* out, const MemInitClientModule& m) {
  for (uint32_t r = 0; r < m.range_count; ++r) {
    const MemInitClientSpdRange& range = m.ranges[r];
    *out += "      bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + ":\n";
    for (uint32_t row = range.first; row <= range.last; row += 16) {
      *out += "        ";
      AppendDecimal(out, row, 3, '0');
      *out += ":";
      for (uint32_t i = row; i <= range.last && i < row + 16 && i < MEMINIT_SPD_SIZE; ++i) {
        *out += " ";
        AppendHexDigits(out, m.spd[i], 2);
      }
      *out += "\n";
    }
  }
}

std::string SpdHex(const MemInitClientModule& m) {
  return HexBytes(std::vector<uint8_t>(m.spd, m.spd + MEMINIT_SPD_SIZE));
}

}  // namespace

std::string MemInitSlotName(uint32_t offset) {
  const uint32_t first = offsetof(MemoryInitServiceTable, services);
  if (offset >= first && (offset - first) % 4 == 0 &&
      (offset - first) / 4 < MEMORY_INIT_SERVICE_SLOTS) {
    return kSlotNames[(offset - first) / 4];
  }
  return "slot " + Hex(offset);
}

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

void MemoryInitSection(std::string* out, const BootFacts& facts) {
  if (!facts.meminit) return;
  const MemInitClientResult& r = *facts.meminit;
  *out += "\nMemory-init client (block 5 at +" + Hex(r.block_offset) + "):\n";
  *out += "  result: " + Hex(r.status);
  if (r.status != MEMINIT_SUCCESS && r.error != nullptr) *out += std::string(": ") + r.error;
  *out += "\n  service calls, in order:\n";
  for (uint32_t i = 0; i < r.call_count; ++i) *out += "    " + CallText(r.calls[i]) + "\n";
  if (r.calls_dropped != 0) *out += "    ... and " + std::to_string(r.calls_dropped) + " more\n";
  *out +=
      "  I/O delay from the register-keeping caller: " +
      std::string(r.io_delay_clobbered == 0 ? "every register preserved"
                                            : "registers changed: " + Hex(r.io_delay_clobbered)) +
      "\n";
  *out += "  memory slots:\n";
  for (uint32_t i = 0; i < MEMINIT_CLIENT_SLOTS; ++i) {
    const MemInitClientModule& m = r.modules[i];
    *out += "    slot " + std::to_string(i) + ": SPD address " + Hex(m.spd_address) + " (" +
            SourceName(m.source) + "): " + MemInitModuleStateName(m.state);
    if (m.state == MEMINIT_MODULE_SMBUS_ERRORS) *out += ", status " + Hex(m.smbus_status);
    if (m.state == MEMINIT_MODULE_DAMAGED) {
      *out += ", CRC stored " + Hex(m.crc_stored) + " computed " + Hex(m.crc_computed);
    }
    *out += "\n";
    if (m.state == MEMINIT_MODULE_NONE || m.state == MEMINIT_MODULE_ABSENT) continue;
    *out += "      DRAM type " + Hex(m.dram_type);
    if (m.source == MEMINIT_SOURCE_SMBUS)
      *out += ", SvcReadSpd returned " + std::to_string(m.read_result);
    *out += "\n";
    if (m.state == MEMINIT_MODULE_OK) {
      *out += "      " + std::to_string(m.density_mbit) + " Mbit dies, " +
              std::to_string(m.bank_groups) + " bank group(s) of " +
              std::to_string(m.banks_per_group) + " banks, " + std::to_string(m.ranks) +
              " rank(s) of x" + std::to_string(m.device_width) + " on a " +
              std::to_string(m.bus_width) + "-bit bus: " + std::to_string(m.size >> 20) + " MiB\n";
    }
    SpdLines(out, m);
  }
  if (r.total_size == 0) return;
  *out += "  memory: " + std::to_string(r.total_size >> 20) + " MiB; top of low memory " +
          Hex(r.top_of_low) + ", ReserveSize " + Hex(r.reserve_size) + ", above 4 GiB " +
          Hex(r.high_size) + "\n";
  *out += "  memory map published:\n";
  for (uint32_t i = 0; i < r.range_count; ++i) {
    const MemInitClientRange& m = r.ranges[i];
    *out += "    " + Hex(m.base) + " + " + Hex(m.length) + "  " + ResourceTypeName(m.type) + "  " +
            ResourceAttributesText(m.attributes) +
            (m.status == 0 ? "" : "  CreateHob " + Hex(m.status)) + "\n";
  }
  if (r.pei_memory_length != 0) {
    *out += "  PEI memory: " + Hex(r.pei_memory_base) + " + " + Hex(r.pei_memory_length) +
            ", InstallPeiMemory " + Hex(r.pei_memory_status) + "\n";
  }
}

json MemoryInitJson(const BootFacts& facts) {
  if (!facts.meminit) return json();
  const MemInitClientResult& r = *facts.meminit;
  json calls = json::array();
  for (uint32_t i = 0; i < r.call_count; ++i) {
    const MemInitClientCall& c = r.calls[i];
    json args = json::array();
    for (uint32_t a = 0; a < c.arg_count && a < 4; ++a) args.push_back(c.args[a]);
    json call = {{"slot", MemInitSlotName(c.slot)},
                 {"offset", c.slot},
                 {"arguments", args},
                 {"result", c.result}};
    call["status"] = c.has_status ? json(c.status) : json();
    call["check"] = c.check == MEMINIT_CHECK_NONE ? json() : json(c.check == MEMINIT_CHECK_PASSED);
    call["memory_slot"] = c.module == 0 ? json() : json(c.module - 1);
    calls.push_back(call);
  }
  json modules = json::array();
  for (uint32_t i = 0; i < MEMINIT_CLIENT_SLOTS; ++i) {
    const MemInitClientModule& m = r.modules[i];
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
                   {"spd_ranges", ranges},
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
    modules.push_back(module);
  }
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
  return {{"status", r.status},
          {"error", r.status != MEMINIT_SUCCESS && r.error != nullptr ? json(r.error) : json()},
          {"block_offset", r.block_offset},
          {"calls", calls},
          {"calls_dropped", r.calls_dropped},
          {"io_delay_clobbered", r.io_delay_clobbered},
          {"modules", modules},
          {"total_size", r.total_size},
          {"top_of_low", r.top_of_low},
          {"reserve_size", r.reserve_size},
          {"high_size", r.high_size},
          {"memory_map", map},
          {"pei_memory",
           {{"base", r.pei_memory_base},
            {"length", r.pei_memory_length},
            {"status", r.pei_memory_status}}}};
}

}  // namespace sim
