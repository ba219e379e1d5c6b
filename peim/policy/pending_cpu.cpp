// A policy step whose subsystem is not built yet: it creates nothing and
// changes nothing, so the assembly skips its policy; this file goes when the
// subsystem lands.
#include "policy/policy_steps.h"

namespace peim {

pi::Status CreateCpuPolicy(void**) { return pi::EFI_NOT_READY; }
pi::Status UpdateCpuPolicy(void*) { return pi::EFI_SUCCESS; }

}  // namespace peim
