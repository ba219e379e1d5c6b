// The PEI services the module calls, through the pointer below the IDT.
#include "foundation/pei_services.h"

#include "foundation/memory_ops.h"
#include "hw.h"

namespace peim {

pi::Services CurrentPeiServices() {
  uint8_t idtr[6];
  hw::Sidt(idtr);
  uint32_t base;
  // SIDT stores a 16-bit limit followed by the 32-bit base, so the base starts at byte 2.
  MemCopy(&base, idtr + 2, 4);
  // The services pointer lives in the 32-bit word just below the IDT.
  pi::Services services;
  MemCopy(&services, reinterpret_cast<const void*>(uintptr_t(base - 4)), 4);
  return services;
}

pi::Status PpiInstall(const pi::PpiDescriptor* list) {
  pi::Services s = CurrentPeiServices();
  return PeiServicesTable(s)->InstallPpi(s, list);
}

pi::Status PpiLocate(const pi::Guid* guid, void** ppi) {
  pi::Services s = CurrentPeiServices();
  return PeiServicesTable(s)->LocatePpi(s, guid, 0, nullptr, ppi);
}

pi::Status PpiNotify(const pi::NotifyDescriptor* list) {
  pi::Services s = CurrentPeiServices();
  return PeiServicesTable(s)->NotifyPpi(s, list);
}

pi::Status BootModeGet(pi::BootMode* mode) {
  pi::Services s = CurrentPeiServices();
  return PeiServicesTable(s)->GetBootMode(s, mode);
}

pi::Status BootModeSet(pi::BootMode mode) {
  pi::Services s = CurrentPeiServices();
  return PeiServicesTable(s)->SetBootMode(s, mode);
}

pi::Status HobListGet(void** hob_list) {
  pi::Services s = CurrentPeiServices();
  return PeiServicesTable(s)->GetHobList(s, hob_list);
}

void* PoolAllocate(uint32_t size) {
  pi::Services s = CurrentPeiServices();
  void* buffer = nullptr;
  if (PeiServicesTable(s)->AllocatePool(s, size, &buffer) != pi::EFI_SUCCESS) return nullptr;
  return buffer;
}

void* PoolAllocateZeroed(uint32_t size) {
  void* buffer = PoolAllocate(size);
  // Without this check a failed allocation would have MemZero write through a null pointer.
  if (buffer == nullptr) return nullptr;
  return MemZero(buffer, size);
}

pi::Status ReadZeroedVariable(const pi::ReadOnlyVariable2Ppi* variables, const char16_t* name,
                              const pi::Guid* vendor, uint32_t size, void* data) {
  MemZero(data, size);
  if (variables == nullptr) return pi::EFI_NOT_FOUND;
  pi::Uintn data_size = size;
  const pi::Status status =
      variables->GetVariable(variables, name, vendor, nullptr, &data_size, data);
  if (status != pi::EFI_SUCCESS) MemZero(data, size);
  return status;
}

}  // namespace peim
