// The memory the harness hands the module: the services table, the HOB
// regions, the other modules' PPI descriptors and interfaces, the firmware
// volumes, and the thunks through which the module reaches host functions.
//
// It is one fixed range of the 32-bit host process (kBase, when the range is
// free), so everything in it has an address that depends only on what the
// boot allocated before it, not on where the host's heap or libraries lie: the
// same scenario reports the same addresses in every process. An execution
// engine maps exactly this memory into its guest, at the same addresses:
//   - the thunk page: an entry of 8 bytes per host function, `jmp` to it in
//     the host; a call of an entry from the guest is a call of the host
//     function, nothing else of the host can be called;
//   - the constant pool: what the module reads and never writes (tables,
//     descriptors, interfaces, GUIDs, volumes);
//   - the data pool: what the module writes (HOB regions, the guest's
//     stack), in whole pages.
// Allocation is first fit over each pool, so the same sequence of requests
// gets the same addresses.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <mutex>
#include <new>
#include <string>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sim {

// What an execution engine tells the checks of a host function about the
// memory its guest may reach.
class GuestMemory {
 public:
  virtual ~GuestMemory() = default;
  virtual bool Readable(uint32_t address, uint64_t size) const = 0;
  virtual bool Writable(uint32_t address, uint64_t size) const = 0;
};

// Checks the guest's arguments of one host function before it runs (the
// stack words after the return address); empty when they are usable, else
// what is wrong with which ("list (0x12345678): ..."). Runs only for calls
// from the guest.
using ThunkCheck = std::string (*)(const GuestMemory& memory, const uint32_t* arguments);

// Calls the host function `function` with the guest's stack words as its
// arguments, each taken as its parameter's type (a 64-bit one from two
// words, low word first, as the 32-bit C calling convention passes it), and
// returns its result as EDX:EAX would hold it.
using ThunkInvoke = uint64_t (*)(const void* function, const uint32_t* words);

struct ThunkEntry {
  const void* function = nullptr;  // the host function
  ThunkInvoke invoke = nullptr;    // how to call it
  const char* name = "";           // for messages
  ThunkCheck check = nullptr;      // null: no pointer arguments
};

// The stack words a thunk's host function may take at most.
inline constexpr size_t kThunkWords = 12;

template <typename F>
struct ThunkInvoker;
template <typename R, typename... A>
struct ThunkInvoker<R (*)(A...)> {
  template <typename T>
  static T Take(const uint32_t* words, size_t& at) {
    if constexpr (sizeof(T) == 8) {
      const uint64_t v = words[at] | uint64_t(words[at + 1]) << 32;
      at += 2;
      return T(v);
    } else if constexpr (std::is_pointer_v<T>) {
      return reinterpret_cast<T>(uintptr_t(words[at++]));
    } else {
      return T(words[at++]);
    }
  }
  static constexpr size_t kWords = ((sizeof(A) == 8 ? 2 : 1) + ... + 0);
  static_assert(kWords <= kThunkWords, "more arguments than a thunk passes");
  static uint64_t Invoke(const void* function, const uint32_t* words) {
    const auto f = reinterpret_cast<R (*)(A...)>(const_cast<void*>(function));
    size_t at = 0;
    // A braced list evaluates its elements in order.
    const std::tuple<A...> arguments{Take<A>(words, at)...};
    (void)at;
    (void)words;  // a function without parameters takes none
    if constexpr (std::is_void_v<R>) {
      std::apply(f, arguments);
      return 0;
    } else if constexpr (std::is_pointer_v<R>) {
      return uintptr_t(std::apply(f, arguments));
    } else if constexpr (sizeof(R) == 8) {
      return uint64_t(std::apply(f, arguments));
    } else {
      return uint32_t(std::apply(f, arguments));
    }
  }
};

class GuestArena {
 public:
  // The data pool begins at 0x70000000, where the HOB region has always lain.
  static constexpr uint32_t kBase = 0x6C000000;
  static constexpr uint32_t kPage = 0x1000;
  static constexpr uint32_t kThunkBytes = 8;
  static constexpr uint32_t kThunkSize = 2 * kPage;  // 1024 entries
  static constexpr uint32_t kConstOffset = 0x10000;
  static constexpr uint32_t kConstSize = 0x04000000 - kConstOffset;  // 64 MiB
  static constexpr uint32_t kDataOffset = 0x04000000;
  static constexpr uint32_t kDataSize = 0x05000000;  // 80 MiB: HOB regions up to 16 MiB
  static constexpr uint32_t kSize = kDataOffset + kDataSize;

