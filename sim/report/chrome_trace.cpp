#include "sim/report/chrome_trace.h"

#include <errno.h>
#include <string.h>

#include <algorithm>

#include "sim/foundation/guid.h"
#include "sim/report/boot_facts.h"
#include "sim/scenario/boot_runner.h"

namespace sim {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// "00" to "99": a decimal number is written two digits at a time.
struct DigitPairs {
  char text[200];
  constexpr DigitPairs() : text() {
    for (int i = 0; i < 100; ++i) {
      text[2 * i] = char('0' + i / 10);
      text[2 * i + 1] = char('0' + i % 10);
    }
  }
};
constexpr DigitPairs kPairs;

// At most this many bytes: a 64-bit number in decimal, or "0x" and 16 digits.
constexpr size_t kNumberSize = 20;
constexpr size_t kMicrosSize = kNumberSize + 4;  // and ".123"

// Writes the decimal digits of `value` (at least one) so that they end at
// `end`, the last first, two at a time; returns where they start.
[[gnu::always_inline]] inline char* DigitsBefore(char* end, uint32_t value) {
  while (value >= 100) {
    end -= 2;
    memcpy(end, kPairs.text + 2 * (value % 100), 2);
    value /= 100;
  }
  if (value >= 10) {
    end -= 2;
    memcpy(end, kPairs.text + 2 * value, 2);
  } else {
    *--end = char('0' + value);
  }
  return end;
}

// Writes `value` in decimal at `out` (which has kNumberSize bytes of room)
// and returns the end. The digits are made in a local array, then copied
// by a size known here: a few moves.
char* Decimal(char* out, uint64_t value) {
  char digits[2 * kNumberSize];
  char* const end = digits + kNumberSize;
  char* start;
  if (__builtin_expect(value > 0xFFFFFFFFull, 0)) {
    // A 64-bit division is a library call on this 32-bit host; such numbers
    // are rare (a time past 4.29 s in ns).
    start = end;
    do {
      *--start = char('0' + value % 10);
      value /= 10;
    } while (value != 0);
  } else {
    start = DigitsBefore(end, uint32_t(value));
  }
  memcpy(out, start, kNumberSize);  // the bytes past the digits are written over next
  return out + (end - start);
}

// "00" to "ff": a hex number is written a byte at a time.
struct HexPairs {
  char text[512];
  constexpr HexPairs() : text() {
    for (int i = 0; i < 256; ++i) {
      text[2 * i] = kHexDigits[i >> 4];
      text[2 * i + 1] = kHexDigits[i & 15];
    }
  }
};
constexpr HexPairs kHexPairs;

// Writes the digits of `part` that make `size` hex digits, ending at `end`.
void HexPart(char* end, uint32_t part, unsigned size) {
  for (; size >= 2; size -= 2, part >>= 8) {
    end -= 2;
    memcpy(end, kHexPairs.text + 2 * (part & 0xFF), 2);
  }
  if (size != 0) end[-1] = kHexDigits[part & 15];
}

// Writes the hex digits of `value` (lowercase, no leading zeros) at `out` and
// returns the end.
char* HexDigits(char* out, uint64_t value) {
  const auto high = uint32_t(value >> 32), low = uint32_t(value);
  if (__builtin_expect(high != 0, 0)) {
    // A quarter of the significant bits, rounded up.
    const unsigned size = (35 - __builtin_clz(high)) / 4;
    HexPart(out + size, high, size);
    HexPart(out + size + 8, low, 8);
    return out + size + 8;
  }
  const unsigned size = low != 0 ? (35 - __builtin_clz(low)) / 4 : 1;
  HexPart(out + size, low, size);
  return out + size;
}

// Writes `ns` as microseconds with three decimals (the nanoseconds exactly)
// at `out`, which has kMicrosSize bytes of room, and returns the end.
char* Micros(char* out, uint64_t ns) {
  if (__builtin_expect(ns > 0xFFFFFFFFull, 0)) {
    const uint64_t us = ns / 1000;
    const unsigned rest = unsigned(ns - us * 1000);
    out = Decimal(out, us);
    out[0] = '.';
    out[1] = char('0' + rest / 100);
    memcpy(out + 2, kPairs.text + 2 * (rest % 100), 2);
    return out + 4;
  }
  // Made from the last digit, as Decimal does.
  char digits[2 * kNumberSize];
  char* const end = digits + kNumberSize;
  const uint32_t n = uint32_t(ns);
  const uint32_t rest = n % 1000;
  end[-4] = '.';
  end[-3] = char('0' + rest / 100);
  memcpy(end - 2, kPairs.text + 2 * (rest % 100), 2);
  char* const start = DigitsBefore(end - 4, n / 1000);
  memcpy(out, start, kNumberSize);  // at most 10 + 4 bytes count
  return out + (end - start);
}

// Which characters go into a JSON string as they are: not the end, a quote, a
// backslash or a control character.
struct PlainCharacters {
  bool plain[256];
  constexpr PlainCharacters() : plain() {
    for (int c = 0x20; c < 256; ++c) plain[c] = c != '"' && c != '\\';
  }
};
constexpr PlainCharacters kPlain;

// The end of the characters from `text` on that go into a JSON string as
// they are: four compares a turn (a name is passed over once per event).
const char* PlainEnd(const char* text) {
  const auto* u = reinterpret_cast<const unsigned char*>(text);
  for (;; u += 4) {
    if (!kPlain.plain[u[0]]) return reinterpret_cast<const char*>(u);
    if (!kPlain.plain[u[1]]) return reinterpret_cast<const char*>(u + 1);
    if (!kPlain.plain[u[2]]) return reinterpret_cast<const char*>(u + 2);
    if (!kPlain.plain[u[3]]) return reinterpret_cast<const char*>(u + 3);
  }
}

// Copies `size` bytes, at most 32, as two copies of a size known here that
// may overlap (what a short memcpy does, without the call).
void CopyShort(char* out, const char* text, size_t size) {
  if (size >= 16) {
    memcpy(out, text, 16);
    memcpy(out + size - 16, text + size - 16, 16);
  } else if (size >= 8) {
    memcpy(out, text, 8);
    memcpy(out + size - 8, text + size - 8, 8);
  } else if (size >= 4) {
    memcpy(out, text, 4);
    memcpy(out + size - 4, text + size - 4, 4);
  } else {
    for (size_t i = 0; i < size; ++i) out[i] = text[i];
  }
}

}  // namespace

