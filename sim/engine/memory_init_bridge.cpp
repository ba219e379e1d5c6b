#include "sim/engine/memory_init_bridge.h"

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <array>
#include <exception>
#include <string>
#include <utility>

#include "premem/config_block.h"
#include "premem/guids.h"
#include "premem/meminit_services.h"

namespace sim::engine {
namespace {

// The client run in progress: the engine, the image's slot values, and the
// first exception a bridged call threw (kept until the client returns: it
// must not cross the client's C frames).
struct Bridge {
  ImageEngine* engine = nullptr;
  uint32_t slots[MEMORY_INIT_SERVICE_SLOTS] = {};
  std::exception_ptr thrown;
};
Bridge g_bridge;

constexpr size_t SlotOf(size_t offset) {
  return (offset - offsetof(MemoryInitServiceTable, services)) / 4;
}
#define PREMEM_SLOT(member) SlotOf(offsetof(MemoryInitServiceTable, services.member))
constexpr size_t kIoDelaySlot = PREMEM_SLOT(io_delay);

// The arguments the client passes by pointer: its buffers are host memory
// (its stack, its result, its constant tables), which the guest does not
// have. Each is copied to the engine's scratch area before the call, the
// pointer replaced by the copy's, and copied back afterwards when the
// service writes it; a result that is the copy's address becomes the
// client's pointer again.
enum class Size : uint8_t { kFixed, kArgument, kArgumentTimes2, kArgumentTimes4, kString };
struct PointerArgument {
  size_t slot;
  uint8_t argument;  // word index
  Size kind;
  uint32_t size;  // kFixed: bytes; else the word index of the count
  bool written;
};
constexpr uint32_t kSpd = MEMINIT_SPD_SIZE;
constexpr uint32_t kData = MEMINIT_CLIENT_DATA_SIZE;
constexpr PointerArgument kPointerArguments[] = {
    {PREMEM_SLOT(smbus_read_byte), 1, Size::kFixed, 4, true},
    {PREMEM_SLOT(smbus_read_word), 1, Size::kFixed, 4, true},
    {PREMEM_SLOT(smbus_write_byte), 2, Size::kFixed, 4, true},
    {PREMEM_SLOT(smbus_write_word), 2, Size::kFixed, 4, true},
    {PREMEM_SLOT(rtc_time), 0, Size::kFixed, 1, true},
    {PREMEM_SLOT(rtc_time), 1, Size::kFixed, 1, true},
    {PREMEM_SLOT(rtc_time), 2, Size::kFixed, 1, true},
    {PREMEM_SLOT(rtc_time), 3, Size::kFixed, 1, true},
    {PREMEM_SLOT(rtc_time), 4, Size::kFixed, 1, true},
    {PREMEM_SLOT(rtc_time), 5, Size::kFixed, 2, true},
    {PREMEM_SLOT(mem_copy), 0, Size::kArgument, 2, true},
    {PREMEM_SLOT(mem_copy), 1, Size::kArgument, 2, false},
    {PREMEM_SLOT(mem_fill), 0, Size::kArgument, 1, true},
    {PREMEM_SLOT(fill16), 0, Size::kArgumentTimes2, 1, true},
    {PREMEM_SLOT(fill32), 0, Size::kArgumentTimes4, 1, true},
    {PREMEM_SLOT(div64x64), 4, Size::kFixed, 8, true},
    {PREMEM_SLOT(read_spd), 2, Size::kFixed, kSpd, true},
    {PREMEM_SLOT(read_spd), 3, Size::kArgument, 4, false},
    {PREMEM_SLOT(read_spd), 5, Size::kArgument, 6, false},
    {PREMEM_SLOT(read_spd), 7, Size::kArgument, 8, false},
    {PREMEM_SLOT(mailbox_read), 2, Size::kFixed, 4, true},
    {PREMEM_SLOT(mailbox_read), 3, Size::kFixed, 4, true},
    {PREMEM_SLOT(mailbox_write), 3, Size::kFixed, 4, true},
    {PREMEM_SLOT(stage_hook), 0, Size::kFixed, kData, true},
    {PREMEM_SLOT(checkpoint), 0, Size::kFixed, kData, true},
    {PREMEM_SLOT(debug_print), 0, Size::kString, 0, false},
};
// The services whose result is their first argument.
constexpr size_t kReturnsFirst[] = {PREMEM_SLOT(mem_copy), PREMEM_SLOT(mem_fill),
                                    PREMEM_SLOT(fill16), PREMEM_SLOT(fill32)};

uint32_t BytesOf(const PointerArgument& p, const uint32_t* words) {
  switch (p.kind) {
    case Size::kFixed:
      return p.size;
    case Size::kArgument:
      return words[p.size];
    case Size::kArgumentTimes2:
      return words[p.size] > 0x7FFFFFFF ? UINT32_MAX : 2 * words[p.size];
    case Size::kArgumentTimes4:
      return words[p.size] > 0x3FFFFFFF ? UINT32_MAX : 4 * words[p.size];
    case Size::kString:
      return uint32_t(strnlen(reinterpret_cast<const char*>(uintptr_t(words[p.argument])),
                              ImageEngine::kScratchSize) +
                      1);
  }
  return 0;
}

template <size_t I>
uint64_t SlotCall(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5,
                  uint32_t a6, uint32_t a7, uint32_t a8, uint32_t a9, uint32_t a10, uint32_t a11) {
  if (g_bridge.thrown) return 0;
  uint32_t words[12] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11};
  const uint32_t client[12] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11};
  try {
    uint8_t* scratch = g_bridge.engine->scratch();
    uint32_t used = 0;
    for (const PointerArgument& p : kPointerArguments) {
      if (p.slot != I || client[p.argument] == 0) continue;
      const uint32_t bytes = BytesOf(p, client);
      if (bytes > ImageEngine::kScratchSize - used) {
        throw EngineFault("the memory-init client passes " + std::to_string(bytes) +
                          " bytes by pointer to service slot " + std::to_string(I) +
                          ", more than the engine's scratch area holds");
      }
      memcpy(scratch + used, reinterpret_cast<const void*>(uintptr_t(client[p.argument])), bytes);
      words[p.argument] = uint32_t(uintptr_t(scratch + used));
      used += (bytes + 15) & ~15u;
    }
    uint64_t result = g_bridge.engine->Call(
        g_bridge.slots[I], {words[0], words[1], words[2], words[3], words[4], words[5], words[6],
                            words[7], words[8], words[9], words[10], words[11]});
    for (const PointerArgument& p : kPointerArguments) {
      if (p.slot != I || client[p.argument] == 0 || !p.written) continue;
      memcpy(reinterpret_cast<void*>(uintptr_t(client[p.argument])),
             reinterpret_cast<const void*>(uintptr_t(words[p.argument])), BytesOf(p, client));
    }
    for (size_t returns_first : kReturnsFirst) {
      if (returns_first == I && uint32_t(result) == words[0] && words[0] != client[0])
        result = (result & ~uint64_t(UINT32_MAX)) | client[0];
    }
    return result;
  } catch (...) {
    g_bridge.thrown = std::current_exception();
    return 0;
  }
}

