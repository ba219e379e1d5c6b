// The platform group of the compiled-in configuration. Only the options
// below differ from 0 in this build.
#include "config/builtin_setup.h"

namespace peim {

namespace {

constexpr OptionGroup<kPlatformOptionsSize> Build() {
  OptionGroup<kPlatformOptionsSize> o{};
  // 240: extra PCH feature bits off; 244: no PCH extension call; 448: SA
  // block 9 off.
  return o;
}

}  // namespace

constexpr OptionGroup<kPlatformOptionsSize> PlatformOptions = Build();

}  // namespace peim
