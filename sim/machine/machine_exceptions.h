// Events of the simulated machine that end a run. A device model throws them
// from inside a bus access; the module's host build carries unwind tables, so
// they pass through module frames back to whoever runs the boot.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <exception>

namespace sim {

// The reset control register was written with a reset request: on hardware
// the platform resets and the write never returns.
class ResetRequested : public std::exception {
 public:
  explicit ResetRequested(uint8_t type) : type_(type) {}
  // The byte written to the reset control register (0x0E: full cold reset).
  uint8_t type() const { return type_; }
  const char* what() const noexcept override { return "platform reset requested"; }

 private:
  uint8_t type_;
};

// The run made more accesses than its trace's limit (Trace::set_limit): a
// watchdog for a boot that would spin for hours of virtual time.
class AccessLimitReached : public std::exception {
 public:
  explicit AccessLimitReached(uint64_t limit) {
    snprintf(what_, sizeof what_, "the access limit (%llu accesses) was reached",
             static_cast<unsigned long long>(limit));
  }
  const char* what() const noexcept override { return what_; }

 private:
  char what_[64];
};

}  // namespace sim
