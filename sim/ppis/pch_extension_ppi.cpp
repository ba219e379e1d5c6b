#include "sim/ppis/pch_extension_ppi.h"

#include "sim/foundation/pei_foundation.h"

namespace sim {

PchExtensionPpi::PchExtensionPpi(pi::Status status) : status_(status) {
  for (void*& other : binding_.ppi.other) other = nullptr;
  binding_.ppi.configure = &Configure;
  binding_.self = this;
  descriptor_ = {pi::PPI_DESCRIPTOR_PPI | pi::PPI_DESCRIPTOR_TERMINATE_LIST,
                 &premem::kPchExtensionPpiGuid, &binding_.ppi};
}

pi::Status PchExtensionPpi::Install(PeiFoundation& foundation) {
  return foundation.InstallPpi(&descriptor_);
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
