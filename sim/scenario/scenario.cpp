#include "sim/scenario/scenario.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>
#include <nlohmann/json.hpp>

#include "premem/boot_mode.h"
#include "sim/foundation/guid.h"
#include "sim/machine/smbus/spd_eeprom.h"

namespace sim {
namespace {

using nlohmann::json;

[[noreturn]] void Fail(const std::string& path, const std::string& what) {
  throw ScenarioError(path + ": " + what);
}

// The keys of an object, each either known or an error naming it.
void CheckObject(const json& j, const std::string& path, std::initializer_list<const char*> known) {
  if (!j.is_object()) Fail(path, "expected an object");
  for (auto it = j.begin(); it != j.end(); ++it) {
    bool found = false;
    for (const char* k : known) found = found || it.key() == k;
    if (!found) Fail(path + "." + it.key(), "unknown key");
  }
}

// `text` for a message: control characters as \u escapes.
std::string Printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c != 0x7F) {
      out += char(c);
    } else {
      char escape[8];
      snprintf(escape, sizeof(escape), "\\u%04X", c);
      out += escape;
    }
  }
  return out;
}

// An unsigned integer given as a JSON number or as a string in decimal or
// 0x-prefixed hex; at most `max`.
uint64_t Integer(const json& j, const std::string& path, uint64_t max = UINT64_MAX) {
  uint64_t value = 0;
  if (j.is_number_unsigned()) {
    value = j.get<uint64_t>();
  } else if (j.is_string()) {
    const std::string text = j.get<std::string>();
    if (text.empty()) Fail(path, "expected an integer");
    char* end = nullptr;
    errno = 0;
    value = strtoull(text.c_str(), &end, 0);
    // The number must use the whole string: a NUL inside it ends strtoull's
    // reading early, and what follows it must not vanish.
    // strtoull also takes a sign and leading white space; a digit must come first.
    if (errno != 0 || end != text.c_str() + text.size() || text[0] < '0' || text[0] > '9') {
      Fail(path, "expected an integer, got \"" + Printable(text) + "\"");
    }
  } else {
    Fail(path, "expected an integer (a non-negative number or a \"0x...\" string)");
  }
  if (value > max)
    Fail(path, "value " + std::to_string(value) + " is above " + std::to_string(max));
  return value;
}

bool Boolean(const json& j, const std::string& path) {
  if (!j.is_boolean()) Fail(path, "expected true or false");
  return j.get<bool>();
}

std::string String(const json& j, const std::string& path) {
  if (!j.is_string()) Fail(path, "expected a string");
  return j.get<std::string>();
}

const json* Member(const json& j, const char* key) {
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

std::string Resolve(const std::string& file, const std::string& base_dir) {
  if (file.empty() || file[0] == '/' || base_dir.empty()) return file;
  return base_dir + "/" + file;
}

// Hex bytes in memory order, spaces allowed: "01 00 ff".
std::vector<uint8_t> HexBytes(const std::string& text, const std::string& path) {
  std::vector<uint8_t> bytes;
  int high = -1;
  for (char c : text) {
    if (c == ' ') continue;
    int digit = (c >= '0' && c <= '9')   ? c - '0'
                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                         : -1;
    if (digit < 0) Fail(path, "expected hex bytes (\"01 ff\"), got '" + std::string(1, c) + "'");
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(uint8_t(high << 4 | digit));
      high = -1;
    }
  }
  if (high >= 0) Fail(path, "odd number of hex digits");
  return bytes;
}

Variable ParseVariable(const json& j, const std::string& path) {
  CheckObject(j, path, {"name", "guid", "attributes", "data", "size"});
  Variable v;
  const json* name = Member(j, "name");
  if (name == nullptr) Fail(path + ".name", "missing");
  std::string text = String(*name, path + ".name");
  if (text.empty()) Fail(path + ".name", "empty");
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80)
      Fail(path + ".name", "only ASCII names are supported");
  }
  v.name = ToUtf16(text);
  const json* guid = Member(j, "guid");
  if (guid == nullptr) Fail(path + ".guid", "missing");
  if (!ParseGuid(String(*guid, path + ".guid"), &v.vendor)) Fail(path + ".guid", "expected a GUID");
  // Non-volatile, boot-service and runtime access unless said otherwise.
  v.attributes = kVariableNvBsRt;
  if (const json* a = Member(j, "attributes"))
    v.attributes = uint32_t(Integer(*a, path + ".attributes", UINT32_MAX));
  const json* data = Member(j, "data");
  if (data == nullptr) Fail(path + ".data", "missing");
  const json* size = Member(j, "size");
  if (data->is_string() && size == nullptr) {
    v.data = HexBytes(data->get<std::string>(), path + ".data");
  } else {
    // An integer, stored little-endian in `size` bytes (1 by default).
    uint64_t bytes = size ? Integer(*size, path + ".size", 8) : 1;
    if (bytes == 0) Fail(path + ".size", "must be 1 to 8");
    uint64_t max = bytes == 8 ? UINT64_MAX : (uint64_t(1) << (8 * bytes)) - 1;
    uint64_t value = Integer(*data, path + ".data", max);
    for (uint64_t i = 0; i < bytes; ++i) v.data.push_back(uint8_t(value >> (8 * i)));
  }
  return v;
}

