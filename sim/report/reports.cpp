/*
 * Turns the facts gathered from one simulated boot into output: a human report, a field-by-field
 * listing of named records, a JSON tree, the same JSON written straight to text, and a Chrome
 * trace. The human and JSON reports are driven by tables of functions, each of which reads the
 * const facts and adds its own part to a shared buffer or tree. JsonReport builds the whole tree;
 * JsonReportText builds it without the bulky parts and writes those from the facts at the place
 * their key sorts to. The two JSON paths therefore have to agree on field formats, on key order
 * and on which of two equal names wins. Sections treat a missing source and an empty list
 * differently, so null, an absent key and an empty array each carry their own meaning.
 */
#include "sim/report/reports.h"

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string_view>

#include "pi/pi_hob.h"
#include "sim/foundation/guid.h"
#include "sim/report/chrome_trace.h"
#include "sim/report/meminit_report.h"
#include "sim/report/text.h"
#include "sim/report/time_causes.h"

namespace sim {
namespace {

using nlohmann::json;

// The status's name; null for a status without one.
const char* StatusName(pi::Status status) {
  // A status without a case here reaches the null at the end, and AppendPiece then prints it in
  // hex; a new name needs just a new case.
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
  return nullptr;
}

// "EFI_NOT_FOUND", or the status in hex.
struct StatusText {
  pi::Status status;
};
// Wrapping a status in StatusText lets it stand among the pieces of an Append call. The output
// type is a template parameter because the sections write to a TextBuffer while StatusString
// writes to a std::string.
template <typename Out>
void AppendPiece(Out* out, StatusText s) {
  if (const char* name = StatusName(s.status)) {
    out->append(name);
  } else {
    AppendHex(out, s.status, 8);
  }
}
// Gives the JSON report the same spelling as the human one, including the hex form of a status
// without a name.
std::string StatusString(pi::Status status) {
  std::string text;
  AppendPiece(&text, StatusText{status});
  return text;
}

// "Name=value": decimal below 10, else hex; or "Name=text".
void AppendField(TextBuffer* out, const Field& f) {
  out->append(f.name);
  out->push_back('=');
  // A text takes precedence over the number, so a field whose text is empty is printed as its
  // value. A value of 9 comes out in decimal, 10 already in hex.
  if (!f.text.empty()) {
    out->append(f.text);
  } else if (f.value < 10) {
    AppendDecimal(out, f.value);
  } else {
    AppendHex(out, f.value);
  }
}

void AppendFields(TextBuffer* out, const std::vector<Field>& fields) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i != 0) out->push_back(' ');
    AppendField(out, fields[i]);
  }
}

// Each field on its own line, for records with texts (store contents).
void FieldLines(TextBuffer* out, const std::vector<Field>& fields, const char* indent) {
  // Two passes: the fields without a text share one line, then each text gets a line of its own,
  // so texts follow the numbers whatever their order in the vector. The flag chooses between the
  // indent (first number) and a space (later ones), and tells whether a line was begun that must
  // be ended.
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
    Append(out, indent, f.name, ": ", f.text, '\n');
  }
}

// The fields with texts only (a table's block list, named memory types),
// each on its own line: beside a record's fields, where the numbers are.
void TextFieldLines(TextBuffer* out, const std::vector<Field>& fields, const char* indent) {
  for (const Field& f : fields) {
    if (!f.text.empty()) Append(out, indent, f.name, ": ", f.text, '\n');
  }
}

// 16 bytes a line, indented: the `size` bytes at `bytes`.
void Dump(TextBuffer* out, const uint8_t* bytes, size_t size, const char* indent) {
  static const char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < size; i += 16) {
    out->append(indent);
    AppendHexDigits(out, i, 4, /*lower=*/true);
    // Sized for a full line exactly: the colon, 16 times a space and two digits, and the newline
    // make 50 characters. For 20 bytes the loop writes two lines, at offsets 0 and 16, with 16 and
    // 4 bytes; for none it writes nothing.
    char line[3 * 16 + 2];
    size_t n = 0;
    line[n++] = ':';
    for (size_t j = i; j < size && j < i + 16; ++j) {
      line[n++] = ' ';
      line[n++] = kHex[bytes[j] >> 4];
      line[n++] = kHex[bytes[j] & 15];
    }
    line[n++] = '\n';
    out->append(line, n);
  }
}

// The result is an object, so when two fields have one name the later one replaces the earlier.
// The same test as in AppendField decides between text and number.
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

// Record fields by name: numbers as numbers, pointers by region ("car+0x1a8",
// "null", "elsewhere"), GUIDs, bytes and reserved ranges as text.
json RecordFieldsJson(const RecordFields& fields) {
  // Assigning by name means the last of several fields with one name stays. AppendRecordFields has
  // to reproduce this, because JsonReportText writes these objects without building them.
  json j = json::object();
  for (const RecordField& f : fields) {
    if (f.kind == FieldKind::kNumber) {
      j[std::string(f.name)] = f.value;
    } else {
      j[std::string(f.name)] = std::string(f.text);
    }
  }
  return j;
}

// The human report shows this much of a record; --json has every byte.
constexpr size_t kRecordBytesShown = 256;

// Reset and Activate carry no range, so they return early. A SetRange is printed with its base,
// its length and, in parentheses, base plus length, which is the first address after the range:
// base 0 with length 0xA0000 ends at 0xA0000.
void AppendCacheCall(TextBuffer* out, const CachePpi::Record& r) {
  switch (r.call) {
    case CachePpi::Call::kReset:
      out->append("Reset");
      return;
    case CachePpi::Call::kActivate:
      out->append("Activate");
      return;
    case CachePpi::Call::kSetRange:
      break;
  }
  Append(out, "SetRange ", AsHex{r.base, 8}, " + ", AsHex{r.length, 8}, " (",
         AsHex{r.base + r.length, 8}, ") ", CacheTypeName(r.type));
}

json CacheRecordJson(const CachePpi::Record& r) {
  // Whatever is neither a reset nor an activate is named set_range. The keys for base, length and
  // type exist for that call alone, so a reader of the JSON has to look at "call" first.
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

// The library reads a braced list of pairs that start with strings as an object, not as an array
// of arrays; the JSON functions below rely on this too. "size" counts bytes, so "bytes" has twice
// as many characters.
json Block(const MemoryBlock& b) {
  return {{"address", b.address}, {"size", b.bytes.size()}, {"bytes", HexBytes(b.bytes)}};
}

}  // namespace

// The string gets its full length first and is then filled in place, high half of each byte before
// the low half: the bytes 0x0F 0xA0 give "0fa0". With size 0 the loop does not run and the pointer
// is not read, which is what an empty vector needs.
std::string HexBytes(const uint8_t* bytes, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text(size * 2, '\0');
  char* digit = text.data();
  for (const uint8_t* b = bytes; b != bytes + size; ++b) {
    *digit++ = kDigits[*b >> 4];
    *digit++ = kDigits[*b & 15];
  }
  return text;
}

std::string HexBytes(const std::vector<uint8_t>& bytes) {
  return HexBytes(bytes.data(), bytes.size());
}

