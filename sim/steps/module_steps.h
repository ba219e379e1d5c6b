// The module's steps as spans in virtual time, from the entry and exit hooks
// of its instrumented functions (sim/steps/step_hooks.h). A const table names
// the functions that are steps; the others are ignored. Those of an unnamed
// namespace are found once per process in the executable's symbol table.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "sim/machine/clock.h"
#include "sim/machine/machine.h"
#include "sim/steps/step_hooks.h"

namespace sim {

struct StepSpanRecord {
  const char* name;  // the step's label ("identification", "boot mode", ...)
  uint64_t start_ns, end_ns;
  unsigned depth;  // 0 for a step no other step encloses
};

// Listens while it lives: each step goes to `sink` as it begins and as it
// ends (OnStepBegin, OnStepEnd), and to `spans` as it ends, inner steps
// first. Steps still open when it ends (a reset thrown through them) end at
// the clock's time then. One recorder at a time.
class StepRecorder final : public StepListener {
 public:
  StepRecorder(const Clock& clock, TraceSink* sink, std::vector<StepSpanRecord>* spans);
  ~StepRecorder();
  StepRecorder(const StepRecorder&) = delete;
  StepRecorder& operator=(const StepRecorder&) = delete;

  void Enter(void* function) override;
  void Exit(void* function) override;

  // The steps of the table that were not found (the executable's symbol
  // table could not be read or lacks their names), by name; empty when each
  // was. Those are not recorded.
  static const std::string& MissingSteps();

 private:
  struct Open {
    void* function;
    const char* name;
    uint64_t start_ns;
  };
  void End(const Open& open);

  const Clock& clock_;
  TraceSink* sink_;
  std::vector<StepSpanRecord>* spans_;
  std::vector<Open> open_;
};

}  // namespace sim
