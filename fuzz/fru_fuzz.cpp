// The FRU EEPROM's 256 bytes, whatever they hold: identification reads the
// common header and the board area through the SMBus and either names a board
// or falls back, never reading outside its buffers.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "board/board.h"
#include "sim/testing/board_test_world.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 256) return 0;
  board_test::BoardWorld w;
  w.MakeWaitsCheap();
  w.LoadFru(std::vector<uint8_t>(data, data + size));
  premem::PlatformInfoRecord record = {};
  record.not_identified = 1;
  peim::IdentifyBoard(&record);
  uint8_t name[peim::kFruNameSize];
  (void)peim::ReadFruProductName(name);
  return 0;
}
