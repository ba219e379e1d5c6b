/*
 * Turns a scenario's JSON text into a filled Scenario and refuses what it cannot read with an
 * error that names the place by its path, such as $.pch.revision. ParseScenario drives the work:
 * ParseJson reads the text, CheckKeys refuses unknown keys, and the rows of kKeys are then walked
 * twice, first to parse the values present and then to run the checks that compare several of
 * them. The parsers share a Context and write over the Scenario's defaults. The same table yields
 * the key documentation. LoadScenarioFile does this for a file on disk and puts the file's name
 * before the message.
 */
#include "sim/scenario/scenario.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <set>
#include <string_view>

#include "premem/boot_mode.h"
#include "sim/foundation/guid.h"
#include "sim/machine/smbus/spd_eeprom.h"

namespace sim {
namespace {

using nlohmann::json;

// Marked noreturn because the parsers rely on it: after a test such as "name == nullptr" has
// called Fail, the next line dereferences the pointer without an else branch. A version that
// returned would turn those lines into null dereferences.
[[noreturn]] void Fail(const std::string& path, const std::string& what) {
  throw ScenarioError(path + ": " + what);
}

// `text` for a message: control characters as \u escapes.
std::string Printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c != 0x7F) {
      out += char(c);
    } else {
      // Six characters and the terminating NUL need 7 bytes; the value printed is at most 0x7F, so
      // four hex digits are enough.
      char escape[8];
      snprintf(escape, sizeof(escape), "\\u%04X", c);
      out += escape;
    }
  }
  return out;
}

