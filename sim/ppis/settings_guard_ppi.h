// The settings guard of another module: its veto over the custom memory
// values of the system-agent policy. Its two functions get no interface
// pointer, so the stand-in that answers is the one installed last (one boot
// at a time). It records every call.
#pragma once

#include <stdint.h>

#include <memory>
#include <vector>

#include "pi/pi_services.h"
#include "premem/sa_inputs.h"
#include "sim/foundation/guest_arena.h"

namespace sim {

class PeiFoundation;

class SettingsGuardPpi {
 public:
  // `check`: what GuardCheck returns (nonzero: the custom values are vetoed).
  explicit SettingsGuardPpi(uint8_t check = 0);
  ~SettingsGuardPpi();
  SettingsGuardPpi(const SettingsGuardPpi&) = delete;
  SettingsGuardPpi& operator=(const SettingsGuardPpi&) = delete;

  [[nodiscard]] pi::Status Install(PeiFoundation& foundation);
  const premem::SettingsGuardPpi* interface() const { return &guest_->ppi; }

  uint32_t checks() const { return checks_; }
  // The argument of each GuardStart call, in order.
  const std::vector<uint32_t>& starts() const { return starts_; }

 private:
  static uint32_t GuardStart(uint32_t argument);
  static uint8_t GuardCheck();

  // What the module sees, in the guest arena.
  struct Guest {
    premem::SettingsGuardPpi ppi;
    pi::PpiDescriptor descriptor;
    pi::Guid guid;
  };
  std::unique_ptr<Guest, ArenaDeleter<Guest>> guest_;
  uint8_t check_;
  uint32_t checks_ = 0;
  std::vector<uint32_t> starts_;
};

}  // namespace sim
