// The system-agent policy update is not built yet: the table keeps its
// defaults; this file goes when the update lands.
#include "policy/policy_steps.h"

namespace peim {

pi::Status UpdateSaPolicy(void*) { return pi::EFI_SUCCESS; }

}  // namespace peim
