/*
 * Turns two boot reports into one flat list of differences and writes that list as text or JSON.
 * Each section function reads both reports and appends to the shared list, so the row order of
 * kDiffSections is the order of the output. Records are matched by name and compared field by
 * field, while ordered lists go through an edit script whose removals and additions are then
 * paired by key. Field values are compared as text, after addresses in the HOB region are reduced
 * to offsets. A report can also be made here by booting a scenario.
 */
#include "sim/report/boot_diff.h"

#include <stdint.h>

#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string_view>

#include "sim/report/boot_facts.h"
#include "sim/report/reports.h"
#include "sim/report/text.h"
#include "sim/scenario/boot_runner.h"
#include "sim/scenario/scenario.h"

namespace sim {
namespace {

using nlohmann::json;
using Differences = std::vector<BootDifference>;

// The HOB region of one side: numbers in it are named by their offset, so
// that boots whose region lies elsewhere compare alike.
struct Side {
  // A reference, so the report must outlive its Side.
  const json& j;
  uint64_t car_begin = 0;
  uint64_t car_end = 0;
  explicit Side(const json& report) : j(report) {
    // Without a region both bounds stay 0, and ValueText then places no number inside it, because
    // it leaves out 0 itself.
    const json& region = report.value("hob_region", json());
    if (region.is_object()) {
      car_begin = region.value("address", uint64_t(0));
      car_end = car_begin + region.value("size", uint64_t(0));
    }
  }
};

// A value as the comparison writes it: a number in hex (decimal below 10,
// "car+OFFSET" inside the HOB region), a text as it is.
std::string ValueText(const json& v, const Side& side) {
  if (v.is_number_unsigned() || v.is_number_integer()) {
    // A negative integer wraps to its unsigned 64-bit form here, so -1 becomes 2^64 - 1.
    const uint64_t n = v.get<uint64_t>();
    std::string text;
    // The end is included, so a pointer just past the region still becomes an offset. For a region
    // at 0x1000 of size 0x200, 0x1040 gives offset 0x40 and 0x1200 gives 0x200. Zero stays a plain
    // 0, so a null pointer never looks like an offset.
    if (n != 0 && n >= side.car_begin && n <= side.car_end) {
      Append(&text, "car+", AsHex{n - side.car_begin});
    } else if (n < 10) {
      AppendDecimal(&text, n);
    } else {
      AppendHex(&text, n);
    }
    return text;
  }
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "none";
  // Booleans, floating-point numbers, arrays and objects end up here as compact JSON; addresses
  // nested inside them are not turned into offsets.
  return v.dump();
}

void Add(Differences* out, BootDifference::Change change, std::string section, std::string item,
         std::string old_value, std::string new_value) {
  out->push_back(
      {change, std::move(section), std::move(item), std::move(old_value), std::move(new_value)});
}

void CompareValue(Differences* out, const std::string& section, const std::string& item,
                  const json& a, const json& b, const Side& sa, const Side& sb) {
  // Comparing the texts, not the JSON values, makes pointers at the same offset of differently
  // placed regions equal.
  const std::string ta = ValueText(a, sa), tb = ValueText(b, sb);
  if (ta != tb) Add(out, BootDifference::kChanged, section, item, ta, tb);
}

// Names in natural order: "ports[2]" before "ports[10]".
bool NaturalLess(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    // isdigit is defined only for unsigned char values and EOF, hence the casts.
    if (isdigit(uint8_t(a[i])) && isdigit(uint8_t(b[j]))) {
      size_t ei = i, ej = j;
      while (ei < a.size() && isdigit(uint8_t(a[ei]))) ++ei;
      while (ej < b.size() && isdigit(uint8_t(b[ej]))) ++ej;
      // Without leading zeros the longer run is the larger number, so "2" against "10" is settled
      // by 1 < 2. Runs of equal length compare digit by digit. Nothing is converted, so a long run
      // cannot overflow.
      if (ei - i != ej - j) return ei - i < ej - j;
      const int c = a.compare(i, ei - i, b, j, ej - j);
      if (c != 0) return c < 0;
      i = ei;
      j = ej;
      continue;
    }
    if (a[i] != b[j]) return a[i] < b[j];
    ++i;
    ++j;
  }
  // At least one string is used up here, so a prefix sorts before the longer name. Only identical
  // strings tie, which puts equal names side by side for std::unique in CompareFields.
  return a.size() - i < b.size() - j;
}

// Two objects of named values (a record's fields), every name of either.
void CompareFields(Differences* out, const std::string& section, const json& a, const json& b,
                   const Side& sa, const Side& sb) {
  std::vector<std::string> names;
  for (const json* side : {&a, &b}) {
    // A side that is not an object gives no names, so the other side's fields all come out as
    // added or removed.
    if (!side->is_object()) continue;
    for (const auto& [name, value] : side->items()) names.push_back(name);
  }
  std::sort(names.begin(), names.end(), NaturalLess);
  names.erase(std::unique(names.begin(), names.end()), names.end());
  for (const std::string& name : names) {
    const bool in_a = a.is_object() && a.contains(name);
    const bool in_b = b.is_object() && b.contains(name);
    if (in_a && in_b) {
      // operator[] on a const json needs the key to exist, which in_a and in_b have settled.
      CompareValue(out, section, name, a[name], b[name], sa, sb);
    } else if (in_a) {
      Add(out, BootDifference::kRemoved, section, name, ValueText(a[name], sa), "");
    } else {
      Add(out, BootDifference::kAdded, section, name, "", ValueText(b[name], sb));
    }
  }
}

// --- Sequences: the shortest edit from one list of lines to the other.

struct Edit {
  char op;  // '=', '-', '+'
  size_t a, b;
};

// The longest common subsequence's edit of the middle part (what the common
// head and tail leave), or, when that part is too long for the table, the
// part removed and added whole.
std::vector<Edit> EditScript(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
  size_t tail = 0;
  // The tail may use only what the head left, or a line would count twice: for [x, x] against [x]
  // the head is 1 and the tail must stay 0, leaving one removal.
  while (tail < a.size() - head && tail < b.size() - head &&
         a[a.size() - 1 - tail] == b[b.size() - 1 - tail])
    ++tail;
  const size_t n = a.size() - head - tail, m = b.size() - head - tail;
  std::vector<Edit> edits;
  for (size_t i = 0; i < head; ++i) edits.push_back({'=', i, i});
  // At 4 bytes a cell the limit means a table of 64 MiB; two middle parts of 4095 lines still fit
  // exactly (4096 * 4096 cells). An empty middle part on either side also skips the table, since
  // the other side is then purely removed or added.
  if (n != 0 && m != 0 && (n + 1) * (m + 1) <= 16u * 1024 * 1024) {
    // lcs[i][j]: of a[head+i..] and b[head+j..].
    std::vector<uint32_t> lcs((n + 1) * (m + 1), 0);
    auto at = [&](size_t i, size_t j) -> uint32_t& { return lcs[i * (m + 1) + j]; };
    // Filled from the end, because each cell needs its neighbours at i + 1 and j + 1. The extra
    // row n and column m stay 0: nothing is common with an empty rest.
    for (size_t i = n; i-- > 0;) {
      for (size_t j = m; j-- > 0;) {
        at(i, j) = a[head + i] == b[head + j] ? at(i + 1, j + 1) + 1
                                              : std::max(at(i + 1, j), at(i, j + 1));
      }
    }
    size_t i = 0, j = 0;
    // As the table describes what remains from (i, j) on, walking it forward gives the edits in
    // list order without a reversal.
    while (i < n || j < m) {
      if (i < n && j < m && a[head + i] == b[head + j]) {
        edits.push_back({'=', head + i++, head + j++});
      } else if (j < m && (i == n || at(i, j + 1) >= at(i + 1, j))) {
        // A tie takes the addition first. The test for i == n must come before the cell
        // comparison, since at(i + 1, j) would then lie outside the table.
        edits.push_back({'+', head + i, head + j++});
      } else {
        edits.push_back({'-', head + i++, head + j});
      }
    }
  } else {
    for (size_t i = 0; i < n; ++i) edits.push_back({'-', head + i, head});
    for (size_t j = 0; j < m; ++j) edits.push_back({'+', head + n, head + j});
  }
  // Indices refer to the full lists, so the common tail starts at head + n in a and at head + m in
  // b.
  for (size_t i = 0; i < tail; ++i) edits.push_back({'=', head + n + i, head + m + i});
  return edits;
}

// A list's lines, each with the key that says which entry it is (a write's
// kind, width, address and device) and the value that may change.
struct Line {
  std::string key;
  std::string value;
  // EditScript matches on this text, so a line whose value alone changed counts as a removal and
  // an addition until CompareSequence joins them by key.
  std::string Text() const { return value.empty() ? key : key + " = " + value; }
};

// The difference of two lists: removed and added lines, and a removed line
// followed by an added one of the same key as one changed line.
void CompareSequence(Differences* out, const std::string& section, const std::vector<Line>& a,
                     const std::vector<Line>& b) {
  std::vector<std::string> ta, tb;
  for (const Line& l : a) ta.push_back(l.Text());
  for (const Line& l : b) tb.push_back(l.Text());
  const std::vector<Edit> edits = EditScript(ta, tb);
  for (size_t k = 0; k < edits.size();) {
    if (edits[k].op == '=') {
      ++k;
      continue;
    }
    // A run of removals and additions, paired by key where they can be.
    std::vector<size_t> removed, added;
    // A removal is known by its index in a, an addition by its index in b; the other index of the
    // edit is not used.
    for (; k < edits.size() && edits[k].op != '='; ++k)
      (edits[k].op == '-' ? removed : added)
          .push_back(edits[k].op == '-' ? edits[k].a : edits[k].b);
    size_t r = 0, d = 0;
    // When the keys differ, the list with more left gives up a line, so that the two can line up
    // again. With X and Y removed and a new Y added, X goes first (2 left against 1), then the two
    // Y lines meet and become one change. Equal counts give up the removal.
    while (r < removed.size() || d < added.size()) {
      std::string item;
      if (r < removed.size() && d < added.size() && a[removed[r]].key == b[added[d]].key) {
        // Line numbers count from 1, in the first list for changed and removed lines and in the
        // second for added ones.
        Append(&item, '#', removed[r] + 1, ' ', a[removed[r]].key);
        Add(out, BootDifference::kChanged, section, item, a[removed[r]].value, b[added[d]].value);
        ++r;
        ++d;
      } else if (r < removed.size() &&
                 (d == added.size() || removed.size() - r >= added.size() - d)) {
        Append(&item, '#', removed[r] + 1);
        Add(out, BootDifference::kRemoved, section, item, a[removed[r]].Text(), "");
        ++r;
      } else {
        Append(&item, '#', added[d] + 1);
        Add(out, BootDifference::kAdded, section, item, "", b[added[d]].Text());
        ++d;
      }
    }
  }
}

// --- The sections.

void BootModeSection(Differences* out, const Side& a, const Side& b) {
  // A missing boot_mode or key reads as 0. Only the final mode carries its name, which is then
  // part of the compared text.
  auto mode = [](const json& j, const char* key) {
    const json& m = j.value("boot_mode", json::object());
    std::string text;
    AppendHex(&text, m.value(key, uint64_t(0)), 2);
    if (std::string_view(key) == "final") text += " " + m.value("name", std::string());
    return text;
  };
  for (const char* key : {"initial", "final"}) {
    const std::string ta = mode(a.j, key), tb = mode(b.j, key);
    if (ta != tb) Add(out, BootDifference::kChanged, "boot mode", key, ta, tb);
  }
}

void BoardSection(Differences* out, const Side& a, const Side& b) {
  const json &ba = a.j.value("board", json()), &bb = b.j.value("board", json());
  // A board on one side only is reported as a single line, and its fields are not listed one by
  // one.
  if (ba.is_null() != bb.is_null()) {
    Add(out, BootDifference::kChanged, "board", "PlatformInfoHob",
        ba.is_null() ? "none" : "published", bb.is_null() ? "none" : "published");
    return;
  }
  if (ba.is_null()) return;
  CompareValue(out, "board", "id", ba["board_id"], bb["board_id"], a, b);
  CompareFields(out, "board", ba["fields"], bb["fields"], a, b);
}

void ResetSection(Differences* out, const Side& a, const Side& b) {
  // A missing reset counts as an empty object, so a reset on one side alone shows each of its
  // fields as added or removed.
  CompareFields(out, "reset", a.j.value("reset", json::object()),
                b.j.value("reset", json::object()), a, b);
}

// Each phase by name: whether it ran, its virtual time, how it ended.
void PhasesSection(Differences* out, const Side& a, const Side& b) {
  auto phases = [](const json& j) {
    std::vector<Line> lines;
    for (const json& p : j.value("phases", json::array())) {
      std::string value;
      if (p.value("ran", false)) {
        // The duration is compared, not the start and end, so a slower phase does not make the
        // later ones differ just by shifting them: 5000 to 8000 ns counts as 3000.
        AppendMicros(&value, p.value("end_ns", uint64_t(0)) - p.value("start_ns", uint64_t(0)));
        if (p.contains("status") && !p["status"].is_null()) {
          value += ", returned ";
          AppendHex(&value, p["status"].get<uint64_t>(), 8);
        }
        if (p.contains("ended_by") && p["ended_by"].is_string())
          value += ", ended by " + p["ended_by"].get<std::string>();
      } else {
        value = "not run";
      }
      // The phase name is the key, so a different time, status or ending shows as one changed
      // line.
      lines.push_back({p.value("name", std::string()), value});
    }
    return lines;
  };
  CompareSequence(out, "phases", phases(a.j), phases(b.j));
}

// Records by name and occurrence ("SaPolicyPpi", "memory pool #3"), in
// order of the first side, then the second side's others.
using Named = std::vector<std::pair<std::string, const json*>>;
// The result points into list, which must outlive it.
Named ByName(const json& list, const char* name_key) {
  Named named;
  std::map<std::string, int> seen;
  for (const json& r : list) {
    std::string name = r.value(name_key, std::string());
    if (name.empty()) name = r.value("type_name", std::string("?"));
    // The first record keeps the bare name and later ones get a number: three alike become "memory
    // pool", "memory pool #2" and "memory pool #3". Records are therefore matched by occurrence.
    const int n = ++seen[name];
    if (n > 1) Append(&name, " #", n);
    named.push_back({name, &r});
  }
  return named;
}

const json* Find(const Named& named, const std::string& name) {
  for (const auto& [n, r] : named) {
    if (n == name) return r;
  }
  return nullptr;
}

// A record's comparable content: its fields by name, else its older decoded
// fields, else its bytes (a HOB without a known layout).
void CompareRecord(Differences* out, const std::string& name, const json& a, const json& b,
                   const Side& sa, const Side& sb) {
  // One side having a form is enough to choose it; the other side then counts as empty, or as
  // "none" for bytes. When neither side has any of the three, nothing inside the record is
  // compared.
  if (a.contains("record_fields") || b.contains("record_fields")) {
    CompareFields(out, name, a.value("record_fields", json::object()),
                  b.value("record_fields", json::object()), sa, sb);
  } else if (a.contains("fields") || b.contains("fields")) {
    CompareFields(out, name, a.value("fields", json::object()), b.value("fields", json::object()),
                  sa, sb);
  } else if (a.contains("bytes") || b.contains("bytes")) {
    CompareValue(out, name, "bytes", a.value("bytes", json()), b.value("bytes", json()), sa, sb);
  }
}

void RecordsSection(Differences* out, const Side& a, const Side& b, const char* list,
                    const char* what) {
  static const json kNone = json::array();
  const Named na = ByName(a.j.contains(list) ? a.j[list] : kNone, "name");
  const Named nb = ByName(b.j.contains(list) ? b.j[list] : kNone, "name");
  for (const auto& [name, ra] : na) {
    const json* rb = Find(nb, name);
    if (rb == nullptr) {
      // A record's presence is filed under the general heading, while differences inside it are
      // filed under its own name.
      Add(out, BootDifference::kRemoved, what, name, "published", "");
      continue;
    }
    if (std::string_view(list) == "ppis") {
      CompareValue(out, name, "installed in phase", (*ra)["phase"], (*rb)["phase"], a, b);
      // Another module's stand-in: its function pointers are the harness's.
      if (ra->value("installed_by", std::string()) == "harness") continue;
    }
    CompareRecord(out, name, *ra, *rb, a, b);
  }
  // The first loop has dealt with the shared names, so only those the first side lacks are left to
  // report.
  for (const auto& [name, rb] : nb) {
    if (Find(na, name) == nullptr) Add(out, BootDifference::kAdded, what, name, "", "published");
  }
}

void PpisSection(Differences* out, const Side& a, const Side& b) {
  RecordsSection(out, a, b, "ppis", "PPIs");
}
void HobsSection(Differences* out, const Side& a, const Side& b) {
  RecordsSection(out, a, b, "hobs", "HOBs");
}

// The port is the key, so another code on the same port can pair up as a change. The value asks
// for two hex digits per byte: width 1 gives 2, width 2 gives 4.
std::vector<Line> PostCodes(const json& j) {
  std::vector<Line> lines;
  for (const json& c : j.value("post_codes", json::array())) {
    std::string key = "port ";
    AppendHex(&key, c.value("port", uint64_t(0)), 2);
    std::string value;
    AppendHex(&value, c.value("value", uint64_t(0)), 2 * int(c.value("width", 1)));
    lines.push_back({key, value});
  }
  return lines;
}

// The status is the value, so the same read ending differently shows as a change and not as
// another read.
std::vector<Line> VariableReads(const json& j) {
  std::vector<Line> lines;
  for (const json& r : j.value("variable_reads", json::array())) {
    std::string value;
    AppendHex(&value, r.value("status", uint64_t(0)), 8);
    lines.push_back(
        {"\"" + r.value("name", std::string()) + "\" " + r.value("guid", std::string()), value});
  }
  return lines;
}

// Keyed by token, so setting the same token to another value can pair up as one changed line.
std::vector<Line> PcdSets(const json& j) {
  std::vector<Line> lines;
  for (const json& p : j.value("pcd_sets", json::array())) {
    std::string key = "token ";
    AppendDecimal(&key, p.value("token", uint64_t(0)));
    std::string value;
    AppendHex(&value, p.value("value", uint64_t(0)), 4);
    lines.push_back({key, value});
  }
  return lines;
}

// The whole call is the key and the value is empty, so a call that differs in anything shows as a
// removal and an addition. dump writes object keys sorted, so their order in the report file does
// not matter.
std::vector<Line> CacheCalls(const json& j) {
  std::vector<Line> lines;
  const json& cache = j.value("cache", json());
  if (!cache.is_object()) return lines;
  for (const json& c : cache.value("calls", json::array())) lines.push_back({c.dump(), ""});
  return lines;
}

// "MMIO write32 0xfed1c3a0 = 0x1 (pch rcrb) x3": the register (access,
// width, address, device) is the key, the value and the count the value.
Line RegisterWriteLine(const std::string& text) {
  // A text without the expected form becomes a key with no value: it is still compared, only not
  // split.
  const size_t equals = text.find(" = ");
  if (equals == std::string::npos) return {text, ""};
  const size_t space = text.find(' ', equals + 3);
  if (space == std::string::npos) return {text, ""};
  // In the example above, device starts as "(pch rcrb) x3" and value as "0x1". The split ends with
  // the key "MMIO write32 0xfed1c3a0 (pch rcrb)" and the value "0x1 x3", so a different repeat
  // count is a change of the same register.
  std::string device = text.substr(space + 1);
  std::string value = text.substr(equals + 3, space - equals - 3);
  // The last ')' is taken, so parentheses within the device text stay in the key. With nothing
  // after it there is no count to move.
  const size_t close = device.rfind(')');
  if (close != std::string::npos && close + 1 < device.size()) {
    value += device.substr(close + 1);  // " x3"
    device.resize(close + 1);
  }
  return {text.substr(0, equals) + " " + device, value};
}

std::vector<Line> RegisterWrites(const json& j) {
  std::vector<Line> lines;
  for (const json& w : j.value("register_writes", json::array())) {
    lines.push_back(RegisterWriteLine(w.is_string() ? w.get<std::string>() : w.dump()));
  }
  return lines;
}

void ListsSection(Differences* out, const Side& a, const Side& b) {
  const struct {
    const char* section;
    std::vector<Line> (*lines)(const json& j);
  } kLists[] = {
      {"POST codes", PostCodes},
      {"variable reads", VariableReads},
      {"PCD sets", PcdSets},
      {"cache calls", CacheCalls},
  };
  // Each list is compared on its own, so a POST code that moves relative to a variable read makes
  // no difference here.
  for (const auto& list : kLists)
    CompareSequence(out, list.section, list.lines(a.j), list.lines(b.j));
}

void RegisterWritesSection(Differences* out, const Side& a, const Side& b) {
  // A list missing on one side would otherwise read as empty, and every write of the other side
  // would be reported. When both lack it, both are empty and nothing is added.
  const bool ka = a.j.contains("register_writes"), kb = b.j.contains("register_writes");
  if (ka != kb) {
    Add(out, BootDifference::kChanged, "register writes", "kept in the report",
        ka ? "yes" : "no (a report of an older format)",
        kb ? "yes" : "no (a report of an older format)");
    return;
  }
  CompareSequence(out, "register writes", RegisterWrites(a.j), RegisterWrites(b.j));
}

using DiffSection = void (*)(Differences* out, const Side& a, const Side& b);

// A new section is one function above and one row here.
constexpr DiffSection kDiffSections[] = {
    BootModeSection, BoardSection, ResetSection, PhasesSection,
    PpisSection,     HobsSection,  ListsSection, RegisterWritesSection,
};

}  // namespace

