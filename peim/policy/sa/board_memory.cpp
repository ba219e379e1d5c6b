// Board memory-down data: which SPD EEPROMs to read and how the board's
// memory is arranged.
#include "foundation/memory_ops.h"
#include "policy/sa/sa_update.h"
#include "premem/platform_info.h"

namespace peim {
namespace {

// SMBus addresses of the four SPD EEPROMs, the same on every board.
constexpr uint8_t kSpdAddresses[4] = {0xA0, 0xA2, 0xA4, 0xA6};

// The board values of boards 66 and 88 (three values, then five); the other
// boards keep those built into the service table.
constexpr uint16_t kCompactBoardMemValues[8] = {121, 75, 100, 60, 26, 20, 20, 26};
static_assert(sizeof kCompactBoardMemValues == premem::kBoardMemValuesSize);

constexpr uint32_t kBlock4Word100CompactBoard = 1u << 3;

struct BoardMemoryDown {
  uint8_t misc_byte48;
  uint8_t block4_byte198;
  bool compact;  // bit 3 of block 4 offset 100 and the compact board values
};

// False for a board id this module never produces (nothing is changed).
bool LookUpBoard(uint16_t board_id, BoardMemoryDown* board) {
  if (board_id >= 84 && board_id <= 87) {
    *board = {5, 0, false};
  } else if (board_id == 88) {
    *board = {1, 0, true};
  } else if (board_id == premem::kFallbackBoardId) {
    *board = {1, 2, true};
  } else {
    return false;
  }
  return true;
}

}  // namespace

void ApplyBoardMemoryDown(uint16_t board_id, const SaBlocks& blocks) {
  BoardMemoryDown board;
  if (!LookUpBoard(board_id, &board)) return;
  blocks.misc->byte48 = board.misc_byte48;
  MemCopy(blocks.misc->spd_addresses, kSpdAddresses, sizeof kSpdAddresses);
  blocks.block4->byte198 = board.block4_byte198;
  if (!board.compact) return;
  blocks.block4->word100 |= kBlock4Word100CompactBoard;
  uint16_t* values = blocks.services->board_mem_values;
  // The service table's builder may have run out of pool before this buffer.
  if (values != nullptr) MemCopy(values, kCompactBoardMemValues, sizeof kCompactBoardMemValues);
}

}  // namespace peim
