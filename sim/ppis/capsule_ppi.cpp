#include "sim/ppis/capsule_ppi.h"

#include <stdio.h>

#include "sim/foundation/pei_foundation.h"

namespace sim {
namespace {

const char kBindingTag = 0;

// The guest's argument: a services pointer.
std::string CheckServices(const GuestMemory&, const uint32_t* a) {
  if (GuestArena::Get().Owner(a[0], PeiFoundation::ServicesTag()) != nullptr) return "";
  char text[64];
  snprintf(text, sizeof text, "services (0x%08x): not a services pointer", a[0]);
  return text;
}

}  // namespace

CapsulePpi::CapsulePpi(bool update_pending)
    : binding_(NewInArena<Binding>(&kBindingTag, this)), pending_(update_pending) {
  GuestArena& arena = GuestArena::Get();
  const auto unsupported = reinterpret_cast<pi::ServiceFn>(
      arena.ThunkFor(&Unsupported, "an unsupported capsule PPI member", &CheckServices));
  binding_->ppi.coalesce = unsupported;
  binding_->ppi.check_capsule_update =
      arena.ThunkFor(&CheckCapsuleUpdate, "CheckCapsuleUpdate", &CheckServices);
  binding_->ppi.create_state = unsupported;
  binding_->self = this;
  binding_->guid = premem::kCapsulePpiGuid;
  binding_->descriptor = {pi::PPI_DESCRIPTOR_PPI | pi::PPI_DESCRIPTOR_TERMINATE_LIST,
                          &binding_->guid, &binding_->ppi};
}

pi::Status CapsulePpi::Install(PeiFoundation& foundation) {
  return foundation.InstallPpi(&binding_->descriptor);
}

pi::Status CapsulePpi::CheckCapsuleUpdate(pi::Services services) {
  void* ppi = nullptr;
  if ((*services)->LocatePpi(services, &premem::kCapsulePpiGuid, 0, nullptr, &ppi) !=
          pi::EFI_SUCCESS ||
      ppi == nullptr) {
    // Distinct from EFI_NOT_FOUND, so a failed lookup cannot pass for "no update pending"; checks_
    // is not raised either.
    return pi::EFI_DEVICE_ERROR;
  }
  CapsulePpi* self = reinterpret_cast<Binding*>(ppi)->self;
  ++self->checks_;
  return self->pending_ ? pi::EFI_SUCCESS : pi::EFI_NOT_FOUND;
}

pi::Status CapsulePpi::Unsupported(pi::Services) { return pi::EFI_UNSUPPORTED; }

}  // namespace sim
