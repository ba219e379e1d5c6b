// The Chrome trace of a simulated boot, written while the boot runs.
//
// The writer is the machine's trace sink: each access goes to the file as it
// happens, so memory use does not grow with the boot's length. A run of
// identical accesses, or of an identical group of up to kMaxPeriod accesses
// (a poll: read the status, write it back), is folded into one complete event
// carrying the count and the time span, unless every access is asked for.
// The module's steps arrive as spans (StepSpan); Finish adds the phases and
// the Foundation's events and closes the JSON.
//
// Tracks (tid): 1 phases, 2 machine accesses, 3 foundation, 4 module steps.
// Timestamps are virtual time in microseconds, printed exactly (ns / 1000
// with three decimals).
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/machine/machine.h"

namespace sim {

class BootRun;

struct ChromeTraceOptions {
  bool every_access = false;  // one event per access, no folding
};

class ChromeTraceWriter : public TraceSink {
 public:
  static constexpr size_t kMaxPeriod = 4;

  // Writes to `out` (not closed by the writer); nothing is written before the
  // first event or Finish.
  ChromeTraceWriter(FILE* out, ChromeTraceOptions options = ChromeTraceOptions());
  ~ChromeTraceWriter() override;
  ChromeTraceWriter(const ChromeTraceWriter&) = delete;
  ChromeTraceWriter& operator=(const ChromeTraceWriter&) = delete;

  void OnAccess(const TraceEntry& entry) override;
  void OnStep(const char* name, uint64_t start_ns, uint64_t end_ns, unsigned depth) override {
    StepSpan(name, start_ns, end_ns, depth);
  }
  // A step of the module (a function) from `start_ns` to `end_ns`, nested
  // `depth` deep; written as it ends, so inner steps come first.
  void StepSpan(const char* name, uint64_t start_ns, uint64_t end_ns, unsigned depth);
  // Writes what is still held back, the phases and the Foundation's events,
  // and ends the JSON. False when any write failed (error() says why).
  bool Finish(const BootRun& run);

  bool failed() const { return failed_; }
  const std::string& error() const { return error_; }
  // Events written so far (folded runs count once) and accesses seen.
  uint64_t events() const { return events_; }
  uint64_t accesses() const { return accesses_; }

 private:
  static bool Same(const TraceEntry& a, const TraceEntry& b);
  void Instant(const TraceEntry& e);
  void Folded();
  void Flush(size_t count);  // writes the oldest `count` held accesses
  void Start();
  void BeginEvent();
  // A literal: its size is known, so the copy is a few moves.
  template <size_t N>
  void Put(const char (&text)[N]) {
    Put(text, N - 1);
  }
  void PutText(const char* text);
  void Put(const char* text, size_t size) {
    if (__builtin_expect(used_ + size > kBufferSize, 0)) {
      PutLong(text, size);
      return;
    }
    memcpy(buffer_.get() + used_, text, size);
    used_ += size;
  }
  void PutLong(const char* text, size_t size);  // when it does not fit
  void PutChar(char c) { Put(&c, 1); }
  void PutString(const char* text);  // quoted and escaped
  void PutUnsigned(uint64_t value);
  void PutHex(uint64_t value);
  void PutMicros(uint64_t ns);
  void PutAccessName(const TraceEntry& e);
  void Drain();  // writes the buffer out once it holds kDrainAt bytes
  void Spill();  // writes the buffer out
  void Write(const char* bytes, size_t size);

  FILE* out_;
  ChromeTraceOptions options_;
  // What is not written yet: bytes [0, used_) of buffer_ (a string is
  // appended a character at a time at ten times the cost).
  static constexpr size_t kDrainAt = 1 << 16;
  static constexpr size_t kBufferSize = kDrainAt + 4096;  // an event fits in what is left
  std::unique_ptr<char[]> buffer_;
  size_t used_ = 0;
  bool started_ = false;
  bool finished_ = false;
  bool failed_ = false;
  std::string error_;
  uint64_t events_ = 0;
  uint64_t accesses_ = 0;
  // Accesses not yet written: the recent ones, searched for a repeating group.
  std::vector<TraceEntry> held_;
  // The repeating group being folded: its accesses, how many whole groups,
  // where the next access falls in it, and the run's time span.
  std::vector<TraceEntry> group_;
  uint64_t repeats_ = 0;
  size_t position_ = 0;
  uint64_t first_ns_ = 0, last_ns_ = 0;
};

}  // namespace sim
