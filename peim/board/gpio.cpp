// The GPIO engine's pad programming: entries decoded into DW0/DW1 changes,
// group-wide ownership, GPE and lock writes, event clearing, GPE groups.
#include "board/gpio.h"

#include "board/gpio_internal.h"
#include "board/pch_series.h"
#include "foundation/bits.h"
#include "foundation/memory_ops.h"
#include "foundation/pmc.h"
#include "foundation/register_access.h"
#include "foundation/registers/pmc_window.h"
#include "foundation/registers/sideband_gpio.h"

namespace peim {

namespace {

// A request field of a pad entry: its lowest bit asks for a change, the bits
// above it are the new value of the target bits. An all-zero field leaves the
// target alone.
enum PadRegister : uint8_t { kDw0, kDw1 };
enum EntryWord : uint8_t { kConfig0, kConfig1 };
// A field is one bit wider than its target because of the request bit: pad mode in 3:0 carries
// three value bits for DW0 12:10.
struct RequestField {
  EntryWord word;
  uint8_t high;
  uint8_t low;
  PadRegister target;
  uint8_t target_low;  // the target spans high - low bits from here
};

constexpr RequestField kRequestFields[] = {
    {kConfig0, 3, 0, kDw0, 10},    // pad mode: 0 GPIO, 1..7 native functions
    {kConfig0, 8, 6, kDw0, 8},     // RX (bit 9) and TX (bit 8) buffer disable
    {kConfig0, 10, 9, kDw0, 23},   // RX invert
    {kConfig0, 12, 11, kDw0, 0},   // TX state
    {kConfig0, 17, 13, kDw0, 17},  // routing: 17 NMI, 18 SMI, 19 SCI, 20 IOxAPIC
    {kConfig0, 20, 18, kDw0, 25},  // RX event configuration
    {kConfig0, 23, 21, kDw0, 30},  // pad reset configuration
    {kConfig1, 4, 3, kDw0, 28},    // DW0 bit 28
    {kConfig0, 29, 25, kDw1, 10},  // termination
    {kConfig0, 31, 30, kDw1, 25},
};

// Per-pad bits gathered for the group-wide writes.
constexpr uint32_t kHostOwnershipMaskBit = 1u << 4;   // Config0
constexpr uint32_t kHostOwnershipValueBit = 1u << 5;  // Config0
// Bits 13 and 16 lie inside the routing field 17:13, as its request bit and its SCI value bit. An
// entry that requests routing thus also sets the pad's GPE enable to match whether SCI is chosen.
constexpr uint32_t kGpeEnableMaskBit = 1u << 13;      // Config0
constexpr uint32_t kGpeEnableValueBit = 1u << 16;     // Config0
constexpr uint32_t kConfigLockBit = 1u << 1;          // Config1
constexpr uint32_t kTxLockBit = 1u << 2;              // Config1

// Entries with a group index of 10 or more are filler.
constexpr uint32_t kFillerGroupIndex = 10;

constexpr uint32_t kDw0PadModeMask = gpio_community::pad::kDw0Mode.kMask;
constexpr uint32_t kDw0PadResetMask = gpio_community::pad::kDw0ResetConfig.kMask;
constexpr uint32_t kConfig0PadModeField = 0xF;
constexpr uint32_t kPadModeNative1Request = 3;  // change to native function 1

// Pads that stay in GPIO mode, or get reset configuration 0, when an entry
// asks for native function 1 while the host owns them.
constexpr uint32_t kModeListH[] = {0x0101000F, 0x01010013};
constexpr uint32_t kModeListLp[] = {0x0201000F, 0x02010013};
constexpr uint32_t kResetListH[] = {0x01040004, 0x01040005, 0x01040006, 0x01050005,
                                    0x01050006, 0x01050007, 0x01050008, 0x01050009};
constexpr uint32_t kResetListLp[] = {0x02040004, 0x02040005, 0x02040006};

struct PadList {
  const uint32_t* pads;
  uint32_t count;
};
struct SpecialPads {
  PadList mode;
  PadList reset;
};

template <uint32_t N>
constexpr PadList ListOf(const uint32_t (&pads)[N]) {
  return {pads, N};
}

// Any series other than LP gets the H lists; ProgramGpioTable has already turned away a series
// without a group table.
SpecialPads SpecialPadsOf(uint8_t series) {
  if (series == PchSeriesLp) return {ListOf(kModeListLp), ListOf(kResetListLp)};
  return {ListOf(kModeListH), ListOf(kResetListH)};
}

bool Contains(PadList list, uint32_t pad_id) {
  for (uint32_t i = 0; i < list.count; ++i) {
    if (list.pads[i] == pad_id) return true;
  }
  return false;
}

struct PadChange {
  uint32_t mask[2];
  uint32_t value[2];
};

PadChange DecodeEntry(const GpioPadEntry& entry) {
  PadChange change = {{0, 0}, {0, 0}};
  for (const RequestField& f : kRequestFields) {
    uint32_t word = f.word == kConfig0 ? entry.config0 : entry.config1;
    uint32_t field = ExtractBits(word, f.low, f.high - f.low + 1);
    if (field == 0) continue;
    change.mask[f.target] |= FieldMask(f.target_low, f.high - f.low);
    change.value[f.target] |= (field >> 1) << f.target_low;
  }
  return change;
}

// The mode list first, then the reset list; ownership is read only for a pad
// on one of the lists.
void ApplySpecialPads(uint8_t series, const GpioPadEntry& entry, PadChange* change) {
  if ((entry.config0 & kConfig0PadModeField) != kPadModeNative1Request) return;
  SpecialPads special = SpecialPadsOf(series);
  bool in_mode = Contains(special.mode, entry.pad_id);
  bool in_reset = Contains(special.reset, entry.pad_id);
  if (!in_mode && !in_reset) return;
  uint32_t ownership = 0;
  // A pad whose ownership can't be read, or that the host doesn't own, keeps the change its entry
  // asked for.
  if (GetPadOwnership(entry.pad_id, &ownership) != pi::EFI_SUCCESS || ownership != 0) return;
  if (in_mode) {
    change->mask[kDw0] |= kDw0PadModeMask;
    change->value[kDw0] &= ~kDw0PadModeMask;
  }
  if (in_reset) {
    // The mask is set even if the entry left the reset configuration alone, so the field is
    // written as 0 either way.
    change->mask[kDw0] |= kDw0PadResetMask;
    change->value[kDw0] &= ~kDw0PadResetMask;
  }
}

struct GroupBits {
  uint32_t ownership_mask;
  uint32_t ownership_value;
  uint32_t gpe_mask;
  uint32_t gpe_value;
  uint32_t config_lock;
  uint32_t tx_lock;
};

uint32_t BitIf(uint32_t word, uint32_t bit, uint32_t pad) {
  return (word & bit) != 0 ? 1u << pad : 0;
}

void Gather(const GpioPadEntry& entry, uint32_t pad, GroupBits* bits) {
  bits->ownership_mask |= BitIf(entry.config0, kHostOwnershipMaskBit, pad);
  bits->ownership_value |= BitIf(entry.config0, kHostOwnershipValueBit, pad);
  bits->gpe_mask |= BitIf(entry.config0, kGpeEnableMaskBit, pad);
  bits->gpe_value |= BitIf(entry.config0, kGpeEnableValueBit, pad);
  bits->config_lock |= BitIf(entry.config1, kConfigLockBit, pad);
  bits->tx_lock |= BitIf(entry.config1, kTxLockBit, pad);
}

void WriteGroupBits(const GpioGroup& group, uint32_t group_id, const GroupBits& bits) {
  if (group.host_ownership_reg != kGpioNoRegister) {
    RegAndOr32(GpioRegister(group, group.host_ownership_reg), ~bits.ownership_mask,
               bits.ownership_value);
  }
  if (group.gpe_enable_reg != kGpioNoRegister) {
    RegAndOr32(GpioRegister(group, group.gpe_enable_reg), ~bits.gpe_mask, bits.gpe_value);
  }
  // A lock that does not take leaves the pads programmed and unlocked; the
  // table goes on.
  if (bits.config_lock != 0) (void)LockPads(kGpioLockConfig, group_id, bits.config_lock);
  if (bits.tx_lock != 0) (void)LockPads(kGpioLockTx, group_id, bits.tx_lock);
}

// Groups routed to GPE0 blocks 0, 1 and 2, by group id.
constexpr uint32_t kGpeGroupIds[] = {0x106, 0x103, 0x104};
constexpr uint32_t GpeRouting() {
  uint32_t routing = 0;
  for (uint32_t block = 0; block < 3; ++block)
    routing |= (kGpeGroupIds[block] & 0xF) << (4 * block);
  return routing;
}
static_assert(GpeRouting() == 0x436);
constexpr uint8_t kGpeRoutingCommunities[] = {gpio_community::kPortAF, gpio_community::kPortAE,
                                              gpio_community::kPortAD, gpio_community::kPortAC};

constexpr uint32_t kAllStatus = 0xFFFFFFFF;

}  // namespace

pi::Status GetPadOwnership(uint32_t pad_id, uint32_t* ownership) {
  if (ownership == nullptr) return pi::EFI_INVALID_PARAMETER;
  GpioSeriesGroups groups = GpioGroupsOf(GetPchSeries());
  uint32_t index = GpioGroupIndexOf(pad_id);
  uint32_t pad = GpioPadNumberOf(pad_id);
  if (index >= groups.count) return pi::EFI_INVALID_PARAMETER;
  const GpioGroup& group = groups.table[index];
  if (pad >= group.pad_count) return pi::EFI_INVALID_PARAMETER;
  uint32_t reg = RegRead32(
      GpioRegister(group, gpio_community::pad::OwnershipOffset(group.ownership_reg, pad)));
  *ownership = gpio_community::pad::OwnershipOf(reg, pad);
  return pi::EFI_SUCCESS;
}

namespace {

// The pads of a table one by one: Next gives the next entry, false at the end.
struct TablePads {
  const GpioPadEntry* table;
  uint32_t i;
  bool Valid() const { return table != nullptr; }
  bool Next(GpioPadEntry* entry) {
    if (i == kBoardGpioTableEntries) return false;
    *entry = table[i++];
    return true;
  }
};

struct RunPads {
  const GpioRunTable& table;
  uint32_t run;
  uint32_t pad;
  bool Valid() const { return true; }
  bool Next(GpioPadEntry* entry) {
    if (run >= table.run_count) return false;
    const GpioPadRun& r = table.runs[run];
    entry->pad_id = (table.series_tag << 24) | (uint32_t(r.group_index) << 16) | pad;
    entry->config0 = table.values[r.value];
    for (uint32_t i = 0; i < table.change_count; ++i) {
      if (table.changes[i].pad_id != entry->pad_id) continue;
      entry->config0 = table.changes[i].config0;
      break;
    }
    entry->config1 = 0;
    if (pad++ == r.last_pad && ++run < table.run_count) pad = table.runs[run].first_pad;
    return true;
  }
};

template <typename Pads>
[[nodiscard]] pi::Status ProgramPads(Pads pads) {
  uint8_t series = GetPchSeries();
  GpioSeriesGroups groups = GpioGroupsOf(series);
  if (groups.table == nullptr || !pads.Valid()) return pi::EFI_INVALID_PARAMETER;

  GroupBits bits[kGpioMaxGroups];
  MemZero(bits, sizeof(bits));

  for (GpioPadEntry entry; pads.Next(&entry);) {
    if (GpioGroupIndexOf(entry.pad_id) >= kFillerGroupIndex) continue;
    uint32_t group_id = GpioGroupIdOf(entry.pad_id);
    if (group_id < groups.first_id || group_id >= groups.first_id + groups.count) {
      return pi::EFI_INVALID_PARAMETER;
    }
    uint32_t index = group_id - groups.first_id;
    const GpioGroup& group = groups.table[index];
    uint32_t pad = GpioPadNumberOf(entry.pad_id);
    if (pad >= group.pad_count) return pi::EFI_INVALID_PARAMETER;

    PadChange change = DecodeEntry(entry);
    ApplySpecialPads(series, entry, &change);
    uint32_t dw0 = GpioRegister(group, gpio_community::pad::Dw0Offset(group.pad_config_base, pad));
    RegAndOr32(dw0, ~change.mask[kDw0], change.value[kDw0]);
    RegAndOr32(dw0 + gpio_community::pad::kDw1FromDw0, ~change.mask[kDw1], change.value[kDw1]);
    Gather(entry, pad, &bits[index]);
  }

  for (uint32_t j = 0; j < groups.count; ++j) {
    WriteGroupBits(groups.table[j], groups.first_id + j, bits[j]);
  }
  return pi::EFI_SUCCESS;
}

}  // namespace

pi::Status ProgramGpioTable(const GpioPadEntry* table) { return ProgramPads(TablePads{table, 0}); }

pi::Status ProgramGpioTable(const GpioRunTable& table) {
  uint32_t first = table.run_count != 0 ? table.runs[0].first_pad : 0;
  return ProgramPads(RunPads{table, 0, first});
}

void ClearGpioEvents() {
  GpioSeriesGroups groups = GpioGroupsOf(GetPchSeries());
  for (uint32_t j = 0; j < groups.count; ++j) {
    const GpioGroup& group = groups.table[j];
    const uint32_t status_regs[] = {group.int_status_reg, group.gpe_status_reg,
                                    group.smi_status_reg, group.nmi_status_reg};
    for (uint32_t reg : status_regs) {
      if (reg != kGpioNoRegister) RegWrite32(GpioRegister(group, reg), kAllStatus);
    }
  }
}

pi::Status AssignGpeGroups() {
  GpioSeriesGroups groups = GpioGroupsOf(GetPchSeries());
  for (uint32_t id : kGpeGroupIds) {
    if (id < groups.first_id || id >= groups.first_id + groups.count) {
      return pi::EFI_INVALID_PARAMETER;
    }
  }
  uint32_t pm_base = 0;
  pi::Status status = ReadPmMemoryBase(&pm_base);
  if (status != pi::EFI_SUCCESS) return status;
  Modify(pmc_window::kGpe0GroupConfig.At(pm_base), pmc_window::kGpe0Groups.kMask, GpeRouting());
  for (uint8_t port : kGpeRoutingCommunities) {
    Modify(gpio_community::GpeRouting(port), gpio_community::kGpeGroups.kMask,
           gpio_community::kGpeGroups.Of(GpeRouting()));
  }
  return pi::EFI_SUCCESS;
}

}  // namespace peim
