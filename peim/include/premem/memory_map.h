// The platform's fixed address map: every memory-mapped window and I/O block
// whose base the module programs or relies on, each once. The machine model of
// the host world takes its defaults from here too, so model and module cannot
// drift apart. The windows are proved disjoint at compile time.
#pragma once

#include <stdint.h>

namespace premem {

// [base, base + size).
struct Window {
  uint64_t base;
  uint64_t size;
  constexpr uint64_t end() const { return base + size; }
  constexpr bool Contains(uint64_t address) const { return address >= base && address < end(); }
};

constexpr bool Overlap(Window a, Window b) { return a.base < b.end() && b.base < a.end(); }

// Memory below 4 GiB.
// PCI configuration of bus 0..255 (1 MiB per bus; bus 0 only is used here).
inline constexpr Window kEcamWindow = {0xE0000000, 0x10000000};
// The sideband (private configuration) registers: 64 KiB per port id.
inline constexpr Window kSidebandWindow = {0xFD000000, 0x01000000};
// The power-management controller's window (0:31.2 register 0x48).
inline constexpr Window kPmcMemoryWindow = {0xFE000000, 0x00010000};
// The memory window handed to the silicon code in EarlyResourcePolicy.
inline constexpr Window kEarlyResourceMmioWindow = {0xFE600000, 0x00200000};
inline constexpr Window kIoApicWindow = {0xFEC00000, 0x1000};
// Windows the module hands on by their base only (in policy records): one
// page is what the proofs below reserve for each.
// The event timer's registers.
inline constexpr Window kHpetWindow = {0xFED00000, 0x1000};
// The system agent's 32 KiB register window and the two pages after it.
inline constexpr Window kSaRegisterWindow = {0xFED10000, 0x8000};
inline constexpr Window kSaWindow18000 = {0xFED18000, 0x1000};
inline constexpr Window kSaWindow19000 = {0xFED19000, 0x1000};
// The memory windows of device 22 functions 0, 1 and 4 before memory exists.
inline constexpr Window kDevice22Function0Window = {0xFED1A000, 0x1000};
inline constexpr Window kDevice22Function1Window = {0xFED1B000, 0x1000};
inline constexpr Window kDevice22Function4Window = {0xFED1C000, 0x1000};
inline constexpr Window kChipsetWindow80000 = {0xFED80000, 0x1000};
inline constexpr Window kChipsetWindow84000 = {0xFED84000, 0x1000};
// The two windows of system-agent config block 8.
inline constexpr Window kSaWindow90000 = {0xFED90000, 0x1000};
inline constexpr Window kSaWindow91000 = {0xFED91000, 0x1000};
inline constexpr Window kLocalApicWindow = {0xFEE00000, 0x1000};
// The flash: 9 MiB ending at 4 GiB.
inline constexpr Window kFlashWindow = {0xFF700000, 0x00900000};

// I/O space.
// The block of the TCO and status registers (ports 0x400..0x41F).
inline constexpr Window kTcoIoBlock = {0x0400, 0x20};
// The I/O range the generic LPC decoder opens for the board.
inline constexpr Window kBoardIoRange6A0 = {0x06A0, 0x10};
// The ACPI power-management block (0:31.2 register 0x40).
inline constexpr Window kAcpiIoBlock = {0x1800, 0x100};
// The I/O window handed to the silicon code in EarlyResourcePolicy.
inline constexpr Window kEarlyResourceIoWindow = {0xD000, 0x10};
// The SMBus host controller's registers (0:31.4 register 0x20).
inline constexpr Window kSmbusIoWindow = {0xEFA0, 0x20};

namespace memory_map_detail {
inline constexpr Window kMemoryWindows[] = {
    kEcamWindow,
    kSidebandWindow,
    kPmcMemoryWindow,
    kEarlyResourceMmioWindow,
    kIoApicWindow,
    kHpetWindow,
    kSaRegisterWindow,
    kSaWindow18000,
    kSaWindow19000,
    kDevice22Function0Window,
    kDevice22Function1Window,
    kDevice22Function4Window,
    kChipsetWindow80000,
    kChipsetWindow84000,
    kSaWindow90000,
    kSaWindow91000,
    kLocalApicWindow,
    kFlashWindow,
};
inline constexpr Window kIoWindows[] = {
    kTcoIoBlock, kBoardIoRange6A0, kAcpiIoBlock, kEarlyResourceIoWindow, kSmbusIoWindow,
};

template <unsigned N>
constexpr bool Disjoint(const Window (&windows)[N]) {
  for (unsigned i = 0; i < N; ++i) {
    for (unsigned j = i + 1; j < N; ++j) {
      if (Overlap(windows[i], windows[j])) return false;
    }
  }
  return true;
}

template <unsigned N>
constexpr bool Below(const Window (&windows)[N], uint64_t limit) {
  for (unsigned i = 0; i < N; ++i) {
    if (windows[i].end() > limit) return false;
  }
  return true;
}
}  // namespace memory_map_detail

static_assert(memory_map_detail::Disjoint(memory_map_detail::kMemoryWindows),
              "two memory windows overlap");
static_assert(memory_map_detail::Disjoint(memory_map_detail::kIoWindows), "two I/O blocks overlap");
static_assert(memory_map_detail::Below(memory_map_detail::kMemoryWindows, 0x100000000ull),
              "a memory window ends above 4 GiB");
static_assert(memory_map_detail::Below(memory_map_detail::kIoWindows, 0x10000),
              "an I/O block ends above port 0xFFFF");

}  // namespace premem