namespace {

// The human report's sections, in the order they are printed. A section
// appends its text to `out`; every section but the first starts with an
// empty line.

void HeaderSection(TextBuffer* out, const BootFacts& facts) {
  Append(out, "Simulated boot of PreMemBoardPeim: scenario \"", facts.scenario, "\" (",
         facts.description, ")\n\n");
  Append(out, "Boot mode: ", AsHex{facts.final_boot_mode, 2}, ' ',
         BootModeName(facts.final_boot_mode));
  // The starting mode is mentioned just when the boot changed it, so its absence means both modes
  // were equal.
  if (facts.final_boot_mode != facts.initial_boot_mode) {
    Append(out, " (the Foundation started with ", AsHex{facts.initial_boot_mode, 2}, ' ',
           BootModeName(facts.initial_boot_mode), ")");
  }
  out->push_back('\n');
  if (facts.board_known) {
    Append(out, "Board: id ", facts.board_id, " (");
    AppendFields(out, facts.board);
    out->append(")\n");
  } else {
    out->append("Board: no PlatformInfoHob was published\n");
  }
  if (facts.reset.requested) {
    Append(out, "Reset: requested in phase \"", facts.reset.phase, "\", type ",
           AsHex{facts.reset.type, 2}, " at ", AsMicros{facts.reset.time_ns},
           "; the boot ended there\n");
  } else {
    out->append("Reset: none requested\n");
  }
}

// What the module saw of its inputs, and a warning for each one it does not
// know.
void DetectedSection(TextBuffer* out, const BootFacts& facts) {
  const DetectedInputs& d = facts.detected;
  out->append("\nWhat the module saw:\n");
  // The chipset flag guards the PCH fields here and the wake inputs further down; DetectedJson
  // uses the same flag to write null for both.
  if (d.chipset) {
    Append(out, "  PCH: device id ", AsHex{d.pch_device_id, 4}, ", revision ",
           AsHex{d.pch_revision, 2}, ": ", d.pch.series, " series");
    if (d.pch.revision_known) Append(out, ", stepping code ", d.pch.stepping_code);
    // The order of the tests matters: an unknown device id is reported as such whatever
    // revision_known says, and the revision is blamed only when the device is known.
    out->append(d.pch.device_known && d.pch.revision_known ? " (both known to the module)\n"
                : d.pch.device_known ? " (a revision the module does not know)\n"
                                     : " (a device id the module does not know)\n");
  } else {
    out->append("  PCH: none (the scenario's machine has no chipset of the module's)\n");
  }
  Append(out, "  processor: signature ", AsHex{d.cpu_signature, 8}, " (", d.cpu, ")\n");
  Append(out, "  board: ", d.board, '\n');
  if (d.chipset) Append(out, "  wake and boot mode inputs: ", d.wake, '\n');
  Append(out, "  variables read: ", d.variables_read.size());
  // The first name opens the parenthesis and later ones are preceded by a comma; the closing one
  // is written only for a list that is not empty. Two names A and B give "2 (A, B)", none gives a
  // bare "0". The same pattern is used for the missing variables and in InputsSection.
  for (size_t i = 0; i < d.variables_read.size(); ++i)
    Append(out, i == 0 ? " (" : ", ", d.variables_read[i]);
  if (!d.variables_read.empty()) out->push_back(')');
  Append(out, "; missing: ", d.variables_missing.size());
  for (size_t i = 0; i < d.variables_missing.size(); ++i)
    Append(out, i == 0 ? " (" : ", ", d.variables_missing[i]);
  if (!d.variables_missing.empty()) out->push_back(')');
  out->push_back('\n');
  for (const std::string& w : d.warnings) Append(out, "  warning: ", w, '\n');
}

// A time right-aligned in `width` columns.
void AppendMicrosColumn(TextBuffer* out, uint64_t ns, size_t width) {
  // The time goes into a string of its own first, because right alignment needs its length before
  // the first character can be written.
  std::string text;
  AppendMicros(&text, ns);
  AppendPadded(out, text, width, /*right=*/true);
}

void PhasesSection(TextBuffer* out, const BootFacts& facts) {
  out->append("\nPhases (virtual time):\n");
  for (const PhaseRecord& p : facts.phases) {
    // A phase that did not run has a reason in place of times, so its start, end and status are
    // not printed.
    if (!p.ran) {
      Append(out, "  ", p.name, ": not run: ", p.skipped_because, '\n');
      continue;
    }
    out->append("  ");
    AppendPadded(out, p.name, 10);
    out->push_back(' ');
    AppendMicrosColumn(out, p.start_ns, 14);
    out->append(" .. ");
    AppendMicrosColumn(out, p.end_ns, 14);
    Append(out, "  ", p.what);
    // A phase can have run without returning a status; the flag keeps such a phase from being
    // printed with a status it never gave.
    if (p.has_status) Append(out, "; returned ", StatusText{p.status});
    if (!p.ended_by.empty()) Append(out, "; ended by ", p.ended_by);
    out->push_back('\n');
  }
}

// " (phase NAME)", or nothing when the phase is not known.
void AppendPhase(TextBuffer* out, const std::string& phase) {
  if (!phase.empty()) Append(out, " (phase ", phase, ")");
}

// Failed calls, callbacks that did not succeed, inconsistent records and,
// with an injected fault, the records it cost.
void FailuresSection(TextBuffer* out, const BootFacts& facts) {
  out->append("\nFailed service calls:");
  if (facts.failed_calls.empty()) out->append(" none");
  out->push_back('\n');
  for (const FailedCall& c : facts.failed_calls) {
    Append(out, "  ", c.service, " call ", c.number, ": ", StatusText{c.status});
    AppendPhase(out, c.phase);
    out->push_back('\n');
  }
  // When the Foundation's log overflowed, the list above covers just the calls that were kept, so
  // a " none" there does not show that no call failed.
  if (facts.foundation_events_dropped != 0) {
    Append(out, "  (Foundation log full: ", facts.foundation_events_dropped,
           " later calls and events not kept, nor listed here)\n");
  }
  out->append("Callbacks that did not succeed:");
  if (facts.failed_callbacks.empty()) out->append(" none");
  out->push_back('\n');
  for (const CallbackStatus& c : facts.failed_callbacks) {
    Append(out, "  notification of ", ModuleGuidName(c.guid), " (callback ", AsHex{c.callback, 8},
           "): ", StatusText{c.status});
    AppendPhase(out, c.phase);
    out->push_back('\n');
  }
  if (!facts.inconsistent_records.empty()) {
    out->append("Inconsistent records:\n");
    for (const std::string& line : facts.inconsistent_records) Append(out, "  ", line, '\n');
  }
  // The missing records come from a comparison with a fault-free boot, so they are printed only
  // for a boot with an injected fault. Without one the section says nothing, rather than " none",
  // which would read as a result.
  if (facts.fault_injected) {
    out->append("Records a fault-free boot of the scenario publishes and this one does not:");
    if (facts.missing_records.empty()) out->append(" none");
    out->push_back('\n');
    for (const std::string& name : facts.missing_records) Append(out, "  ", name, '\n');
  }
  // What the report lacks (the Foundation's log is named above).
  if (facts.post_codes_dropped != 0 || facts.trace_dropped != 0) {
    out->append("Logs that ran full (the report is not whole):\n");
    if (facts.post_codes_dropped != 0)
      Append(out, "  POST codes: ", facts.post_codes_dropped, " writes not kept\n");
    if (facts.trace_dropped != 0)
      Append(out, "  accesses kept for the report: ", facts.trace_dropped, " not kept\n");
  }
}

// Where each phase's virtual time went, by cause (sim/report/time_causes.h).
void TimeSection(TextBuffer* out, const BootFacts& facts) {
  constexpr size_t kColumn = 16;
  out->append(
      "\nWhere the virtual time went (each access and the wait after it, by the device it went "
      "to):\n");
  out->append("  ");
  AppendPadded(out, "phase", 10);
  // The heading row and the rows below share one index over the causes and one column width. A
  // cause added to the names has to be added to the per-phase times at the same position, or the
  // columns no longer match their headings.
  for (const char* cause : kTimeCauseNames) AppendPadded(out, cause, kColumn, /*right=*/true);
  out->push_back('\n');
  // Collects the sums for the "boot" row. Phases that did not run are skipped before they are
  // added, so that row is the sum of the rows printed above it.
  uint64_t total[kTimeCauses] = {};
  for (const PhaseRecord& p : facts.phases) {
    if (!p.ran) continue;
    // Not initialised here: PhaseTimeByCause has to set all kTimeCauses entries, since each one is
    // printed and added to the totals.
    uint64_t ns[kTimeCauses];
    PhaseTimeByCause(p, ns);
    out->append("  ");
    AppendPadded(out, p.name, 10);
    for (int c = 0; c < kTimeCauses; ++c) {
      AppendMicrosColumn(out, ns[c], kColumn);
      total[c] += ns[c];
    }
    out->push_back('\n');
  }
  out->append("  ");
  AppendPadded(out, "boot", 10);
  for (uint64_t ns : total) AppendMicrosColumn(out, ns, kColumn);
  out->push_back('\n');
  // The devices that took most of each phase: the three longest, ties in
  // the phase's order.
  for (const PhaseRecord& p : facts.phases) {
    if (!p.ran || p.device_ns.empty()) continue;
    // Pointers into the phase's own list, so that ordering them neither copies the names nor
    // touches the const facts.
    std::vector<const std::pair<std::string, uint64_t>*> devices;
    devices.reserve(p.device_ns.size());
    for (const auto& d : p.device_ns) devices.push_back(&d);
    const size_t shown = std::min<size_t>(devices.size(), 3);
    // partial_sort does not keep equal elements in order, so the comparison settles ties by
    // address, which for elements of one list is their position. Times of 5, 9, 5 and 7 show 9, 7
    // and the first of the two 5s. With fewer than three devices `shown` is the full count and the
    // whole list is sorted.
    std::partial_sort(devices.begin(), devices.begin() + shown, devices.end(),
                      [](const auto* a, const auto* b) {
                        return a->second != b->second ? a->second > b->second : a < b;
                      });
    Append(out, "  ", p.name, ", longest:");
    for (size_t i = 0; i < shown; ++i) {
      Append(out, i == 0 ? " " : ", ", devices[i]->first, ' ', AsMicros{devices[i]->second});
    }
    out->push_back('\n');
  }
  // Leaves the function, so output for boots without steps has to be written before this point.
  if (facts.steps.empty()) return;
  // The module's outer steps (a traced boot has them): each entry point and
  // the steps it runs.
  out->append("  by step (a traced boot: the module's entry points and the steps they run):\n");
  for (const StepSpanRecord& s : facts.steps) {
    // Depth 0 is an entry point and depth 1 a step it runs; deeper ones are left to the JSON
    // report, which lists all depths.
    if (s.depth > 1) continue;
    out->append("    ");
    // The indent is part of the padded text, two spaces for each level, so the times stay in one
    // column at both depths.
    AppendPadded(out, std::string(s.depth * 2, ' ') + s.name, 30);
    AppendMicrosColumn(out, s.end_ns - s.start_ns, kColumn);
    out->push_back('\n');
  }
}

// A record whose layout the report does not know: its first bytes and the
// buffers it points at.
void PpiRecordBytes(TextBuffer* out, const PpiFact& p) {
  // A record of 300 bytes is dumped up to byte 256 and followed by a line saying that 44 more
  // exist. For the buffers just the address and size are printed, not the contents.
  const std::vector<uint8_t>& bytes = p.record.bytes;
  const size_t shown = std::min(bytes.size(), kRecordBytesShown);
  Dump(out, bytes.data(), shown, "        ");
  if (bytes.size() > shown) {
    Append(out, "        ... ", bytes.size() - shown,
           " more bytes (--json has the whole record)\n");
  }
  for (const MemoryBlock& b : p.buffers) {
    Append(out, "        buffer ", AsHex{b.address, 8}, ", ", b.bytes.size(), " bytes\n");
  }
}

// The part of a field's name before its first '.' or "->" (the block or
// array element it is in), or "" for a field of the record itself.
std::string_view GroupOf(std::string_view name) {
  // "root_ports[3].flags" gives "root_ports[3]", "table->size" gives "table", and "flags" gives an
  // empty view. A '-' counts only with a '>' right after it, and the length test comes first so
  // that a trailing '-' does not read past the end. The result points into the name passed in and
  // lives no longer than that name's characters.
  const size_t n = name.size();
  for (size_t at = 0; at < n; ++at) {
    if (name[at] == '.' || (name[at] == '-' && at + 1 < n && name[at + 1] == '>'))
      return std::string_view(name.data(), at);
  }
  return std::string_view();
}

// A record by field: how many fields it has and how many are zero, then the
// others as "name=value", a line for each block or array element
// ("root_ports[3]: flags=..."), wrapped.
void RecordFieldLines(TextBuffer* out, const RecordFields& fields, const std::string& name) {
  size_t zero = 0;
  // Each flag adds 0 or 1, so the sum is the number of zero fields; the loop below leaves exactly
  // those out.
  for (const RecordField& f : fields) zero += f.zero;
  Append(out, "        ", fields.size(), " fields, ", zero, " zero (--record ", name,
         " prints every field)");
  // Starts as something other than the empty group, so that a first field belonging to the record
  // itself also counts as a change of group and opens a line.
  std::string_view group = "-";
  size_t column = 0;
  bool line_start = true;
  // One buffer for all values, emptied for each field, which spares an allocation per field.
  TextBuffer value(256);
  for (const RecordField& f : fields) {
    if (f.zero) continue;
    const std::string_view g = GroupOf(f.name);
    size_t skip = g.size();
    // For "root_ports[3].flags" the group is 13 characters and the dot one more, which leaves
    // "flags". Reading the character at `skip` is within the name, because GroupOf returns a group
    // that is not empty only when a separator follows it.
    if (skip != 0) skip += f.name[skip] == '.' ? 1 : 0;  // "->" stays: the buffer's fields
    // The piece is "name=value", cut to 72 characters and "..." when longer than 80.
    const std::string_view own = f.name.substr(skip);
    value.resize(0);
    AppendFieldValue(&value, f);
    size_t piece_size = own.size() + 1 + value.size();
    bool cut = false;
    // The length printed for a cut piece is 72 characters and three dots, hence 75. A piece of
    // exactly 80 stays whole, while one of 81 is cut.
    if (piece_size > 80) {
      piece_size = 75;
      cut = true;
    }
    // Only neighbouring fields share a heading: a group that comes back after another one gets its
    // heading again.
    if (g != group) {
      group = g;
      out->append("\n          ");
      column = 10;
      // Fields of the record itself have no heading, so their first piece follows the indent
      // directly. After a heading this is false, which puts a space between the colon and the
      // first piece.
      line_start = g.empty();
      if (!g.empty()) {
        out->append(g.data(), g.size());
        out->push_back(':');
        column += g.size() + 1;
      }
    }
    // The 1 is the space before the piece. At column 60 a piece of 39 ends at 100 and stays, while
    // one of 40 moves to the next line. A piece that stands first on a line is not wrapped again;
    // at no more than 80 characters after an indent of 12 it fits in any case.
    if (!line_start && column + 1 + piece_size > 100) {
      out->append("\n            ");
      column = 12;
      line_start = true;
    }
    if (!line_start) {
      out->push_back(' ');
      ++column;
    }
    if (!cut) {
      out->append(own.data(), own.size());
      out->push_back('=');
      out->append(value.data(), value.size());
    } else {
      // The cut can fall in the name or in the value, so the two are joined before they are
      // shortened. The joined text is longer than 80 here, so resizing to 72 always shortens it.
      std::string piece(own);
      piece.push_back('=');
      piece.append(value.data(), value.size());
      piece.resize(72);
      out->append(piece);
      out->append("...", 3);
    }
    column += piece_size;
    line_start = false;
  }
  out->push_back('\n');
}

void PpisSection(TextBuffer* out, const BootFacts& facts) {
  out->append("\nPPIs installed, in order:\n");
  for (const PpiFact& p : facts.ppis) {
    out->append("  ");
    AppendDecimal(out, p.order, 2);
    Append(out, "  ", AsGuid{p.guid}, "  ", p.name, "  by ",
           p.by_module ? "the module" : "the harness", " in ", p.phase.empty() ? "?" : p.phase,
           ", interface ", AsHex{p.interface, 8});
    // Three cases: the size is known and the record complete, the record was cut and `outside`
    // explains it, or the size is not known at all. The first test wins if both a known size and a
    // note on the cut are present.
    if (p.record_known) {
      Append(out, ", record ", p.record.bytes.size(), " bytes");
    } else if (!p.outside.empty()) {
      Append(out, ", record cut after ", p.record.bytes.size(), " bytes");
    } else {
      out->append(", record size unknown");
    }
    if (!p.buffers.empty()) Append(out, ", ", p.buffers.size(), " buffers referenced");
    out->push_back('\n');
    if (!p.note.empty()) Append(out, "        ", p.note, '\n');
    if (!p.outside.empty()) Append(out, "        ", p.outside, '\n');
    // The most detailed form available is used: the record's full layout, then the selected
    // fields, then raw bytes. With a full layout only the texts of the selected fields are added,
    // since their numbers already appear among the record's own fields.
    if (!p.record_fields.empty()) {
      TextFieldLines(out, p.fields, "        ");
      RecordFieldLines(out, p.record_fields, p.name);
    } else if (!p.fields.empty()) {
      FieldLines(out, p.fields, "        ");
    } else if (!p.record.bytes.empty()) {
      PpiRecordBytes(out, p);
    }
  }
}

void HobsSection(TextBuffer* out, const BootFacts& facts) {
  out->append("\nHOBs, in list order:\n");
  for (const HobFact& h : facts.hobs) {
    Append(out, "  ", AsHex{h.address, 8}, "  ", h.type_name, " (", h.length, " bytes)");
    if (h.has_guid) Append(out, "  ", h.name, ' ', AsGuid{h.guid});
    out->push_back('\n');
    // The same choice as for PPIs: full layout, then selected fields, then bytes. The entry that
    // ends the list has no contents to dump, so it gets its heading line alone.
    if (!h.record_fields.empty()) {
      TextFieldLines(out, h.fields, "        ");
      RecordFieldLines(out, h.record_fields, h.name);
    } else if (h.decoded) {
      FieldLines(out, h.fields, "        ");
    } else if (h.type != pi::HOB_TYPE_END_OF_HOB_LIST) {
      // Undecoded: the bytes after the header (and the GUID).
      const size_t skip =
          std::min(h.has_guid ? sizeof(pi::GuidHob) : sizeof(pi::HobHeader), h.bytes.size());
      // The offset is capped at the number of bytes held, so the subtraction cannot wrap round
      // when there are fewer bytes than a header; the dump is then empty. Offsets in the dump
      // count from the first byte after the header, not from the start of the HOB.
      Dump(out, h.bytes.data() + skip, h.bytes.size() - skip, "        ");
    }
  }
}

void CacheSection(TextBuffer* out, const BootFacts& facts) {
  out->append("\nCache settings (through the cache PPI):");
  // A scenario without a cache PPI is told apart from one whose module made no cache calls.
  // CacheJson keeps the distinction: null for the first, empty arrays for the second.
  if (!facts.cache_present) {
    out->append(" the scenario has no cache PPI\n");
    return;
  }
  if (facts.cache_calls.empty()) {
    out->append(" none made\n");
    return;
  }
  out->push_back('\n');
  for (const auto& c : facts.cache_calls) {
    out->append("  ");
    AppendCacheCall(out, c);
    out->push_back('\n');
  }
  out->append("  in effect after the last Activate:");
  if (facts.cache_active.empty()) out->append(" none");
  out->push_back('\n');
  for (const auto& c : facts.cache_active) {
    out->append("    ");
    AppendCacheCall(out, c);
    out->push_back('\n');
  }
}

// A list section's title, followed by " none" when it has no lines.
void ListTitle(TextBuffer* out, const char* title, bool empty) {
  out->append(title);
  if (empty) out->append(" none");
  out->push_back('\n');
}

void PostCodesSection(TextBuffer* out, const BootFacts& facts) {
  ListTitle(out, "\nPOST codes (ports 0x80/0x81):", facts.post_codes.empty());
  for (const PostCodeFact& c : facts.post_codes) {
    // The width is in bytes and each byte takes two hex digits: a write of width 1 is shown with
    // two digits, one of width 2 with four.
    Append(out, "  ", AsHex{c.value, c.width * 2}, " to port ", AsHex{c.port, 2}, " at ",
           AsMicros{c.time_ns}, '\n');
  }
  if (facts.post_codes_dropped != 0)
    Append(out, "  (log full: ", facts.post_codes_dropped, " more writes not kept)\n");
}

void PcdSection(TextBuffer* out, const BootFacts& facts) {
  ListTitle(out, "\nPCD values set:", facts.pcd_sets.empty());
  for (const PcdSetFact& p : facts.pcd_sets) {
    Append(out, "  token ", p.token, " = ", AsHex{p.value, 4}, '\n');
  }
}

void VariablesSection(TextBuffer* out, const BootFacts& facts) {
  ListTitle(out, "\nVariables read:", facts.variable_reads.empty());
  for (const auto& r : facts.variable_reads) {
    Append(out, "  \"", r.name, "\" ", AsGuid{r.vendor}, ": ", StatusText{r.status}, '\n');
  }
}

void DevicesSection(TextBuffer* out, const BootFacts& facts) {
  out->append("\nDevice accesses:\n");
  for (const auto& [name, c] : facts.devices) {
    out->append("  ");
    AppendPadded(out, name, 28);
    out->push_back(' ');
    AppendDecimal(out, c.reads, 8);
    out->append(" reads ");
    AppendDecimal(out, c.writes, 8);
    out->append(" writes\n");
  }
  Append(out, "  unclaimed accesses: ", facts.unclaimed_total, '\n');
  // The first few; the JSON report lists more, the trace all of them.
  const size_t shown = std::min<size_t>(facts.unclaimed.size(), 10);
  for (size_t i = 0; i < shown; ++i) Append(out, "    ", facts.unclaimed[i], '\n');
  if (facts.unclaimed_total > shown) {
    Append(out, "    ... and ", facts.unclaimed_total - shown, " more\n");
  }
  if (facts.trace_dropped != 0)
    Append(out, "  (trace full: ", facts.trace_dropped, " accesses not kept)\n");
}

// "1 time", "3 times".
void AppendTimes(TextBuffer* out, size_t n) { Append(out, n, n == 1 ? " time" : " times"); }

// What the scenario changed about the module's inputs beyond the machine,
// and the outside PPIs that only some scenarios have. Nothing when none.
void InputsSection(TextBuffer* out, const BootFacts& facts) {
  // The heading and everything below it depend on this test. A new kind of changed input has to be
  // added here as well as printed below, or it stays hidden in a scenario that changes nothing
  // else.
  const bool any = !facts.option_overrides.empty() || !facts.gpio_tables_replaced.empty() ||
                   !facts.input_notes.empty() || facts.settings_guard || facts.pch_extension;
  if (!any) return;
  out->append("\nInputs the scenario changed:\n");
  for (const OptionOverrideFact& o : facts.option_overrides) {
    Append(out, "  ", o.group, " option ", o.index, " = ", AsHex{o.value, 2},
           " (compiled in: ", AsHex{o.compiled, 2}, ")\n");
  }
  for (const auto& [table, differing] : facts.gpio_tables_replaced) {
    Append(out, "  board GPIO table ", table, " replaced (", differing,
           " entries differ from the compiled-in one)\n");
  }
  for (const std::string& note : facts.input_notes) Append(out, "  ", note, '\n');
  // The guard's checks are only counted, whereas its starts are kept as a list of their arguments,
  // so the number of starts is the length of that list.
  if (const auto& g = facts.settings_guard) {
    Append(out, "  settings guard: GuardCheck returns ", g->check, ", called ");
    AppendTimes(out, g->checks);
    out->append("; GuardStart called ");
    AppendTimes(out, g->starts.size());
    for (size_t i = 0; i < g->starts.size(); ++i)
      Append(out, i == 0 ? " with " : ", ", g->starts[i]);
    out->push_back('\n');
  }
  // Present only in scenarios that supply the extension. The selectors are listed one for each
  // call, so their number is the call count.
  if (const auto& e = facts.pch_extension) {
    Append(out, "  PCH extension: returns ", StatusText{e->status}, ", called ");
    AppendTimes(out, e->calls.size());
    for (size_t i = 0; i < e->calls.size(); ++i) {
      Append(out, i == 0 ? " with selector " : ", ", e->calls[i]);
    }
    out->push_back('\n');
  }
}

using ReportSection = void (*)(TextBuffer* out, const BootFacts& facts);

// A new section is one function above and one row here.
constexpr ReportSection kHumanReportSections[] = {
    HeaderSection,   DetectedSection,  InputsSection,  PhasesSection,     TimeSection,
    FailuresSection, PpisSection,      HobsSection,    CacheSection,      PostCodesSection,
    PcdSection,      VariablesSection, DevicesSection, MemoryInitSection,
};

}  // namespace

