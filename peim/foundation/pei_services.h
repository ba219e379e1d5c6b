// Access to the PEI Foundation. The services pointer is read afresh from the
// word below the interrupt descriptor table on every call: the image is
// read-only, so nothing can be cached.
#pragma once

#include "pi/pi_services.h"
#include "premem/variable_ppi.h"

namespace peim {

pi::Services CurrentPeiServices();

// The table the services pointer leads to.
inline const pi::ServicesTable* PeiServicesTable(pi::Services services) { return *services; }

[[nodiscard]] pi::Status PpiInstall(const pi::PpiDescriptor* list);
// LocatePpi with instance 0 and no descriptor wanted; *ppi is valid only on
// success.
[[nodiscard]] pi::Status PpiLocate(const pi::Guid* guid, void** ppi);
[[nodiscard]] pi::Status PpiNotify(const pi::NotifyDescriptor* list);
[[nodiscard]] pi::Status BootModeGet(pi::BootMode* mode);
[[nodiscard]] pi::Status BootModeSet(pi::BootMode mode);
[[nodiscard]] pi::Status HobListGet(void** hob_list);

// A pool buffer, or null when the service fails. PoolAllocateZeroed clears it.
void* PoolAllocate(uint32_t size);
void* PoolAllocateZeroed(uint32_t size);

// GetVariable of up to `size` bytes into a zeroed buffer: bytes a shorter
// variable does not have read 0, and a failed read leaves the buffer zeroed.
// EFI_NOT_FOUND (the buffer zeroed) when there is no variable PPI.
[[nodiscard]] pi::Status ReadZeroedVariable(const pi::ReadOnlyVariable2Ppi* variables,
                                            const char16_t* name, const pi::Guid* vendor,
                                            uint32_t size, void* data);

}  // namespace peim