using SlotFunction = uint64_t (*)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                  uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);

template <size_t... I>
constexpr auto SlotCalls(std::index_sequence<I...>) {
  return std::array<SlotFunction, sizeof...(I)>{&SlotCall<I>...};
}
constexpr auto kSlotCalls = SlotCalls(std::make_index_sequence<MEMORY_INIT_SERVICE_SLOTS>());

// Block `id` of the ConfigBlockTable at `table`; null when it has none.
// The table is the guest's: it is read only where it lies in guest memory.
const uint8_t* FindBlock(const GuestMemory& memory, const uint8_t* table, uint16_t id) {
  ConfigBlockTableHeader header;
  const uint32_t base = uint32_t(uintptr_t(table));
  if (!memory.Readable(base, sizeof header)) return nullptr;
  memcpy(&header, table, sizeof header);
  if (header.marker != PREMEM_CONFIG_BLOCK_TABLE_MARKER) return nullptr;
  const uint64_t end = sizeof header + uint64_t(header.used_size);
  if (!memory.Readable(base, end)) return nullptr;
  for (uint32_t i = 0; i < header.block_count && i < PREMEM_MAX_CONFIG_BLOCKS; ++i) {
    const uint32_t at = header.block_offset[i];
    if (at < sizeof header || uint64_t(at) + sizeof(ConfigBlockHeader) > end) continue;
    ConfigBlockHeader block;
    memcpy(&block, table + at, sizeof block);
    if (block.block_id == id && at + uint64_t(block.size) <= end) return table + at;
  }
  return nullptr;
}

// The client's checker: what the client reads of the image's policy must be
// the guest's memory; the first read that is not ends the boot once the
// client has returned.
int GuestReadable(void* context, const void* address, uint64_t size, const char* what) {
  Bridge& bridge = *static_cast<Bridge*>(context);
  const uint32_t at = uint32_t(uintptr_t(address));
  if (bridge.engine->Readable(at, size)) return 1;
  if (!bridge.thrown) {
    char where[64];
    snprintf(where, sizeof where, " (0x%08x, %llu bytes)", at,
             static_cast<unsigned long long>(size));
    const std::string message =
        std::string("the memory-init client: ") + what + where + " is outside the guest's memory";
    bridge.engine->NoteFault(message);
    bridge.thrown = std::make_exception_ptr(EngineFault(message));
  }
  return 0;
}

}  // namespace
}  // namespace sim::engine

