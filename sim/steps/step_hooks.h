// The function entry and exit hooks the host build's module is compiled with
// (-finstrument-functions, its step files only). Nobody listens unless a
// boot is traced: each hook is then one compare and a return.
#pragma once

namespace sim {

class StepListener {
 public:
  virtual void Enter(void* function) = 0;
  virtual void Exit(void* function) = 0;

 protected:
  ~StepListener() = default;
};

// The listener of the module's function entries and exits; null for none.
extern StepListener* g_step_listener;

}  // namespace sim
