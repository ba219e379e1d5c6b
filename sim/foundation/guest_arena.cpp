#include "sim/foundation/guest_arena.h"

#include <inttypes.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>

namespace sim {
namespace {

// An entry: jmp rel32 to the host function, then int3 to its 8 bytes.
constexpr uint8_t kJmp = 0xE9;
constexpr uint8_t kInt3 = 0xCC;

std::string Hex(uint32_t v) {
  char text[16];
  snprintf(text, sizeof text, "0x%08" PRIx32, v);
  return text;
}

}  // namespace

GuestArena& GuestArena::Get() {
  static GuestArena* const arena = new GuestArena();
  return *arena;
}

GuestArena::GuestArena() {
  // At kBase when the range is free: then the addresses repeat in every
  // process. Anywhere else the arena still works; its addresses move.
  void* want = reinterpret_cast<void*>(uintptr_t(kBase));
  const int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
  void* got = mmap(want, kSize, PROT_READ | PROT_WRITE, flags | MAP_FIXED_NOREPLACE, -1, 0);
  if (got == MAP_FAILED) got = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, flags, -1, 0);
  if (got == MAP_FAILED) throw std::bad_alloc();
  base_ = uint32_t(uintptr_t(got));
  memset(got, kInt3, kThunkSize);
  mprotect(got, kThunkSize, PROT_READ | PROT_EXEC);
  const_.begin = const_begin();
  const_.size = kConstSize;
  const_.free.push_back({const_.begin, const_.size});
  data_.begin = data_begin();
  data_.size = kDataSize;
  data_.free.push_back({data_.begin, data_.size});
}

uint32_t GuestArena::Take(Pool& pool, uint32_t size) {
  for (auto it = pool.free.begin(); it != pool.free.end(); ++it) {
    if (it->second < size) continue;
    const uint32_t at = it->first;
    it->first += size;
    it->second -= size;
    if (it->second == 0) pool.free.erase(it);
    return at;
  }
  throw std::bad_alloc();
}

void GuestArena::Give(Pool& pool, uint32_t address, uint32_t size) {
  auto it = pool.free.begin();
  while (it != pool.free.end() && it->first < address) ++it;
  it = pool.free.insert(it, {address, size});
  // Joined with its neighbours, so that a large block fits again.
  const auto next = it + 1;
  if (next != pool.free.end() && it->first + it->second == next->first) {
    it->second += next->second;
    pool.free.erase(next);
  }
  if (it != pool.free.begin()) {
    const auto previous = it - 1;
    if (previous->first + previous->second == it->first) {
      previous->second += it->second;
      pool.free.erase(it);
    }
  }
}

void* GuestArena::AllocateConst(size_t size, const void* tag, void* owner) {
  if (size > kConstSize) throw std::bad_alloc();
  const uint32_t rounded = (uint32_t(size) + 15) & ~15u;
  std::lock_guard<std::mutex> hold(lock_);
  const uint32_t at = Take(const_, rounded == 0 ? 16 : rounded);
  blocks_[at] = {rounded == 0 ? 16 : rounded, false, tag, owner};
  return reinterpret_cast<void*>(uintptr_t(at));
}

void* GuestArena::AllocateData(size_t size) {
  if (size > kDataSize) throw std::bad_alloc();
  const uint32_t rounded = (uint32_t(size) + kPage - 1) & ~(kPage - 1);
  std::lock_guard<std::mutex> hold(lock_);
  const uint32_t at = Take(data_, rounded == 0 ? kPage : rounded);
  blocks_[at] = {rounded == 0 ? kPage : rounded, true, nullptr, nullptr};
  return reinterpret_cast<void*>(uintptr_t(at));
}

void GuestArena::Free(void* block) {
  if (block == nullptr) return;
  std::lock_guard<std::mutex> hold(lock_);
  const auto it = blocks_.find(uint32_t(uintptr_t(block)));
  if (it == blocks_.end()) return;
  Give(it->second.data ? data_ : const_, it->first, it->second.size);
  blocks_.erase(it);
}

void* GuestArena::Owner(uint32_t address, const void* tag) const {
  std::lock_guard<std::mutex> hold(lock_);
  const auto it = blocks_.find(address);
  if (it == blocks_.end() || it->second.tag != tag || tag == nullptr) return nullptr;
  return it->second.owner;
}