namespace {

// One record whole: a line per field with its offset, width and value.
void WholeRecord(TextBuffer* out, const std::string& title, const RecordFields& fields) {
  out->append(title);
  out->push_back('\n');
  out->append("  offset   width  field                                     value\n");
  for (const RecordField& f : fields) {
    out->append("  ");
    // Marks an offset that counts from the start of a buffer the record points to, so that it is
    // not mistaken for one within the record.
    std::string offset = f.in_buffer ? "+" : "";
    AppendHex(&offset, f.offset, 4);
    AppendPadded(out, offset, 7);
    AppendDecimal(out, f.width, 7);
    out->append("  ");
    out->append(f.name.data(), f.name.size());
    // Names of 40 characters or more are printed whole and push the value to the right. Without
    // the test the unsigned subtraction would wrap round for a longer name and ask for an enormous
    // number of spaces.
    if (f.name.size() < 40) out->append(40 - f.name.size(), ' ');
    out->push_back(' ');
    if (f.kind == FieldKind::kReserved) {
      // Reserved bytes are spelled out only when some are set. The zero ones still get a line
      // here, unlike in RecordFieldLines, which leaves zero fields out.
      out->append(f.zero ? "(reserved, zero)" : "(reserved) ");
      if (!f.zero) out->append(f.text.data(), f.text.size());
    } else {
      out->append(FieldValueText(f));
    }
    out->push_back('\n');
  }
}

}  // namespace