// The I/O delay's slot for the client's run: every register is kept (the
// caller relies on it), so the caller's registers go to the image's function
// and its registers come back. The stack is 16-byte aligned at the inner
// call, as the host's i386 ABI expects.
extern "C" void PremMemInitIoDelayRegisters(uint32_t* pushed);
extern "C" void PremMemInitIoDelay();
__asm__(
    ".text\n"
    ".globl PremMemInitIoDelay\n"
    ".type PremMemInitIoDelay, @function\n"
    "PremMemInitIoDelay:\n"
    "  pushal\n"
    "  movl %esp, %ebp\n"
    "  andl $-16, %esp\n"
    "  subl $12, %esp\n"
    "  pushl %ebp\n"
    "  call PremMemInitIoDelayRegisters\n"
    "  movl %ebp, %esp\n"
    "  popal\n"
    "  ret\n"
    ".size PremMemInitIoDelay, .-PremMemInitIoDelay\n");

// `pushed` is what PUSHAL left: EDI, ESI, EBP, ESP, EBX, EDX, ECX, EAX.
extern "C" void PremMemInitIoDelayRegisters(uint32_t* pushed) {
  using sim::engine::g_bridge;
  if (g_bridge.thrown) return;
  uint32_t r[7] = {pushed[7], pushed[4], pushed[6], pushed[5], pushed[1], pushed[0], pushed[2]};
  try {
    g_bridge.engine->CallKeepingRegisters(g_bridge.slots[sim::engine::kIoDelaySlot], r);
  } catch (...) {
    g_bridge.thrown = std::current_exception();
    return;
  }
  pushed[7] = r[0];
  pushed[4] = r[1];
  pushed[6] = r[2];
  pushed[5] = r[3];
  pushed[1] = r[4];
  pushed[0] = r[5];
  pushed[2] = r[6];
}

namespace sim::engine {

pi::Status RunMemoryInitClient(ImageEngine& engine, PeiFoundation& foundation,
                               const void* const* services, const MemInitClientConfig* config,
                               MemInitClientResult* result) {
  pi::PpiDescriptor* descriptor = nullptr;
  void* ppi = nullptr;
  const uint8_t* block = nullptr;
  if (foundation.LocatePpi(&premem::kSaPolicyPpiGuid, 0, &descriptor, &ppi) == pi::EFI_SUCCESS &&
      ppi != nullptr) {
    block = FindBlock(engine, static_cast<const uint8_t*>(ppi), MEMORY_INIT_SERVICE_TABLE_ID);
  }
  constexpr size_t kSlots = offsetof(MemoryInitServiceTable, services);
  if (block != nullptr &&
      !engine.Readable(uint32_t(uintptr_t(block + kSlots)), sizeof g_bridge.slots))
    block = nullptr;

  // The client calls these in place of the slots, which stay as the image
  // left them: an empty slot stays empty (the client reports it); one that
  // is not the image's is called through the engine too, which refuses it
  // unless it is a thunk's. Without block 5 every one is empty.
  uint32_t bridged[MEMORY_INIT_SERVICE_SLOTS] = {};
  memset(g_bridge.slots, 0, sizeof g_bridge.slots);
  if (block != nullptr) memcpy(g_bridge.slots, block + kSlots, sizeof g_bridge.slots);
  for (size_t i = 0; i < MEMORY_INIT_SERVICE_SLOTS; ++i) {
    if (g_bridge.slots[i] == 0) continue;
    bridged[i] = i == kIoDelaySlot ? uint32_t(uintptr_t(&PremMemInitIoDelay))
                                   : uint32_t(uintptr_t(kSlotCalls[i]));
  }
  MemoryInitServices table;
  static_assert(sizeof table == sizeof bridged);
  memcpy(&table, bridged, sizeof table);
  MemInitClientConfig checked = *config;
  checked.readable = &GuestReadable;
  checked.readable_context = &g_bridge;
  checked.services = &table;
  g_bridge.engine = &engine;
  g_bridge.thrown = nullptr;
  const pi::Status status = pi::Status(MemInitClientRun(services, &checked, result));
  g_bridge.engine = nullptr;
  if (g_bridge.thrown) std::rethrow_exception(std::exchange(g_bridge.thrown, nullptr));
  return status;
}

}  // namespace sim::engine
