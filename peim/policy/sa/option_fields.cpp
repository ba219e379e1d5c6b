/*
 * Moves options into policy fields by walking constant tables in row order; the caller's table
 * must stay within the block and the option group, and a later row overrides an earlier one.
 */
#include "policy/sa/option_fields.h"

#include "foundation/memory_ops.h"

namespace peim {

void CopyOptions(void* block, OptionGroup options, const OptionCopy* table, uint32_t count) {
  uint8_t* base = static_cast<uint8_t*>(block);
  for (uint32_t i = 0; i < count; ++i) {
    MemCopy(base + table[i].offset, options.bytes + table[i].option, table[i].width);
  }
}

uint32_t InsertOptionBits(uint32_t word, OptionGroup options, const OptionBit* table,
                          uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    word = WithBit(word, table[i].bit, options.At(table[i].option));
  return word;
}

}  // namespace peim
