/*
 * Answers whether a capsule update is pending from a flag that can change between queries. A query
 * locates the interface afresh, so the object must be installed first and stay alive while modules
 * can call it.
 */
#include "sim/ppis/capsule_ppi.h"

#include "sim/foundation/pei_foundation.h"

namespace sim {

CapsulePpi::CapsulePpi(bool update_pending) : pending_(update_pending) {
  binding_.ppi.coalesce = reinterpret_cast<pi::ServiceFn>(&Unsupported);
  binding_.ppi.check_capsule_update = &CheckCapsuleUpdate;
  binding_.ppi.create_state = reinterpret_cast<pi::ServiceFn>(&Unsupported);
  binding_.self = this;
  descriptor_ = {pi::PPI_DESCRIPTOR_PPI | pi::PPI_DESCRIPTOR_TERMINATE_LIST,
                 &premem::kCapsulePpiGuid, &binding_.ppi};
}

pi::Status CapsulePpi::Install(PeiFoundation& foundation) {
  return foundation.InstallPpi(&descriptor_);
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
