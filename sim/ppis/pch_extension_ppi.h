// The PCH extension of another module: the PCH policy calls the function at
// offset 0x20 of its interface with a selector and two output words. The
// stand-in records each selector, sets both outputs to zero and returns the
// status it was given.
#pragma once

#include <stdint.h>

#include <memory>
#include <vector>

#include "pi/pi_services.h"
#include "premem/pch_policy.h"
#include "sim/foundation/guest_arena.h"

namespace sim {

class PeiFoundation;

class PchExtensionPpi {
 public:
  explicit PchExtensionPpi(pi::Status status = pi::EFI_SUCCESS);
  PchExtensionPpi(const PchExtensionPpi&) = delete;
  PchExtensionPpi& operator=(const PchExtensionPpi&) = delete;

  [[nodiscard]] pi::Status Install(PeiFoundation& foundation);
  const premem::PchExtensionPpi* interface() const { return &binding_->ppi; }

  // The selector of each call, in order.
  const std::vector<uint32_t>& calls() const { return calls_; }

 private:
  // The function gets the interface pointer, which is the start of this record.
  struct Binding {
    premem::PchExtensionPpi ppi;
    PchExtensionPpi* self;
    pi::PpiDescriptor descriptor;
    pi::Guid guid;
  };
  static pi::Status Configure(const premem::PchExtensionPpi* ppi, pi::Uintn selector,
                              uint32_t* out0, uint32_t* out1);

  std::unique_ptr<Binding, ArenaDeleter<Binding>> binding_;  // in the guest arena
  pi::Status status_;
  std::vector<uint32_t> calls_;
};

}  // namespace sim
