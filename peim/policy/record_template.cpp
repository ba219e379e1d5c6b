// Applying a record template (record_template.h).
#include "policy/record_template.h"

#include "foundation/memory_ops.h"

namespace peim {

void ApplyRecordTemplate(void* record, const uint8_t* ops, uint32_t size) {
  uint8_t* to = static_cast<uint8_t*>(record);
  const uint8_t* const end = ops + size;
  while (ops != end) {
    to += ops[0];
    uint32_t length = ops[1];
    if (length < record_template::kRepeat) {
      MemCopy(to, ops + 2, length);
      to += length;
      ops += 2 + length;
      continue;
    }
    // Forward, byte by byte: a repeat may read what it has just written.
    const uint8_t* from = to - ops[2];
    for (length -= record_template::kRepeat; length != 0; --length) *to++ = *from++;
    ops += 3;
  }
}

}  // namespace peim
