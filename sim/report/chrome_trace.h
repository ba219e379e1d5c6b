// The Chrome trace of a simulated boot, written while the boot runs.
//
// The writer is the machine's trace sink: each access goes to the file as it
// happens, so memory use does not grow with the boot's length. A run of
// identical accesses, or of an identical group of up to kMaxPeriod accesses
// (a poll: read the status, write it back), is folded into one complete event
// carrying the count and the time span, unless every access is asked for.
// The module's steps are begin and end events written as the boot runs them,
// so every viewer nests them as they nested (a step and the one it calls may
// begin and end at the same time: their order in the file tells them apart).
// Finish adds the phases (complete events in the order they ran) and the
// Foundation's events and closes the JSON. What took no virtual time (a step
// or a phase that touched no device, a run of accesses at one time) is an
// instant event: a span of length 0 is one a viewer cannot place.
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
  // A step of the module (a function) begins or ends; steps end innermost
  // first. A step's begin event is written once time has passed in it: one
  // that ends when it began is an instant event instead.
  void OnStepBegin(const char* name, uint64_t ns) override;
  void OnStepEnd(const char* name, uint64_t ns) override;
  // Writes what is still held back, the phases and the Foundation's events,
  // and ends the JSON. False when any write failed (error() says why).
  bool Finish(const BootRun& run);

  bool failed() const { return failed_; }
  const std::string& error() const { return error_; }
  // Events written so far (folded runs count once) and accesses seen.
  uint64_t events() const { return events_; }
  uint64_t accesses() const { return accesses_; }

 private:
  static constexpr size_t kKinds = size_t(AccessKind::kGetsec) + 1;
  // Accesses held back: window_[held_first_, held_first_ + held_count_), the
  // oldest first. When the window's end is reached, the few held accesses
  // move back to its start.
  static constexpr size_t kWindow = 64;
  static constexpr size_t kHeld = 2 * kMaxPeriod;  // two whole groups of the longest period

  static bool Same(const TraceEntry& a, const TraceEntry& b);
  const TraceEntry* Held() const { return window_ + held_first_; }
  void Hold(const TraceEntry& e) {
    if (__builtin_expect(held_first_ + held_count_ == kWindow, 0)) MoveHeldBack();
    window_[held_first_ + held_count_++] = e;
  }
  void MoveHeldBack();
  // After an access is held: the shortest period of which the newest held
  // accesses are two whole groups alike, or 0.
  size_t Repeats();
  void Flush(size_t count);  // writes the oldest `count` held accesses
  void EndRun();             // the folded run as one event; its unfinished repeat is held again
  void Instant(const TraceEntry& e);
  void Folded();
  // The begin events of the open steps not written yet; all of them began
  // before the time of what comes next.
  void BeginOpenSteps();
  void StepEvent(char phase, const char* name, uint64_t ns);
  void Start();
  void BeginEvent();

  // Appending to the buffer. Each piece checks that it fits (Room) and is
  // copied by its known length; the buffer goes to the file when full.
  char* Room(size_t size) {
    if (__builtin_expect(size > size_t(end_ - at_), 0)) Spill();
    return at_;
  }
  // A literal: its size is known, so the copy is a few moves.
  template <size_t N>
  void Put(const char (&text)[N]) {
    Put(text, N - 1);
  }
  void Put(const char* text, size_t size) {
    if (__builtin_expect(size > size_t(end_ - at_), 0)) {
      PutLong(text, size);
      return;
    }
    memcpy(at_, text, size);
    at_ += size;
  }
  void PutLong(const char* text, size_t size);   // when it does not fit
  void PutShort(const char* text, size_t size);  // the same as Put, quicker up to 32 bytes
  void PutString(const char* text);              // quoted and escaped
  void PutUnsigned(uint64_t value);
  void PutHex(uint64_t value);
  void PutMicros(uint64_t ns);
  void PutAccessName(const TraceEntry& e);
  // Writes the name of `e` at `out`, which has kNameRoom bytes of room, and
  // returns the end; null for a kind or width of no table row.
  char* AccessName(char* out, const TraceEntry& e);
  void Spill();  // writes the buffer out
  void Write(const char* bytes, size_t size);

  FILE* out_;
  ChromeTraceOptions options_;
  // What is not written yet: bytes [buffer_, at_); end_ is the buffer's end.
  static constexpr size_t kBufferSize = 1 << 16;
  // Room for an access's name, and for the pieces of an event written
  // through a local pointer.
  static constexpr size_t kNameRoom = 32;
  static constexpr size_t kPiecesRoom = 128;
  std::unique_ptr<char[]> buffer_;
  char* at_;
  char* end_;
  bool started_ = false;
  bool finished_ = false;
  bool failed_ = false;
  std::string error_;
  uint64_t events_ = 0;
  uint64_t accesses_ = 0;
  // The start of each access's name ("MMIO write32 0x") by kind and width
  // (1, 2, 4, 8 bytes), copied whole: `size` bytes of it count.
  struct NamePrefix {
    char text[23];
    size_t size;  // 0: not in the table (the name is formatted instead)
  };
  NamePrefix prefixes_[kKinds][4];
  // The names of recent accesses ("MMIO write32 0xe00b0010"), by kind,
  // width and address: a poll's few names are made once each.
  struct RecentName {
    uint32_t address = 0;
    AccessKind kind = AccessKind(0);
    uint8_t width = 0;
    uint8_t size = 0;  // 0: none
    char text[kNameRoom];
  };
  static constexpr size_t kRecentNames = 64;
  RecentName recent_names_[kRecentNames];
  // Accesses not yet written (the recent ones, searched for a repeating
  // group) and room for more after them.
  TraceEntry window_[kWindow];
  size_t held_first_ = 0, held_count_ = 0;
  // For each period p (1 to kMaxPeriod, at p - 1): how many of the newest
  // held accesses in a row are the same as the one p before them.
  size_t matches_[kMaxPeriod] = {};
  // The repeating group being folded: its accesses (as they came first),
  // those of the repeat under way (with their own times), how many whole
  // groups, where the next access falls in it, and the run's time span.
  TraceEntry group_[kMaxPeriod];
  TraceEntry repeat_[kMaxPeriod];
  size_t group_size_ = 0;
  uint64_t repeats_ = 0;
  size_t position_ = 0;
  uint64_t first_ns_ = 0, last_ns_ = 0;
  // The steps begun and not ended, the outermost first (as many as the
  // module's calls nest), and how many of them have their begin written:
  // open_steps_[0, begun_steps_).
  struct OpenStep {
    const char* name;
    uint64_t start_ns;
  };
  std::vector<OpenStep> open_steps_;
  size_t begun_steps_ = 0;
  uint64_t step_ns_ = 0;  // the time of the last step event
};

}  // namespace sim
