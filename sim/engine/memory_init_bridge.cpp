#include "sim/engine/memory_init_bridge.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <array>
#include <exception>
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

constexpr size_t kIoDelaySlot = (offsetof(MemoryInitServiceTable, services.io_delay) -
                                 offsetof(MemoryInitServiceTable, services)) /
                                4;

template <size_t I>
uint64_t SlotCall(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5,
                  uint32_t a6, uint32_t a7, uint32_t a8, uint32_t a9, uint32_t a10, uint32_t a11) {
  if (g_bridge.thrown) return 0;
  try {
    return g_bridge.engine->Call(g_bridge.slots[I],
                                 {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11});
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
uint8_t* FindBlock(uint8_t* table, uint16_t id) {
  ConfigBlockTableHeader header;
  memcpy(&header, table, sizeof header);
  if (header.marker != PREMEM_CONFIG_BLOCK_TABLE_MARKER) return nullptr;
  const uint64_t end = sizeof header + uint64_t(header.used_size);
  for (uint32_t i = 0; i < header.block_count && i < PREMEM_MAX_CONFIG_BLOCKS; ++i) {
    const uint32_t at = header.block_offset[i];
    if (at < sizeof header || uint64_t(at) + sizeof(ConfigBlockHeader) > end) continue;
    ConfigBlockHeader block;
    memcpy(&block, table + at, sizeof block);
    if (block.block_id == id && at + uint64_t(block.size) <= end) return table + at;
  }
  return nullptr;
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
  uint8_t* block = nullptr;
  if (foundation.LocatePpi(&premem::kSaPolicyPpiGuid, 0, &descriptor, &ppi) == pi::EFI_SUCCESS &&
      ppi != nullptr) {
    block = FindBlock(static_cast<uint8_t*>(ppi), MEMORY_INIT_SERVICE_TABLE_ID);
  }
  if (block == nullptr) return pi::Status(MemInitClientRun(services, config, result));

  uint8_t* slots = block + offsetof(MemoryInitServiceTable, services);
  memcpy(g_bridge.slots, slots, sizeof g_bridge.slots);
  g_bridge.engine = &engine;
  g_bridge.thrown = nullptr;
  for (size_t i = 0; i < MEMORY_INIT_SERVICE_SLOTS; ++i) {
    // An empty slot stays empty (the client reports it); one that is not the
    // image's is called as it is.
    if (g_bridge.slots[i] == 0 || !engine.Contains(g_bridge.slots[i])) continue;
    const uint32_t host = i == kIoDelaySlot ? uint32_t(uintptr_t(&PremMemInitIoDelay))
                                            : uint32_t(uintptr_t(kSlotCalls[i]));
    memcpy(slots + 4 * i, &host, 4);
  }
  const pi::Status status = pi::Status(MemInitClientRun(services, config, result));
  memcpy(slots, g_bridge.slots, sizeof g_bridge.slots);
  g_bridge.engine = nullptr;
  if (g_bridge.thrown) std::rethrow_exception(std::exchange(g_bridge.thrown, nullptr));
  return status;
}

}  // namespace sim::engine
