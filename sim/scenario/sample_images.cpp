/*
 * Builds the sample default-store volume: a base variable store for some boards and two deltas
 * that each patch one byte of it for others. SampleVariables feeds both the store and the offset
 * calculation, so the patched offsets follow a change to the variables.
 */
#include "sim/scenario/sample_images.h"

#include "premem/boot_mode.h"
#include "sim/firmware/ffs_builder.h"
#include "sim/firmware/varstore.h"

namespace sim {
namespace {

std::vector<Variable> SampleVariables() {
  Variable boot_state;
  boot_state.name = premem::kBootStateVariableName;
  boot_state.vendor = premem::kBootStateVariableGuid;
  boot_state.attributes = kVariableNvBsRt;
  boot_state.data = {0};
  Variable defaults;
  defaults.name = kSampleDefaultsVariableName;
  defaults.vendor = kSampleDefaultsVendorGuid;
  defaults.attributes = kVariableNvBsRt;
  defaults.data = {0x00, 0x01, 0x02, 0x03};
  // The order matters: SampleBoardDefaultsDataOffset takes BoardDefaults to be at index 1.
  return {boot_state, defaults};
}

}  // namespace

uint32_t SampleBoardDefaultsDataOffset() {
  const std::vector<Variable> vars = SampleVariables();
  const uint32_t record = VariableRecordOffsets(StoreFormat::kAuthenticated, vars)[1];
  // The 13 characters of the name plus a terminator, two bytes each, give 28.
  const uint32_t name_size = uint32_t(2 * (vars[1].name.size() + 1));
  return record + VariableRecordHeaderSize(StoreFormat::kAuthenticated) + name_size;
}

std::vector<uint8_t> SampleDefaultStoreVolume() {
  const uint16_t data = uint16_t(SampleBoardDefaultsDataOffset());
  StoreSection base;
  base.ids = {{0, 84}, {0, 85}};
  base.payload = BuildVariableStore(StoreFormat::kAuthenticated, SampleVariables());
  StoreSection delta86;
  delta86.ids = {{0, 86}, {0, 66}};
  delta86.payload = DeltaPayload({{data, 0x56}});
  StoreSection delta87;
  delta87.ids = {{0, 87}, {0, 88}};
  // With both deltas applied, as for board 87, the data reads 56 57 02 03.
  delta87.payload = DeltaPayload({{uint16_t(data + 1), 0x57}});

  firmware::VolumeOptions options;
  options.size = 0x1000;
  options.block_size = 0x1000;
  firmware::VolumeBuilder volume(options);
  volume.AddFile(DefaultStoreFile({base, delta86, delta87}));
  return volume.Finish();
}

}  // namespace sim