void ParseProcessor(const json& j, const std::string& path, ProcessorSpec* p) {
  CheckObject(j, path, {"tsc_hz", "cpuid", "msrs", "getsec_capabilities", "pause_ns"});
  if (const json* v = Member(j, "pause_ns"))
    p->pause_ns = Integer(*v, path + ".pause_ns", 1000000000);
  if (const json* g = Member(j, "getsec_capabilities")) {
    p->getsec_capabilities = uint32_t(Integer(*g, path + ".getsec_capabilities", UINT32_MAX));
  }
  if (const json* t = Member(j, "tsc_hz")) {
    p->tsc_hz = Integer(*t, path + ".tsc_hz", 10000000000ull);
    if (p->tsc_hz == 0) Fail(path + ".tsc_hz", "must not be 0");
  }
  if (const json* c = Member(j, "cpuid")) {
    if (!c->is_array()) Fail(path + ".cpuid", "expected an array");
    for (size_t i = 0; i < c->size(); ++i) {
      std::string at = path + ".cpuid[" + std::to_string(i) + "]";
      const json& e = (*c)[i];
      CheckObject(e, at, {"leaf", "eax", "ebx", "ecx", "edx"});
      const json* leaf = Member(e, "leaf");
      if (leaf == nullptr) Fail(at + ".leaf", "missing");
      CpuidLeaf regs;
      if (const json* r = Member(e, "eax"))
        regs.eax = uint32_t(Integer(*r, at + ".eax", UINT32_MAX));
      if (const json* r = Member(e, "ebx"))
        regs.ebx = uint32_t(Integer(*r, at + ".ebx", UINT32_MAX));
      if (const json* r = Member(e, "ecx"))
        regs.ecx = uint32_t(Integer(*r, at + ".ecx", UINT32_MAX));
      if (const json* r = Member(e, "edx"))
        regs.edx = uint32_t(Integer(*r, at + ".edx", UINT32_MAX));
      p->cpuid[uint32_t(Integer(*leaf, at + ".leaf", UINT32_MAX))] = regs;
    }
  }
  if (const json* m = Member(j, "msrs")) {
    if (!m->is_array()) Fail(path + ".msrs", "expected an array");
    for (size_t i = 0; i < m->size(); ++i) {
      std::string at = path + ".msrs[" + std::to_string(i) + "]";
      const json& e = (*m)[i];
      CheckObject(e, at, {"index", "value"});
      const json* index = Member(e, "index");
      const json* value = Member(e, "value");
      if (index == nullptr) Fail(at + ".index", "missing");
      if (value == nullptr) Fail(at + ".value", "missing");
      p->msrs[uint32_t(Integer(*index, at + ".index", UINT32_MAX))] =
          Integer(*value, at + ".value");
    }
  }
}

// An array of at most `count` integers, each at most `max`, into `out`
// (entries past the array's end keep their defaults).
template <typename T>
void IntegerArray(const json& j, const std::string& path, size_t count, uint64_t max, T* out) {
  if (!j.is_array()) Fail(path, "expected an array");
  if (j.size() > count) Fail(path, "at most " + std::to_string(count) + " entries");
  for (size_t i = 0; i < j.size(); ++i)
    out[i] = T(Integer(j[i], path + "[" + std::to_string(i) + "]", max));
}

void ParsePorts(const json& j, const std::string& path, PchPortConfig* ports) {
  CheckObject(j, path,
              {"lane_owner", "lane_select", "controller_functions", "controller_lane_config",
               "lan_disabled", "decode5_base", "lan_region", "pm_window_644", "port_lane_config"});
  if (Member(j, "lan_disabled") != nullptr && Member(j, "pm_window_644") != nullptr) {
    Fail(path + ".pm_window_644",
         "give either lan_disabled (its bit 0) or the whole word, not both");
  }
  if (const json* v = Member(j, "pm_window_644")) {
    ports->pm_lan_disable = uint32_t(Integer(*v, path + ".pm_window_644", UINT32_MAX));
  }
  if (const json* v = Member(j, "port_lane_config")) {
    if (!v->is_array())
      Fail(path + ".port_lane_config", "expected an array of {controller, port, code}");
    for (size_t i = 0; i < v->size(); ++i) {
      const std::string at = path + ".port_lane_config[" + std::to_string(i) + "]";
      const json& e = (*v)[i];
      CheckObject(e, at, {"controller", "port", "code"});
      for (const char* key : {"controller", "port", "code"}) {
        if (Member(e, key) == nullptr) Fail(at + "." + key, "missing");
      }
      const uint64_t c = Integer(e["controller"], at + ".controller", 4);
      const uint64_t k = Integer(e["port"], at + ".port", 3);
      ports->port_lane_config[c][k] = int8_t(Integer(e["code"], at + ".code", 3));
    }
  }
  if (const json* v = Member(j, "lane_owner"))
    IntegerArray(*v, path + ".lane_owner", 32, 15, ports->lane_owner);
  if (const json* v = Member(j, "lane_select")) {
    ports->lane_select = uint32_t(Integer(*v, path + ".lane_select", UINT32_MAX));
  }
  if (const json* v = Member(j, "controller_functions")) {
    IntegerArray(*v, path + ".controller_functions", 5, UINT32_MAX, ports->controller_functions);
  }
  if (const json* v = Member(j, "controller_lane_config")) {
    IntegerArray(*v, path + ".controller_lane_config", 5, 3, ports->controller_lane_config);
  }
  if (const json* v = Member(j, "lan_disabled"))
    ports->pm_lan_disable = Boolean(*v, path + ".lan_disabled") ? 1 : 0;
  if (const json* v = Member(j, "decode5_base")) {
    ports->decode5_base = uint32_t(Integer(*v, path + ".decode5_base", UINT32_MAX));
  }
  if (const json* v = Member(j, "lan_region")) {
    ports->lan_region = uint32_t(Integer(*v, path + ".lan_region", UINT32_MAX));
  }
}