  // The process's arena, mapped on first use.
  static GuestArena& Get();

  uint32_t base() const { return base_; }
  uint32_t thunk_begin() const { return base_; }
  uint32_t const_begin() const { return base_ + kConstOffset; }
  uint32_t data_begin() const { return base_ + kDataOffset; }
  bool InThunks(uint32_t address) const { return address - base_ < kThunkSize; }
  bool InConst(uint32_t address, uint64_t size) const {
    return Inside(address, size, const_begin(), kConstSize);
  }
  bool InData(uint32_t address, uint64_t size) const {
    return Inside(address, size, data_begin(), kDataSize);
  }

  // Memory the guest reads: 16-byte aligned, `owner` and `tag` kept for
  // Owner(). Throws std::bad_alloc when the pool is full.
  void* AllocateConst(size_t size, const void* tag = nullptr, void* owner = nullptr);
  // Memory the guest writes: whole pages.
  void* AllocateData(size_t size);
  void Free(void* block);
  // The owner given for the block that begins at `address` with `tag`; null
  // when no such block is allocated (a pointer a guest made up).
  void* Owner(uint32_t address, const void* tag) const;
  // The size of the block that begins at `address`; 0 for none.
  uint32_t BlockSize(uint32_t address) const;

  // The thunk entry of `function` (made on first use): its address is what
  // the module gets for the function.
  uint32_t Thunk(const void* function, ThunkInvoke invoke, const char* name, ThunkCheck check);
  template <typename F>
  F ThunkFor(F function, const char* name, ThunkCheck check = nullptr) {
    return reinterpret_cast<F>(uintptr_t(
        Thunk(reinterpret_cast<const void*>(function), &ThunkInvoker<F>::Invoke, name, check)));
  }
  // The entry at `address` (its first byte only); null otherwise.
  const ThunkEntry* FindThunk(uint32_t address) const;

 private:
  GuestArena();
  static bool Inside(uint32_t address, uint64_t size, uint32_t begin, uint32_t length) {
    return address >= begin && uint64_t(address - begin) + size <= length;
  }
  struct Pool {
    uint32_t begin = 0, size = 0;
    std::vector<std::pair<uint32_t, uint32_t>> free;  // (address, size), in address order
  };
  uint32_t Take(Pool& pool, uint32_t size);
  void Give(Pool& pool, uint32_t address, uint32_t size);
  struct Block {
    uint32_t size;
    bool data;
    const void* tag;
    void* owner;
  };

  mutable std::mutex lock_;
  uint32_t base_ = 0;
  Pool const_, data_;
  std::unordered_map<uint32_t, Block> blocks_;
  std::vector<ThunkEntry> thunks_;
  std::unordered_map<const void*, uint32_t> thunk_index_;
};

// An object of the constant pool, built in place and destroyed with it.
template <typename T>
struct ArenaDeleter {
  void operator()(T* object) const {
    object->~T();
    GuestArena::Get().Free(object);
  }
};
template <typename T, typename... Args>
T* NewInArena(const void* tag, void* owner, Args&&... args) {
  void* at = GuestArena::Get().AllocateConst(sizeof(T), tag, owner);
  return new (at) T(std::forward<Args>(args)...);
}

// The checks thunks run on their arguments (null pointers pass: the
// functions themselves refuse the ones they need).
namespace guest_check {
// "NAME (0xVALUE): WHY" when [value, value + size) is not guest memory of
// that kind or not aligned to `align`; empty when it is or value is 0.
std::string In(const GuestMemory& m, const char* name, uint32_t value, uint64_t size,
               uint32_t align = 1);
std::string Out(const GuestMemory& m, const char* name, uint32_t value, uint64_t size,
                uint32_t align = 1);
// A 16-bit string ending in 0 within `max_units`.
std::string String16(const GuestMemory& m, const char* name, uint32_t value, uint32_t max_units);
// The owner of `tag`'s block at `value`, or a message in *error.
void* Owner(const char* name, uint32_t value, const void* tag, std::string* error);
}  // namespace guest_check

}  // namespace sim
