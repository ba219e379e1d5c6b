// The capsule PPI of another module: the boot-mode decision asks its second
// member whether a capsule update is pending (EFI_SUCCESS) or not
// (EFI_NOT_FOUND). The other members are present and unsupported.
#pragma once

#include <stdint.h>

#include <memory>

#include "premem/boot_mode.h"
#include "sim/foundation/guest_arena.h"

namespace sim {

class PeiFoundation;

class CapsulePpi {
 public:
  explicit CapsulePpi(bool update_pending = false);
  CapsulePpi(const CapsulePpi&) = delete;
  CapsulePpi& operator=(const CapsulePpi&) = delete;

  void set_update_pending(bool pending) { pending_ = pending; }
  uint32_t checks() const { return checks_; }

  [[nodiscard]] pi::Status Install(PeiFoundation& foundation);
  const premem::CapsulePpi* interface() const { return &binding_->ppi; }

 private:
  // The member gets only the services pointer: it finds its owner through the
  // installed interface, which comes first in this record.
  struct Binding {
    premem::CapsulePpi ppi;
    CapsulePpi* self;
    pi::PpiDescriptor descriptor;
    pi::Guid guid;
  };
  static pi::Status CheckCapsuleUpdate(pi::Services services);
  static pi::Status Unsupported(pi::Services services);

  std::unique_ptr<Binding, ArenaDeleter<Binding>> binding_;  // in the guest arena
  bool pending_;
  uint32_t checks_ = 0;
};

}  // namespace sim
