#include "sim/ppis/settings_guard_ppi.h"

#include "sim/foundation/pei_foundation.h"

namespace sim {
namespace {

// The stand-in whose functions the module calls.
SettingsGuardPpi* current = nullptr;

}  // namespace

SettingsGuardPpi::SettingsGuardPpi(uint8_t check)
    : guest_(NewInArena<Guest>(nullptr, nullptr)), check_(check) {
  GuestArena& arena = GuestArena::Get();
  guest_->ppi.GuardStart = arena.ThunkFor(&GuardStart, "GuardStart");
  guest_->ppi.GuardCheck = arena.ThunkFor(&GuardCheck, "GuardCheck");
  guest_->guid = premem::kSettingsGuardPpiGuid;
  guest_->descriptor = {pi::PPI_DESCRIPTOR_PPI | pi::PPI_DESCRIPTOR_TERMINATE_LIST, &guest_->guid,
                        &guest_->ppi};
}

SettingsGuardPpi::~SettingsGuardPpi() {
  if (current == this) current = nullptr;
}

pi::Status SettingsGuardPpi::Install(PeiFoundation& foundation) {
  const pi::Status status = foundation.InstallPpi(&guest_->descriptor);
  if (status == pi::EFI_SUCCESS) current = this;
  return status;
}

uint32_t SettingsGuardPpi::GuardStart(uint32_t argument) {
  if (current != nullptr) current->starts_.push_back(argument);
  return 0;
}

uint8_t SettingsGuardPpi::GuardCheck() {
  if (current == nullptr) return 0;
  ++current->checks_;
  return current->check_;
}

}  // namespace sim