// `[{"offset": 0x40, "data": "01 ff"}, ...]`: bytes at consecutive indexes.
void ParseCmos(const json& j, const std::string& path, std::map<uint8_t, uint8_t>* cmos) {
  if (!j.is_array()) Fail(path, "expected an array of {offset, data}");
  for (size_t i = 0; i < j.size(); ++i) {
    std::string at = path + "[" + std::to_string(i) + "]";
    CheckObject(j[i], at, {"offset", "data"});
    const json* offset = Member(j[i], "offset");
    const json* data = Member(j[i], "data");
    if (offset == nullptr) Fail(at + ".offset", "missing");
    if (data == nullptr) Fail(at + ".data", "missing");
    const uint64_t first = Integer(*offset, at + ".offset", 255);
    const std::vector<uint8_t> bytes = HexBytes(String(*data, at + ".data"), at + ".data");
    if (first + bytes.size() > 256) Fail(at + ".data", "runs past CMOS byte 0xFF");
    for (size_t b = 0; b < bytes.size(); ++b) (*cmos)[uint8_t(first + b)] = bytes[b];
  }
}

// `[{"reg_a0": ..., "control_reset": ..., ...}, ...]`: device 22 functions 0..4.
void ParseDev22Functions(const json& j, const std::string& path, PchConfig* pch) {
  if (!j.is_array()) Fail(path, "expected an array of up to 5 objects (functions 0..4)");
  if (j.size() > 5) Fail(path, "at most 5 entries (functions 0..4)");
  for (size_t i = 0; i < j.size(); ++i) {
    const std::string at = path + "[" + std::to_string(i) + "]";
    CheckObject(j[i], at,
                {"reg_a0", "control_reset", "initial_busy_ns", "busy_ns", "busy_forever"});
    Dev22FunctionConfig& f = pch->dev22[i];
    if (const json* v = Member(j[i], "reg_a0"))
      f.reg_a0 = uint32_t(Integer(*v, at + ".reg_a0", UINT32_MAX));
    if (const json* v = Member(j[i], "control_reset")) {
      f.control_reset = uint32_t(Integer(*v, at + ".control_reset", UINT32_MAX));
    }
    if (const json* v = Member(j[i], "initial_busy_ns"))
      f.initial_busy_ns = Integer(*v, at + ".initial_busy_ns");
    if (const json* v = Member(j[i], "busy_ns")) f.busy_ns = Integer(*v, at + ".busy_ns");
    if (const json* v = Member(j[i], "busy_forever"))
      f.busy_forever = Boolean(*v, at + ".busy_forever");
  }
}

// The registers of the PCH as earlier firmware or reset left them.
void ParsePchResetState(const json& j, const std::string& path, PchConfig* pch) {
  if (const json* v = Member(j, "host_bridge_device_id")) {
    pch->host_bridge_device_id = uint16_t(Integer(*v, path + ".host_bridge_device_id", 0xFFFF));
  }
  if (const json* v = Member(j, "graphics_present"))
    pch->graphics_present = Boolean(*v, path + ".graphics_present");
  if (const json* v = Member(j, "decode_d8_on_lpc"))
    pch->decode_d8_on_lpc = Boolean(*v, path + ".decode_d8_on_lpc");
  if (const json* v = Member(j, "generic_ranges")) {
    IntegerArray(*v, path + ".generic_ranges", 4, UINT32_MAX, pch->generic_ranges);
  }
  if (const json* v = Member(j, "generic_range_mirrors")) {
    IntegerArray(*v, path + ".generic_range_mirrors", 4, UINT32_MAX, pch->generic_range_mirrors);
  }
  if (const json* v = Member(j, "pm_window_base")) {
    pch->pm_window_base = uint32_t(Integer(*v, path + ".pm_window_base", UINT32_MAX));
    pch->pm_window_enabled = pch->pm_window_base != 0;
  }
  if (const json* v = Member(j, "pm_window_enabled")) {
    pch->pm_window_enabled = Boolean(*v, path + ".pm_window_enabled");
  }
  if (const json* v = Member(j, "dev22")) ParseDev22Functions(*v, path + ".dev22", pch);
}