std::vector<BootDifference> CompareBoots(const json& a, const json& b) {
  // The sides refer to a and b only during this call; the result holds its own strings, so the
  // reports need not outlive it.
  const Side sa(a), sb(b);
  Differences out;
  for (DiffSection section : kDiffSections) section(&out, sa, sb);
  return out;
}

std::string DifferencesText(const std::vector<BootDifference>& differences) {
  if (differences.empty()) return "No difference: the two boots did the same.\n";
  std::string text;
  for (const BootDifference& d : differences) {
    // The enumerators are the signs themselves, so the cast prints '~', '+' or '-'. A changed
    // board id gives a line such as "~ board: id: 3 -> 4".
    text.push_back(char(d.change));
    Append(&text, ' ', d.section, ": ", d.item);
    switch (d.change) {
      case BootDifference::kChanged:
        Append(&text, ": ", d.old_value, " -> ", d.new_value);
        break;
      case BootDifference::kRemoved:
        if (!d.old_value.empty()) Append(&text, ": ", d.old_value);
        break;
      case BootDifference::kAdded:
        if (!d.new_value.empty()) Append(&text, ": ", d.new_value);
        break;
    }
    text.push_back('\n');
  }
  Append(&text, differences.size(), differences.size() == 1 ? " difference\n" : " differences\n");
  return text;
}