uint32_t GuestArena::BlockSize(uint32_t address) const {
  std::lock_guard<std::mutex> hold(lock_);
  const auto it = blocks_.find(address);
  return it == blocks_.end() ? 0 : it->second.size;
}

uint32_t GuestArena::Thunk(const void* function, ThunkInvoke invoke, const char* name,
                           ThunkCheck check) {
  std::lock_guard<std::mutex> hold(lock_);
  const auto known = thunk_index_.find(function);
  if (known != thunk_index_.end()) return base_ + kThunkBytes * known->second;
  const uint32_t index = uint32_t(thunks_.size());
  if (index >= kThunkSize / kThunkBytes) throw std::bad_alloc();
  const uint32_t at = base_ + kThunkBytes * index;
  uint8_t entry[kThunkBytes];
  memset(entry, kInt3, sizeof entry);
  entry[0] = kJmp;
  const uint32_t relative = uint32_t(uintptr_t(function)) - (at + 5);
  memcpy(entry + 1, &relative, 4);
  void* page = reinterpret_cast<void*>(uintptr_t(at & ~(kPage - 1)));
  mprotect(page, kPage, PROT_READ | PROT_WRITE);
  memcpy(reinterpret_cast<void*>(uintptr_t(at)), entry, sizeof entry);
  mprotect(page, kPage, PROT_READ | PROT_EXEC);
  __builtin___clear_cache(reinterpret_cast<char*>(uintptr_t(at)),
                          reinterpret_cast<char*>(uintptr_t(at + kThunkBytes)));
  thunks_.push_back({function, invoke, name, check});
  thunk_index_.emplace(function, index);
  return at;
}

const ThunkEntry* GuestArena::FindThunk(uint32_t address) const {
  if (!InThunks(address) || (address - base_) % kThunkBytes != 0) return nullptr;
  std::lock_guard<std::mutex> hold(lock_);
  const uint32_t index = (address - base_) / kThunkBytes;
  return index < thunks_.size() ? &thunks_[index] : nullptr;
}

namespace guest_check {
namespace {

std::string Checked(const char* name, uint32_t value, uint64_t size, uint32_t align, bool ok,
                    const char* kind) {
  if (value == 0) return "";
  if (align > 1 && value % align != 0) {
    return std::string(name) + " (" + Hex(value) + "): not aligned to " + std::to_string(align) +
           " bytes";
  }
  if (ok) return "";
  return std::string(name) + " (" + Hex(value) + "): " + std::to_string(size) +
         " bytes there are not guest memory the module may " + kind;
}

}  // namespace

std::string In(const GuestMemory& m, const char* name, uint32_t value, uint64_t size,
               uint32_t align) {
  return Checked(name, value, size, align, value == 0 || m.Readable(value, size), "read");
}

std::string Out(const GuestMemory& m, const char* name, uint32_t value, uint64_t size,
                uint32_t align) {
  return Checked(name, value, size, align, value == 0 || m.Writable(value, size), "write");
}

std::string String16(const GuestMemory& m, const char* name, uint32_t value, uint32_t max_units) {
  if (value == 0) return "";
  if (value % 2 != 0) return std::string(name) + " (" + Hex(value) + "): not aligned to 2 bytes";
  for (uint32_t i = 0; i < max_units; ++i) {
    const uint32_t at = value + 2 * i;
    if (!m.Readable(at, 2)) {
      return std::string(name) + " (" + Hex(value) + "): the string runs out of guest memory at " +
             Hex(at);
    }
    uint16_t unit;
    memcpy(&unit, reinterpret_cast<const void*>(uintptr_t(at)), 2);
    if (unit == 0) return "";
  }
  return std::string(name) + " (" + Hex(value) + "): no terminating 0 in " +
         std::to_string(max_units) + " characters";
}

void* Owner(const char* name, uint32_t value, const void* tag, std::string* error) {
  void* owner = GuestArena::Get().Owner(value, tag);
  if (owner == nullptr)
    *error = std::string(name) + " (" + Hex(value) + "): not the interface it is a member of";
  return owner;
}

}  // namespace guest_check

}  // namespace sim