void ParsePch(const json& j, const std::string& path, PchConfig* pch) {
  CheckObject(j, path,
              {"device_id", "revision", "absent", "mirrors_locked", "timer_block_locked",
               "smi_status_bit13", "io_decode_open_at_reset", "timer_never_expires",
               "dev22_busy_ns", "dev22_busy_forever", "ports", "host_bridge_device_id",
               "graphics_present", "decode_d8_on_lpc", "generic_ranges", "generic_range_mirrors",
               "pm_window_base", "pm_window_enabled", "dev22"});
  if (const json* v = Member(j, "ports")) ParsePorts(*v, path + ".ports", &pch->ports);
  if (const json* v = Member(j, "device_id"))
    pch->lpc_device_id = uint16_t(Integer(*v, path + ".device_id", 0xFFFF));
  if (const json* v = Member(j, "revision"))
    pch->revision = uint8_t(Integer(*v, path + ".revision", 0xFF));
  if (const json* v = Member(j, "absent")) {
    if (!v->is_array()) Fail(path + ".absent", "expected an array of \"device.function\" strings");
    for (size_t i = 0; i < v->size(); ++i) {
      std::string at = path + ".absent[" + std::to_string(i) + "]";
      std::string text = String((*v)[i], at);
      unsigned device = 0, function = 0;
      char end = 0;
      if (sscanf(text.c_str(), "%u.%u%c", &device, &function, &end) != 2 || device > 31 ||
          function > 7) {
        Fail(at, "expected \"device.function\" (e.g. \"31.4\"), got \"" + text + "\"");
      }
      pch->absent.insert({uint8_t(device), uint8_t(function)});
    }
  }
  if (const json* v = Member(j, "mirrors_locked"))
    pch->mirrors_locked = Boolean(*v, path + ".mirrors_locked");
  if (const json* v = Member(j, "timer_block_locked")) {
    pch->timer_block_locked = Boolean(*v, path + ".timer_block_locked");
  }
  if (const json* v = Member(j, "smi_status_bit13"))
    pch->smi_status_bit13 = Boolean(*v, path + ".smi_status_bit13");
  if (const json* v = Member(j, "io_decode_open_at_reset")) {
    pch->io_decode_open_at_reset = Boolean(*v, path + ".io_decode_open_at_reset");
  }
  if (const json* v = Member(j, "timer_never_expires")) {
    if (Boolean(*v, path + ".timer_never_expires")) pch->timer_tick_ns = kBusyForever;
  }
  if (const json* v = Member(j, "dev22_busy_ns")) {
    uint64_t ns = Integer(*v, path + ".dev22_busy_ns");
    for (Dev22FunctionConfig& f : pch->dev22) f.busy_ns = ns;
  }
  if (const json* v = Member(j, "dev22_busy_forever")) {
    if (Boolean(*v, path + ".dev22_busy_forever")) pch->HoldDev22BusyForever();
  }
  // After the keys for all device 22 functions: a function's own entry wins.
  ParsePchResetState(j, path, pch);
}

void ParseWake(const json& j, const std::string& path, PchConfig* pch) {
  CheckObject(j, path, {"pm1_status", "pm1_control", "pmc_a4", "port_406"});
  if (const json* v = Member(j, "pm1_status"))
    pch->pm1_status = uint16_t(Integer(*v, path + ".pm1_status", 0xFFFF));
  if (const json* v = Member(j, "pm1_control")) {
    pch->pm1_control = uint32_t(Integer(*v, path + ".pm1_control", UINT32_MAX));
  }
  if (const json* v = Member(j, "pmc_a4"))
    pch->pmc_a4 = uint16_t(Integer(*v, path + ".pmc_a4", 0xFFFF));
  if (const json* v = Member(j, "port_406"))
    pch->timer_status2 = uint16_t(Integer(*v, path + ".port_406", 0xFFFF));
}

void ParseBoard(const json& j, const std::string& path, const std::string& base_dir, BoardSpec* b) {
  CheckObject(j, path,
              {"fru_product_name", "fru_image", "eeprom_absent", "smbus_never_idle",
               "smbus_bus_error_at_byte", "platform_type"});
  const json* name = Member(j, "fru_product_name");
  const json* image = Member(j, "fru_image");
  if (name != nullptr && image != nullptr) {
    Fail(path + ".fru_image", "give either a product name or an image file, not both");
  }
  if (name != nullptr) {
    b->fru_product_name = String(*name, path + ".fru_product_name");
    // The type/length byte holds up to 63 data bytes.
    if (b->fru_product_name.size() > 63)
      Fail(path + ".fru_product_name", "longer than 63 characters");
  }
  if (image != nullptr) {
    b->fru_image = Resolve(String(*image, path + ".fru_image"), base_dir);
    if (b->fru_image.empty()) Fail(path + ".fru_image", "empty file name");
  }
  if (const json* v = Member(j, "eeprom_absent"))
    b->eeprom_absent = Boolean(*v, path + ".eeprom_absent");
  if (const json* v = Member(j, "smbus_never_idle"))
    b->smbus_never_idle = Boolean(*v, path + ".smbus_never_idle");
  if (const json* v = Member(j, "smbus_bus_error_at_byte")) {
    b->smbus_bus_error_at_byte = int(Integer(*v, path + ".smbus_bus_error_at_byte", 255));
  }
  if (const json* v = Member(j, "platform_type"))
    b->platform_type = uint8_t(Integer(*v, path + ".platform_type", 0xFF));
}

