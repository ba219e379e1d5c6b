#include "sim/ppis/cache_ppi.h"

#include "pi/pi_services.h"
#include "sim/foundation/pei_foundation.h"

namespace sim {
namespace {

const char kBindingTag = 0;

// The guest's arguments: the interface is a cache PPI's.
std::string CheckThis(const GuestMemory&, const uint32_t* a) {
  std::string error;
  guest_check::Owner("This", a[0], &kBindingTag, &error);
  return error;
}

}  // namespace

CachePpi::CachePpi() : binding_(NewInArena<Binding>(&kBindingTag, this)) {
  GuestArena& arena = GuestArena::Get();
  binding_->ppi.set_range = arena.ThunkFor(&DoSetRange, "the cache PPI's SetRange", &CheckThis);
  binding_->ppi.reset = arena.ThunkFor(&DoReset, "the cache PPI's Reset", &CheckThis);
  binding_->ppi.activate = arena.ThunkFor(&DoActivate, "the cache PPI's Activate", &CheckThis);
  binding_->self = this;
  binding_->guid = premem::kCachePpiGuid;
  binding_->descriptor = {pi::PPI_DESCRIPTOR_PPI | pi::PPI_DESCRIPTOR_TERMINATE_LIST,
                          &binding_->guid, &binding_->ppi};
}

pi::Status CachePpi::Install(PeiFoundation& foundation) {
  return foundation.InstallPpi(&binding_->descriptor);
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
