// A step of the main sequence whose subsystem is not built yet: it does
// nothing and reports nothing, and this file goes when the subsystem lands.
#include "policy/policy.h"

namespace peim {

void AssemblePolicies() {}

}  // namespace peim
