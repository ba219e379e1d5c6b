// Policy fields filled from option tables: block copies and bit fields.
#include "policy/option_fields.h"

#include "foundation/memory_ops.h"

namespace peim {

void CopyOptions(void* block, OptionGroup options, const OptionCopy* table, uint32_t count) {
  uint8_t* base = static_cast<uint8_t*>(block);
  for (uint32_t i = 0; i < count; ++i) {
    MemCopy(base + table[i].offset, options.bytes + table[i].option, table[i].width);
  }
}

}  // namespace peim