json DifferencesJson(const std::vector<BootDifference>& differences) {
  json list = json::array();
  for (const BootDifference& d : differences) {
    const char* change = d.change == BootDifference::kChanged ? "changed"
                         : d.change == BootDifference::kAdded ? "added"
                                                              : "removed";
    json e = {{"change", change}, {"section", d.section}, {"item", d.item}};
    // Leaving out "old" or "new" tells an item that was not there from one whose text is empty.
    if (d.change != BootDifference::kAdded) e["old"] = d.old_value;
    if (d.change != BootDifference::kRemoved) e["new"] = d.new_value;
    list.push_back(std::move(e));
  }
  return {{"format_version", 1},
          {"equal", differences.empty()},
          {"count", differences.size()},
          {"differences", std::move(list)}};
}

bool IsBootReport(const json& j) {
  return j.is_object() && j.contains("ppis") && j.contains("boot_mode");
}

json BootReportFromFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // With exceptions off, a text that is not JSON parses to a discarded value, which IsBootReport
  // turns down, so it goes on to the scenario loader instead of throwing here.
  const json j = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (IsBootReport(j)) return j;
  // Anything else is a scenario, booted here with its accesses kept.
  BootRun run(LoadScenarioFile(path));
  // The boot must run before CollectFacts, which takes the report's facts from this run.
  run.Run();
  return JsonReport(CollectFacts(run));
}

}  // namespace sim
