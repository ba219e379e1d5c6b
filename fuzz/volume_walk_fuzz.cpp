// A firmware volume, whatever its bytes: the Foundation's volume services and
// the module's walk for its default store file over them, the volume reader
// of the tools and their description of it end without a fault.
// Input: the volume; the board id for the store is 84.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "bootmode/bootmode.h"
#include "sim/firmware/fv_parser.h"
#include "sim/testing/module_world.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  sim::firmware::VolumeInfo info = sim::firmware::ParseVolume(bytes.data(), bytes.size());
  (void)sim::firmware::DescribeVolume(info);

  sim::FoundationOptions options;
  options.boot_mode = pi::BOOT_IN_RECOVERY_MODE;
  sim::ModuleWorld world(options);
  std::string error;
  if (!world.foundation.AddFirmwareVolume(bytes, &error)) return 0;
  (void)peim::InstallDefaultVariableStore(84);
  (void)peim::ConvertDefaultStore(world.services(), nullptr, nullptr);
  return 0;
}