// A size in bytes: an integer, or a string with a "KiB", "MiB" or "GiB"
// suffix ("8GiB").
uint64_t Size(const json& j, const std::string& path) {
  if (j.is_string()) {
    std::string text = j.get<std::string>();
    const char* units[] = {"KiB", "MiB", "GiB"};
    for (int u = 0; u < 3; ++u) {
      const size_t n = text.size();
      if (n > 3 && text.compare(n - 3, 3, units[u]) == 0) {
        const uint64_t count = Integer(json(text.substr(0, n - 3)), path, (1ull << 40) - 1);
        return count << (10 * (u + 1));
      }
    }
  }
  return Integer(j, path);
}

void ParseSlot(const json& j, const std::string& path, const std::string& base_dir,
               MemorySlotSpec* slot) {
  CheckObject(j, path, {"address", "absent", "spd_image", "spd", "damaged", "errors_from_byte"});
  const json* address = Member(j, "address");
  if (address == nullptr)
    Fail(path + ".address", "missing (the 7-bit SMBus address, e.g. \"0x50\")");
  slot->address = uint8_t(Integer(*address, path + ".address", 0x7F));
  if (slot->address == kSpdPageSelect0 || slot->address == kSpdPageSelect1) {
    Fail(path + ".address", "0x36 and 0x37 are the SPD page-select addresses");
  }
  if (slot->address == kFruEepromAddress)
    Fail(path + ".address", "0x57 is the FRU EEPROM's address");
  if (const json* v = Member(j, "absent")) slot->absent = Boolean(*v, path + ".absent");
  const json* image = Member(j, "spd_image");
  const json* spd = Member(j, "spd");
  if (image != nullptr && spd != nullptr)
    Fail(path + ".spd", "give either spd or spd_image, not both");
  if (image != nullptr) {
    slot->spd_image = Resolve(String(*image, path + ".spd_image"), base_dir);
    if (slot->spd_image.empty()) Fail(path + ".spd_image", "empty file name");
  }
  if (spd != nullptr) {
    CheckObject(*spd, path + ".spd", {"size", "ranks", "width", "serial"});
    if (const json* v = Member(*spd, "size")) slot->ddr4.size = Size(*v, path + ".spd.size");
    if (const json* v = Member(*spd, "ranks"))
      slot->ddr4.ranks = uint32_t(Integer(*v, path + ".spd.ranks", 8));
    if (const json* v = Member(*spd, "width"))
      slot->ddr4.width = uint32_t(Integer(*v, path + ".spd.width", 64));
    if (const json* v = Member(*spd, "serial")) {
      slot->ddr4.serial = uint32_t(Integer(*v, path + ".spd.serial", UINT32_MAX));
    }
    std::string error;
    if (Ddr4Spd(slot->ddr4, &error).empty()) Fail(path + ".spd", error);
  }
  if (const json* v = Member(j, "damaged")) slot->damaged = Boolean(*v, path + ".damaged");
  if (const json* v = Member(j, "errors_from_byte")) {
    slot->errors_from_byte = int(Integer(*v, path + ".errors_from_byte", 511));
  }
}

void ParseResource(const json& j, const std::string& path, ResourceSpec* r) {
  CheckObject(j, path, {"type", "attributes", "base", "size"});
  const json* type = Member(j, "type");
  if (type != nullptr && type->is_string() && type->get<std::string>() == "system") {
    r->type = 0;
  } else if (type != nullptr && type->is_string() && type->get<std::string>() == "reserved") {
    r->type = 5;
  } else if (type != nullptr) {
    r->type = uint32_t(Integer(*type, path + ".type", 7));
  }
  if (const json* v = Member(j, "attributes"))
    r->attributes = uint32_t(Integer(*v, path + ".attributes", UINT32_MAX));
  const json* base = Member(j, "base");
  const json* size = Member(j, "size");
  if (base == nullptr) Fail(path + ".base", "missing");
  if (size == nullptr) Fail(path + ".size", "missing");
  r->base = Integer(*base, path + ".base");
  r->size = Size(*size, path + ".size");
  if (r->base + r->size < r->base) Fail(path + ".size", "base + size wraps past 2^64");
}