ChromeTraceWriter::ChromeTraceWriter(FILE* out, ChromeTraceOptions options)
    : out_(out), options_(options), buffer_(new char[kBufferSize]) {
  at_ = buffer_.get();
  end_ = at_ + kBufferSize;
  const char* const widths[4] = {"8 0x", "16 0x", "32 0x", "64 0x"};  // 1, 2, 4, 8 bytes
  for (size_t kind = 0; kind < kKinds; ++kind) {
    const char* const name = AccessKindName(AccessKind(kind));
    const size_t name_size = strlen(name);
    for (size_t w = 0; w < 4; ++w) {
      NamePrefix& prefix = prefixes_[kind][w];
      const size_t width_size = strlen(widths[w]);
      prefix.size = 0;
      if (name_size + width_size >= sizeof prefix.text) continue;
      memcpy(prefix.text, name, name_size);
      memcpy(prefix.text + name_size, widths[w], width_size);
      prefix.size = name_size + width_size;
    }
  }
}

ChromeTraceWriter::~ChromeTraceWriter() = default;

bool ChromeTraceWriter::Same(const TraceEntry& a, const TraceEntry& b) {
  return a.address == b.address && a.value == b.value && a.kind == b.kind && a.width == b.width &&
         a.device == b.device && a.fault == b.fault;
}

