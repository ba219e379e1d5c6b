// A step of the main sequence whose subsystem is not built yet: it does
// nothing and reports nothing, and this file goes when the subsystem lands.
#include "bootmode/bootmode.h"

namespace peim {

pi::Status PrepareDefaultVariables() { return pi::EFI_SUCCESS; }
pi::Status DetermineBootMode() { return pi::EFI_SUCCESS; }

}  // namespace peim