// Prints each record with exactly this name, PPIs before HOBs, with an empty line between two of
// them. A record whose field layout is not known is passed over, so a name that exists can still
// return false. The output string is replaced in either case and is empty when nothing was found.
bool RecordReport(const BootFacts& facts, const std::string& name, std::string* text) {
  TextBuffer out(64 * 1024);
  bool found = false;
  for (const PpiFact& p : facts.ppis) {
    if (p.name != name || p.record_fields.empty()) continue;
    std::string title;
    Append(&title, p.name, ": PPI ", p.order, ", record at ", AsHex{p.record.address, 8}, ", ",
           p.record.bytes.size(), " bytes, ", p.record_fields.size(),
           " fields (offsets from the record; +offsets in the buffer a pointer leads to)");
    if (found) out.push_back('\n');
    WholeRecord(&out, title, p.record_fields);
    found = true;
  }
  for (const HobFact& h : facts.hobs) {
    if (h.name != name || h.record_fields.empty()) continue;
    std::string title;
    // The size leaves out the header and GUID, matching offsets that count from the data. It is an
    // unsigned subtraction, so a HOB with record fields must hold at least a whole GUID header.
    Append(&title, h.name, ": HOB at ", AsHex{h.address, 8}, ", ",
           h.bytes.size() - sizeof(pi::GuidHob), " data bytes, ", h.record_fields.size(),
           " fields (offsets from the data)");
    if (found) out.push_back('\n');
    WholeRecord(&out, title, h.record_fields);
    found = true;
  }
  *text = out.Take();
  return found;
}

