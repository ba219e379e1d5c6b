// The system-agent group of the compiled-in configuration. Only the options
// below differ from 0 in this build.
#include "config/builtin_setup.h"

namespace peim {

namespace {

constexpr OptionGroup<kSaOptionsSize> Build() {
  OptionGroup<kSaOptionsSize> o{};
  // 400, 402, 403: 0 (the PCH words 0xB64..0xB6C keep their defaults).
  return o;
}

}  // namespace

constexpr OptionGroup<kSaOptionsSize> SaOptions = Build();

}  // namespace peim
