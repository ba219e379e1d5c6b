/*
 * Serves a cache PPI by logging calls and collecting ranges, without programming any hardware. The
 * static members reach their object through the pointer stored behind the interface, so the object
 * must outlive its installation.
 */
#include "sim/ppis/cache_ppi.h"

#include "pi/pi_services.h"
#include "sim/foundation/pei_foundation.h"

namespace sim {

CachePpi::CachePpi() {
  binding_.ppi.set_range = &DoSetRange;
  binding_.ppi.reset = &DoReset;
  binding_.ppi.activate = &DoActivate;
  binding_.self = this;
  descriptor_ = {pi::PPI_DESCRIPTOR_PPI | pi::PPI_DESCRIPTOR_TERMINATE_LIST, &premem::kCachePpiGuid,
                 &binding_.ppi};
}

pi::Status CachePpi::Install(PeiFoundation& foundation) {
  return foundation.InstallPpi(&descriptor_);
}

pi::Status CachePpi::DoSetRange(premem::CachePpi* ppi, uint64_t base, uint64_t length,
                                uint32_t type) {
  CachePpi* self = Self(ppi);
  self->calls_.push_back(SetRange(base, length, type));
  self->pending_.push_back(SetRange(base, length, type));
  return pi::EFI_SUCCESS;
}

pi::Status CachePpi::DoReset(premem::CachePpi* ppi) {
  CachePpi* self = Self(ppi);
  self->calls_.push_back(Reset());
  self->pending_.clear();
  return pi::EFI_SUCCESS;
}

pi::Status CachePpi::DoActivate(premem::CachePpi* ppi) {
  CachePpi* self = Self(ppi);
  self->calls_.push_back(Activate());
  // A copy, so the pending ranges survive: further SetRange calls add to them for the next
  // Activate. Reset empties only the pending list, leaving active_ as it was.
  self->active_ = self->pending_;
  return pi::EFI_SUCCESS;
}

}  // namespace sim
