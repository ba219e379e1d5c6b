#include "sim/ppis/pch_extension_ppi.h"

#include "sim/foundation/pei_foundation.h"

namespace sim {
namespace {

const char kBindingTag = 0;

// The guest's arguments: the interface is a PCH extension's, both outputs
// words of its memory.
std::string CheckConfigure(const GuestMemory& m, const uint32_t* a) {
  std::string error;
  guest_check::Owner("This", a[0], &kBindingTag, &error);
  if (error.empty()) error = guest_check::Out(m, "first output", a[2], 4, 4);
  if (error.empty()) error = guest_check::Out(m, "second output", a[3], 4, 4);
  return error;
}

}  // namespace

PchExtensionPpi::PchExtensionPpi(pi::Status status)
    : binding_(NewInArena<Binding>(&kBindingTag, this)), status_(status) {
  for (void*& other : binding_->ppi.other) other = nullptr;
  binding_->ppi.configure = GuestArena::Get().ThunkFor(
      &Configure, "the PCH extension's configuration function", &CheckConfigure);
  binding_->self = this;
  binding_->guid = premem::kPchExtensionPpiGuid;
  binding_->descriptor = {pi::PPI_DESCRIPTOR_PPI | pi::PPI_DESCRIPTOR_TERMINATE_LIST,
                          &binding_->guid, &binding_->ppi};
}

pi::Status PchExtensionPpi::Install(PeiFoundation& foundation) {
  return foundation.InstallPpi(&binding_->descriptor);
}

pi::Status PchExtensionPpi::Configure(const premem::PchExtensionPpi* ppi, pi::Uintn selector,
                                      uint32_t* out0, uint32_t* out1) {
  PchExtensionPpi* self = reinterpret_cast<const Binding*>(ppi)->self;
  self->calls_.push_back(uint32_t(selector));
  if (out0 != nullptr) *out0 = 0;
  if (out1 != nullptr) *out1 = 0;
  return self->status_;
}

}  // namespace sim