void ChromeTraceWriter::OnAccess(const TraceEntry& e) {
  ++accesses_;
  if (failed_ || finished_) return;
  if (options_.every_access) {
    Instant(e);
    return;
  }
  if (repeats_ != 0) {
    if (Same(e, group_[position_])) {
      repeat_[position_] = e;
      if (++position_ == group_size_) {
        position_ = 0;
        ++repeats_;
        last_ns_ = e.time_ns;
      }
      return;
    }
    EndRun();
  }
  Hold(e);
  const size_t period = Repeats();
  if (period != 0) {
    // The newest two groups of `period` accesses are alike: a run starts
    // with them, once the accesses before them are written.
    Flush(held_count_ - 2 * period);
    for (size_t i = 0; i < period; ++i) group_[i] = Held()[period + i];
    group_size_ = period;
    first_ns_ = Held()[0].time_ns;
    last_ns_ = e.time_ns;
    repeats_ = 2;
    position_ = 0;
    held_first_ = 0;
    held_count_ = 0;
    for (size_t& m : matches_) m = 0;
    return;
  }
  if (held_count_ > kHeld) Flush(held_count_ - kHeld);
}

[[gnu::always_inline]] inline size_t ChromeTraceWriter::Repeats() {
  const size_t held = held_count_;
  const TraceEntry* const newest = Held() + held - 1;
  size_t found = 0;
#pragma GCC unroll 4
  for (size_t period = 1; period <= kMaxPeriod; ++period) {
    size_t& matches = matches_[period - 1];
    matches = period < held && Same(*newest, newest[-period]) ? matches + 1 : 0;
    // The newest `period` accesses each repeat the one `period` before.
    if (found == 0 && matches >= period) found = period;
  }
  return found;
}

void ChromeTraceWriter::Flush(size_t count) {
  for (size_t i = 0; i < count; ++i) Instant(Held()[i]);
  held_first_ += count;
  held_count_ -= count;
}

void ChromeTraceWriter::MoveHeldBack() {
  for (size_t i = 0; i < held_count_; ++i) window_[i] = window_[held_first_ + i];
  held_first_ = 0;
}

void ChromeTraceWriter::EndRun() {
  // The group's whole repeats as one event, then the accesses of the
  // unfinished repeat as they came (nothing is held during a run).
  Folded();
  repeats_ = 0;
  // Held again with their matches counted; only a new access can start a
  // run.
  for (size_t i = 0; i < position_; ++i) {
    Hold(repeat_[i]);
    Repeats();
  }
  position_ = 0;
}

void ChromeTraceWriter::Start() {
  if (started_) return;
  Put("{\"displayTimeUnit\":\"ns\",\"traceEvents\":[\n"
      "{\"name\":\"process_name\",\"ph\":\"M\",\"pid\":1,\"args\":{\"name\":\"simulated boot\"}}");
  const char* threads[] = {"phases", "machine accesses", "foundation", "module steps"};
  for (int t = 0; t < 4; ++t) {
    Put(",\n{\"name\":\"thread_name\",\"ph\":\"M\",\"pid\":1,\"tid\":");
    PutUnsigned(t + 1);
    Put(",\"args\":{\"name\":");
    PutString(threads[t]);
    Put("}}");
  }
  started_ = true;
}

// Each event starts ",\n{": the header's last line ends without a comma.
void ChromeTraceWriter::BeginEvent() {
  if (__builtin_expect(!started_, 0)) Start();
  ++events_;
}

