// A variable store image given to the simulator (bare, or in a variables
// volume), whatever its bytes: the store reader either refuses it with a
// reason or yields variables the variable PPI can serve and walk.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "sim/firmware/varstore.h"
#include "sim/ppis/variable_ppi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  std::vector<sim::Variable> variables;
  std::string error;
  if (!sim::LoadVariableStoreFile(bytes, &variables, &error)) {
    if (error.empty()) __builtin_trap();  // a refusal names its reason
    return 0;
  }
  sim::VariablePpi ppi(variables);
  const pi::ReadOnlyVariable2Ppi* p = ppi.interface();
  char16_t name[256] = {};
  pi::Guid vendor = {};
  for (size_t walked = 0; walked <= variables.size(); ++walked) {
    pi::Uintn name_size = sizeof(name);
    if (p->NextVariableName(p, &name_size, name, &vendor) != pi::EFI_SUCCESS) break;
    uint8_t buffer[64];
    pi::Uintn data_size = sizeof(buffer);
    (void)p->GetVariable(p, name, &vendor, nullptr, &data_size, buffer);
  }
  return 0;
}