// Lists the names RecordReport can find: it uses the same test for record fields, so both have to
// change together. Each name appears once, at the place it was first seen, even when several
// records share it.
std::vector<std::string> RecordNames(const BootFacts& facts) {
  std::vector<std::string> names;
  auto add = [&names](const std::string& name) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  };
  for (const PpiFact& p : facts.ppis) {
    if (!p.record_fields.empty()) add(p.name);
  }
  for (const HobFact& h : facts.hobs) {
    if (!h.record_fields.empty()) add(h.name);
  }
  return names;
}

// The table's order is the order on paper. Sections share nothing but the buffer and the const
// facts, so rows can be moved, apart from the header, which is the one that does not begin with an
// empty line.
std::string HumanReport(const BootFacts& facts) {
  TextBuffer out(64 * 1024);  // a default boot's report is some 23 KB
  for (ReportSection section : kHumanReportSections) section(&out, facts);
  return out.Take();
}

namespace {

// The JSON report's keys: each a function below and one row in
// kJsonReportSections.

void BootJson(json* j, const BootFacts& facts) {
  (*j)["scenario"] = facts.scenario;
  (*j)["hob_region"] = {{"address", facts.regions.car_begin},
                        {"size", facts.regions.car_end - facts.regions.car_begin}};
  (*j)["description"] = facts.description;
  (*j)["boot_mode"] = {{"initial", facts.initial_boot_mode},
                       {"final", facts.final_boot_mode},
                       {"name", BootModeName(facts.final_boot_mode)}};
  (*j)["board"] = facts.board_known
                      ? json{{"board_id", facts.board_id}, {"fields", FieldsJson(facts.board)}}
                      : json();
  (*j)["reset"] = facts.reset.requested ? json{{"requested", true},
                                               {"type", facts.reset.type},
                                               {"phase", facts.reset.phase},
                                               {"time_ns", facts.reset.time_ns}}
                                        : json{{"requested", false}};
}

void PhasesJson(json* j, const BootFacts& facts) {
  json phases = json::array();
  for (const PhaseRecord& p : facts.phases) {
    json ph = {{"name", p.name}, {"what", p.what}, {"ran", p.ran}};
    // The keys depend on whether the phase ran: times, status and ended_by, or the reason it was
    // skipped. A phase that ran without returning a status has null there, so a reader can tell
    // this from success.
    if (p.ran) {
      ph["start_ns"] = p.start_ns;
      ph["end_ns"] = p.end_ns;
      ph["status"] = p.has_status ? json(p.status) : json();
      ph["ended_by"] = p.ended_by.empty() ? json() : json(p.ended_by);
    } else {
      ph["skipped_because"] = p.skipped_because;
    }
    phases.push_back(std::move(ph));
  }
  (*j)["phases"] = std::move(phases);
  // Without steps the key is absent rather than an empty array. The return leaves the function, so
  // "phases" has to be stored before it.
  if (facts.steps.empty()) return;
  json steps = json::array();
  for (const StepSpanRecord& s : facts.steps) {
    steps.push_back(
        {{"name", s.name}, {"start_ns", s.start_ns}, {"end_ns", s.end_ns}, {"depth", s.depth}});
  }
  (*j)["steps"] = std::move(steps);
}

// `record_fields`: false where JsonReportText writes them itself.
void PpisTree(json* j, const BootFacts& facts, bool record_fields) {
  // Adds one object for each PPI, in the order of the facts and without skipping any.
  // AppendRecordList depends on this, because it pairs the objects with the facts by index.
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
                    {"buffers", std::move(buffers)}});
    // Optional keys are added to the object just pushed, and each is absent rather than empty when
    // there is nothing to say.
    if (!p.fields.empty()) ppis.back()["fields"] = FieldsJson(p.fields);
    if (record_fields && !p.record_fields.empty())
      ppis.back()["record_fields"] = RecordFieldsJson(p.record_fields);
    if (!p.note.empty()) ppis.back()["note"] = p.note;
    if (!p.outside.empty()) ppis.back()["outside"] = p.outside;
  }
  (*j)["ppis"] = std::move(ppis);
}

