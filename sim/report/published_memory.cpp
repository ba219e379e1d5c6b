#include "sim/report/published_memory.h"

#include <string.h>

#include "sim/report/text.h"

namespace sim {
namespace {

const uint8_t* At(uint32_t address) { return reinterpret_cast<const uint8_t*>(uintptr_t(address)); }

}  // namespace

uint32_t PublishedMemory::Readable(uint32_t address, uint32_t size) const {
  if (size == 0 || guest_ == nullptr || guest_->Readable(address, size)) return size;
  // The guest's memory is a few ranges: the bytes readable from `address`
  // are a prefix, found by halving.
  uint32_t low = 0, high = size - 1;  // `low` bytes are readable, `high + 1` are not
  while (low < high) {
    const uint32_t mid = low + (high - low + 1) / 2;
    if (guest_->Readable(address, mid)) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  return low;
}

MemoryBlock PublishedMemory::Read(uint32_t address, uint32_t size) const {
  MemoryBlock block;
  block.address = address;
  const uint32_t readable = Readable(address, size);
  if (readable != 0) block.bytes.assign(At(address), At(address) + readable);
  return block;
}

bool PublishedMemory::Copy(void* to, uint32_t address, uint32_t size) const {
  if (Readable(address, size) != size) return false;
  if (size != 0) memcpy(to, At(address), size);
  return true;
}

std::string OutsideText(std::string_view what, uint32_t address, uint32_t readable, uint32_t size) {
  std::string text;
  Append(&text, std::string(what), " at ", AsHex{address, 8},
         " lies outside the guest's memory after ", readable, " of ", size, " bytes");
  return text;
}

}  // namespace sim
