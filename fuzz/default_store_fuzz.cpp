// The default variable store file, whatever its data holds: building the
// store for a board (base section, deltas, the store HOB in a HOB region of
// any size) and converting it once memory exists end with a status, never a
// fault, and the HOB list stays walkable.
// Input: byte 0 the HOB region size (4 KiB + n * 512 bytes), bytes 1-2 the
// board id, byte 3 bit 0 a recovery boot; the rest is the file's data.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "bootmode/bootmode.h"
#include "premem/variable_store.h"
#include "sim/firmware/ffs_builder.h"
#include "sim/testing/module_world.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  sim::FoundationOptions options;
  options.car_size = 4096 + uint32_t(data[0]) * 512;
  options.boot_mode = (data[3] & 1) ? pi::BOOT_IN_RECOVERY_MODE : pi::BOOT_WITH_DEFAULT_SETTINGS;
  const uint16_t id = uint16_t(data[1] | data[2] << 8);
  sim::ModuleWorld world(options);

  sim::firmware::FileOptions file;
  file.name = premem::kDefaultStoreFileGuid;
  file.type = pi::FV_FILETYPE_FREEFORM;
  sim::firmware::VolumeOptions volume;
  volume.size = uint32_t((size + 0x2000) & ~size_t(0xFFF));
  sim::firmware::VolumeBuilder builder(volume);
  builder.AddFile(sim::firmware::MakeFfsFile(file, std::vector<uint8_t>(data + 4, data + size)));
  if (!world.foundation.AddFirmwareVolume(builder.Finish(), nullptr)) __builtin_trap();

  (void)peim::InstallDefaultVariableStore(id);
  (void)peim::ConvertDefaultStore(world.services(), nullptr, nullptr);
  (void)world.foundation.Hobs();
  return 0;
}