char* ChromeTraceWriter::AccessName(char* out, const TraceEntry& e) {
  // A name made lately: one copy of a size known here.
  RecentName& recent = recent_names_[(e.address ^ (unsigned(e.kind) << 4)) % kRecentNames];
  if (recent.size != 0 && recent.address == e.address && recent.kind == e.kind &&
      recent.width == e.width) {
    memcpy(out, recent.text, sizeof recent.text);  // what is past its size is written over next
    return out + recent.size;
  }
  const size_t kind = size_t(e.kind);
  // 1, 2, 4, 8 bytes: prefixes_[kind][0..3].
  const size_t w = e.width == 1 ? 0 : e.width == 2 ? 1 : e.width == 4 ? 2 : e.width == 8 ? 3 : 4;
  if (__builtin_expect(kind >= kKinds || w >= 4 || prefixes_[kind][w].size == 0, 0)) return nullptr;
  const NamePrefix& prefix = prefixes_[kind][w];
  static_assert(sizeof prefix.text + 8 <= sizeof recent.text, "a prefix and 8 hex digits");
  memcpy(out, prefix.text, sizeof prefix.text);  // as the recent name's text
  char* const end = HexDigits(out + prefix.size, e.address);
  memcpy(recent.text, out, sizeof recent.text);
  recent.size = uint8_t(end - out);
  recent.address = e.address;
  recent.kind = e.kind;
  recent.width = e.width;
  return end;
}

void ChromeTraceWriter::PutAccessName(const TraceEntry& e) {
  char* const end = AccessName(Room(kNameRoom), e);
  if (end != nullptr) {
    at_ = end;
    return;
  }
  const char* name = AccessKindName(e.kind);
  Put(name, strlen(name));
  PutUnsigned(8u * e.width);
  Put(" ");
  PutHex(e.address);
}

namespace {

// The fixed text of an access's instant event, around its name, time,
// device and value.
constexpr char kInstantStart[] = ",\n{\"name\":\"";
constexpr char kInstantTime[] =
    "\",\"cat\":\"access\",\"ph\":\"i\",\"s\":\"t\",\"pid\":1,\"tid\":2,\"ts\":";
constexpr char kInstantDevice[] = ",\"args\":{\"device\":";
constexpr char kInstantValue[] = ",\"value\":\"0x";

// Copies a literal to `out` (by its known size: a few moves) and returns
// the end.
template <size_t N>
char* Copy(char* out, const char (&text)[N]) {
  memcpy(out, text, N - 1);
  return out + N - 1;
}

}  // namespace

// Between the device's name and the fault, the pieces are written through a
// local pointer into room reserved once for them.
[[gnu::flatten]] void ChromeTraceWriter::Instant(const TraceEntry& e) {
  BeginEvent();
  static_assert(sizeof kInstantStart + kNameRoom <= kPiecesRoom);
  char* out = Copy(Room(kPiecesRoom), kInstantStart);
  char* const name_end = AccessName(out, e);
  if (__builtin_expect(name_end != nullptr, 1)) {
    at_ = name_end;
  } else {
    at_ = out;
    PutAccessName(e);
  }
  static_assert(sizeof kInstantTime + kMicrosSize + sizeof kInstantDevice <= kPiecesRoom);
  out = Copy(Room(kPiecesRoom), kInstantTime);
  out = Micros(out, e.time_ns);
  at_ = Copy(out, kInstantDevice);
  PutString(e.device ? e.device : "?");
  static_assert(sizeof kInstantValue + kNumberSize + 3 <= kPiecesRoom);
  out = Copy(Room(kPiecesRoom), kInstantValue);
  out = HexDigits(out, e.value);
  if (e.fault) {
    at_ = out;
    Put("\",\"fault\":");
    PutString(e.fault);
    Put("}}");
  } else {
    at_ = Copy(out, "\"}}");
  }
}

