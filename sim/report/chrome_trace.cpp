#include "sim/report/chrome_trace.h"

#include <errno.h>
#include <string.h>

#include "sim/foundation/guid.h"
#include "sim/scenario/boot_runner.h"

namespace sim {
namespace {

// Held back while looking for a repeating group: two whole groups of the
// longest period.
constexpr size_t kHeld = 2 * ChromeTraceWriter::kMaxPeriod;

}  // namespace

ChromeTraceWriter::ChromeTraceWriter(FILE* out, ChromeTraceOptions options)
    : out_(out), options_(options) {
  buffer_.reset(new char[kBufferSize]);
  held_.reserve(kHeld + 1);
  group_.reserve(kMaxPeriod);
}

ChromeTraceWriter::~ChromeTraceWriter() = default;

bool ChromeTraceWriter::Same(const TraceEntry& a, const TraceEntry& b) {
  return a.kind == b.kind && a.width == b.width && a.address == b.address && a.value == b.value &&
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
      if (++position_ == group_.size()) {
        position_ = 0;
        ++repeats_;
        last_ns_ = e.time_ns;
      }
      return;
    }
    // The run ends: the group's whole repeats as one event, then the accesses
    // of the unfinished repeat as they came.
    Folded();
    for (size_t i = 0; i < position_; ++i) held_.push_back(group_[i]);
    repeats_ = 0;
    position_ = 0;
  }
  held_.push_back(e);
  for (size_t period = 1; period <= kMaxPeriod && 2 * period <= held_.size(); ++period) {
    const size_t end = held_.size();
    bool repeats = true;
    for (size_t i = 0; i < period && repeats; ++i)
      repeats = Same(held_[end - 1 - i], held_[end - 1 - period - i]);
    if (!repeats) continue;
    Flush(end - 2 * period);
    group_.assign(held_.end() - period, held_.end());
    first_ns_ = held_[0].time_ns;
    last_ns_ = e.time_ns;
    repeats_ = 2;
    position_ = 0;
    held_.clear();
    return;
  }
  if (held_.size() > kHeld) Flush(held_.size() - kHeld);
}