void ParseMemory(const json& j, const std::string& path, const std::string& base_dir,
                 MemorySpec* m) {
  CheckObject(
      j, path,
      {"install", "init", "base", "size", "resources", "memory_down", "slots", "before_variables"});
  if (const json* v = Member(j, "before_variables"))
    m->before_variables = Boolean(*v, path + ".before_variables");
  if (const json* v = Member(j, "install")) m->install = Boolean(*v, path + ".install");
  if (const json* v = Member(j, "init")) {
    const std::string init = String(*v, path + ".init");
    if (init != "client" && init != "fixed")
      Fail(path + ".init", "expected \"client\" or \"fixed\"");
    m->client = init == "client";
  }
  for (const char* key : {"base", "size", "resources"}) {
    if (m->client && Member(j, key) != nullptr) {
      Fail(path + "." + key,
           "only with \"init\": \"fixed\" (the client sizes memory from the SPDs)");
    }
  }
  for (const char* key : {"memory_down", "slots"}) {
    if (!m->client && Member(j, key) != nullptr) Fail(path + "." + key, "only with the client");
  }
  if (const json* v = Member(j, "base")) m->base = Integer(*v, path + ".base");
  if (const json* v = Member(j, "size")) m->size = Size(*v, path + ".size");
  if (m->install && !m->client && m->size == 0) Fail(path + ".size", "must not be 0");
  if (m->base + m->size < m->base) Fail(path + ".size", "base + size wraps past 2^64");
  if (const json* v = Member(j, "resources")) {
    if (!v->is_array())
      Fail(path + ".resources", "expected an array of {type, attributes, base, size}");
    for (size_t i = 0; i < v->size(); ++i) {
      m->resources.emplace_back();
      ParseResource((*v)[i], path + ".resources[" + std::to_string(i) + "]", &m->resources.back());
    }
  }
  if (const json* v = Member(j, "memory_down")) m->memory_down = Boolean(*v, path + ".memory_down");
  if (const json* v = Member(j, "slots")) {
    if (!v->is_array()) Fail(path + ".slots", "expected an array of slots");
    m->slots.clear();
    for (size_t i = 0; i < v->size(); ++i) {
      const std::string at = path + ".slots[" + std::to_string(i) + "]";
      m->slots.emplace_back();
      ParseSlot((*v)[i], at, base_dir, &m->slots.back());
      for (size_t k = 0; k + 1 < m->slots.size(); ++k) {
        if (m->slots[k].address == m->slots.back().address)
          Fail(at + ".address", "used by another slot");
      }
    }
  }
  if (m->memory_down && Member(j, "slots") == nullptr) m->slots.clear();
}

// `{"pch": {"33": 1, "0x29": "0x10"}, "sa": {...}, "platform": {...}}`.
void ParseOptions(const json& j, const std::string& path, BuildConfigOverride* config) {
  if (!j.is_object()) Fail(path, "expected an object of option groups (pch, sa, platform)");
  for (auto group = j.begin(); group != j.end(); ++group) {
    const std::string at = path + "." + group.key();
    OptionGroupId id;
    if (group.key() == "pch") {
      id = OptionGroupId::kPch;
    } else if (group.key() == "sa") {
      id = OptionGroupId::kSa;
    } else if (group.key() == "platform") {
      id = OptionGroupId::kPlatform;
    } else {
      Fail(at, "unknown option group (pch, sa or platform)");
    }
    if (!group->is_object()) Fail(at, "expected an object of option index: byte");
    const uint32_t size = OptionGroupSize(id);
    for (auto option = group->begin(); option != group->end(); ++option) {
      const std::string key_at = at + "." + option.key();
      const uint64_t index = Integer(json(option.key()), key_at);
      if (index >= size) {
        Fail(key_at, "option index past the group (" + std::string(OptionGroupName(id)) + " has " +
                         std::to_string(size) + " bytes, 0.." + std::to_string(size - 1) + ")");
      }
      config->options[id][uint32_t(index)] = uint8_t(Integer(*option, key_at, 0xFF));
    }
  }
}

// A board GPIO table: `{"entries": [[pad_id, config0, config1], ...]}` (the
// whole table) or `{"from": "a", "changes": [{"index": 3, "config1": 1}]}`.
std::vector<GpioPadWords> ParseGpioTable(const json& j, const std::string& path, bool table_a) {
  CheckObject(j, path, {"entries", "from", "changes"});
  const json* entries = Member(j, "entries");
  if (entries != nullptr && (Member(j, "from") != nullptr || Member(j, "changes") != nullptr)) {
    Fail(path + ".entries",
         "give either the whole table or a table to start from with changes, not both");
  }
  const uint32_t count = GpioTableEntries();
  std::vector<GpioPadWords> table;
  if (entries != nullptr) {
    if (!entries->is_array())
      Fail(path + ".entries", "expected an array of [pad_id, config0, config1]");
    if (entries->size() != count) {
      Fail(path + ".entries", std::to_string(entries->size()) +
                                  " entries; a board GPIO table has " + std::to_string(count));
    }
    for (size_t i = 0; i < entries->size(); ++i) {
      const std::string at = path + ".entries[" + std::to_string(i) + "]";
      const json& e = (*entries)[i];
      if (!e.is_array() || e.size() != 3) Fail(at, "expected [pad_id, config0, config1]");
      table.push_back({uint32_t(Integer(e[0], at + "[0]", UINT32_MAX)),
                       uint32_t(Integer(e[1], at + "[1]", UINT32_MAX)),
                       uint32_t(Integer(e[2], at + "[2]", UINT32_MAX))});
    }
    return table;
  }
  bool from_a = table_a;
  if (const json* from = Member(j, "from")) {
    const std::string name = String(*from, path + ".from");
    if (name != "a" && name != "b") Fail(path + ".from", "expected \"a\" or \"b\"");
    from_a = name == "a";
  }
  table = CompiledGpioTable(from_a);
  if (const json* changes = Member(j, "changes")) {
    if (!changes->is_array())
      Fail(path + ".changes", "expected an array of {index, pad_id, config0, config1}");
    for (size_t i = 0; i < changes->size(); ++i) {
      const std::string at = path + ".changes[" + std::to_string(i) + "]";
      const json& c = (*changes)[i];
      CheckObject(c, at, {"index", "pad_id", "config0", "config1"});
      const json* index = Member(c, "index");
      if (index == nullptr) Fail(at + ".index", "missing");
      const uint64_t n = Integer(*index, at + ".index", count - 1);
      if (const json* v = Member(c, "pad_id"))
        table[n].pad_id = uint32_t(Integer(*v, at + ".pad_id", UINT32_MAX));
      if (const json* v = Member(c, "config0"))
        table[n].config0 = uint32_t(Integer(*v, at + ".config0", UINT32_MAX));
      if (const json* v = Member(c, "config1"))
        table[n].config1 = uint32_t(Integer(*v, at + ".config1", UINT32_MAX));
    }
  }
  return table;
}

