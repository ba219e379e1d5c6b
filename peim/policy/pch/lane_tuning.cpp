// High-speed lane tuning: the SATA and root-port tuning entries of PchPolicy
// from LaneTuningTable, for the lanes each port owns. The lane owners, the
// controllers' port functions and their lane configuration are read from the
// hardware on every call.
#include "board/pch_series.h"
#include "config/lane_tuning_table.h"
#include "foundation/bits.h"
#include "foundation/register_access.h"
#include "foundation/registers/lanes.h"
#include "policy/pch/pch_policy_steps.h"

namespace peim {

namespace {

using pch_fill::Bit;
using premem::PchPolicy;

// Lies outside lanes 0 to 31, the range that four owner registers of eight nibbles can describe,
// so it cannot be mistaken for a real lane.
constexpr uint8_t kNoLane = 0xFF;

// The LAN lane by select code, LP series and others.
constexpr uint8_t kLpLanLanes[5] = {3, 4, 5, 9, 10};
constexpr uint8_t kHLanLanes[5] = {4, 5, 9, 12, 13};

// SATA lanes: first choice, else second (kNoLane: none).
struct SataLanes {
  uint8_t first;
  uint8_t second;
};
constexpr SataLanes kLpSataLanes[3] = {{10, kNoLane}, {11, 14}, {15, kNoLane}};
constexpr SataLanes kHSataLanes[8] = {{18, 22},      {19, 23},      {24, kNoLane}, {25, kNoLane},
                                      {26, kNoLane}, {27, kNoLane}, {28, kNoLane}, {29, kNoLane}};

// The per-port selectors of the rows: SATA port i reads PCH option 114 + i,
// root port d option 649 + d.
constexpr uint16_t kSataSelectors = 114;
constexpr uint16_t kRootPortSelectors = 649;

constexpr unsigned kSteppingH30 = 3;
constexpr unsigned kSteppingH31 = 4;

// 0 when the read is refused (none of these registers' offsets is).
uint32_t ReadPcr(reg::PcrReg<uint32_t> reg) {
  uint32_t value = 0;
  if (Read(reg, &value) != pi::EFI_SUCCESS) return 0;
  return value;
}

uint8_t LaneOwner(uint8_t lane) { return lanes::OwnerOf(ReadPcr(lanes::Owners(lane)), lane); }

bool SataLaneOwned(uint8_t lane) { return lane != kNoLane && LaneOwner(lane) == lanes::kOwnerSata; }

// A row writes the bits of its field that the register's mask leaves open;
// those masks leave every field these rows write open.
constexpr uint32_t kSata150Mask = LaneRegisterMask(kLaneRegSata150);
constexpr uint32_t kSataA0Mask = LaneRegisterMask(kLaneRegSataA0);
constexpr uint32_t kPcie164Mask = LaneRegisterMask(kLaneRegPcie164);
static_assert((kSata150Mask & 0x3F000000) == 0);
static_assert((kSataA0Mask & 0x3F00) == 0 && (kSataA0Mask & 0x3F0000) == 0);
static_assert((kPcie164Mask & 0x1F0000) == 0);

void ApplySataRow(premem::PchSataLaneTuning* t, const LaneTuningRow& row) {
  if (row.reg == kLaneRegSata150) {
    // Value bits 24-29 to bits 15-20, bit 14 marks them valid.
    t->word0 = InsertBits(t->word0, 15, 6, ExtractBits(row.value & ~kSata150Mask, 24, 6)) | Bit(14);
  } else if (row.reg == kLaneRegSataA0) {
    // Value bits 8-13 to bits 22-27 (valid: bit 21), 16-21 to bits 1-6 of
    // the second word (valid: bit 0).
    t->word0 = InsertBits(t->word0, 22, 6, ExtractBits(row.value, 8, 6)) | Bit(21);
    t->word1 = InsertBits(t->word1, 1, 6, ExtractBits(row.value, 16, 6)) | Bit(0);
  }
}

void ApplyRootPortRow(premem::PchRootPortLaneTuning* t, const LaneTuningRow& row) {
  if (row.reg != kLaneRegPcie164) return;
  // Value bits 16-21 to bits 1-6, bit 0 marks them valid.
  t->word0 = InsertBits(t->word0, 1, 6, ExtractBits(row.value & ~kPcie164Mask, 16, 6)) | Bit(0);
}

bool Covers(const LaneTuningRow& row, uint8_t lane) {
  return row.first_lane <= lane && lane <= row.last_lane;
}

struct TuningPass {
  const LaneTuningRow* rows;
  uint32_t row_count;
  OptionGroup pch;
  const uint8_t* root_selectors;
  PchPolicy* policy;
};

// One pass over the ports for the rows of `board`; the number of rows that
// matched.
uint32_t RunPass(const TuningPass& pass, uint16_t board) {
  uint32_t matches = 0;
  const uint32_t sata_ports = GetPchSataPortCount();
  for (uint32_t i = 0; i < sata_ports; ++i) {
    uint8_t lane = 0;
    if (GetSataLane(i, &lane) != pi::EFI_SUCCESS) continue;
    for (uint32_t r = 0; r < pass.row_count; ++r) {
      const LaneTuningRow& row = pass.rows[r];
      if (!Covers(row, lane) || row.kind != kLaneKindSata ||
          row.selector != pass.pch.At(kSataSelectors + i) || row.board_id != board) {
        continue;
      }
      ++matches;
      ApplySataRow(&pass.policy->sata_lane_tuning[i], row);
    }
  }
  const uint32_t root_ports = GetPchPciePortCount();
  for (uint32_t d = 0; d < root_ports; ++d) {
    uint8_t lane = 0;
    if (GetRootPortLane(d, &lane) != pi::EFI_SUCCESS) continue;
    for (uint32_t r = 0; r < pass.row_count; ++r) {
      const LaneTuningRow& row = pass.rows[r];
      if (!Covers(row, lane) || row.kind != kLaneKindPcie ||
          row.selector != pass.root_selectors[d] || row.board_id != board) {
        continue;
      }
      ++matches;
      ApplyRootPortRow(&pass.policy->root_port_lane_tuning[d], row);
    }
  }
  return matches;
}

// Each port's selector is its option, unless its controller shares lanes:
// configuration 1 gives o[p], o[p], o[p+2], o[p+3]; 2 gives o[p], o[p],
// o[p+2], o[p+2]; 3 gives o[p] to all four ports.
void RootPortSelectors(OptionGroup pch, uint8_t* s, uint32_t count) {
  const uint8_t* o = pch.bytes + kRootPortSelectors;
  for (uint32_t d = 0; d < count; ++d) s[d] = o[d];
  for (uint32_t p = 0; p + 3 < count; p += 4) {
    uint8_t device = 0;
    uint8_t function = 0;
    if (GetRootPortFunction(p, &device, &function) != pi::EFI_SUCCESS) continue;
    const uint32_t config = lanes::kLaneSharing.Get(Read(lanes::LaneConfig({device, function})));
    if (config == 1) {
      s[p + 1] = o[p];
    } else if (config == 2) {
      s[p + 1] = o[p];
      s[p + 3] = o[p + 2];
    } else if (config == 3) {
      s[p + 1] = s[p + 2] = s[p + 3] = o[p];
    }
  }
}

}  // namespace

uint8_t GetSelectedLane() {
  const uint32_t select = ReadPcr(lanes::kLanSelect);
  if (!lanes::kLanSelectValid.In(select)) return 0;
  const uint32_t code = lanes::kLanSelectCode.Get(select);
  if (code >= 5) return 0;
  return GetPchSeries() == PchSeriesLp ? kLpLanLanes[code] : kHLanLanes[code];
}

pi::Status GetRootPortLane(uint32_t root_port, uint8_t* lane) {
  uint8_t candidate = kNoLane;
  if (GetPchSeries() == PchSeriesLp) {
    if (root_port < 12) candidate = uint8_t(4 + root_port);
  } else if (root_port < 8) {
    candidate = uint8_t(6 + root_port);
  } else if (root_port < 20) {
    candidate = uint8_t(10 + root_port);
  }
  if (candidate == kNoLane || LaneOwner(candidate) != lanes::kOwnerPcie) return pi::EFI_UNSUPPORTED;
  *lane = candidate;
  return pi::EFI_SUCCESS;
}

pi::Status GetSataLane(uint32_t sata_port, uint8_t* lane) {
  SataLanes lanes = {kNoLane, kNoLane};
  if (GetPchSeries() == PchSeriesLp) {
    if (sata_port < 3) lanes = kLpSataLanes[sata_port];
  } else if (sata_port < 8) {
    lanes = kHSataLanes[sata_port];
  }
  // When both lanes belong to SATA the first wins: port 0 outside LP takes 18 even if 22 is owned
  // too.
  if (SataLaneOwned(lanes.first)) {
    *lane = lanes.first;
  } else if (SataLaneOwned(lanes.second)) {
    *lane = lanes.second;
  } else {
    return pi::EFI_UNSUPPORTED;
  }
  return pi::EFI_SUCCESS;
}

pi::Status GetRootPortFunction(uint32_t root_port, uint8_t* device, uint8_t* function) {
  if (root_port >= GetPchPciePortCount()) return pi::EFI_INVALID_PARAMETER;
  const lanes::RootPortController controller =
      lanes::kRootPortControllers[root_port / lanes::kPortsPerController];
  *device = controller.device;
  *function = lanes::FunctionOf(ReadPcr(lanes::FunctionMap(controller)), root_port);
  return pi::EFI_SUCCESS;
}

void ApplyLaneTuning(uint16_t board_id, OptionGroup pch, PchPolicy* policy) {
  const uint8_t stepping = GetPchStepping();
  if (stepping != kSteppingH30 && stepping != kSteppingH31) return;
  uint8_t selectors[premem::kPchMaxRootPorts] = {};
  uint32_t count = GetPchPciePortCount();
  if (count > premem::kPchMaxRootPorts) count = premem::kPchMaxRootPorts;
  RootPortSelectors(pch, selectors, count);
  TuningPass pass = {nullptr, 0, pch, selectors, policy};
  pass.rows = LaneTuningTable(&pass.row_count);
  if (RunPass(pass, board_id) != 0) return;
  RunPass(pass, kLaneBoardGeneric);
}

}  // namespace peim
