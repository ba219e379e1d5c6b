#include "sim/report/reports.h"

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>

#include "pi/pi_hob.h"
#include "sim/foundation/guid.h"
#include "sim/report/chrome_trace.h"
#include "sim/report/meminit_report.h"
#include "sim/report/text.h"

namespace sim {
namespace {

using nlohmann::json;

std::string Hex(uint64_t value, int digits = 0) { return HexText(value, digits & 15); }

std::string Micros(uint64_t ns) { return MicrosText(ns); }

std::string StatusText(pi::Status status) {
  switch (status) {
    case pi::EFI_SUCCESS:
      return "EFI_SUCCESS";
    case pi::EFI_INVALID_PARAMETER:
      return "EFI_INVALID_PARAMETER";
    case pi::EFI_UNSUPPORTED:
      return "EFI_UNSUPPORTED";
    case pi::EFI_BUFFER_TOO_SMALL:
      return "EFI_BUFFER_TOO_SMALL";
    case pi::EFI_DEVICE_ERROR:
      return "EFI_DEVICE_ERROR";
    case pi::EFI_OUT_OF_RESOURCES:
      return "EFI_OUT_OF_RESOURCES";
    case pi::EFI_NOT_FOUND:
      return "EFI_NOT_FOUND";
    case pi::EFI_ALREADY_STARTED:
      return "EFI_ALREADY_STARTED";
    case pi::EFI_TIMEOUT:
      return "EFI_TIMEOUT";
  }
  return Hex(status, 8);
}

// "Name=value": decimal below 10, else hex; or "Name=text".
void AppendField(std::string* out, const Field& f) {
  out->append(f.name);
  out->push_back('=');
  if (!f.text.empty()) {
    out->append(f.text);
  } else if (f.value < 10) {
    AppendDecimal(out, f.value);
  } else {
    AppendHex(out, f.value);
  }
}

std::string FieldsText(const std::vector<Field>& fields) {
  std::string text;
  for (const Field& f : fields) {
    if (!text.empty()) text += " ";
    AppendField(&text, f);
  }
  return text;
}

// Each field on its own line, for records with texts (store contents).
void FieldLines(std::string* out, const std::vector<Field>& fields, const char* indent) {
  bool numbers = false;
  for (const Field& f : fields) {
    if (f.text.empty()) {
      out->append(numbers ? " " : indent);
      AppendField(out, f);
      numbers = true;
    }
  }
  if (numbers) out->push_back('\n');
  for (const Field& f : fields) {
    if (f.text.empty()) continue;
    out->append(indent);
    out->append(f.name);
    out->append(": ");
    out->append(f.text);
    out->push_back('\n');
  }
}

// 16 bytes a line, indented.
void Dump(std::string* out, const std::vector<uint8_t>& bytes, const char* indent) {
  for (size_t i = 0; i < bytes.size(); i += 16) {
    *out += indent;
    AppendHexDigits(out, i, 4, /*lower=*/true);
    *out += ":";
    static const char kHex[] = "0123456789abcdef";
    for (size_t j = i; j < bytes.size() && j < i + 16; ++j) {
      const char byte[3] = {' ', kHex[bytes[j] >> 4], kHex[bytes[j] & 15]};
      out->append(byte, 3);
    }
    *out += "\n";
  }
}

json FieldsJson(const std::vector<Field>& fields) {
  json j = json::object();
  for (const Field& f : fields) {
    if (f.text.empty()) {
      j[f.name] = f.value;
    } else {
      j[f.name] = f.text;
    }
  }
  return j;
}

// The human report shows this much of a record; --json has every byte.
constexpr size_t kRecordBytesShown = 256;

std::string CacheCallText(const CachePpi::Record& r) {
  switch (r.call) {
    case CachePpi::Call::kReset:
      return "Reset";
    case CachePpi::Call::kActivate:
      return "Activate";
    case CachePpi::Call::kSetRange:
      break;
  }
  return "SetRange " + Hex(r.base, 8) + " + " + Hex(r.length, 8) + " (" +
         Hex(r.base + r.length, 8) + ") " + CacheTypeName(r.type);
}

json CacheRecordJson(const CachePpi::Record& r) {
  const char* call = r.call == CachePpi::Call::kReset      ? "reset"
                     : r.call == CachePpi::Call::kActivate ? "activate"
                                                           : "set_range";
  json j = {{"call", call}};
  if (r.call == CachePpi::Call::kSetRange) {
    j["base"] = r.base;
    j["length"] = r.length;
    j["type"] = r.type;
    j["type_name"] = CacheTypeName(r.type);
  }
  return j;
}

json Block(const MemoryBlock& b) {
  return {{"address", b.address}, {"size", b.bytes.size()}, {"bytes", HexBytes(b.bytes)}};
}

}  // namespace

std::string HexBytes(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

namespace {

// The human report's sections, in the order they are printed. A section
// appends its text to `out`; every section but the first starts with an
// empty line.

void HeaderSection(std::string* out, const BootFacts& facts) {
  *out += "Simulated boot of PreMemBoardPeim: scenario \"" + facts.scenario + "\" (" +
          facts.description + ")\n\n";
  *out += "Boot mode: " + Hex(facts.final_boot_mode, 2) + " " + BootModeName(facts.final_boot_mode);
  if (facts.final_boot_mode != facts.initial_boot_mode) {
    *out += " (the Foundation started with " + Hex(facts.initial_boot_mode, 2) + " " +
            BootModeName(facts.initial_boot_mode) + ")";
  }
  *out += "\n";
  if (facts.board_known) {
    *out += "Board: id " + std::to_string(facts.board_id) + " (" + FieldsText(facts.board) + ")\n";
  } else {
    *out += "Board: no PlatformInfoHob was published\n";
  }
  if (facts.reset.requested) {
    *out += "Reset: requested in phase \"" + facts.reset.phase + "\", type " +
            Hex(facts.reset.type, 2) + " at " + Micros(facts.reset.time_ns) +
            "; the boot ended there\n";
  } else {
    *out += "Reset: none requested\n";
  }
}

void PhasesSection(std::string* out, const BootFacts& facts) {
  *out += "\nPhases (virtual time):\n";
  for (const PhaseRecord& p : facts.phases) {
    if (!p.ran) {
      *out += "  " + p.name + ": not run: " + p.skipped_because + "\n";
      continue;
    }
    *out += "  ";
    AppendPadded(out, p.name, 10);
    *out += " ";
    AppendPadded(out, Micros(p.start_ns), 14, /*right=*/true);
    *out += " .. ";
    AppendPadded(out, Micros(p.end_ns), 14, /*right=*/true);
    *out += "  " + p.what;
    if (p.has_status) *out += "; returned " + StatusText(p.status);
    if (!p.ended_by.empty()) *out += "; ended by " + p.ended_by;
    *out += "\n";
  }
}

// Failed calls, callbacks that did not succeed, inconsistent records and,
// with an injected fault, the records it cost.
void FailuresSection(std::string* out, const BootFacts& facts) {
  *out += "\nFailed service calls:";
  if (facts.failed_calls.empty()) *out += " none";
  *out += "\n";
  for (const FailedCall& c : facts.failed_calls) {
    *out += "  " + c.service + " call " + std::to_string(c.number) + ": " + StatusText(c.status) +
            (c.phase.empty() ? "" : " (phase " + c.phase + ")") + "\n";
  }
  *out += "Callbacks that did not succeed:";
  if (facts.failed_callbacks.empty()) *out += " none";
  *out += "\n";
  for (const CallbackStatus& c : facts.failed_callbacks) {
    *out += "  notification of " + ModuleGuidName(c.guid) + " (callback " + Hex(c.callback, 8) +
            "): " + StatusText(c.status) + (c.phase.empty() ? "" : " (phase " + c.phase + ")") +
            "\n";
  }
  if (!facts.inconsistent_records.empty()) {
    *out += "Inconsistent records:\n";
    for (const std::string& line : facts.inconsistent_records) *out += "  " + line + "\n";
  }
  if (facts.fault_injected) {
    *out += "Records a fault-free boot of the scenario publishes and this one does not:";
    if (facts.missing_records.empty()) *out += " none";
    *out += "\n";
    for (const std::string& name : facts.missing_records) *out += "  " + name + "\n";
  }
}

// Where each phase's virtual time went. An access and the time until the
// module's next access (a poll's delay, a calibration's pauses) go to the
// device it went to, and the device names the cause: the ACPI PM block holds
// the timer the TSC is calibrated against, the SMBus host and its function
// are polled through every SMBus transfer, device 22's functions answer the
// handshakes; anything else is a plain access. Accesses nobody answered
// (e.g. a poll of an absent controller) and the time before the boot's
// first access are the last column.
enum Cause { kCalibration, kSmbusPolls, kHandshakes, kPlainAccesses, kUnclaimed, kCauseCount };
constexpr const char* kCauseNames[kCauseCount] = {"calibration", "SMBus polls", "handshakes",
                                                  "plain accesses", "unclaimed"};

Cause CauseOf(const std::string& device) {
  if (device == "unclaimed") return kUnclaimed;
  if (device == "acpi pm block") return kCalibration;
  if (device.rfind("smbus", 0) == 0) return kSmbusPolls;
  if (device.rfind("device 22", 0) == 0) return kHandshakes;
  return kPlainAccesses;
}

void TimeSection(std::string* out, const BootFacts& facts) {
  constexpr size_t kColumn = 16;
  *out +=
      "\nWhere the virtual time went (each access and the wait after it, by the device it went "
      "to):\n";
  *out += "  ";
  AppendPadded(out, "phase", 10);
  for (const char* cause : kCauseNames) AppendPadded(out, cause, kColumn, /*right=*/true);
  *out += "\n";
  uint64_t total[kCauseCount] = {};
  for (const PhaseRecord& p : facts.phases) {
    if (!p.ran) continue;
    uint64_t ns[kCauseCount] = {};
    for (const auto& [device, device_ns] : p.device_ns) ns[CauseOf(device)] += device_ns;
    const uint64_t phase_ns = p.end_ns - p.start_ns;
    uint64_t caused = 0;
    for (int c = 0; c < kCauseCount; ++c) caused += ns[c];
    if (phase_ns > caused) ns[kUnclaimed] += phase_ns - caused;  // before the boot's first access
    *out += "  ";
    AppendPadded(out, p.name, 10);
    for (int c = 0; c < kCauseCount; ++c) {
      AppendPadded(out, Micros(ns[c]), kColumn, /*right=*/true);
      total[c] += ns[c];
    }
    *out += "\n";
  }
  *out += "  ";
  AppendPadded(out, "boot", 10);
  for (uint64_t ns : total) AppendPadded(out, Micros(ns), kColumn, /*right=*/true);
  *out += "\n";
  // The devices that took most of each phase.
  for (const PhaseRecord& p : facts.phases) {
    if (!p.ran || p.device_ns.empty()) continue;
    std::vector<std::pair<std::string, uint64_t>> devices = p.device_ns;
    std::stable_sort(devices.begin(), devices.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    *out += "  " + p.name + ", longest:";
    for (size_t i = 0; i < devices.size() && i < 3; ++i) {
      *out += (i == 0 ? " " : ", ") + devices[i].first + " " + Micros(devices[i].second);
    }
    *out += "\n";
  }
  if (facts.steps.empty()) return;
  // The module's outer steps (a traced boot has them): each entry point and
  // the steps it runs.
  *out += "  by step (a traced boot: the module's entry points and the steps they run):\n";
  for (const StepSpanRecord& s : facts.steps) {
    if (s.depth > 1) continue;
    *out += "    ";
    AppendPadded(out, std::string(s.depth * 2, ' ') + s.name, 30);
    AppendPadded(out, Micros(s.end_ns - s.start_ns), kColumn, /*right=*/true);
    *out += "\n";
  }
}

// A record whose layout the report does not know: its first bytes and the
// buffers it points at.
void PpiRecordBytes(std::string* out, const PpiFact& p) {
  std::vector<uint8_t> shown(
      p.record.bytes.begin(),
      p.record.bytes.begin() + std::min(p.record.bytes.size(), kRecordBytesShown));
  Dump(out, shown, "        ");
  if (p.record.bytes.size() > shown.size()) {
    *out += "        ... " + std::to_string(p.record.bytes.size() - shown.size()) +
            " more bytes (--json has the whole record)\n";
  }
  for (const MemoryBlock& b : p.buffers) {
    *out +=
        "        buffer " + Hex(b.address, 8) + ", " + std::to_string(b.bytes.size()) + " bytes\n";
  }
}

void PpisSection(std::string* out, const BootFacts& facts) {
  *out += "\nPPIs installed, in order:\n";
  for (const PpiFact& p : facts.ppis) {
    *out += "  ";
    AppendDecimal(out, p.order, 2);
    *out += "  " + FormatGuid(p.guid) + "  " + p.name + "  by " +
            (p.by_module ? "the module" : "the harness") + " in " +
            (p.phase.empty() ? std::string("?") : p.phase) + ", interface " + Hex(p.interface, 8);
    if (p.record_known) {
      *out += ", record " + std::to_string(p.record.bytes.size()) + " bytes";
    } else {
      *out += ", record size unknown";
    }
    if (!p.buffers.empty()) *out += ", " + std::to_string(p.buffers.size()) + " buffers referenced";
    *out += "\n";
    if (!p.note.empty()) *out += "        " + p.note + "\n";
    if (!p.fields.empty()) {
      FieldLines(out, p.fields, "        ");
    } else if (!p.record.bytes.empty()) {
      PpiRecordBytes(out, p);
    }
  }
}

void HobsSection(std::string* out, const BootFacts& facts) {
  *out += "\nHOBs, in list order:\n";
  for (const HobFact& h : facts.hobs) {
    *out +=
        "  " + Hex(h.address, 8) + "  " + h.type_name + " (" + std::to_string(h.length) + " bytes)";
    if (h.has_guid) *out += "  " + h.name + " " + FormatGuid(h.guid);
    *out += "\n";
    if (h.decoded) {
      FieldLines(out, h.fields, "        ");
    } else if (h.type != pi::HOB_TYPE_END_OF_HOB_LIST) {
      // Undecoded: the bytes after the header (and the GUID).
      size_t skip = h.has_guid ? sizeof(pi::GuidHob) : sizeof(pi::HobHeader);
      std::vector<uint8_t> data(h.bytes.begin() + std::min(skip, h.bytes.size()), h.bytes.end());
      Dump(out, data, "        ");
    }
  }
}

void CacheSection(std::string* out, const BootFacts& facts) {
  *out += "\nCache settings (through the cache PPI):";
  if (!facts.cache_present) {
    *out += " the scenario has no cache PPI\n";
    return;
  }
  if (facts.cache_calls.empty()) {
    *out += " none made\n";
    return;
  }
  *out += "\n";
  for (const auto& c : facts.cache_calls) *out += "  " + CacheCallText(c) + "\n";
  *out += "  in effect after the last Activate:";
  if (facts.cache_active.empty()) *out += " none";
  *out += "\n";
  for (const auto& c : facts.cache_active) *out += "    " + CacheCallText(c) + "\n";
}

// A list section's title, followed by " none" when it has no lines.
void ListTitle(std::string* out, const char* title, bool empty) {
  *out += title;
  if (empty) *out += " none";
  *out += "\n";
}

void PostCodesSection(std::string* out, const BootFacts& facts) {
  ListTitle(out, "\nPOST codes (ports 0x80/0x81):", facts.post_codes.empty());
  for (const PostCodeFact& c : facts.post_codes) {
    *out += "  " + Hex(c.value, c.width * 2) + " to port " + Hex(c.port, 2) + " at " +
            Micros(c.time_ns) + "\n";
  }
}

void PcdSection(std::string* out, const BootFacts& facts) {
  ListTitle(out, "\nPCD values set:", facts.pcd_sets.empty());
  for (const PcdSetFact& p : facts.pcd_sets) {
    *out += "  token " + std::to_string(p.token) + " = " + Hex(p.value, 4) + "\n";
  }
}

void VariablesSection(std::string* out, const BootFacts& facts) {
  ListTitle(out, "\nVariables read:", facts.variable_reads.empty());
  for (const auto& r : facts.variable_reads) {
    *out += "  \"" + r.name + "\" " + FormatGuid(r.vendor) + ": " + StatusText(r.status) + "\n";
  }
}

void DevicesSection(std::string* out, const BootFacts& facts) {
  *out += "\nDevice accesses:\n";
  for (const auto& [name, c] : facts.devices) {
    *out += "  ";
    AppendPadded(out, name, 28);
    *out += " ";
    AppendDecimal(out, c.reads, 8);
    *out += " reads ";
    AppendDecimal(out, c.writes, 8);
    *out += " writes\n";
  }
  *out += "  unclaimed accesses: " + std::to_string(facts.unclaimed_total) + "\n";
  // The first few; the JSON report lists more, the trace all of them.
  const size_t shown = std::min<size_t>(facts.unclaimed.size(), 10);
  for (size_t i = 0; i < shown; ++i) *out += "    " + facts.unclaimed[i] + "\n";
  if (facts.unclaimed_total > shown) {
    *out += "    ... and " + std::to_string(facts.unclaimed_total - shown) + " more\n";
  }
  if (facts.trace_dropped != 0)
    *out += "  (trace full: " + std::to_string(facts.trace_dropped) + " accesses not kept)\n";
}

std::string Times(size_t n) { return std::to_string(n) + (n == 1 ? " time" : " times"); }

// What the scenario changed about the module's inputs beyond the machine,
// and the outside PPIs that only some scenarios have. Nothing when none.
void InputsSection(std::string* out, const BootFacts& facts) {
  const bool any = !facts.option_overrides.empty() || !facts.gpio_tables_replaced.empty() ||
                   !facts.input_notes.empty() || facts.settings_guard || facts.pch_extension;
  if (!any) return;
  *out += "\nInputs the scenario changed:\n";
  for (const OptionOverrideFact& o : facts.option_overrides) {
    *out += "  " + o.group + " option " + std::to_string(o.index) + " = " + Hex(o.value, 2) +
            " (compiled in: " + Hex(o.compiled, 2) + ")\n";
  }
  for (const auto& [table, differing] : facts.gpio_tables_replaced) {
    *out += "  board GPIO table " + table + " replaced (" + std::to_string(differing) +
            " entries differ from the compiled-in one)\n";
  }
  for (const std::string& note : facts.input_notes) *out += "  " + note + "\n";
  if (const auto& g = facts.settings_guard) {
    *out += "  settings guard: GuardCheck returns " + std::to_string(g->check) + ", called " +
            Times(g->checks) + "; GuardStart called " + Times(g->starts.size());
    for (size_t i = 0; i < g->starts.size(); ++i)
      *out += (i == 0 ? " with " : ", ") + std::to_string(g->starts[i]);
    *out += "\n";
  }
  if (const auto& e = facts.pch_extension) {
    *out +=
        "  PCH extension: returns " + StatusText(e->status) + ", called " + Times(e->calls.size());
    for (size_t i = 0; i < e->calls.size(); ++i) {
      *out += (i == 0 ? " with selector " : ", ") + std::to_string(e->calls[i]);
    }
    *out += "\n";
  }
}

using ReportSection = void (*)(std::string* out, const BootFacts& facts);

// A new section is one function above and one row here.
constexpr ReportSection kHumanReportSections[] = {
    HeaderSection,    InputsSection,  PhasesSection,     TimeSection,      FailuresSection,
    PpisSection,      HobsSection,    CacheSection,      PostCodesSection, PcdSection,
    VariablesSection, DevicesSection, MemoryInitSection,
};

}  // namespace

std::string HumanReport(const BootFacts& facts) {
  std::string out;
  for (ReportSection section : kHumanReportSections) section(&out, facts);
  return out;
}

json JsonReport(const BootFacts& facts) {
  json j;
  j["scenario"] = facts.scenario;
  j["description"] = facts.description;
  j["boot_mode"] = {{"initial", facts.initial_boot_mode},
                    {"final", facts.final_boot_mode},
                    {"name", BootModeName(facts.final_boot_mode)}};
  j["board"] = facts.board_known
                   ? json{{"board_id", facts.board_id}, {"fields", FieldsJson(facts.board)}}
                   : json();
  j["reset"] = facts.reset.requested ? json{{"requested", true},
                                            {"type", facts.reset.type},
                                            {"phase", facts.reset.phase},
                                            {"time_ns", facts.reset.time_ns}}
                                     : json{{"requested", false}};
  json phases = json::array();
  for (const PhaseRecord& p : facts.phases) {
    json ph = {{"name", p.name}, {"what", p.what}, {"ran", p.ran}};
    if (p.ran) {
      ph["start_ns"] = p.start_ns;
      ph["end_ns"] = p.end_ns;
      ph["status"] = p.has_status ? json(p.status) : json();
      ph["ended_by"] = p.ended_by.empty() ? json() : json(p.ended_by);
    } else {
      ph["skipped_because"] = p.skipped_because;
    }
    phases.push_back(ph);
  }
  j["phases"] = phases;
  if (!facts.steps.empty()) {
    json steps = json::array();
    for (const StepSpanRecord& s : facts.steps) {
      steps.push_back(
          {{"name", s.name}, {"start_ns", s.start_ns}, {"end_ns", s.end_ns}, {"depth", s.depth}});
    }
    j["steps"] = steps;
  }
  json ppis = json::array();
  for (const PpiFact& p : facts.ppis) {
    json buffers = json::array();
    for (const MemoryBlock& b : p.buffers) buffers.push_back(Block(b));
    ppis.push_back({{"order", p.order},
                    {"guid", FormatGuid(p.guid)},
                    {"name", p.name},
                    {"flags", p.flags},
                    {"descriptor", p.descriptor},
                    {"interface", p.interface},
                    {"installed_by", p.by_module ? "module" : "harness"},
                    {"phase", p.phase},
                    {"time_ns", p.time_ns},
                    {"record", p.record_known ? Block(p.record) : json()},
                    {"buffers", buffers}});
    if (!p.fields.empty()) ppis.back()["fields"] = FieldsJson(p.fields);
    if (!p.note.empty()) ppis.back()["note"] = p.note;
  }
  j["ppis"] = ppis;
  json hobs = json::array();
  for (const HobFact& h : facts.hobs) {
    json hob = {{"address", h.address},
                {"type", h.type},
                {"type_name", h.type_name},
                {"length", h.length},
                {"bytes", HexBytes(h.bytes)}};
    if (h.has_guid) {
      hob["guid"] = FormatGuid(h.guid);
      hob["name"] = h.name;
    }
    if (h.decoded) hob["fields"] = FieldsJson(h.fields);
    hobs.push_back(hob);
  }
  j["hobs"] = hobs;
  json codes = json::array();
  for (const PostCodeFact& c : facts.post_codes) {
    codes.push_back(
        {{"port", c.port}, {"width", c.width}, {"value", c.value}, {"time_ns", c.time_ns}});
  }
  j["post_codes"] = codes;
  json reads = json::array();
  for (const auto& r : facts.variable_reads) {
    reads.push_back({{"name", r.name}, {"guid", FormatGuid(r.vendor)}, {"status", r.status}});
  }
  j["variable_reads"] = reads;
  json pcd = json::array();
  for (const PcdSetFact& p : facts.pcd_sets)
    pcd.push_back({{"token", p.token}, {"value", p.value}});
  j["pcd_sets"] = pcd;
  if (facts.cache_present) {
    json calls = json::array();
    json active = json::array();
    for (const auto& c : facts.cache_calls) calls.push_back(CacheRecordJson(c));
    for (const auto& c : facts.cache_active) active.push_back(CacheRecordJson(c));
    j["cache"] = {{"calls", calls}, {"active", active}};
  } else {
    j["cache"] = json();
  }
  json devices = json::object();
  for (const auto& [name, c] : facts.devices)
    devices[name] = {{"reads", c.reads}, {"writes", c.writes}};
  j["devices"] = devices;
  j["unclaimed"] = {{"count", facts.unclaimed_total}, {"first", facts.unclaimed}};
  json calls = json::array();
  for (const FailedCall& c : facts.failed_calls) {
    calls.push_back({{"service", c.service},
                     {"number", c.number},
                     {"status", c.status},
                     {"status_name", StatusText(c.status)},
                     {"phase", c.phase}});
  }
  json callbacks = json::array();
  for (const CallbackStatus& c : facts.failed_callbacks) {
    callbacks.push_back({{"guid", FormatGuid(c.guid)},
                         {"name", ModuleGuidName(c.guid)},
                         {"callback", c.callback},
                         {"status", c.status},
                         {"status_name", StatusText(c.status)},
                         {"phase", c.phase}});
  }
  j["failures"] = {
      {"service_calls", calls},
      {"callbacks", callbacks},
      {"inconsistent_records", facts.inconsistent_records},
      {"fault_injected", facts.fault_injected},
      {"missing_records", facts.fault_injected ? json(facts.missing_records) : json()}};
  j["memory_init"] = MemoryInitJson(facts);
  // Present only when the scenario changed an input beyond the machine.
  json inputs = json::object();
  if (!facts.option_overrides.empty()) {
    json options = json::array();
    for (const OptionOverrideFact& o : facts.option_overrides) {
      options.push_back(
          {{"group", o.group}, {"index", o.index}, {"value", o.value}, {"compiled", o.compiled}});
    }
    inputs["options"] = options;
  }
  if (!facts.gpio_tables_replaced.empty()) {
    json tables = json::object();
    for (const auto& [table, differing] : facts.gpio_tables_replaced)
      tables[table] = {{"entries_differing", differing}};
    inputs["gpio_tables"] = tables;
  }
  if (!facts.input_notes.empty()) inputs["notes"] = facts.input_notes;
  if (const auto& g = facts.settings_guard) {
    inputs["settings_guard"] = {{"check", g->check}, {"checks", g->checks}, {"starts", g->starts}};
  }
  if (const auto& e = facts.pch_extension) {
    inputs["pch_extension"] = {{"status", e->status}, {"calls", e->calls}};
  }
  if (!inputs.empty()) j["inputs"] = inputs;
  return j;
}

json ChromeTrace(BootRun& run, const BootFacts& facts) {
  // The file format comes from the streaming writer, fed the kept accesses;
  // it names GUIDs through GuidName, so the module's names are registered.
  RegisterModuleGuidNames();
  char* text = nullptr;
  size_t size = 0;
  FILE* memory = open_memstream(&text, &size);
  ChromeTraceOptions every;
  every.every_access = true;
  {
    ChromeTraceWriter writer(memory, every);
    for (const TraceEntry& e : run.machine().trace().entries()) writer.OnAccess(e);
    writer.Finish(run);
  }
  fclose(memory);
  json trace = json::parse(text, text + size);
  free(text);
  return trace;
}

}  // namespace sim