void ParseGpioTables(const json& j, const std::string& path, BuildConfigOverride* config) {
  CheckObject(j, path, {"a", "b"});
  if (const json* v = Member(j, "a")) config->gpio_table_a = ParseGpioTable(*v, path + ".a", true);
  if (const json* v = Member(j, "b")) config->gpio_table_b = ParseGpioTable(*v, path + ".b", false);
}

// An outside PPI the scenario may add: false (absent), true (present with
// the value 0) or `{"<member>": value}`.
template <typename T>
std::optional<T> OptionalPpi(const json& j, const std::string& path, const char* member,
                             uint64_t max) {
  if (j.is_boolean()) return j.get<bool>() ? std::optional<T>(T(0)) : std::nullopt;
  if (!j.is_object()) Fail(path, std::string("expected true, false or {\"") + member + "\": ...}");
  CheckObject(j, path, {member});
  const json* v = Member(j, member);
  return T(v != nullptr ? Integer(*v, path + "." + member, max) : 0);
}

}  // namespace

std::vector<uint8_t> FruImageForProductName(const std::string& product_name) {
  return FruImageBuilder().Manufacturer("Board maker").ProductName(product_name).Build();
}

std::u16string ToUtf16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

std::string ToUtf8(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? char(c) : '?';
  return out;
}

std::vector<Variable> DefaultVariables() {
  Variable boot_state;
  boot_state.name = premem::kBootStateVariableName;
  boot_state.vendor = premem::kBootStateVariableGuid;
  boot_state.attributes = kVariableNvBsRt;
  boot_state.data = {0};
  return {boot_state};
}

std::map<uint32_t, CpuidLeaf> DefaultCpuid() {
  return {
      {0x00000000, {0x16, 0, 0, 0}},
      // Family 6 mobile processor; no SMX.
      {0x00000001, {0x000806E0, 0, 0, 0}},
      {0x80000000, {0x80000008, 0, 0, 0}},
      {0x80000008, {0x00003027, 0, 0, 0}},  // 39 physical, 48 linear address bits
  };
}

std::map<uint32_t, uint64_t> DefaultMsrs() {
  return {
      {0x3A, 0},       // feature control: unlocked
      {0xCE, 0x1800},  // platform info: maximum non-turbo ratio 24 (2.4 GHz)
      {0xFE, 0},       // MTRR capabilities
      {0x1FB, 0},      // no PRMRR sizes
  };
}

