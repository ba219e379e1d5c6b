/*
 * Builds a PCD service table in the guest arena, fills every slot with a thunk that records its
 * index and refuses, then puts the working Set16 in its own slot; the context-free services find
 * their object through g_active.
 */
#include "sim/foundation/pcd_ppi.h"

#include <utility>

#include "premem/guids.h"
#include "premem/pcd_ppi.h"

namespace sim {

namespace {

PcdPpiStandIn* g_active = nullptr;

}  // namespace

static_assert(PcdPpiStandIn::kSet16Index == premem::kPcdSet16Index);

template <uint32_t Index>
pi::Status PcdPpiStandIn::Unsupported() {
  if (g_active != nullptr) g_active->unsupported_.push_back(Index);
  return pi::EFI_UNSUPPORTED;
}

pi::Status PcdPpiStandIn::Set16(pi::Uintn token, uint16_t value) {
  if (g_active == nullptr) return pi::EFI_NOT_READY;
  g_active->set16_calls_.push_back({token, value});
  g_active->values_[token] = value;
  return pi::EFI_SUCCESS;
}

template <size_t... I>
void PcdPpiStandIn::FillUnsupported(std::index_sequence<I...>) {
  ((guest_->services[I] = reinterpret_cast<void*>(
        GuestArena::Get().ThunkFor(&PcdPpiStandIn::Unsupported<I>, "an unsupported PCD service"))),
   ...);
}

PcdPpiStandIn::PcdPpiStandIn() : guest_(NewInArena<Guest>(nullptr, nullptr)) {
  FillUnsupported(std::make_index_sequence<kServiceCount>());
  // Replaces the refusing thunk that FillUnsupported has just put in this slot, so it has to come
  // second.
  guest_->services[kSet16Index] =
      reinterpret_cast<void*>(GuestArena::Get().ThunkFor(&PcdPpiStandIn::Set16, "Set16"));
  guest_->guid = premem::kPcdPpiGuid;
  guest_->descriptor.flags = pi::PPI_DESCRIPTOR_PPI | pi::PPI_DESCRIPTOR_TERMINATE_LIST;
  guest_->descriptor.guid = &guest_->guid;
  guest_->descriptor.ppi = guest_->services;
  g_active = this;
}

PcdPpiStandIn::~PcdPpiStandIn() {
  if (g_active == this) g_active = nullptr;
}

pi::Status PcdPpiStandIn::Install(PeiFoundation& foundation) {
  return foundation.InstallPpi(&guest_->descriptor);
}

}  // namespace sim