void HobsTree(json* j, const BootFacts& facts, bool record_fields) {
  json hobs = json::array();
  // Here too there must be one object for each HOB, in order, for AppendRecordList. "bytes" covers
  // the HOB from its header on, unlike the human report's dump, which starts after it.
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
    if (record_fields && !h.record_fields.empty())
      hob["record_fields"] = RecordFieldsJson(h.record_fields);
    hobs.push_back(std::move(hob));
  }
  (*j)["hobs"] = std::move(hobs);
}

void CallsJson(json* j, const BootFacts& facts) {
  json codes = json::array();
  for (const PostCodeFact& c : facts.post_codes) {
    codes.push_back(
        {{"port", c.port}, {"width", c.width}, {"value", c.value}, {"time_ns", c.time_ns}});
  }
  (*j)["post_codes"] = std::move(codes);
  // Present only when codes were lost, so its absence means that "post_codes" is complete.
  if (facts.post_codes_dropped != 0) (*j)["post_codes_dropped"] = facts.post_codes_dropped;
  json reads = json::array();
  for (const auto& r : facts.variable_reads) {
    reads.push_back({{"name", r.name}, {"guid", FormatGuid(r.vendor)}, {"status", r.status}});
  }
  (*j)["variable_reads"] = std::move(reads);
  json pcd = json::array();
  for (const PcdSetFact& p : facts.pcd_sets)
    pcd.push_back({{"token", p.token}, {"value", p.value}});
  (*j)["pcd_sets"] = std::move(pcd);
}

// The table needs functions of two arguments, so these wrappers fix the third to true.
// JsonReportText recognises the wrappers by address in the table and calls the tree functions
// itself with false.
void PpisJson(json* j, const BootFacts& facts) { PpisTree(j, facts, true); }
void HobsJson(json* j, const BootFacts& facts) { HobsTree(j, facts, true); }

// A register write as the behaviour captures' lines have it ("MMIO write32
// 0xfed1c3a0 = 0x1 (pch rcrb)", " xN" after a run of N).
void AppendRegisterWrite(TextBuffer* line, const RegisterWriteFact& w) {
  // The width is in bytes and the name shows bits: a width of 4 gives "write32". The device is the
  // one piece whose characters are not known to be plain, and AppendRegisterWrites relies on that
  // when it writes the line without escaping. A piece added here must be plain too.
  Append(line, AccessKindName(w.kind), 8 * w.width, " 0x");
  AppendHexDigits(line, w.address, 8, /*lower=*/true);
  line->append(" = 0x");
  AppendHexDigits(line, w.value, 1, /*lower=*/true);
  Append(line, " (", w.device, ')');
  if (w.count != 1) Append(line, " x", w.count);
}

// Present when the boot kept its accesses.
void RegisterWritesJson(json* j, const BootFacts& facts) {
  // An absent key means the accesses were not kept; an empty array means they were kept and there
  // was no register write.
  if (!facts.register_writes_kept) return;
  json writes = json::array();
  // The library's value type has no reserve of its own, so the array inside it is reached
  // directly. This avoids moving the strings repeatedly as a long list grows.
  writes.get_ref<json::array_t&>().reserve(facts.register_writes.size());
  TextBuffer line(256);  // each line is written here, then taken whole into its string
  for (const RegisterWriteFact& w : facts.register_writes) {
    AppendRegisterWrite(&line, w);
    // Nothing else clears the buffer between two lines, so the loop relies on Take leaving it
    // empty.
    writes.emplace_back(line.Take());
  }
  (*j)["register_writes"] = std::move(writes);
}

void CacheJson(json* j, const BootFacts& facts) {
  if (!facts.cache_present) {
    (*j)["cache"] = json();
    return;
  }
  json calls = json::array();
  json active = json::array();
  for (const auto& c : facts.cache_calls) calls.push_back(CacheRecordJson(c));
  for (const auto& c : facts.cache_active) active.push_back(CacheRecordJson(c));
  (*j)["cache"] = {{"calls", std::move(calls)}, {"active", std::move(active)}};
}

void DevicesJson(json* j, const BootFacts& facts) {
  json devices = json::object();
  for (const auto& [name, c] : facts.devices)
    devices[name] = {{"reads", c.reads}, {"writes", c.writes}};
  (*j)["devices"] = std::move(devices);
  (*j)["unclaimed"] = {{"count", facts.unclaimed_total}, {"first", facts.unclaimed}};
}

// Each failure has its status both as a number and as text, so a program need not parse the name.
// "missing_records" is null without an injected fault, meaning that nothing was compared; an empty
// array means that the comparison found nothing missing.
void FailuresJson(json* j, const BootFacts& facts) {
  json calls = json::array();
  for (const FailedCall& c : facts.failed_calls) {
    calls.push_back({{"service", c.service},
                     {"number", c.number},
                     {"status", c.status},
                     {"status_name", StatusString(c.status)},
                     {"phase", c.phase}});
  }
  json callbacks = json::array();
  for (const CallbackStatus& c : facts.failed_callbacks) {
    callbacks.push_back({{"guid", FormatGuid(c.guid)},
                         {"name", ModuleGuidName(c.guid)},
                         {"callback", c.callback},
                         {"status", c.status},
                         {"status_name", StatusString(c.status)},
                         {"phase", c.phase}});
  }
  (*j)["failures"] = {
      {"service_calls", std::move(calls)},
      {"callbacks", std::move(callbacks)},
      {"inconsistent_records", facts.inconsistent_records},
      {"fault_injected", facts.fault_injected},
      {"missing_records", facts.fault_injected ? json(facts.missing_records) : json()}};
  // Has to follow the assignment of "failures" above, which replaces the whole object and would
  // drop a key added earlier.
  if (facts.foundation_events_dropped != 0)
    (*j)["failures"]["foundation_events_dropped"] = facts.foundation_events_dropped;
}

void MemoryInitJsonSection(json* j, const BootFacts& facts) {
  (*j)["memory_init"] = MemoryInitJson(facts);
}

void DetectedJson(json* j, const BootFacts& facts) {
  const DetectedInputs& d = facts.detected;
  // Stays null when the machine has no chipset, so that zeros are not read as a real device id and
  // revision.
  json pch = json();
  if (d.chipset) {
    pch = {{"device_id", d.pch_device_id},
           {"revision", d.pch_revision},
           {"series", d.pch.series},
           {"device_known", d.pch.device_known},
           {"revision_known", d.pch.revision_known},
           {"stepping_code", d.pch.stepping_code}};
  }
  (*j)["detected"] = {{"pch", std::move(pch)},
                      {"cpu_signature", d.cpu_signature},
                      {"board", d.board},
                      {"wake", d.chipset ? json(d.wake) : json()},
                      {"variables_read", d.variables_read},
                      {"variables_missing", d.variables_missing},
                      {"warnings", d.warnings}};
}

