// The GPIO engine: board pad tables, event status, GPE group assignment, pad
// ownership and locks, all in the PCH sideband space.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "pi/pi_types.h"

namespace peim {

// One pad of a board table: three little-endian 32-bit words.
struct GpioPadEntry {
  uint32_t pad_id;  // 31:24 series tag, 23:16 group index, 15:0 pad number
  uint32_t config0;
  uint32_t config1;
};
static_assert(sizeof(GpioPadEntry) == 12);
static_assert(offsetof(GpioPadEntry, config0) == 4);
static_assert(offsetof(GpioPadEntry, config1) == 8);

inline constexpr uint32_t kBoardGpioTableEntries = 192;

// A pad table as the image carries it: runs of consecutive pads of one
// group sharing a Config0, in ascending pad id order, and a few pads whose
// Config0 differs from their run's. A run names its Config0 by its index in
// the table's list of values. Config1 is 0 in every pad; the pad ids carry
// the table's series tag. Programs as the table of its pads in order.
struct GpioPadRun {
  uint8_t group_index;
  uint8_t first_pad;
  uint8_t last_pad;
  uint8_t value;  // index into GpioRunTable::values
};
static_assert(sizeof(GpioPadRun) == 4);
struct GpioPadChange {
  uint32_t pad_id;
  uint32_t config0;
};
struct GpioRunTable {
  uint32_t series_tag;     // pad id bits 31:24
  const uint32_t* values;  // Config0 values of the runs
  const GpioPadRun* runs;
  uint32_t run_count;
  const GpioPadChange* changes;  // the first one naming a pad decides
  uint32_t change_count;
};

// A group's registers in its community (sideband port). Offsets of
// kGpioNoRegister: the group has no such register.
inline constexpr uint32_t kGpioNoRegister = 0xFFFFFFFF;
struct GpioGroup {
  uint32_t port_id;
  uint32_t ownership_reg;       // 4 bits per pad, 8 pads per register
  uint32_t host_ownership_reg;  // 1 bit per pad from here on
  uint32_t int_status_reg;
  uint32_t int_enable_reg;
  uint32_t gpe_status_reg;
  uint32_t gpe_enable_reg;
  uint32_t smi_status_reg;
  uint32_t smi_enable_reg;
  uint32_t nmi_status_reg;
  uint32_t nmi_enable_reg;
  uint32_t config_lock_reg;
  uint32_t tx_lock_reg;
  uint32_t pad_config_base;  // DW0 of pad p at base + 8p, DW1 at base + 8p + 4
  uint32_t pad_count;
};
static_assert(sizeof(GpioGroup) == 60);
static_assert(offsetof(GpioGroup, ownership_reg) == 4);
static_assert(offsetof(GpioGroup, host_ownership_reg) == 8);
static_assert(offsetof(GpioGroup, int_status_reg) == 12);
static_assert(offsetof(GpioGroup, gpe_enable_reg) == 24);
static_assert(offsetof(GpioGroup, nmi_enable_reg) == 40);
static_assert(offsetof(GpioGroup, config_lock_reg) == 44);
static_assert(offsetof(GpioGroup, tx_lock_reg) == 48);
static_assert(offsetof(GpioGroup, pad_config_base) == 52);
static_assert(offsetof(GpioGroup, pad_count) == 56);

// Group ids (pad id bits 31:16) of the two series.
inline constexpr uint32_t kGpioGroupIdFirstH = 0x100;
inline constexpr uint32_t kGpioGroupIdLastH = 0x109;
inline constexpr uint32_t kGpioGroupIdFirstLp = 0x200;
inline constexpr uint32_t kGpioGroupIdLastLp = 0x207;

// Kinds of LockPads.
inline constexpr uint32_t kGpioLockConfig = 4;
inline constexpr uint32_t kGpioLockTx = 5;

// The group table of the PCH's series, in group-index order, with its group
// count in *count; null and 0 when the series is not supported.
const GpioGroup* GetGpioGroupTable(uint32_t* count);

// Applies a board table of kBoardGpioTableEntries entries. Entries with a
// group index of 10 or more are filler and skipped. EFI_INVALID_PARAMETER at
// the first entry whose group or pad is out of range (pads before it stay
// programmed, no group-wide ownership, GPE or lock write is made) and, with
// nothing touched, on an unsupported series; else EFI_SUCCESS.
[[nodiscard]] pi::Status ProgramGpioTable(const GpioPadEntry* table);
// The same for the pads of a run table, one by one in their order, with the
// same results (a table of other than kBoardGpioTableEntries pads included).
[[nodiscard]] pi::Status ProgramGpioTable(const GpioRunTable& table);
// Clears interrupt, GPE, SMI and NMI status of every group (an unsupported
// series has no group: nothing is written).
void ClearGpioEvents();
// Routes groups 6, 3 and 4 to GPE0 blocks 0, 1 and 2. EFI_INVALID_PARAMETER
// (nothing written) when the series lacks one of them, the failure of
// ReadPmMemoryBase, else EFI_SUCCESS.
[[nodiscard]] pi::Status AssignGpeGroups();
// The 2-bit ownership of a pad (0: host). The series tag of the pad id is not
// compared. EFI_INVALID_PARAMETER for a null pointer, a group index beyond
// the series' groups or a pad beyond the group's pads.
[[nodiscard]] pi::Status GetPadOwnership(uint32_t pad_id, uint32_t* ownership);
// Sets `mask` in the configuration (kGpioLockConfig) or TX (kGpioLockTx) lock
// register of a group, through a sideband message. EFI_INVALID_PARAMETER for
// another kind, a group index beyond the series' groups or a group without
// that register; else the result of SidebandLockWrite.
[[nodiscard]] pi::Status LockPads(uint32_t kind, uint32_t group_id, uint32_t mask);
// Writes a sideband register through the message interface of the P2SB
// bridge, revealing a hidden bridge for the time of the message.
// EFI_TIMEOUT when the interface stays busy (before the message or after
// it), EFI_DEVICE_ERROR when it answers with a nonzero response; else
// EFI_SUCCESS.
[[nodiscard]] pi::Status SidebandLockWrite(uint8_t port_id, uint32_t offset, uint32_t value);

}  // namespace peim