// The number of single-character edits (insert, delete, replace) that make
// `a` into `b`.
size_t EditDistance(const std::string& a, const std::string& b) {
  // Keeps one row of the edit-distance table instead of the full matrix. Before round i, row[k] is
  // the distance from the first i-1 characters of `a` to the first k of `b`; the starting row is
  // 0, 1, 2 and so on, since an empty `a` needs k insertions.
  std::vector<size_t> row(b.size() + 1);
  for (size_t k = 0; k <= b.size(); ++k) row[k] = k;
  for (size_t i = 1; i <= a.size(); ++i) {
    // `diagonal` holds the value up and to the left, which the in-place update is about to
    // overwrite. It must be saved before row[0] changes, and `above` does the same for the
    // following column.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t k = 1; k <= b.size(); ++k) {
      const size_t above = row[k];
      // The three candidates are deleting a[i-1], inserting b[k-1], and keeping or replacing the
      // character. Two swapped letters cost 2, so "chipest" is at distance 2 from "chipset".
      row[k] = std::min({row[k] + 1, row[k - 1] + 1, diagonal + (a[i - 1] != b[k - 1] ? 1 : 0)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// "; did you mean \"device_id\"?" for the known key nearest to `key`, when
// one is near enough to be a slip (a third of its letters, at least 2).
template <typename Keys>
std::string Suggestion(const std::string& key, const Keys& known) {
  std::string best;
  // Starts one above the largest distance accepted, because the comparison below is strict. A
  // 7-letter key gives max(2, 7/3 = 2) + 1 = 3, so a known key at distance 2 is suggested and one
  // at distance 3 is not; a 12-letter key allows up to 4 edits.
  size_t best_distance = std::max<size_t>(2, key.size() / 3) + 1;
  for (const auto& k : known) {
    const size_t d = EditDistance(key, k);
    // Being strict, this lets the earlier of two equally near keys win, so the order of `known`
    // decides ties.
    if (d < best_distance) {
      best_distance = d;
      best = k;
    }
  }
  return best.empty() ? "" : "; did you mean \"" + best + "\"?";
}

// The keys of an object, each either known or an error naming it.
void CheckObject(const json& j, const std::string& path, std::initializer_list<const char*> known) {
  if (!j.is_object()) Fail(path, "expected an object");
  // Stops at the first unknown key, so one error is reported per run. The value parsers call this
  // before reading members, which is how a misspelled optional key becomes an error instead of
  // silently leaving its default in place.
  for (auto it = j.begin(); it != j.end(); ++it) {
    bool found = false;
    for (const char* k : known) found = found || it.key() == k;
    if (!found) Fail(path + "." + Printable(it.key()), "unknown key" + Suggestion(it.key(), known));
  }
}

// Walks a dotted path such as "pch.ports.lan_region" one part at a time and returns a pointer into
// `root`, valid as long as the document is. Null means that some part is absent. A key present
// with the JSON value null still gives a non-null pointer, so its parser runs and can refuse it.
const json* Find(const json& root, std::string_view path) {
  const json* node = &root;
  while (node != nullptr) {
    const size_t dot = path.find('.');
    const std::string key(path.substr(0, dot));
    // A part on the way may be something other than an object: with "wake": "s3", looking up
    // "wake.pm1_status" reaches a string here and counts as absent rather than as an error.
    if (!node->is_object()) return nullptr;
    const auto it = node->find(key);
    node = it == node->end() ? nullptr : &*it;
    // No dot left means this was the last part, so `node` is the answer, null included. With parts
    // remaining, the loop condition ends the walk if the current one was missing.
    if (dot == std::string_view::npos) return node;
    path.remove_prefix(dot + 1);
  }
  return nullptr;
}

// An unsigned integer given as a JSON number or as a string in decimal or
// 0x-prefixed hex; at most `max`.
uint64_t Integer(const json& j, const std::string& path, uint64_t max = UINT64_MAX) {
  uint64_t value = 0;
  // The JSON library stores non-negative integers as unsigned, so -1, 1.5 and 1e3 fall to the last
  // branch and are refused. An integer above 2^64 - 1 is read as a floating-point number and ends
  // there too; the string form is refused by the range error of strtoull.
  if (j.is_number_unsigned()) {
    value = j.get<uint64_t>();
  } else if (j.is_string()) {
    const std::string text = j.get<std::string>();
    if (text.empty()) Fail(path, "expected an integer");
    char* end = nullptr;
    // strtoull reports overflow through errno but does not clear it on success, so a value left by
    // an earlier call would otherwise look like a failure here.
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
  // The callers cast the result to narrower types, so this bound is what keeps those casts from
  // dropping bits. It has to match the destination: 0xFFFF for a uint16_t, UINT32_MAX for a
  // uint32_t.
  if (value > max)
    Fail(path, "value " + std::to_string(value) + " is above " + std::to_string(max));
  return value;
}

// Accepts the JSON literals alone; the string "true" and the number 1 are errors.
bool Boolean(const json& j, const std::string& path) {
  if (!j.is_boolean()) Fail(path, "expected true or false");
  return j.get<bool>();
}

std::string String(const json& j, const std::string& path) {
  if (!j.is_string()) Fail(path, "expected a string");
  return j.get<std::string>();
}

// Null means the member is absent, which the callers use for both optional members (the default
// stays) and required ones (they call Fail). The pointer refers into `j`.
const json* Member(const json& j, const char* key) {
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

// An empty name comes back empty instead of turning into a directory, which lets callers test the
// result for an empty file name. Otherwise "images/a.bin" with the base "scenarios" becomes
// "scenarios/images/a.bin", while a path starting with a slash is kept.
std::string Resolve(const std::string& file, const std::string& base_dir) {
  if (file.empty() || file[0] == '/' || base_dir.empty()) return file;
  return base_dir + "/" + file;
}

// Hex bytes in memory order, spaces allowed: "01 00 ff".
std::vector<uint8_t> HexBytes(const std::string& text, const std::string& path) {
  std::vector<uint8_t> bytes;
  // -1 means that no first digit is waiting. For "1f" the first pass stores high = 1 and the
  // second pushes 1 << 4 | 15 = 0x1F, then resets it. Zero could not serve as the marker, because
  // it is a valid first digit.
  int high = -1;
  for (char c : text) {
    // Spaces are skipped before pairing, so they do not separate bytes: "0 1" is the one byte
    // 0x01. Text without digits gives an empty vector, not an error.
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

// Requires name, guid and data. The form of the value depends on two members together: a data
// string without a size is hex bytes, and anything else is an integer laid out over `size` bytes.
Variable ParseVariable(const json& j, const std::string& path) {
  CheckObject(j, path, {"name", "guid", "attributes", "data", "size"});
  Variable v;
  const json* name = Member(j, "name");
  if (name == nullptr) Fail(path + ".name", "missing");
  std::string text = String(*name, path + ".name");
  if (text.empty()) Fail(path + ".name", "empty");
  // ToUtf16 widens byte by byte, which gives the right code units for ASCII alone. A multi-byte
  // UTF-8 character would turn into several wrong ones, so it is refused before the conversion.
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
  // The presence of `size` changes how a string is read: "10" alone is the single byte 0x10, while
  // "10" with a size of 1 is the decimal number ten, stored as 0x0A.
  if (data->is_string() && size == nullptr) {
    v.data = HexBytes(data->get<std::string>(), path + ".data");
  } else {
    // An integer, stored little-endian in `size` bytes (1 by default).
    uint64_t bytes = size ? Integer(*size, path + ".size", 8) : 1;
    if (bytes == 0) Fail(path + ".size", "must be 1 to 8");
    // Eight bytes are handled apart because shifting a 64-bit value by 64 is undefined. For 2
    // bytes the limit is (1 << 16) - 1 = 65535, so a number that does not fit its size is an error
    // and is not cut short.
    uint64_t max = bytes == 8 ? UINT64_MAX : (uint64_t(1) << (8 * bytes)) - 1;
    uint64_t value = Integer(*data, path + ".data", max);
    // Lowest byte first: 0x1234 in 2 bytes is stored as 34 12. A value narrower than `size` is
    // filled up with zero bytes.
    for (uint64_t i = 0; i < bytes; ++i) v.data.push_back(uint8_t(value >> (8 * i)));
  }
  return v;
}

// An array of at most `count` integers, each at most `max`, into `out`
// (entries past the array's end keep their defaults).
template <typename T>
void IntegerArray(const json& j, const std::string& path, size_t count, uint64_t max, T* out) {
  if (!j.is_array()) Fail(path, "expected an array");
  // `out` is a plain pointer with no length of its own, so this test is what keeps the loop inside
  // the destination. `count` must not exceed the number of elements `out` points to.
  if (j.size() > count) Fail(path, "at most " + std::to_string(count) + " entries");
  for (size_t i = 0; i < j.size(); ++i)
    out[i] = T(Integer(j[i], path + "[" + std::to_string(i) + "]", max));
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
    // Equality is allowed because `first` counts from 0: two bytes at 0xFE make 254 + 2 = 256 and
    // fill 0xFE and 0xFF. A third byte would make the index below wrap round to 0.
    if (first + bytes.size() > 256) Fail(at + ".data", "runs past CMOS byte 0xFF");
    // Where entries overlap, the later one in the array overwrites the earlier one's bytes.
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
    // Writes into the existing entry and touches just the members given. The rows
    // pch.dev22_busy_ns and pch.dev22_busy_forever stand before pch.dev22 in kKeys, so their
    // values are already here and an entry's own keys replace them.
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

// A size in bytes: an integer, or a string with a "KiB", "MiB" or "GiB"
// suffix ("8GiB").
uint64_t Size(const json& j, const std::string& path) {
  if (j.is_string()) {
    std::string text = j.get<std::string>();
    const char* units[] = {"KiB", "MiB", "GiB"};
    for (int u = 0; u < 3; ++u) {
      const size_t n = text.size();
      // Requires at least one character before the suffix, so a bare "GiB" drops through to
      // Integer, which refuses it. Suffixes are case-sensitive.
      if (n > 3 && text.compare(n - 3, 3, units[u]) == 0) {
        // The number is wrapped in a JSON string so that Integer applies its usual rules:
        // "0x10MiB" works, and "8 GiB" fails because the space is left over after the 8. "512MiB"
        // gives 512 << 20 = 536870912.
        const uint64_t count = Integer(json(text.substr(0, n - 3)), path, (1ull << 40) - 1);
        return count << (10 * (u + 1));
      }
    }
  }
  return Integer(j, path);
}

// Fills one slot over the defaults it was created with. The address is required and may not
// collide with other fixed addresses on the same bus. An SPD comes either from an image file or
// from a description, and the file is not opened here: its path is just resolved and stored.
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
    // Builds the SPD to test the description and discards the bytes; an empty result counts as a
    // refusal, with the reason in `error`. Doing it here ties the message to this slot's path
    // while the scenario is still being read, and it happens for a slot marked absent as well.
    if (Ddr4Spd(slot->ddr4, &error).empty()) Fail(path + ".spd", error);
  }
  if (const json* v = Member(j, "damaged")) slot->damaged = Boolean(*v, path + ".damaged");
  if (const json* v = Member(j, "errors_from_byte")) {
    slot->errors_from_byte = int(Integer(*v, path + ".errors_from_byte", 511));
  }
}

// Reads a resource range whose type may be a word or a number. The words stand for the PI resource
// types 0 (system memory) and 5 (reserved memory); another string is handed to Integer, so "3"
// works and an unknown word is an error. Without a type the default stays.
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
  // Unsigned addition wraps, so a sum smaller than one operand shows an overflow: base
  // 0xFFFFFFFFFFFFF000 with size 0x2000 gives 0x1000. A range that ends exactly at 2^64 gives 0
  // and is refused as well.
  if (r->base + r->size < r->base) Fail(path + ".size", "base + size wraps past 2^64");
}

// `{"pch": {"33": 1, "0x29": "0x10"}, "sa": {...}, "platform": {...}}`.
void ParseOptions(const json& j, const std::string& path, BuildConfigOverride* config) {
  if (!j.is_object()) Fail(path, "expected an object of option groups (pch, sa, platform)");
  for (auto group = j.begin(); group != j.end(); ++group) {
    const std::string at = path + "." + group.key();
    // Needs no initial value: the three known groups assign it, and the remaining branch calls
    // Fail, which does not return.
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
    // ParseJson refuses a key repeated in the same spelling, but "33" and "0x21" are different
    // strings for the same index. Recording the numeric index catches that pair, and the stored
    // key lets the message quote both. The map is made anew for each group, so the same index may
    // appear in two groups.
    std::map<uint64_t, std::string> given;  // each index by the key that gave it
    for (auto option = group->begin(); option != group->end(); ++option) {
      const std::string key_at = at + "." + Printable(option.key());
      if (option.key().find('\0') != std::string::npos) {
        Fail(key_at,
             "not an option index: it holds a NUL character (an index is a number in "
             "decimal or 0x hex)");
      }
      // The key text goes through Integer as a JSON string, since JSON object keys cannot be
      // numbers. This gives indexes the same syntax and errors as values.
      const uint64_t index = Integer(json(option.key()), key_at);
      const auto [first, added] = given.emplace(index, option.key());
      if (!added) {
        Fail(key_at, "option index " + std::to_string(index) + " given twice, as \"" +
                         first->second + "\" and as \"" + option.key() + "\"");
      }
      if (index >= size) {
        Fail(key_at, "option index past the group (" + std::string(OptionGroupName(id)) + " has " +
                         std::to_string(size) + " bytes, 0.." + std::to_string(size - 1) + ")");
      }
      // Stores just the bytes the scenario names. An option wider than a byte needs one entry for
      // each of its bytes, lowest first.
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
  // The expected length comes from the compiled-in table, so it bounds both forms: the whole table
  // must have exactly this many entries, and a change may index up to count - 1.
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
  // Without "from", the table starts as the compiled-in version of itself. With "from": "a" under
  // gpio_tables.b, table B becomes a copy of table A before the changes apply.
  bool from_a = table_a;
  if (const json* from = Member(j, "from")) {
    const std::string name = String(*from, path + ".from");
    if (name != "a" && name != "b") Fail(path + ".from", "expected \"a\" or \"b\"");
    from_a = name == "a";
  }
  // Works on a copy, so entries and words not mentioned keep their compiled-in values. An object
  // with neither "from" nor "changes" therefore yields the table unchanged.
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
      // Indexing below relies on the compiled-in table having `count` entries. Changes apply in
      // array order, so a second change to the same index adds to the first and wins where both
      // give the same word.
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
  // Three outcomes come from two JSON forms: false gives no PPI, true gives one holding 0, and an
  // object gives one holding its member. An empty object falls to the last line and also means
  // present with 0.
  if (j.is_boolean()) return j.get<bool>() ? std::optional<T>(T(0)) : std::nullopt;
  if (!j.is_object()) Fail(path, std::string("expected true, false or {\"") + member + "\": ...}");
  CheckObject(j, path, {member});
  const json* v = Member(j, member);
  return T(v != nullptr ? Integer(*v, path + "." + member, max) : 0);
}

// `[{"leaf": 1, "eax": ...}, ...]`: leaves replacing the default ones.
void ParseCpuid(const json& j, const std::string& path, ProcessorSpec* p) {
  if (!j.is_array()) Fail(path, "expected an array");
  for (size_t i = 0; i < j.size(); ++i) {
    const std::string at = path + "[" + std::to_string(i) + "]";
    const json& e = j[i];
    CheckObject(e, at, {"leaf", "eax", "ebx", "ecx", "edx"});
    const json* leaf = Member(e, "leaf");
    if (leaf == nullptr) Fail(at + ".leaf", "missing");
    // Built from scratch for each entry and assigned as a whole below, so a replaced leaf does not
    // inherit registers from the one it replaces. To change a single register, a scenario has to
    // repeat the others. If a leaf is listed twice, the later entry stays.
    CpuidLeaf regs;
    uint32_t* fields[] = {&regs.eax, &regs.ebx, &regs.ecx, &regs.edx};
    const char* names[] = {"eax", "ebx", "ecx", "edx"};
    for (int r = 0; r < 4; ++r) {
      if (const json* v = Member(e, names[r]))
        *fields[r] = uint32_t(Integer(*v, at + "." + names[r], UINT32_MAX));
    }
    p->cpuid[uint32_t(Integer(*leaf, at + ".leaf", UINT32_MAX))] = regs;
  }
}

// `[{"index": "0xCE", "value": ...}, ...]`.
void ParseMsrs(const json& j, const std::string& path, ProcessorSpec* p) {
  if (!j.is_array()) Fail(path, "expected an array");
  for (size_t i = 0; i < j.size(); ++i) {
    const std::string at = path + "[" + std::to_string(i) + "]";
    const json& e = j[i];
    CheckObject(e, at, {"index", "value"});
    const json* index = Member(e, "index");
    const json* value = Member(e, "value");
    if (index == nullptr) Fail(at + ".index", "missing");
    if (value == nullptr) Fail(at + ".value", "missing");
    // Unlike a CPUID leaf, an MSR is one 64-bit value, so it takes Integer's full range. Assigning
    // through the map adds a new index or replaces an existing one.
    p->msrs[uint32_t(Integer(*index, at + ".index", UINT32_MAX))] = Integer(*value, at + ".value");
  }
}

// `["31.4", ...]`: PCI functions that read all ones.
void ParseAbsent(const json& j, const std::string& path, PchConfig* pch) {
  if (!j.is_array()) Fail(path, "expected an array of \"device.function\" strings");
  for (size_t i = 0; i < j.size(); ++i) {
    const std::string at = path + "[" + std::to_string(i) + "]";
    const std::string text = String(j[i], at);
    unsigned device = 0, function = 0;
    // Catches trailing text: the %c conversion succeeds just when something follows the function
    // number, which makes sscanf return 3. "31.4" returns 2 and passes, "31.4x" returns 3 and is
    // refused.
    char end = 0;
    if (sscanf(text.c_str(), "%u.%u%c", &device, &function, &end) != 2 || device > 31 ||
        function > 7) {
      Fail(at, "expected \"device.function\" (e.g. \"31.4\"), got \"" + Printable(text) + "\"");
    }
    pch->absent.insert({uint8_t(device), uint8_t(function)});
  }
}

// `[{"controller": 1, "port": 2, "code": 3}, ...]`.
void ParsePortLaneConfig(const json& j, const std::string& path, PchPortConfig* ports) {
  if (!j.is_array()) Fail(path, "expected an array of {controller, port, code}");
  for (size_t i = 0; i < j.size(); ++i) {
    const std::string at = path + "[" + std::to_string(i) + "]";
    const json& e = j[i];
    CheckObject(e, at, {"controller", "port", "code"});
    // Runs before the lookups below because operator[] on a const JSON object requires the key to
    // exist; a missing one would be undefined behavior, not an error message.
    for (const char* key : {"controller", "port", "code"}) {
      if (Member(e, key) == nullptr) Fail(at + "." + key, "missing");
    }
    // The limits 4 and 3 match the five controllers and four ports that the key's documentation
    // names, and they bound the two array indexes used below.
    const uint64_t c = Integer(e["controller"], at + ".controller", 4);
    const uint64_t k = Integer(e["port"], at + ".port", 3);
    ports->port_lane_config[c][k] = int8_t(Integer(e["code"], at + ".code", 3));
  }
}

// The wake by name: the PM1 status and control values that make it. The
// object form (the registers themselves) is read by the wake.* rows.
void ParseWakeName(const json& j, const std::string& path, PchConfig* pch) {
  // An object is left to the wake.* rows of kKeys. CheckKeys has already looked at its keys by the
  // time this runs, so nothing in it goes unchecked.
  if (j.is_object()) return;
  static constexpr struct {
    const char* name;
    uint16_t pm1_status;
    uint32_t pm1_control;
  } kWakes[] = {
      {"none", 0, 0},  // a cold boot
      // Wake status (bit 15) with sleep type 5, 6 or 7 (bits 12:10).
      {"s3", 0x8000, 0x1400},
      {"s4", 0x8000, 0x1800},
      {"s5", 0x8000, 0x1C00},
  };
  // A value that is not a string becomes an empty name, which matches no row of kWakes and so
  // reaches the error that lists the accepted forms.
  const std::string name = j.is_string() ? j.get<std::string>() : "";
  for (const auto& w : kWakes) {
    if (name != w.name) continue;
    pch->pm1_status = w.pm1_status;
    pch->pm1_control = w.pm1_control;
    return;
  }
  Fail(path, "expected \"s3\", \"s4\", \"s5\", \"none\" or an object of PM1 and PMC values");
}

void ParseVariables(const json& j, const std::string& path, std::vector<Variable>* variables) {
  if (!j.is_array()) Fail(path, "expected an array");
  // The scenario's list replaces the default variables instead of adding to them. An empty array
  // therefore means no variables from this key.
  variables->clear();
  for (size_t i = 0; i < j.size(); ++i)
    variables->push_back(ParseVariable(j[i], path + "[" + std::to_string(i) + "]"));
}

void ParseFileList(const json& j, const std::string& path, const std::string& base_dir,
                   std::vector<std::string>* files) {
  if (!j.is_array()) Fail(path, "expected an array");
  for (size_t i = 0; i < j.size(); ++i)
    files->push_back(Resolve(String(j[i], path + "[" + std::to_string(i) + "]"), base_dir));
}

void ParseSlots(const json& j, const std::string& path, const std::string& base_dir,
                MemorySpec* m) {
  if (!j.is_array()) Fail(path, "expected an array of slots");
  // Drops the default slot first, so an empty array describes a board without SPD EEPROMs.
  m->slots.clear();
  for (size_t i = 0; i < j.size(); ++i) {
    const std::string at = path + "[" + std::to_string(i) + "]";
    m->slots.emplace_back();
    ParseSlot(j[i], at, base_dir, &m->slots.back());
    // Compares the new slot with those before it; the bound k + 1 < size leaves out the new slot
    // itself, so the first slot has nothing to compare with. Absent slots take part too, so an
    // address cannot be listed once as absent and again as populated.
    for (size_t k = 0; k + 1 < m->slots.size(); ++k) {
      if (m->slots[k].address == m->slots.back().address)
        Fail(at + ".address", "used by another slot");
    }
  }
}

void ParseResources(const json& j, const std::string& path, MemorySpec* m) {
  if (!j.is_array()) Fail(path, "expected an array of {type, attributes, base, size}");
  for (size_t i = 0; i < j.size(); ++i) {
    m->resources.emplace_back();
    ParseResource(j[i], path + "[" + std::to_string(i) + "]", &m->resources.back());
  }
}

// --- The scenario's keys ----------------------------------------------------

// What a key's parser and check see: the scenario being filled, the
// directory relative file names start from, and the whole document (for
// keys that exclude or depend on one another).
struct Context {
  // The members are references: the scenario, the directory string and the document must outlive
  // the Context. In ParseScenario they are locals or parameters of the same call.
  Scenario& s;
  const std::string& base_dir;
  const json& root;
  // Tells whether a key was written, whatever its value: "lan_disabled": false counts as given.
  // The parsers use it to see whether another key was written, which the Scenario cannot show once
  // defaults and given values look alike.
  bool Has(const char* path) const { return Find(root, path) != nullptr; }
};

using J = const json&;
using At = const std::string&;
using KeyFunction = void (*)(J value, At at, Context& c);

// Checks that look at more than their own value; they run once every key is
// read.
void CheckWithoutChipset(J, At, Context& c) {
  // As a check of the "chipset" row, this runs when that key is in the document. It has to wait
  // until the other rows are read, because memory.install and memory.init come later in the table.
  if (c.s.chipset) return;
  for (const char* key : {"pch", "wake", "board", "cmos"}) {
    if (c.Has(key)) {
      Fail(std::string("$.") + key,
           "not with \"chipset\": false (the machine has no chipset or board)");
    }
  }
  // The client is the default, so a scenario with "chipset": false has to say "init": "fixed" or
  // switch off memory.install; leaving memory.init out is refused as well.
  if (c.s.memory.install && c.s.memory.client) {
    Fail("$.memory.init",
         "the client reads SPDs on the board's SMBus, and without the chipset there is none: "
         "give \"fixed\"");
  }
}

// Compares two settings after both are read. The capsule PPI defaults to present, so this fails
// when a scenario removes it and still reports a pending update.
void CheckCapsulePending(J, At at, Context& c) {
  if (c.s.capsule_update_pending && !c.s.ppis.capsule)
    Fail(at, "a pending capsule needs the capsule PPI ($.ppis.capsule is false)");
}

// Serves the keys that have meaning for the client alone. It looks at whether the key is present,
// not at its value, so "memory_down": false together with "init": "fixed" is an error too.
void CheckClientOnly(J, At at, Context& c) {
  if (!c.s.memory.client) Fail(at, "only with the client");
}

void CheckFixedOnly(J, At at, Context& c) {
  if (c.s.memory.client)
    Fail(at, "only with \"init\": \"fixed\" (the client sizes memory from the SPDs)");
}

// Attached to both memory.base and memory.size, since either one can make the range wrap. The size
// is to blame in the messages whichever key led here. A size of 0 is refused just when memory will
// be installed.
void CheckFixedMemory(J v, At at, Context& c) {
  CheckFixedOnly(v, at, c);
  const MemorySpec& m = c.s.memory;
  if (m.install && m.size == 0) Fail("$.memory.size", "must not be 0");
  if (m.base + m.size < m.base) Fail("$.memory.size", "base + size wraps past 2^64");
}

// One row per key: its path, its documentation (the columns of the key
// table in scenarios/README.md, which a test compares with these rows), the
// parser that reads its value into the scenario and the check that runs
// once every key is read. Keys are read in this order.
struct KeyRow {
  // A dotted path as Find takes it. CheckKeys derives the accepted keys from these strings, so
  // adding a row is what makes a key known.
  const char* path;
  const char* type;
  // Text for the documentation, not a value the reader uses: a key left out keeps whatever the
  // Scenario was constructed with, so a change of a default has to be made in both places.
  const char* default_value;
  const char* meaning;
  // A plain function pointer, which lets the table be constexpr. The lambdas in the rows convert
  // to it because they capture nothing; whatever they need comes through the Context.
  KeyFunction parse;
  // Runs just for a key present in the document, after the parsers of the whole table. A rule that
  // must hold when its key is left out cannot be placed here.
  KeyFunction check = nullptr;
  const char* shown = nullptr;  // the table's first column, when not `path`
};

// Row order has an effect where two rows write the same field, because the later one wins:
// pch.pm_window_enabled must follow pch.pm_window_base, and pch.dev22 must follow the two
// dev22_busy rows. It is also the order of the generated documentation.
constexpr KeyRow kKeys[] = {
    {"description", "string", "\"cold boot\"", "shown in the report",
     [](J v, At at, Context& c) { c.s.description = String(v, at); }, nullptr},
    {"chipset", "bool", "true",
     "false: the machine has none of the module's chipset or board, as a virtual machine has not: "
     "configuration space of bus 0 (through the module's window at 0xE0000000) and memory "
     "0xFD000000..0xFEFFFFFF read 0, every I/O port reads all ones (the PM timer and the SMBus "
     "host included), writes go nowhere; `pch`, `wake`, `board` and `cmos` are then refused and "
     "`memory.init` must be `\"fixed\"`",
     [](J v, At at, Context& c) { c.s.chipset = Boolean(v, at); }, CheckWithoutChipset},
    {"boot_mode", "integer 0..255", "0", "the boot mode the Foundation reports at dispatch",
     [](J v, At at, Context& c) { c.s.boot_mode = pi::BootMode(Integer(v, at, 0xFF)); }, nullptr},
    {"hob_region_size", "integer", "262144",
     "bytes of the HOB region (pool memory comes from it too)",
     [](J v, At at, Context& c) {
       c.s.hob_region_size = uint32_t(Integer(v, at, 16 * 1024 * 1024));
       if (c.s.hob_region_size < 4096) Fail(at, "must be at least 4096");
     },
     nullptr},
    {"processor.tsc_hz", "integer", "2400000000", "TSC frequency of the virtual clock",
     [](J v, At at, Context& c) {
       c.s.processor.tsc_hz = Integer(v, at, 10000000000ull);
       if (c.s.processor.tsc_hz == 0) Fail(at, "must not be 0");
     },
     nullptr},
    {"processor.cpuid", "array of `{leaf, eax, ebx, ecx, edx}`",
     "leaves 0, 1, 0x80000000, 0x80000008",
     "replaces the default leaf of that number; a register left out is 0",
     [](J v, At at, Context& c) { ParseCpuid(v, at, &c.s.processor); }, nullptr},
    {"processor.msrs", "array of `{index, value}`", "0x3A, 0xCE (ratio 24), 0xFE, 0x1FB",
     "added to / replacing the defaults; any other MSR is a fault in the report",
     [](J v, At at, Context& c) { ParseMsrs(v, at, &c.s.processor); }, nullptr},
    {"processor.getsec_capabilities", "integer", "0",
     "EAX of GETSEC[CAPABILITIES], read only when CPUID leaf 1 reports SMX (ECX bit 6)",
     [](J v, At at, Context& c) {
       c.s.processor.getsec_capabilities = uint32_t(Integer(v, at, UINT32_MAX));
     },
     nullptr},
    {"processor.pause_ns", "integer", "40",
     "virtual time of one busy-wait iteration (PAUSE); a wait that runs to its bound takes that "
     "many iterations, so a larger cost shortens host time while delays measured on the TSC keep "
     "their length",
     [](J v, At at, Context& c) { c.s.processor.pause_ns = Integer(v, at, 1000000000); }, nullptr},
    {"pch.device_id", "integer", "0xA145", "LPC bridge device id (0x9D4x: LP series)",
     [](J v, At at, Context& c) { c.s.pch.lpc_device_id = uint16_t(Integer(v, at, 0xFFFF)); },
     nullptr},
    {"pch.revision", "integer 0..255", "0x31", "LPC bridge revision",
     [](J v, At at, Context& c) { c.s.pch.revision = uint8_t(Integer(v, at, 0xFF)); }, nullptr},
    {"pch.absent", "array of `\"device.function\"`", "none",
     "functions that read all ones (e.g. `\"31.4\"`)",
     [](J v, At at, Context& c) { ParseAbsent(v, at, &c.s.pch); }, nullptr},
    {"pch.mirrors_locked", "bool", "false", "sideband mirror lock bit set",
     [](J v, At at, Context& c) { c.s.pch.mirrors_locked = Boolean(v, at); }, nullptr},
    {"pch.timer_block_locked", "bool", "false", "the timer block at 0x400 already locked",
     [](J v, At at, Context& c) { c.s.pch.timer_block_locked = Boolean(v, at); }, nullptr},
    {"pch.smi_status_bit13", "bool", "false", "the SMI status condition the early init waits out",
     [](J v, At at, Context& c) { c.s.pch.smi_status_bit13 = Boolean(v, at); }, nullptr},
    {"pch.io_decode_open_at_reset", "bool", "true", "ACPI and timer blocks decode at reset",
     [](J v, At at, Context& c) { c.s.pch.io_decode_open_at_reset = Boolean(v, at); }, nullptr},
    {"pch.timer_never_expires", "bool", "false",
     "the timer block never ticks (its waits end at their bounds)",
     [](J v, At at, Context& c) {
       // True replaces the tick length; false leaves it as it is, so writing the default value
       // explicitly changes nothing.
       if (Boolean(v, at)) c.s.pch.timer_tick_ns = kBusyForever;
     },
     nullptr},
    {"pch.dev22_busy_ns", "integer", "20000",
     "how long a device 22 function stays busy after a change",
     [](J v, At at, Context& c) {
       const uint64_t ns = Integer(v, at);
       // Sets the time for the whole set of functions. Entries of pch.dev22, read later, can still
       // give one function a different value.
       for (Dev22FunctionConfig& f : c.s.pch.dev22) f.busy_ns = ns;
     },
     nullptr},
    {"pch.dev22_busy_forever", "bool", "false", "the device 22 functions never become ready",
     [](J v, At at, Context& c) {
       if (Boolean(v, at)) c.s.pch.HoldDev22BusyForever();
     },
     nullptr},
    {"pch.dev22",
     "array of up to 5 `{reg_a0, control_reset, initial_busy_ns, busy_ns, busy_forever}`",
     "0, 0x4, 0, 20000, false",
     "device 22 functions 0..4 at reset: register 0xA0, the stored bits of the control word at "
     "+0x800 (bit 2: the function starts idle and needs the ready handshake), how long it is busy "
     "from reset, after each change of bit 2, or forever; an entry's keys win over `dev22_busy_ns` "
     "and `dev22_busy_forever`",
     [](J v, At at, Context& c) { ParseDev22Functions(v, at, &c.s.pch); }, nullptr},
    {"pch.host_bridge_device_id", "integer", "0x7A00",
     "device id of the host bridge 0:0.0 (0x1904, 0x190C, 0x1924, 0x5904, 0x590C set bit 26 of the "
     "system-agent block 4 word at offset 100)",
     [](J v, At at, Context& c) {
       c.s.pch.host_bridge_device_id = uint16_t(Integer(v, at, 0xFFFF));
     },
     nullptr},
    {"pch.graphics_present", "bool", "false",
     "PCI 0:2.0 answers (device id 0x7A02): `GraphicsPresenceHob` holds 1",
     [](J v, At at, Context& c) { c.s.pch.graphics_present = Boolean(v, at); }, nullptr},
    {"pch.decode_d8_on_lpc", "bool", "true",
     "bit 10 of 0xEF:0x274C: the decode register 0xD8 is in 0:31.0 (set) or in 0:31.5 (clear)",
     [](J v, At at, Context& c) { c.s.pch.decode_d8_on_lpc = Boolean(v, at); }, nullptr},
    {"pch.generic_ranges", "array of up to 4 integers", "0",
     "0:31.0 generic I/O decoders 0x84, 0x88, 0x8C, 0x90 at reset (bit 0 enable, bits 15:2 base, "
     "bits 23:18 length in 4-byte units minus 1)",
     [](J v, At at, Context& c) { IntegerArray(v, at, 4, UINT32_MAX, c.s.pch.generic_ranges); },
     nullptr},
    {"pch.generic_range_mirrors", "array of up to 4 integers", "0",
     "their mirrors 0xEF:0x2730..0x273C at reset",
     [](J v, At at, Context& c) {
       IntegerArray(v, at, 4, UINT32_MAX, c.s.pch.generic_range_mirrors);
     },
     nullptr},
    {"pch.pm_window_base", "integer", "0",
     "0:31.2 register 0x48 at reset: the power-management window earlier firmware programmed (with "
     "the mirrors locked the boot does not program it); a nonzero base also sets "
     "`pch.pm_window_enabled`",
     [](J v, At at, Context& c) {
       c.s.pch.pm_window_base = uint32_t(Integer(v, at, UINT32_MAX));
       // A given base decides whether the window decodes, unless the next row says otherwise: a
       // nonzero base with "pm_window_enabled": false describes a programmed address that does not
       // decode.
       c.s.pch.pm_window_enabled = c.s.pch.pm_window_base != 0;
     },
     nullptr},
    {"pch.pm_window_enabled", "bool", "false",
     "0:31.2 register 0x44 bit 8 at reset: the window decodes. A window that does not decode or "
     "sits at 0 counts as missing: the LAN counts as disabled, the GPE0 groups are not assigned "
     "and the memory-init service for bit 26 writes nothing",
     [](J v, At at, Context& c) { c.s.pch.pm_window_enabled = Boolean(v, at); }, nullptr},
    {"pch.ports.lane_owner", "array of up to 32 integers 0..15",
     "lanes 22..29 SATA (2), the rest PCIe (0)",
     "owner code of each high-speed lane (sideband port 0xCF), lane 0 first; lanes not listed keep "
     "their default",
     [](J v, At at, Context& c) { IntegerArray(v, at, 32, 15, c.s.pch.ports.lane_owner); },
     nullptr},
    {"pch.ports.lane_select", "integer", "0x80000000",
     "LAN lane select: bit 31 a LAN lane is selected, bits 30:28 which",
     [](J v, At at, Context& c) {
       c.s.pch.ports.lane_select = uint32_t(Integer(v, at, UINT32_MAX));
     },
     nullptr},
    {"pch.ports.controller_functions", "array of up to 5 integers",
     "0x3210, 0x7654, 0x3210, 0x7654, 0x3210",
     "per root-port controller: the function of port k in bits 4k..4k+2",
     [](J v, At at, Context& c) {
       IntegerArray(v, at, 5, UINT32_MAX, c.s.pch.ports.controller_functions);
     },
     nullptr},
    {"pch.ports.controller_lane_config", "array of up to 5 integers 0..3", "0",
     "per controller: the lane configuration code of its functions (register 0xFC bits 15:14)",
     [](J v, At at, Context& c) {
       IntegerArray(v, at, 5, 3, c.s.pch.ports.controller_lane_config);
     },
     nullptr},
    {"pch.ports.lan_disabled", "bool", "false",
     "the LAN disable bit of the power-management window (+0x644 bit 0)",
     [](J v, At at, Context& c) { c.s.pch.ports.pm_lan_disable = Boolean(v, at) ? 1 : 0; },
     nullptr},
    {"pch.ports.pm_window_644", "integer", "0",
     "the whole word at +0x644 of the power-management window (bit 0 is the LAN disable bit, the "
     "module reads no other); not together with `pch.ports.lan_disabled`",
     [](J v, At at, Context& c) {
       // Both keys write the same field, so one would silently undo the other. The test is for
       // presence, which makes "lan_disabled": false with a whole word an error as well. The whole
       // word 0x1 has the same effect as "lan_disabled": true.
       if (c.Has("pch.ports.lan_disabled"))
         Fail(at, "give either lan_disabled (its bit 0) or the whole word, not both");
       c.s.pch.ports.pm_lan_disable = uint32_t(Integer(v, at, UINT32_MAX));
     },
     nullptr},
    {"pch.ports.port_lane_config", "array of `{controller, port, code}`", "none",
     "one root-port function's own lane configuration code (0..3, register 0xFC bits 15:14), "
     "overriding its controller's `controller_lane_config`; controller 0..4, port 0..3",
     [](J v, At at, Context& c) { ParsePortLaneConfig(v, at, &c.s.pch.ports); }, nullptr},
    {"pch.ports.decode5_base", "integer", "0xFE010000", "0:31.5 register 0x10 at reset",
     [](J v, At at, Context& c) {
       c.s.pch.ports.decode5_base = uint32_t(Integer(v, at, UINT32_MAX));
     },
     nullptr},
    {"pch.ports.lan_region", "integer", "0x1FFF",
     "the LAN region register of the 0:31.5 window (+0x60; 0x7FFF: no LAN region)",
     [](J v, At at, Context& c) {
       c.s.pch.ports.lan_region = uint32_t(Integer(v, at, UINT32_MAX));
     },
     nullptr},
    {"board.fru_product_name", "string, at most 63 characters", "\"Yarrin ULT\"",
     "the FRU EEPROM holds a common header and a board area with a manufacturer and this product "
     "name",
     [](J v, At at, Context& c) {
       c.s.board.fru_product_name = String(v, at);
       // The type/length byte holds up to 63 data bytes.
       if (c.s.board.fru_product_name.size() > 63) Fail(at, "longer than 63 characters");
     },
     nullptr},
    {"board.fru_image", "file name", "none",
     "the FRU EEPROM's bytes from this file instead (at most 256; a shorter file reads 0xFF after "
     "its end, and the report says so); not together with `board.fru_product_name`",
     [](J v, At at, Context& c) {
       if (c.Has("board.fru_product_name"))
         Fail(at, "give either a product name or an image file, not both");
       c.s.board.fru_image = Resolve(String(v, at), c.base_dir);
       // Testing after Resolve works because Resolve returns an empty name unchanged. The file
       // itself is not opened here.
       if (c.s.board.fru_image.empty()) Fail(at, "empty file name");
     },
     nullptr},
    {"board.eeprom_absent", "bool", "false",
     "no device answers at the FRU address 0x57: every read ends with a device error",
     [](J v, At at, Context& c) { c.s.board.eeprom_absent = Boolean(v, at); }, nullptr},
    {"board.smbus_never_idle", "bool", "false",
     "the SMBus host reports busy whatever software does (the FRU read times out after 1,000,000 "
     "waits of 10 us: about 4 s of real time)",
     [](J v, At at, Context& c) { c.s.board.smbus_never_idle = Boolean(v, at); }, nullptr},
    {"board.smbus_bus_error_at_byte", "integer 0..255", "none",
     "the first SMBus transaction that reaches this byte (0: its address phase) ends with a bus "
     "error",
     [](J v, At at, Context& c) { c.s.board.smbus_bus_error_at_byte = int(Integer(v, at, 255)); },
     nullptr},
    {"board.platform_type", "integer 0..255", "0",
     "the byte at port 0x982 of the board's paged I/O window (its low 6 bits choose the board "
     "settings and the GPIO table: 0 table B, else table A)",
     [](J v, At at, Context& c) { c.s.board.platform_type = uint8_t(Integer(v, at, 0xFF)); },
     nullptr},
    {"wake", "`\"s3\"`, `\"s4\"`, `\"s5\"`, `\"none\"` or an object of the keys below",
     "`\"none\"`",
     "the wake the boot starts from, as its PM1 registers give it: `\"s3\"`, `\"s4\"` and `\"s5\"` "
     "set `wake.pm1_status` to 0x8000 (wake status) and `wake.pm1_control` to 0x1400, 0x1800 or "
     "0x1C00 (sleep type 5, 6 or 7); `\"none\"` leaves both 0, a cold boot; an object gives the "
     "registers themselves",
     [](J v, At at, Context& c) { ParseWakeName(v, at, &c.s.pch); }, nullptr},
    {"wake.pm1_status", "integer", "0", "PM1 status at reset (bit 15: wake status)",
     [](J v, At at, Context& c) { c.s.pch.pm1_status = uint16_t(Integer(v, at, 0xFFFF)); },
     nullptr},
    {"wake.pm1_control", "integer", "0",
     "PM1 control at reset (sleep type in bits 10..12: 5 = S3, 6 = S4, 7 = S5)",
     [](J v, At at, Context& c) { c.s.pch.pm1_control = uint32_t(Integer(v, at, UINT32_MAX)); },
     nullptr},
    {"wake.pmc_a4", "integer 0..0xFFFF", "0",
     "PMC register 0xA4 status bits (bits 1 and 2 for the boot mode, bits 1 and 14 for the CPU "
     "policy)",
     [](J v, At at, Context& c) { c.s.pch.pmc_a4 = uint16_t(Integer(v, at, 0xFFFF)); }, nullptr},
    {"wake.port_406", "integer", "0", "the status word at port 0x406",
     [](J v, At at, Context& c) { c.s.pch.timer_status2 = uint16_t(Integer(v, at, 0xFFFF)); },
     nullptr},
    {"ppis.read_only_variable", "bool", "true",
     "another module installs the read-only variable PPI (second phase)",
     [](J v, At at, Context& c) { c.s.ppis.read_only_variable = Boolean(v, at); }, nullptr},
    {"ppis.capsule", "bool", "true", "the capsule PPI is there before the module is dispatched",
     [](J v, At at, Context& c) { c.s.ppis.capsule = Boolean(v, at); }, nullptr},
    {"ppis.pcd", "bool", "true",
     "the PCD PPI is there before the module is dispatched (the report lists the values set "
     "through it)",
     [](J v, At at, Context& c) { c.s.ppis.pcd = Boolean(v, at); }, nullptr},
    {"ppis.cache", "bool", "true",
     "the memory initialization module installs the cache PPI just before permanent memory (fourth "
     "phase; the report lists the cache settings made through it)",
     [](J v, At at, Context& c) { c.s.ppis.cache = Boolean(v, at); }, nullptr},
    {"ppis.settings_guard", "`false`, `true` or `{\"check\": 0..255}`", "false",
     "another module's settings guard is there before the module is dispatched; `check` is what "
     "its GuardCheck returns (nonzero: the custom memory values and the block 9 overrides of the "
     "system-agent policy are vetoed; `true` is `{\"check\": 0}`). The report lists its calls",
     [](J v, At at, Context& c) {
       // The limit fits the uint8_t, so the narrowing inside OptionalPpi loses nothing. The result
       // is an optional: no value means that the PPI is not installed, which differs from a guard
       // that returns 0.
       c.s.ppis.settings_guard = OptionalPpi<uint8_t>(v, at, "check", 0xFF);
     },
     nullptr},
    {"ppis.pch_extension", "`false`, `true` or `{\"status\": integer}`", "false",
     "another module's PCH extension is there before the module is dispatched; the PCH policy "
     "calls it when platform option 244 is 1, and it returns `status` (`true`: 0, EFI_SUCCESS). "
     "The report lists its calls",
     [](J v, At at, Context& c) {
       c.s.ppis.pch_extension = OptionalPpi<pi::Status>(v, at, "status", UINT32_MAX);
     },
     nullptr},
    {"options", "object of `\"index\": byte`", "the compiled-in bytes",
     "host build only: the boot reads these option bytes instead of the compiled-in ones "
     "(`{\"pch\": {\"33\": 0, \"0x29\": \"0x10\"}}`); an index is decimal or `0x` hex, below the "
     "group's size (pch 1160, sa 472, platform 504 bytes); a 16- or 32-bit option is its bytes "
     "from its index, little-endian. The report lists each byte changed with its compiled-in value",
     [](J v, At at, Context& c) { ParseOptions(v, at, &c.s.build_config); }, nullptr,
     "`options.pch`, `options.sa`, `options.platform`"},
    {"gpio_tables",
     "`{\"entries\": [[pad_id, config0, config1], ...]}` or `{\"from\": \"a\" or \"b\", "
     "\"changes\": [{index, pad_id, config0, config1}]}`",
     "the compiled-in tables",
     "host build only: the board GPIO table A (platform types with any of bits 5:0 set) or B "
     "replaced, either whole (exactly 192 entries) or as a compiled-in table (by default the same "
     "one) with some entries' words changed (`index` 0..191; a word left out keeps its value). "
     "Config1 bit 1 asks for the pad's configuration lock and bit 2 for its TX lock (sent as "
     "sideband messages); the report says how many entries differ from the compiled-in table",
     [](J v, At at, Context& c) { ParseGpioTables(v, at, &c.s.build_config); }, nullptr,
     "`gpio_tables.a`, `gpio_tables.b`"},
    {"capsule_update_pending", "bool", "false", "the capsule PPI reports a pending update",
     [](J v, At at, Context& c) { c.s.capsule_update_pending = Boolean(v, at); },
     CheckCapsulePending},
    {"cmos", "array of `{offset, data}`", "all bytes 0",
     "CMOS contents at reset: `data` (hex bytes, `\"03 10\"`) goes to consecutive indexes from "
     "`offset` (0..255; 0x80-0xFF is the upper bank at ports 0x72/0x73); must end by 0xFF",
     [](J v, At at, Context& c) { ParseCmos(v, at, &c.s.cmos); }, nullptr},
    {"variables", "array of variables", "`\"BootState\"` = 0",
     "replaces the default list; see below",
     [](J v, At at, Context& c) { ParseVariables(v, at, &c.s.variables); }, nullptr},
    {"variable_store", "file name", "none",
     "a UEFI variable store image (bare, or in a firmware volume), authenticated or plain records; "
     "`variables` replace its variables of the same name and GUID",
     [](J v, At at, Context& c) { c.s.variable_store = Resolve(String(v, at), c.base_dir); },
     nullptr},
    {"firmware_volumes", "array of file names", "none", "firmware volumes the Foundation lists",
     [](J v, At at, Context& c) { ParseFileList(v, at, c.base_dir, &c.s.firmware_volumes); },
     nullptr},
    {"memory.install", "bool", "true", "permanent memory is installed (third phase)",
     [](J v, At at, Context& c) { c.s.memory.install = Boolean(v, at); }, nullptr},
    {"memory.before_variables", "bool", "false",
     "the firmware reports permanent memory (the memory phase) before it installs the read-only "
     "variable PPI, as some firmware does: the memory-discovered notification runs before the main "
     "sequence",
     [](J v, At at, Context& c) { c.s.memory.before_variables = Boolean(v, at); }, nullptr},
    {"memory.init", "`\"client\"` or `\"fixed\"`", "`\"client\"`",
     "client: the memory-initialization client reads the SPDs through the module's memory-init "
     "services, publishes the memory map and installs memory (see below); fixed: the resource HOBs "
     "below and one for `memory.base`/`memory.size`",
     [](J v, At at, Context& c) {
       const std::string init = String(v, at);
       if (init != "client" && init != "fixed") Fail(at, "expected \"client\" or \"fixed\"");
       // Other rows' checks depend on this flag: CheckClientOnly, CheckFixedOnly, CheckFixedMemory
       // and CheckWithoutChipset read it, which is why they run after the parsing pass.
       c.s.memory.client = init == "client";
     },
     nullptr},
    {"memory.slots", "array of slots", "one 8 GiB DIMM at 0x50",
     "(client) the SPD EEPROMs on the SMBus; see below",
     [](J v, At at, Context& c) { ParseSlots(v, at, c.base_dir, &c.s.memory); }, CheckClientOnly},
    {"memory.memory_down", "bool", "false",
     "(client) the memory is soldered down: the client decodes the board's SPD images from the "
     "service table and reads no EEPROM",
     [](J v, At at, Context& c) {
       c.s.memory.memory_down = Boolean(v, at);
       // With soldered memory the default DIMM would be a module that is not there, so it is
       // dropped. Slots written in the scenario are kept; asking the document rather than the list
       // is what tells the two apart.
       if (c.s.memory.memory_down && !c.Has("memory.slots")) c.s.memory.slots.clear();
     },
     CheckClientOnly},
    {"memory.base", "integer", "0", "(fixed) the base of the system memory resource HOB",
     [](J v, At at, Context& c) { c.s.memory.base = Integer(v, at); }, CheckFixedMemory},
    {"memory.size", "integer, or a string with `KiB`/`MiB`/`GiB`", "0x80000000",
     "(fixed) the size of the system memory resource HOB",
     [](J v, At at, Context& c) { c.s.memory.size = Size(v, at); }, CheckFixedMemory},
    {"memory.resources", "array of `{type, attributes, base, size}`", "none",
     "(fixed) resource HOBs added before the memory's; `type` is `\"system\"`, `\"reserved\"` or "
     "the PI number, `attributes` defaults to 7",
     [](J v, At at, Context& c) { ParseResources(v, at, &c.s.memory); }, CheckFixedOnly},
    {"faults.fail_pool_allocation", "integer", "0 (off)",
     "the n-th AllocatePool call (1-based) fails with EFI_OUT_OF_RESOURCES",
     [](J v, At at, Context& c) {
       c.s.faults.fail_pool_allocation = uint32_t(Integer(v, at, UINT32_MAX));
     },
     nullptr},
    {"faults.fail_hob_creation", "integer", "0 (off)", "the n-th CreateHob call fails",
     [](J v, At at, Context& c) {
       c.s.faults.fail_hob_creation = uint32_t(Integer(v, at, UINT32_MAX));
     },
     nullptr},
    {"faults.from_then_on", "boolean", "false",
     "exhaustion: the call named by either key above and every later call of that service fail",
     [](J v, At at, Context& c) { c.s.faults.from_then_on = Boolean(v, at); }, nullptr},
};

// The keys the table has directly below `prefix` ("" or "pch."): the next
// part of each path that starts with it.
std::vector<std::string> KeysBelow(std::string_view prefix) {
  // Collects names in table order without repeats. For the prefix "" the many pch.* rows give a
  // single "pch"; for "pch." they give "device_id", "revision" and so on, with "ports" once for
  // the rows under it.
  std::vector<std::string> keys;
  for (const KeyRow& k : kKeys) {
    const std::string_view path = k.path;
    // The prefix carries its trailing dot, so "pch." cannot match a key that merely begins with
    // the letters pch. The size test drops a path with nothing after the prefix.
    if (path.size() <= prefix.size() || path.substr(0, prefix.size()) != prefix) continue;
    const std::string_view rest = path.substr(prefix.size());
    const std::string next(rest.substr(0, rest.find('.')));
    if (std::find(keys.begin(), keys.end(), next) == keys.end()) keys.push_back(next);
  }
  return keys;
}

// Tells a key that has a value of its own from a pure group. "wake" is both a row and a group,
// while "pch" is just a group and has no row.
bool IsRow(std::string_view path) {
  for (const KeyRow& k : kKeys) {
    if (path == k.path) return true;
  }
  return false;
}

// Every object on the way to the table's keys holds only keys the table
// knows; an unknown one is an error that suggests the nearest known key.
void CheckKeys(const json& node, const std::string& prefix, const std::string& at) {
  if (!node.is_object()) Fail(at, "expected an object");
  const std::vector<std::string> known = KeysBelow(prefix);
  for (auto it = node.begin(); it != node.end(); ++it) {
    // Known names are single path parts without dots, so a flattened key such as "pch.revision" at
    // the top level is refused; the scenario has to nest it.
    if (std::find(known.begin(), known.end(), it.key()) == known.end())
      Fail(at + "." + Printable(it.key()), "unknown key" + Suggestion(it.key(), known));
    const std::string path = prefix + it.key();
    // With nothing below it in the table the key is a leaf, and its own parser checks what is
    // inside: the contents of "options" or "cmos" are examined by ParseOptions and ParseCmos. For
    // a group, "pch": 5 goes on and fails as not an object, whereas "wake": "s3" is left for its
    // row to read.
    if (KeysBelow(path + ".").empty()) continue;
    // An object of further keys, unless the key's own row reads other forms.
    if (it->is_object() || !IsRow(path)) CheckKeys(*it, path + ".", at + "." + it.key());
  }
}

// `text` as a line of the key table, or of --list-keys: the first column.
std::string Shown(const KeyRow& k) {
  // Rows whose value is an object of named groups, such as "options", give their own text, which
  // already holds the backquotes.
  return k.shown != nullptr ? k.shown : std::string("`") + k.path + "`";
}

// Where in `text` the byte at `offset` is, as "line:column" numbers (from 1).
std::pair<size_t, size_t> LineAndColumn(const std::string& text, size_t offset) {
  size_t line = 1, column = 1;
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return {line, column};
}

// What is wrong at `offset` (the character the parser stopped at), in words
// that say what to change where a common slip explains it.
std::string SyntaxReason(const std::string& text, size_t offset) {
  // Must come first, since text[offset] below needs a byte to look at. A document cut off in the
  // middle ends up here.
  if (offset >= text.size()) return "the text ends before the JSON value is complete";
  const char c = text[offset];
  size_t before = offset;
  while (before > 0 && strchr(" \t\r\n", text[before - 1]) != nullptr) --before;
  // The last character before the error that is not white space, or 0 when there is none. It tells
  // apart cases in which the parser stopped at the same character, for example a closing brace
  // after a comma and one after a colon.
  const char previous = before > 0 ? text[before - 1] : 0;
  std::string found = c == '\n' ? "a line break" : c == '\t' ? "a tab" : "";
  if (found.empty()) {
    found = (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) ? "'" + std::string(1, c) + "'"
                                                                 : Printable(std::string(1, c));
  }
  // The hints are tried in order and the first match is added. For the missing comma, the
  // characters searched are those that can end a value: a quote, a closing bracket, a digit, the e
  // of true and false and the l of null. A `previous` of 0 is excluded because strchr would find
  // the terminating NUL.
  std::string reason = "unexpected " + found;
  if ((c == '}' || c == ']') && previous == ',')
    reason += ": a comma before the end of an object or array (JSON allows none there)";
  else if (c == '/')
    reason += ": JSON has no comments";
  else if (c == '\'')
    reason += ": JSON strings take double quotes";
  else if (c == '"' && previous != 0 && strchr("\"}]0123456789el", previous) != nullptr)
    reason += ": a comma missing before it?";
  return reason;
}

// The document, with any key given twice in one object refused (the
// second would replace the first in silence).
json ParseJson(const std::string& text) {
  // One frame for each object or array still open. The parser's callback keeps this stack because
  // the finished document no longer shows that a key was repeated.
  struct Frame {
    bool array = false;
    size_t index = 0;  // elements begun so far (arrays)
    std::string key;   // the member being read (objects)
    std::set<std::string> keys;
  };
  std::vector<Frame> frames;
  // Builds the path of the innermost container from its enclosing frames, so the last frame is
  // left out and the caller adds the key. In {"pch": {"revision": 1, "revision": 2}} there are two
  // frames at the error: the first supplies ".pch", and the result is $.pch.revision.
  auto path = [&frames](size_t depth) {
    std::string p = "$";
    for (size_t i = 0; i + 1 < depth && i + 1 < frames.size(); ++i) {
      p += frames[i].array ? "[" + std::to_string(frames[i].index - 1) + "]"
                           : "." + Printable(frames[i].key);
    }
    return p;
  };
  auto on_event = [&](int, json::parse_event_t event, json& parsed) {
    using E = json::parse_event_t;
    const bool starts = event == E::object_start || event == E::array_start;
    // Counts an element when it begins, before a frame for it is pushed, so that the count goes to
    // the enclosing array and not to the new container. The current element's index is therefore
    // index - 1, which is what `path` prints.
    if ((starts || event == E::value) && !frames.empty() && frames.back().array)
      ++frames.back().index;
    if (starts) frames.push_back(Frame{event == E::array_start});
    if (event == E::object_end || event == E::array_end) frames.pop_back();
    if (event == E::key) {
      Frame& f = frames.back();
      const std::string key = parsed.get<std::string>();
      if (!f.keys.insert(key).second)
        Fail(path(frames.size()) + "." + Printable(key), "given twice in one object");
      f.key = key;
    }
    // Returning false would make the parser discard the value; the callback watches the document
    // without filtering it.
    return true;
  };
  try {
    return json::parse(text, on_event);
  } catch (const json::parse_error& e) {
    // The library counts the bytes read, the offending one included, so the offset is one less. A
    // count of 0 stays 0 instead of wrapping.
    size_t offset = e.byte > 0 ? e.byte - 1 : 0;
    // A string the parser did not expect is reported at its closing quote:
    // point at its start instead.
    if (offset < text.size() && text[offset] == '"') {
      // Moves back until the character before `offset` is an opening quote, then one step further
      // onto that quote. For [1 "b"] the parser stops at offset 5; the loop goes to 4, the step
      // below to 3, and the report says column 4, where SyntaxReason finds the 1 before it and
      // suggests a missing comma.
      while (offset > 0 && !(text[offset - 1] == '"' && (offset < 2 || text[offset - 2] != '\\')))
        --offset;
      if (offset > 0) --offset;
    }
    const auto [line, column] = LineAndColumn(text, offset);
    throw ScenarioSyntaxError(line, column, "not valid JSON: " + SyntaxReason(text, offset));
  } catch (const json::exception&) {  // a number too large for any type
    throw ScenarioError("not valid JSON: a number too large to read");
  }
}

}  // namespace

// Keeps line, column and reason apart as well as in the full message, so that LoadScenarioFile can
// put them in its own format without taking the text apart again.
ScenarioSyntaxError::ScenarioSyntaxError(size_t line, size_t column, const std::string& reason)
    : ScenarioError("line " + std::to_string(line) + ", column " + std::to_string(column) + ": " +
                    reason),
      line_(line),
      column_(column),
      reason_(reason) {}

// Gives the raw path and leaves out `shown`, so callers get the key as Find takes it and not the
// text of the table's first column.
std::vector<ScenarioKeyDoc> ScenarioKeyDocs() {
  std::vector<ScenarioKeyDoc> docs;
  for (const KeyRow& k : kKeys) docs.push_back({k.path, k.type, k.default_value, k.meaning});
  return docs;
}

// Emits the Markdown table from the rows in kKeys order. The cells go out as written, so the
// backquotes and wording in the rows' strings are what a reader of the table sees.
std::string ScenarioKeyTable() {
  std::string out = "| Key | Type | Default | Meaning |\n|---|---|---|---|\n";
  for (const KeyRow& k : kKeys) {
    out += "| " + Shown(k) + " | " + k.type + " | " + k.default_value + " | " + k.meaning + " |\n";
  }
  return out;
}

std::string ScenarioKeysText() {
  std::string out;
  for (const KeyRow& k : kKeys) {
    out += Shown(k) + "  " + k.type + "; default " + k.default_value + "\n";
    // The meaning in lines of at most 78 columns, indented.
    std::string line = "   ";
    const std::string meaning = k.meaning;
    for (size_t i = 0; i < meaning.size();) {
      size_t end = meaning.find(' ', i);
      if (end == std::string::npos) end = meaning.size();
      const std::string word = meaning.substr(i, end - i);
      // Counts the joining space with the word. The second condition is needed for a word too long
      // for a line: when the line holds just its indent, the word is placed anyway instead of
      // writing an empty line first.
      if (line.size() + 1 + word.size() > 78 && line.size() > 3) {
        out += line + "\n";
        line = "   ";
      }
      line += " " + word;
      i = end + 1;
    }
    out += line + "\n";
  }
  return out;
}

// Builds an EEPROM image with a fixed manufacturer and the given product name. It does not check
// the length itself; the board.fru_product_name row limits a scenario's name to 63.
std::vector<uint8_t> FruImageForProductName(const std::string& product_name) {
  return FruImageBuilder().Manufacturer("Board maker").ProductName(product_name).Build();
}

// Turns each byte into one code unit, which is correct for ASCII input. Callers have to make sure
// of that, as ParseVariable does.
std::u16string ToUtf16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Lossy outside ASCII: each other code unit becomes a question mark, so a character stored as a
// surrogate pair gives two. Distinct names can therefore come out the same, which makes the result
// fit for messages but not for comparing.
std::string ToUtf8(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? char(c) : '?';
  return out;
}

// A single variable with one zero byte. ParseVariables empties the list before reading, so a
// scenario that gives its own list has to repeat this variable to keep it.
std::vector<Variable> DefaultVariables() {
  Variable boot_state;
  boot_state.name = premem::kBootStateVariableName;
  boot_state.vendor = premem::kBootStateVariableGuid;
  boot_state.attributes = kVariableNvBsRt;
  boot_state.data = {0};
  return {boot_state};
}

// The values of each leaf are in the order EAX, EBX, ECX, EDX. EAX of leaves 0 and 0x80000000
// states the highest leaf number of its range, so a scenario that adds a higher leaf should raise
// it too.
std::map<uint32_t, CpuidLeaf> DefaultCpuid() {
  return {
      {0x00000000, {0x16, 0, 0, 0}},
      // Family 6 mobile processor; no SMX.
      {0x00000001, {0x000806E0, 0, 0, 0}},
      {0x80000000, {0x80000008, 0, 0, 0}},
      {0x80000008, {0x00003027, 0, 0, 0}},  // 39 physical, 48 linear address bits
  };
}

// The ratio is in bits 15:8 of 0xCE: 0x18 is 24, and 24 times 100 MHz is 2.4 GHz, equal to the
// documented default of processor.tsc_hz. A scenario that changes one of the two has to change the
// other to keep them in step.
std::map<uint32_t, uint64_t> DefaultMsrs() {
  return {
      {0x3A, 0},       // feature control: unlocked
      {0xCE, 0x1800},  // platform info: maximum non-turbo ratio 24 (2.4 GHz)
      {0xFE, 0},       // MTRR capabilities
      {0x1FB, 0},      // no PRMRR sizes
  };
}

// The order of the steps matters. Unknown keys are refused before values are read, so a
// misspelling is reported ahead of a bad value, and checks run after the parsing pass because they
// compare settings from different rows. The first problem found ends the reading with an
// exception, so a caller does not receive a half-filled Scenario.
Scenario ParseScenario(const std::string& json_text, const std::string& base_dir,
                       const std::string& name) {
  const json j = ParseJson(json_text);
  CheckKeys(j, "", "$");
  Scenario s;
  s.name = name;
  Context c{s, base_dir, j};
  // Follows the table and not the document, so the order in which a scenario lists its keys makes
  // no difference. A key that is absent is skipped, which is how the Scenario's own defaults
  // survive.
  for (const KeyRow& k : kKeys) {
    if (const json* v = Find(j, k.path)) k.parse(*v, std::string("$.") + k.path, c);
  }
  for (const KeyRow& k : kKeys) {
    const json* v = k.check != nullptr ? Find(j, k.path) : nullptr;
    if (v != nullptr) k.check(*v, std::string("$.") + k.path, c);
  }
  return s;
}

// Reads up to `limit` bytes and one more. A result longer than `limit` tells the caller that the
// file is too big; it is not an error here. `what` starts the message, so that it names the
// purpose of the file along with its path.
std::vector<uint8_t> ReadInputFile(const std::string& path, const std::string& what, size_t limit) {
  // Throws in both uses, so past the fopen test `file` is not null. The error number is passed in
  // because errno can change before the message is made.
  auto fail = [&](int error) {
    throw ScenarioError(what + ": cannot read file " + path + ": " + strerror(error));
  };
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) fail(errno);
  std::vector<uint8_t> bytes;
  uint8_t buffer[65536];
  while (bytes.size() <= limit) {
    const size_t room = limit - bytes.size();  // + 1 more byte tells a longer file
    // Asks for the extra byte once the remaining room is smaller than the buffer. With a limit of
    // 10, a 10-byte file returns 10 of the 11 bytes wanted and ends the loop, while a longer one
    // yields 11 and ends it through the size test. Adding 1 to a small `room` alone also avoids
    // wrapping at a huge limit.
    const size_t want = room >= sizeof(buffer) ? sizeof(buffer) : room + 1;
    const size_t got = fread(buffer, 1, want, file);
    bytes.insert(bytes.end(), buffer, buffer + got);
    // A short count means either the end of the file or a read error; ferror below tells them
    // apart, so an unreadable file is not taken for a short one.
    if (got < want) break;
  }
  // Saved before fclose, which may set errno itself. The file is closed before `fail` throws, so
  // an error does not leave it open.
  const int error = ferror(file) ? errno : 0;
  fclose(file);
  if (error != 0) fail(error);
  return bytes;
}

// Reads the file, takes the directory and the scenario's name from its path, and adds the path to
// parsing errors. File names inside the scenario are thus relative to the scenario's own
// directory, not to the process's working directory.
Scenario LoadScenarioFile(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadInputFile(path, "scenario");
  const std::string text(bytes.begin(), bytes.end());
  std::string dir = ".";
  size_t slash = path.find_last_of('/');
  // Keeps the slash when it is the first character, so "/cold.json" gives the directory "/" and
  // not an empty one, which Resolve would take as no base. "scenarios/cold.json" gives
  // "scenarios", and a path without a slash stays with ".".
  if (slash != std::string::npos) dir = path.substr(0, slash == 0 ? 1 : slash);
  std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  // The size must exceed 5, so a file called just ".json" keeps its name instead of ending up with
  // an empty one.
  if (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0)
    name.resize(name.size() - 5);
  // Reading the file stays outside the try, since ReadInputFile already puts the path in its
  // message. The handler for the derived ScenarioSyntaxError has to come before the one for
  // ScenarioError, which would otherwise catch it and lose the separate line and column.
  try {
    return ParseScenario(text, dir, name);
  } catch (const ScenarioSyntaxError& e) {  // file:line:column, as compilers say
    throw ScenarioError(path + ":" + std::to_string(e.line()) + ":" + std::to_string(e.column()) +
                        ": " + e.reason());
  } catch (const ScenarioError& e) {
    throw ScenarioError(path + ": " + e.what());
  }
}

}  // namespace sim
