// Reading the power-management controller's memory window base.
#include "foundation/pmc.h"

#include "foundation/register_access.h"
#include "foundation/registers/pmc.h"

namespace peim {

pi::Status ReadPmMemoryBase(uint32_t* base) {
  if (base == nullptr) return pi::EFI_INVALID_PARAMETER;
  if (Read(pci::VendorId(pmc::kFunction)) == pci::kAbsentId) return pi::EFI_UNSUPPORTED;
  // A window never programmed (not decoding, or at 0) is no window: what
  // answers at its offsets from 0 is whatever decodes low memory.
  if (!pmc::kPmMemoryBaseEnable.In(Read(pmc::kPmControl))) return pi::EFI_UNSUPPORTED;
  const uint32_t window = Read(pmc::kPmMemoryBase) & pmc::kPmMemoryBaseAddress.kMask;
  if (window == 0) return pi::EFI_UNSUPPORTED;
  *base = window;
  return pi::EFI_SUCCESS;
}

}  // namespace peim
