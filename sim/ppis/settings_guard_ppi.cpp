#include "sim/ppis/settings_guard_ppi.h"

#include "sim/foundation/pei_foundation.h"

namespace sim {
namespace {

// The stand-in whose functions the module calls.
SettingsGuardPpi* current = nullptr;

}  // namespace

SettingsGuardPpi::SettingsGuardPpi(uint8_t check) : check_(check) {
  ppi_.GuardStart = &GuardStart;
  ppi_.GuardCheck = &GuardCheck;
  descriptor_ = {pi::PPI_DESCRIPTOR_PPI | pi::PPI_DESCRIPTOR_TERMINATE_LIST,
                 &premem::kSettingsGuardPpiGuid, &ppi_};
}

SettingsGuardPpi::~SettingsGuardPpi() {
  if (current == this) current = nullptr;
}

pi::Status SettingsGuardPpi::Install(PeiFoundation& foundation) {
  const pi::Status status = foundation.InstallPpi(&descriptor_);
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