void ChromeTraceWriter::Flush(size_t count) {
  for (size_t i = 0; i < count; ++i) Instant(held_[i]);
  held_.erase(held_.begin(), held_.begin() + count);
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

void ChromeTraceWriter::BeginEvent() {
  Start();
  Put(",\n");
  ++events_;
}

void ChromeTraceWriter::PutAccessName(const TraceEntry& e) {
  PutText(AccessKindName(e.kind));
  PutUnsigned(8u * e.width);
  Put(" ");
  PutHex(e.address);
}

void ChromeTraceWriter::Instant(const TraceEntry& e) {
  BeginEvent();
  Put("{\"name\":\"");
  PutAccessName(e);
  Put("\",\"cat\":\"access\",\"ph\":\"i\",\"s\":\"t\",\"pid\":1,\"tid\":2,\"ts\":");
  PutMicros(e.time_ns);
  Put(",\"args\":{\"device\":");
  PutString(e.device ? e.device : "?");
  Put(",\"value\":\"");
  PutHex(e.value);
  Put("\"");
  if (e.fault) {
    Put(",\"fault\":");
    PutString(e.fault);
  }
  Put("}}");
  Drain();
}

void ChromeTraceWriter::Folded() {
  BeginEvent();
  Put("{\"name\":\"");
  if (group_.size() > 1) Put("poll: ");
  for (size_t i = 0; i < group_.size(); ++i) {
    if (i) Put(", ");
    PutAccessName(group_[i]);
  }
  Put("\",\"cat\":\"access\",\"ph\":\"X\",\"pid\":1,\"tid\":2,\"ts\":");
  PutMicros(first_ns_);
  Put(",\"dur\":");
  PutMicros(last_ns_ - first_ns_);
  Put(",\"args\":{\"count\":");
  PutUnsigned(repeats_);
  if (group_.size() > 1) {
    Put(",\"accesses_each\":");
    PutUnsigned(group_.size());
  }
  Put(",\"device\":");
  PutString(group_[0].device ? group_[0].device : "?");
  Put(",\"value");
  PutText(group_.size() > 1 ? "s\":\"" : "\":\"");
  for (size_t i = 0; i < group_.size(); ++i) {
    if (i) Put(" ");
    PutHex(group_[i].value);
  }
  Put("\"");
  if (group_[0].fault) {
    Put(",\"fault\":");
    PutString(group_[0].fault);
  }
  Put("}}");
  Drain();
}

void ChromeTraceWriter::StepSpan(const char* name, uint64_t start_ns, uint64_t end_ns,
                                 unsigned depth) {
  if (failed_ || finished_) return;
  BeginEvent();
  Put("{\"name\":");
  PutString(name);
  Put(",\"cat\":\"step\",\"ph\":\"X\",\"pid\":1,\"tid\":4,\"ts\":");
  PutMicros(start_ns);
  Put(",\"dur\":");
  PutMicros(end_ns - start_ns);
  Put(",\"args\":{\"depth\":");
  PutUnsigned(depth);
  Put("}}");
  Drain();
}

bool ChromeTraceWriter::Finish(const BootRun& run) {
  if (finished_) return !failed_;
  if (repeats_ != 0) {
    Folded();
    for (size_t i = 0; i < position_; ++i) held_.push_back(group_[i]);
    repeats_ = 0;
  }
  Flush(held_.size());
  for (const PhaseRecord& p : run.phases()) {
    if (!p.ran) continue;
    BeginEvent();
    Put("{\"name\":");
    PutString(p.name.c_str());
    Put(",\"cat\":\"phase\",\"ph\":\"X\",\"pid\":1,\"tid\":1,\"ts\":");
    PutMicros(p.start_ns);
    Put(",\"dur\":");
    PutMicros(p.end_ns - p.start_ns);
    Put(",\"args\":{\"what\":");
    PutString(p.what.c_str());
    Put(",\"ended_by\":");
    PutString(p.ended_by.c_str());
    Put("}}");
  }
  for (const Event& e : run.foundation().events()) {
    BeginEvent();
    Put("{\"name\":");
    PutString(EventKindName(e.kind));
    Put(",\"cat\":\"foundation\",\"ph\":\"i\",\"s\":\"t\",\"pid\":1,\"tid\":3,\"ts\":");
    PutMicros(e.time);
    Put(",\"args\":{\"status\":");
    PutUnsigned(e.status);
    Put(",\"depth\":");
    PutUnsigned(e.depth);
    if (e.guid.data1 || e.guid.data2 || e.guid.data3) {
      Put(",\"guid\":");
      PutString(GuidName(e.guid).c_str());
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
    Drain();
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

void ChromeTraceWriter::Drain() {
  if (used_ >= kDrainAt) Spill();
}

void ChromeTraceWriter::Write(const char* bytes, size_t size) {
  if (!failed_ && size != 0 && fwrite(bytes, 1, size, out_) != size) {
    failed_ = true;
    error_ = strerror(errno);
  }
}

void ChromeTraceWriter::Spill() {
  Write(buffer_.get(), used_);
  used_ = 0;
}

void ChromeTraceWriter::PutLong(const char* text, size_t size) {
  Spill();
  if (size > kBufferSize) {
    Write(text, size);
    return;
  }
  memcpy(buffer_.get(), text, size);
  used_ = size;
}

void ChromeTraceWriter::PutText(const char* text) { Put(text, strlen(text)); }

void ChromeTraceWriter::PutString(const char* text) {
  static const char kDigits[] = "0123456789abcdef";
  PutChar('"');
  const char* run = text;  // the characters since the last escape
  for (const char* c = text;; ++c) {
    const unsigned char u = static_cast<unsigned char>(*c);
    if (u != 0 && u != '"' && u != '\\' && u >= 0x20) continue;
    Put(run, size_t(c - run));
    if (u == 0) break;
    if (u == '"' || u == '\\') {
      const char escaped[] = {'\\', char(u)};
      Put(escaped, sizeof escaped);
    } else {
      const char escaped[] = {'\\', 'u', '0', '0', kDigits[u >> 4], kDigits[u & 15]};
      Put(escaped, sizeof escaped);
    }
    run = c + 1;
  }
  PutChar('"');
}

void ChromeTraceWriter::PutUnsigned(uint64_t value) {
  char digits[24];
  size_t n = sizeof digits;
  // 32-bit steps where the value allows: a 64-bit division is a library
  // call on this 32-bit host.
  while (value > 0xFFFFFFFFull) {
    digits[--n] = char('0' + value % 10);
    value /= 10;
  }
  auto low = uint32_t(value);
  do {
    digits[--n] = char('0' + low % 10);
    low /= 10;
  } while (low != 0);
  Put(digits + n, sizeof digits - n);
}

void ChromeTraceWriter::PutMicros(uint64_t ns) {
  const uint64_t us = ns <= 0xFFFFFFFFull ? uint32_t(ns) / 1000u : ns / 1000;
  PutUnsigned(us);
  const unsigned rest = unsigned(ns - us * 1000);
  const char fraction[] = {'.', char('0' + rest / 100), char('0' + rest / 10 % 10),
                           char('0' + rest % 10)};
  Put(fraction, sizeof fraction);
}

void ChromeTraceWriter::PutHex(uint64_t value) {
  static const char kDigits[] = "0123456789abcdef";
  char digits[18];
  size_t n = sizeof digits;
  do {
    digits[--n] = kDigits[value & 15];
    value >>= 4;
  } while (value != 0);
  digits[--n] = 'x';
  digits[--n] = '0';
  Put(digits + n, sizeof digits - n);
}

}  // namespace sim