// Present only when the scenario changed an input beyond the machine.
void InputsJson(json* j, const BootFacts& facts) {
  // The keys are gathered in an object of their own, which is added to the report only if
  // something was put in it. No separate test has to list the kinds of input, unlike the one in
  // InputsSection.
  json inputs = json::object();
  if (!facts.option_overrides.empty()) {
    json options = json::array();
    for (const OptionOverrideFact& o : facts.option_overrides) {
      options.push_back(
          {{"group", o.group}, {"index", o.index}, {"value", o.value}, {"compiled", o.compiled}});
    }
    inputs["options"] = std::move(options);
  }
  if (!facts.gpio_tables_replaced.empty()) {
    json tables = json::object();
    for (const auto& [table, differing] : facts.gpio_tables_replaced)
      tables[table] = {{"entries_differing", differing}};
    inputs["gpio_tables"] = std::move(tables);
  }
  if (!facts.input_notes.empty()) inputs["notes"] = facts.input_notes;
  if (const auto& g = facts.settings_guard) {
    inputs["settings_guard"] = {{"check", g->check}, {"checks", g->checks}, {"starts", g->starts}};
  }
  if (const auto& e = facts.pch_extension) {
    inputs["pch_extension"] = {{"status", e->status}, {"calls", e->calls}};
  }
  if (!inputs.empty()) (*j)["inputs"] = std::move(inputs);
}

using JsonSection = void (*)(json* j, const BootFacts& facts);

// A new key is one function above and one row here.
constexpr JsonSection kJsonReportSections[] = {
    BootJson,
    DetectedJson,
    PhasesJson,
    PpisJson,
    HobsJson,
    CallsJson,
    RegisterWritesJson,
    CacheJson,
    DevicesJson,
    FailuresJson,
    MemoryInitJsonSection,
    InputsJson,
};

}  // namespace

// The first assignment turns the null value into an object. The order of the sections does not
// show in the output, because the library keeps an object's keys sorted; each section must keep to
// its own keys, or it overwrites another's.
json JsonReport(const BootFacts& facts) {
  json j;
  j["format_version"] = kJsonFormatVersion;
  for (JsonSection section : kJsonReportSections) section(&j, facts);
  return j;
}

namespace {

// The characters the serializer copies as they are: printable ASCII but the
// quote and the backslash.
struct PlainJsonCharacters {
  // Built at compile time and indexed by byte. Control characters, 0x7F and everything from 0x80
  // up stay false, so strings with UTF-8 beyond ASCII go to the library.
  bool plain[256] = {};
  constexpr PlainJsonCharacters() {
    for (int c = 0x20; c <= 0x7E; ++c) plain[c] = c != '"' && c != '\\';
  }
};
constexpr PlainJsonCharacters kPlainJson;

// A string of plain characters (the report's names and hex strings) is
// copied while it is checked; any other is written by the library.
bool PlainJson(std::string_view s) {
  bool plain = true;
  // The cast is needed because char may be signed, and a byte of 0x80 or more would then be a
  // negative index. There is no early exit: most strings are expected to pass, and the loop stays
  // free of branches.
  for (char c : s) plain &= kPlainJson.plain[uint8_t(c)];
  return plain;
}

void AppendJsonString(TextBuffer* out, std::string_view s) {
  if (!PlainJson(s)) {
    // dump supplies the quotes itself. With its default settings it throws on text that is not
    // valid UTF-8.
    out->append(json(std::string(s)).dump());  // escapes and UTF-8 as the library writes them
    return;
  }
  // The two extra characters are the quotes. After the first is written the pointer stands on the
  // text, so the closing quote belongs at index s.size(): for "ab", four characters are reserved
  // and the last one is filled by that store.
  char* to = out->Extend(s.size() + 2);
  *to++ = '"';
  memcpy(to, s.data(), s.size());
  to[s.size()] = '"';
}

// Declared ahead because the object and array writers call it for their members, while it calls
// them for nested values.
void AppendJson(TextBuffer* out, const json& j, size_t indent, size_t depth);

// `depth` is the level of the object itself: members are indented one level further and the
// closing brace returns to it. The opening brace gets no indent, since it follows a key or an
// indent that the caller wrote.
void AppendJsonObject(TextBuffer* out, const json& j, size_t indent, size_t depth) {
  if (j.empty()) {
    out->append("{}", 2);
    return;
  }
  out->append("{\n", 2);
  bool first = true;
  for (const auto& [key, value] : j.get_ref<const json::object_t&>()) {
    if (!first) out->append(",\n", 2);
    first = false;
    out->append(indent * (depth + 1), ' ');
    AppendJsonString(out, key);
    out->append(": ", 2);
    AppendJson(out, value, indent, depth + 1);
  }
  out->push_back('\n');
  out->append(indent * depth, ' ');
  out->push_back('}');
}

// The layout is the same as for objects. AppendRecordList and AppendRegisterWrites write arrays by
// hand in this form, so a change here has to be made there as well.
void AppendJsonArray(TextBuffer* out, const json& j, size_t indent, size_t depth) {
  if (j.empty()) {
    out->append("[]", 2);
    return;
  }
  out->append("[\n", 2);
  bool first = true;
  for (const json& value : j) {
    if (!first) out->append(",\n", 2);
    first = false;
    out->append(indent * (depth + 1), ' ');
    AppendJson(out, value, indent, depth + 1);
  }
  out->push_back('\n');
  out->append(indent * depth, ' ');
  out->push_back(']');
}

void AppendJson(TextBuffer* out, const json& j, size_t indent, size_t depth) {
  switch (j.type()) {
    case json::value_t::object:
      AppendJsonObject(out, j, indent, depth);
      return;
    case json::value_t::array:
      AppendJsonArray(out, j, indent, depth);
      return;
    case json::value_t::string:
      AppendJsonString(out, j.get_ref<const std::string&>());
      return;
    case json::value_t::boolean:
      out->append(j.get<bool>() ? "true" : "false");
      return;
    case json::value_t::null:
      out->append("null", 4);
      return;
    case json::value_t::number_unsigned:
      AppendDecimal(out, j.get<uint64_t>());
      return;
    case json::value_t::number_integer: {
      const int64_t value = j.get<int64_t>();
      if (value < 0) out->push_back('-');
      // The magnitude is computed in unsigned arithmetic, which also works for the smallest 64-bit
      // value, whose positive counterpart does not fit int64_t. For -5 the cast gives 2^64 - 5,
      // and 0 minus that wraps to 5.
      AppendDecimal(out, value < 0 ? uint64_t(0) - uint64_t(value) : uint64_t(value));
      return;
    }
    default:  // floating-point numbers, binary values: as the library writes them
      out->append(j.dump());
      return;
  }
}

// The members of an object, one after another, each on its own line.
struct ObjectWriter {
  // The buffer belongs to the caller. For each member the caller calls Key and then writes exactly
  // one value, and it calls End once after the last.
  TextBuffer* out;
  size_t indent;
  size_t depth;  // the object's
  bool first = true;

