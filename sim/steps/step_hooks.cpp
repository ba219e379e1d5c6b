#include "sim/steps/step_hooks.h"

namespace sim {

StepListener* g_step_listener = nullptr;

}  // namespace sim

extern "C" {

__attribute__((no_instrument_function)) void __cyg_profile_func_enter(void* function,
                                                                      void* call_site) {
  if (__builtin_expect(sim::g_step_listener == nullptr, 1)) return;
  sim::g_step_listener->Enter(function);
}

__attribute__((no_instrument_function)) void __cyg_profile_func_exit(void* function,
                                                                     void* call_site) {
  if (__builtin_expect(sim::g_step_listener == nullptr, 1)) return;
  sim::g_step_listener->Exit(function);
}

}  // extern "C"
