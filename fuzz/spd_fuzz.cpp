// The SPD reader the memory initialization code calls, with whatever the
// SPD EEPROM holds and whatever range tables the caller hands it: it reads
// the ranges into the 512-byte buffer or refuses them, and never writes
// outside the buffer or reads outside the tables (each is a heap block of
// exactly its size, so AddressSanitizer sees a step past it).
// Input: byte 0 the read mode, bytes 1-3 the number of entries of tables A,
// B and C (each at most 16), then the entries, then the SPD image.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "meminit_services/smbus_services.h"
#include "premem/spd_range.h"
#include "sim/machine/board/board_machine.h"
#include "sim/machine/chipset/pch_machine.h"
#include "sim/machine/smbus/spd_eeprom.h"
#include "sim/testing/module_world.h"

namespace {

constexpr uint16_t kBase = 0xEFA0;
constexpr uint8_t kSpdAddress = 0xA0;
constexpr size_t kEntry = sizeof(premem::SpdRangeEntry);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint32_t mode = data[0] & 7;
  size_t counts[3];
  size_t at = 4;
  // Each table in a buffer of exactly its size: ASan sees a read past it.
  std::vector<std::vector<premem::SpdRangeEntry>> tables(3);
  for (int t = 0; t < 3; ++t) {
    counts[t] = data[1 + t] % 17;
    if (size - at < counts[t] * kEntry) return 0;
    tables[t].resize(counts[t]);
    if (counts[t] != 0) memcpy(tables[t].data(), data + at, counts[t] * kEntry);
    at += counts[t] * kEntry;
  }
  std::vector<uint8_t> image(data + at, data + size);
  if (image.size() > premem::kSpdSize) image.resize(premem::kSpdSize);

  sim::ModuleWorld world;
  sim::PchDevices pch = sim::BuildPchMachine(world.machine);
  sim::BoardDevices board = sim::AddBoard(world.machine, pch);
  pch.smbus->Set(sim::SmbusFunction::kHostBase, 4, kBase | 1);
  pch.smbus->Set(sim::PciConfigSpace::kCommand, 2, sim::PciConfigSpace::kCommandIoSpace);
  pch.smbus->Remap();
  sim::SpdPage* page = sim::AddSpdPageSelect(board.smbus_host);
  board.smbus_host->AddTarget<sim::SpdEeprom>(kSpdAddress >> 1, page, image);
  world.machine.costs().pause_ns = 10000;
  world.machine.trace().set_enabled(false);

  std::vector<uint8_t> buffer(premem::kSpdSize);
  auto table = [&](int t) {
    return counts[t] ? static_cast<const void*>(tables[t].data()) : nullptr;
  };
  (void)peim::SvcReadSpd(mode, kSpdAddress, buffer.data(), table(0), uint32_t(counts[0] * kEntry),
                         table(1), uint32_t(counts[1] * kEntry), table(2),
                         uint32_t(counts[2] * kEntry));
  return 0;
}