void ChromeTraceWriter::Folded() {
  BeginEvent();
  Put(",\n{\"name\":\"");
  if (group_size_ > 1) Put("poll: ");
  for (size_t i = 0; i < group_size_; ++i) {
    if (i) Put(", ");
    PutAccessName(group_[i]);
  }
  if (last_ns_ == first_ns_) {
    // Accesses that took no virtual time: a moment.
    Put("\",\"cat\":\"access\",\"ph\":\"i\",\"s\":\"t\",\"pid\":1,\"tid\":2,\"ts\":");
    PutMicros(first_ns_);
  } else {
    Put("\",\"cat\":\"access\",\"ph\":\"X\",\"pid\":1,\"tid\":2,\"ts\":");
    PutMicros(first_ns_);
    Put(",\"dur\":");
    PutMicros(last_ns_ - first_ns_);
  }
  Put(",\"args\":{\"count\":");
  PutUnsigned(repeats_);
  if (group_size_ > 1) {
    Put(",\"accesses_each\":");
    PutUnsigned(group_size_);
  }
  Put(",\"device\":");
  PutString(group_[0].device ? group_[0].device : "?");
  if (group_size_ > 1) {
    Put(",\"values\":\"");
  } else {
    Put(",\"value\":\"");
  }
  for (size_t i = 0; i < group_size_; ++i) {
    if (i) Put(" ");
    PutHex(group_[i].value);
  }
  Put("\"");
  if (group_[0].fault) {
    Put(",\"fault\":");
    PutString(group_[0].fault);
  }
  Put("}}");
}

// A step's begin ('B'), end ('E') or moment ('i'): no arguments, so that a
// viewer matching an end to its begin by name and arguments finds it.
void ChromeTraceWriter::StepEvent(char phase, const char* name, uint64_t ns) {
  BeginEvent();
  Put(",\n{\"name\":");
  PutString(name);
  if (phase == 'i') {
    Put(",\"cat\":\"step\",\"ph\":\"i\",\"s\":\"t\",\"pid\":1,\"tid\":4,\"ts\":");
  } else {
    Put(",\"cat\":\"step\",\"ph\":\"");
    Put(&phase, 1);
    Put("\",\"pid\":1,\"tid\":4,\"ts\":");
  }
  PutMicros(ns);
  Put("}");
}

void ChromeTraceWriter::BeginOpenSteps() {
  for (; begun_steps_ < open_steps_.size(); ++begun_steps_) {
    const OpenStep& step = open_steps_[begun_steps_];
    StepEvent('B', step.name, step.start_ns);
  }
}

void ChromeTraceWriter::OnStepBegin(const char* name, uint64_t ns) {
  if (failed_ || finished_) return;
  // The steps still waiting for their begin event began before this one or
  // at its time; those of its time may yet end at it.
  if (ns > step_ns_) BeginOpenSteps();
  step_ns_ = ns;
  open_steps_.push_back({name, ns});
}

void ChromeTraceWriter::OnStepEnd(const char* name, uint64_t ns) {
  if (failed_ || finished_ || open_steps_.empty()) return;
  const OpenStep step = open_steps_.back();  // the recorder ends the innermost first
  open_steps_.pop_back();
  step_ns_ = ns;
  if (begun_steps_ > open_steps_.size()) {
    begun_steps_ = open_steps_.size();
    StepEvent('E', step.name, ns);
    return;
  }
  if (ns == step.start_ns) {
    StepEvent('i', step.name, ns);  // no time passed in it: a moment, not a span
    return;
  }
  BeginOpenSteps();  // the steps around it whose begins wait
  StepEvent('B', step.name, step.start_ns);
  StepEvent('E', step.name, ns);
}