  // Both openings are two characters long, so one length serves for either. The brace is held back
  // until the first key, which lets End still choose the short form.
  void Key(std::string_view key) {
    out->append(first ? "{\n" : ",\n", 2);
    first = false;
    out->append(indent * (depth + 1), ' ');
    AppendJsonString(out, key);
    out->append(": ", 2);
  }
  void End() {
    // No key was written, so not even the opening brace is out yet, and the empty object is
    // written in one piece as AppendJsonObject does.
    if (first) {
      out->append("{}", 2);
      return;
    }
    out->push_back('\n');
    out->append(indent * depth, ' ');
    out->push_back('}');
  }
};

// The tree's object `j` with one more member, `key`, written by `extra` at
// its place in key order (the library's objects are sorted by key).
template <typename Extra>
void AppendJsonObjectWith(TextBuffer* out, const json& j, size_t indent, size_t depth,
                          std::string_view key, Extra extra) {
  // The key must not be in the tree's object already, or it would be written twice.
  ObjectWriter o{out, indent, depth};
  bool written = false;
  for (const auto& [name, value] : j.get_ref<const json::object_t&>()) {
    // The new member goes before the first name that sorts after it. In a PPI's object
    // "record_fields" comes after "record" and before "time_ns".
    if (!written && std::string_view(name) > key) {
      o.Key(key);
      extra(depth + 1);
      written = true;
    }
    o.Key(name);
    AppendJson(out, value, indent, depth + 1);
  }
  // Reached without a write when the object is empty or all its names sort before the key, which
  // then comes last.
  if (!written) {
    o.Key(key);
    extra(depth + 1);
  }
  o.End();
}

// A record's fields as RecordFieldsJson's object: by name in key order, the
// last of a name where two fields have one (as assigning into the object).
void AppendRecordFields(TextBuffer* out, const RecordFields& fields, size_t indent, size_t depth) {
  // Sorts indices instead of the fields themselves, which leaves the const list alone and moves
  // four bytes at a time.
  std::vector<uint32_t> order(fields.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::vector<std::string_view> names(fields.size());
  for (size_t i = 0; i < fields.size(); ++i) names[i] = fields[i].name;
  // Stability matters: fields of one name stay in their original order, so the last of a run is
  // the last in the record. The skip below depends on that.
  std::stable_sort(order.begin(), order.end(),
                   [&names](uint32_t a, uint32_t b) { return names[a] < names[b]; });
  ObjectWriter o{out, indent, depth};
  for (size_t i = 0; i < order.size(); ++i) {
    // With names b, a, b the sorted order is 1, 0, 2; index 0 is skipped since its neighbour has
    // the same name, and the output is the a followed by the second b.
    if (i + 1 < order.size() && names[order[i]] == names[order[i + 1]]) continue;
    const RecordField f = fields[order[i]];
    o.Key(f.name);
    if (f.kind == FieldKind::kNumber) {
      AppendDecimal(out, f.value);
    } else {
      AppendJsonString(out, f.text);
    }
  }
  o.End();
}

// `list`: the tree's "ppis" or "hobs", one object for each of `facts`.
template <typename Fact>
void AppendRecordList(TextBuffer* out, const json& list, const std::vector<Fact>& facts,
                      size_t indent, size_t depth) {
  // The list and the facts are matched by index, so the tree must have been built with one object
  // for each fact in the same order, as PpisTree and HobsTree do.
  if (list.empty()) {
    out->append("[]", 2);
    return;
  }
  out->append("[\n", 2);
  for (size_t i = 0; i < list.size(); ++i) {
    if (i != 0) out->append(",\n", 2);
    out->append(indent * (depth + 1), ' ');
    const RecordFields& fields = facts[i].record_fields;
    // A record without fields gets no "record_fields" key at all, as in the tree functions.
    // Otherwise the key would appear with an empty object here and be absent in JsonReport.
    if (fields.empty()) {
      AppendJson(out, list[i], indent, depth + 1);
    } else {
      AppendJsonObjectWith(out, list[i], indent, depth + 1, "record_fields",
                           [&](size_t at) { AppendRecordFields(out, fields, indent, at); });
    }
  }
  out->push_back('\n');
  out->append(indent * depth, ' ');
  out->push_back(']');
}

void AppendRegisterWrites(TextBuffer* out, const BootFacts& facts, size_t indent, size_t depth) {
  if (facts.register_writes.empty()) {
    out->append("[]", 2);
    return;
  }
  out->append("[\n", 2);
  TextBuffer line(256);
  bool first = true;
  for (const RegisterWriteFact& w : facts.register_writes) {
    if (!first) out->append(",\n", 2);
    first = false;
    out->append(indent * (depth + 1), ' ');
    if (PlainJson(w.device)) {
      // The rest of the line is plain: it is written in place, quoted.
      out->push_back('"');
      AppendRegisterWrite(out, w);
      out->push_back('"');
      continue;
    }
    // The device name needs escaping, so the whole line is built apart and passed through
    // AppendJsonString. The buffer is shared between such lines and must be emptied first.
    line.resize(0);
    AppendRegisterWrite(&line, w);
    AppendJsonString(out, std::string_view(line.data(), line.size()));
  }
  out->push_back('\n');
  out->append(indent * depth, ' ');
  out->push_back(']');
}

}  // namespace

// The indent must not be negative: the library's -1 for compact output would become a huge size
// here. With 0 the line breaks remain and only the spaces go.
std::string JsonText(const json& j, int indent) {
  TextBuffer out(128 * 1024);  // a default boot's --json is some 90 KB
  AppendJson(&out, j, size_t(indent), 0);
  return out.Take();
}

// Meant to give the same text as JsonText on the tree from JsonReport, without holding the record
// fields and register writes as JSON values. If `tree` is not null it receives the reduced tree,
// which lacks those parts and is not a replacement for JsonReport's result.
std::string JsonReportText(const BootFacts& facts, int indent, json* tree) {
  // The tree without its largest parts, the records' fields and the register
  // writes: those are written from the facts where the tree would have them.
  json j;
  j["format_version"] = kJsonFormatVersion;
  for (JsonSection section : kJsonReportSections) {
    // Sections are recognised by their function address. One added to the table falls through to
    // the last branch and goes into the tree whole, so only a section to be written from the facts
    // needs a branch here.
    if (section == PpisJson) {
      PpisTree(&j, facts, false);
    } else if (section == HobsJson) {
      HobsTree(&j, facts, false);
    } else if (section != RegisterWritesJson) {
      section(&j, facts);
    }
  }
  const size_t step = size_t(indent);
  TextBuffer out(512 * 1024);  // a default boot's --json is some 380 KB
  ObjectWriter o{&out, step, 0};
  // True while the register writes are still to be written. It starts false when the accesses were
  // not kept, which leaves the key out as RegisterWritesJson does.
  bool writes = facts.register_writes_kept;
  for (const auto& [name, value] : j.get_ref<const json::object_t&>()) {
    // Keeps the sorted key order: "register_writes" goes in just before "reset", the first of the
    // tree's keys known here to sort after it.
    if (writes && std::string_view(name) > "register_writes") {
      o.Key("register_writes");
      AppendRegisterWrites(&out, facts, step, 1);
      writes = false;
    }
    o.Key(name);
    if (name == "ppis") {
      AppendRecordList(&out, value, facts.ppis, step, 1);
    } else if (name == "hobs") {
      AppendRecordList(&out, value, facts.hobs, step, 1);
    } else {
      AppendJson(&out, value, step, 1);
    }
  }
  // Covers a tree in which no key sorts after "register_writes", so the writes would go last.
  if (writes) {
    o.Key("register_writes");
    AppendRegisterWrites(&out, facts, step, 1);
  }
  o.End();
  // Moved only now, because the loop above reads the names and values in place.
  if (tree != nullptr) *tree = std::move(j);
  return out.Take();
}

json ChromeTrace(BootRun& run, const BootFacts& facts) {
  // The file format comes from the streaming writer, fed the kept accesses;
  // it names GUIDs through GuidName, so the module's names are registered.
  RegisterModuleGuidNames();
  char* text = nullptr;
  size_t size = 0;
  // The stream writes to memory that it allocates and grows itself. The pointer and size are
  // dependable only after a flush or close, and the memory is the caller's to free.
  FILE* memory = open_memstream(&text, &size);
  ChromeTraceOptions every;
  every.every_access = true;
  {
    // The inner block ends the writer's life before the stream it writes to is closed.
    ChromeTraceWriter writer(memory, every);
    // Replays the accesses kept by the machine in their recorded order, after the run, as if they
    // were arriving live. Finish must come after the last one, to complete the text that is parsed
    // below.
    for (const TraceEntry& e : run.machine().trace().entries()) writer.OnAccess(e);
    writer.Finish(run);
  }
  // Closing brings the pointer and size up to date, so it has to come before the parse that reads
  // them.
  fclose(memory);
  json trace = json::parse(text, text + size);
  // The parsed tree holds its own copies, so the stream's memory can go at this point.
  free(text);
  return trace;
}

}  // namespace sim