Scenario ParseScenario(const std::string& json_text, const std::string& base_dir,
                       const std::string& name) {
  json j;
  try {
    j = json::parse(json_text);
  } catch (const json::exception& e) {  // a syntax error, or a number too large for any type
    throw ScenarioError(std::string("not valid JSON: ") + e.what());
  }
  Scenario s;
  s.name = name;
  const std::string root = "$";
  CheckObject(j, root,
              {"description", "boot_mode", "capsule_update_pending", "pch", "wake", "board",
               "hob_region_size", "processor", "memory", "ppis", "faults", "variables",
               "variable_store", "firmware_volumes", "cmos", "options", "gpio_tables", "chipset"});
  if (const json* v = Member(j, "chipset")) {
    s.chipset = Boolean(*v, "$.chipset");
    for (const char* key : {"pch", "wake", "board", "cmos"}) {
      if (!s.chipset && Member(j, key) != nullptr) {
        Fail(std::string("$.") + key,
             "not with \"chipset\": false (the machine has no chipset or board)");
      }
    }
  }
  if (const json* v = Member(j, "options")) ParseOptions(*v, "$.options", &s.build_config);
  if (const json* v = Member(j, "gpio_tables"))
    ParseGpioTables(*v, "$.gpio_tables", &s.build_config);
  if (const json* v = Member(j, "cmos")) ParseCmos(*v, "$.cmos", &s.cmos);
  if (const json* v = Member(j, "description")) s.description = String(*v, "$.description");
  if (const json* v = Member(j, "boot_mode"))
    s.boot_mode = pi::BootMode(Integer(*v, "$.boot_mode", 0xFF));
  if (const json* v = Member(j, "hob_region_size")) {
    s.hob_region_size = uint32_t(Integer(*v, "$.hob_region_size", 16 * 1024 * 1024));
    if (s.hob_region_size < 4096) Fail("$.hob_region_size", "must be at least 4096");
  }
  if (const json* v = Member(j, "processor")) ParseProcessor(*v, "$.processor", &s.processor);
  if (const json* v = Member(j, "pch")) ParsePch(*v, "$.pch", &s.pch);
  if (const json* v = Member(j, "wake")) ParseWake(*v, "$.wake", &s.pch);
  if (const json* v = Member(j, "board")) ParseBoard(*v, "$.board", base_dir, &s.board);
  if (const json* v = Member(j, "memory")) ParseMemory(*v, "$.memory", base_dir, &s.memory);
  if (!s.chipset && s.memory.install && s.memory.client) {
    Fail("$.memory.init",
         "the client reads SPDs on the board's SMBus, and without the chipset there is none: "
         "give \"fixed\"");
  }
  if (const json* v = Member(j, "ppis")) {
    CheckObject(
        *v, "$.ppis",
        {"read_only_variable", "capsule", "pcd", "cache", "settings_guard", "pch_extension"});
    if (const json* p = Member(*v, "settings_guard")) {
      s.ppis.settings_guard = OptionalPpi<uint8_t>(*p, "$.ppis.settings_guard", "check", 0xFF);
    }
    if (const json* p = Member(*v, "pch_extension")) {
      s.ppis.pch_extension =
          OptionalPpi<pi::Status>(*p, "$.ppis.pch_extension", "status", UINT32_MAX);
    }
    if (const json* p = Member(*v, "cache")) s.ppis.cache = Boolean(*p, "$.ppis.cache");
    if (const json* p = Member(*v, "pcd")) s.ppis.pcd = Boolean(*p, "$.ppis.pcd");
    if (const json* p = Member(*v, "capsule")) s.ppis.capsule = Boolean(*p, "$.ppis.capsule");
    if (const json* p = Member(*v, "read_only_variable")) {
      s.ppis.read_only_variable = Boolean(*p, "$.ppis.read_only_variable");
    }
  }
  if (const json* v = Member(j, "faults")) {
    CheckObject(*v, "$.faults", {"fail_pool_allocation", "fail_hob_creation", "from_then_on"});
    if (const json* f = Member(*v, "from_then_on")) {
      s.faults.from_then_on = Boolean(*f, "$.faults.from_then_on");
    }
    if (const json* f = Member(*v, "fail_pool_allocation")) {
      s.faults.fail_pool_allocation =
          uint32_t(Integer(*f, "$.faults.fail_pool_allocation", UINT32_MAX));
    }
    if (const json* f = Member(*v, "fail_hob_creation")) {
      s.faults.fail_hob_creation = uint32_t(Integer(*f, "$.faults.fail_hob_creation", UINT32_MAX));
    }
  }
  if (const json* v = Member(j, "capsule_update_pending")) {
    s.capsule_update_pending = Boolean(*v, "$.capsule_update_pending");
    if (s.capsule_update_pending && !s.ppis.capsule) {
      Fail("$.capsule_update_pending",
           "a pending capsule needs the capsule PPI ($.ppis.capsule is false)");
    }
  }
  if (const json* v = Member(j, "variables")) {
    if (!v->is_array()) Fail("$.variables", "expected an array");
    s.variables.clear();
    for (size_t i = 0; i < v->size(); ++i) {
      s.variables.push_back(ParseVariable((*v)[i], "$.variables[" + std::to_string(i) + "]"));
    }
  }
  if (const json* v = Member(j, "variable_store")) {
    s.variable_store = Resolve(String(*v, "$.variable_store"), base_dir);
  }
  if (const json* v = Member(j, "firmware_volumes")) {
    if (!v->is_array()) Fail("$.firmware_volumes", "expected an array");
    for (size_t i = 0; i < v->size(); ++i) {
      std::string at = "$.firmware_volumes[" + std::to_string(i) + "]";
      s.firmware_volumes.push_back(Resolve(String((*v)[i], at), base_dir));
    }
  }
  return s;
}

std::vector<uint8_t> ReadInputFile(const std::string& path, const std::string& what, size_t limit) {
  auto fail = [&](int error) {
    throw ScenarioError(what + ": cannot read file " + path + ": " + strerror(error));
  };
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) fail(errno);
  std::vector<uint8_t> bytes;
  uint8_t buffer[65536];
  while (bytes.size() <= limit) {
    const size_t room = limit - bytes.size();  // + 1 more byte tells a longer file
    const size_t want = room >= sizeof(buffer) ? sizeof(buffer) : room + 1;
    const size_t got = fread(buffer, 1, want, file);
    bytes.insert(bytes.end(), buffer, buffer + got);
    if (got < want) break;
  }
  const int error = ferror(file) ? errno : 0;
  fclose(file);
  if (error != 0) fail(error);
  return bytes;
}

Scenario LoadScenarioFile(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadInputFile(path, "scenario");
  const std::string text(bytes.begin(), bytes.end());
  std::string dir = ".";
  size_t slash = path.find_last_of('/');
  if (slash != std::string::npos) dir = path.substr(0, slash == 0 ? 1 : slash);
  std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  if (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0)
    name.resize(name.size() - 5);
  try {
    return ParseScenario(text, dir, name);
  } catch (const ScenarioError& e) {
    throw ScenarioError(path + ": " + e.what());
  }
}

}  // namespace sim