bool ChromeTraceWriter::Finish(const BootRun& run) {
  if (finished_) return !failed_;
  if (repeats_ != 0) EndRun();
  Flush(held_count_);
  // The phases in the order they ran (a firmware that reports memory first
  // runs the memory phase before the variables).
  std::vector<const PhaseRecord*> phases;
  for (const PhaseRecord& p : run.phases()) {
    if (p.ran) phases.push_back(&p);
  }
  std::stable_sort(phases.begin(), phases.end(), [](const PhaseRecord* a, const PhaseRecord* b) {
    return a->start_ns < b->start_ns;
  });
  // A step still open (its end never came) ends with the boot.
  while (!failed_ && !open_steps_.empty()) {
    OnStepEnd(open_steps_.back().name,
              std::max(step_ns_, phases.empty() ? 0 : phases.back()->end_ns));
  }
  for (const PhaseRecord* phase : phases) {
    const PhaseRecord& p = *phase;
    BeginEvent();
    Put(",\n{\"name\":");
    PutString(p.name.c_str());
    if (p.end_ns == p.start_ns) {
      Put(",\"cat\":\"phase\",\"ph\":\"i\",\"s\":\"t\",\"pid\":1,\"tid\":1,\"ts\":");
      PutMicros(p.start_ns);
    } else {
      Put(",\"cat\":\"phase\",\"ph\":\"X\",\"pid\":1,\"tid\":1,\"ts\":");
      PutMicros(p.start_ns);
      Put(",\"dur\":");
      PutMicros(p.end_ns - p.start_ns);
    }
    Put(",\"args\":{\"what\":");
    PutString(p.what.c_str());
    Put(",\"ended_by\":");
    PutString(p.ended_by.c_str());
    Put("}}");
  }
  for (const Event& e : run.foundation().events()) {
    BeginEvent();
    Put(",\n{\"name\":");
    PutString(EventKindName(e.kind));
    Put(",\"cat\":\"foundation\",\"ph\":\"i\",\"s\":\"t\",\"pid\":1,\"tid\":3,\"ts\":");
    PutMicros(e.time);
    Put(",\"args\":{\"status\":");
    PutUnsigned(e.status);
    Put(",\"depth\":");
    PutUnsigned(e.depth);
    if (e.guid.data1 || e.guid.data2 || e.guid.data3) {
      Put(",\"guid\":");
      PutString(ModuleGuidName(e.guid).c_str());
    }
    if (e.address) {
      Put(",\"address\":\"");
      PutHex(e.address);
      Put("\"");
    }
    if (e.value) {
      Put(",\"value\":");
      PutUnsigned(e.value);
    }
    Put("}}");
  }
  Start();  // a boot without events still gets a valid trace
  Put("\n]}\n");
  finished_ = true;
  Spill();
  if (!failed_ && fflush(out_) != 0) {
    failed_ = true;
    error_ = strerror(errno);
  }
  return !failed_;
}

void ChromeTraceWriter::Write(const char* bytes, size_t size) {
  if (!failed_ && size != 0 && fwrite(bytes, 1, size, out_) != size) {
    failed_ = true;
    error_ = strerror(errno);
  }
}

void ChromeTraceWriter::Spill() {
  Write(buffer_.get(), size_t(at_ - buffer_.get()));
  at_ = buffer_.get();
}

void ChromeTraceWriter::PutLong(const char* text, size_t size) {
  Spill();
  if (size > kBufferSize) {
    Write(text, size);
    return;
  }
  memcpy(at_, text, size);
  at_ += size;
}

void ChromeTraceWriter::PutShort(const char* text, size_t size) {
  if (size > 32) {
    Put(text, size);
    return;
  }
  char* const out = Room(size);
  CopyShort(out, text, size);
  at_ = out + size;
}

void ChromeTraceWriter::PutString(const char* text) {
  Put("\"");
  for (;;) {
    const char* run = text;  // the characters up to the next escape
    text = PlainEnd(text);
    PutShort(run, size_t(text - run));
    const unsigned char u = static_cast<unsigned char>(*text);
    if (u == 0) break;
    if (u == '"' || u == '\\') {
      const char escaped[] = {'\\', char(u)};
      Put(escaped, sizeof escaped);
    } else {
      const char escaped[] = {'\\', 'u', '0', '0', kHexDigits[u >> 4], kHexDigits[u & 15]};
      Put(escaped, sizeof escaped);
    }
    ++text;
  }
  Put("\"");
}

void ChromeTraceWriter::PutUnsigned(uint64_t value) { at_ = Decimal(Room(kNumberSize), value); }

void ChromeTraceWriter::PutHex(uint64_t value) {
  char* out = Room(kNumberSize);
  out[0] = '0';
  out[1] = 'x';
  at_ = HexDigits(out + 2, value);
}

void ChromeTraceWriter::PutMicros(uint64_t ns) { at_ = Micros(Room(kMicrosSize), ns); }

}  // namespace sim
