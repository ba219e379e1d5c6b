/*
 * Computes where each group's registers lie and models a community that applies the write rules of
 * each kind of register. AddGroup defines the registers with a tag for their kind, and Write picks
 * the rule from that tag. For pad configuration it asks WritableBits, which reads the current lock
 * values through pads_. MessageWrite stores past these rules, which is how a lock gets set.
 * Accesses to offsets without a register pass to the device behind, if one was given.
 */
#include "sim/machine/gpio/gpio_community.h"

#include <stdio.h>

#include <iterator>

namespace sim {

namespace {

struct GroupShape {
  uint8_t port_id;
  uint8_t pad_count;
  bool smi_nmi;  // the group has SMI and NMI status and enable registers
};

// Groups in index order. Within a community the k-th group has its 1-bit
// registers at +4k, its lock pair at +8k; the pad-ownership registers and
// pad configuration registers follow each other group after group.
constexpr GroupShape kShapeH[] = {
    {0xAF, 24, true}, {0xAF, 24, true}, {0xAE, 24, true}, {0xAE, 24, true}, {0xAE, 13, true},
    {0xAE, 24, true}, {0xAE, 24, true}, {0xAE, 24, true}, {0xAC, 11, true}, {0xAD, 12, false},
};
constexpr GroupShape kShapeLp[] = {
    {0xAF, 24, true}, {0xAF, 24, true},  {0xAE, 24, true}, {0xAE, 24, true},
    {0xAE, 24, true}, {0xAC, 24, false}, {0xAC, 8, false}, {0xAD, 12, false},
};

// GpioGroupLayouts sizes its community table by kShapeH for both series; at worst each group has a
// community of its own.
static_assert(std::size(kShapeH) >= std::size(kShapeLp), "room for every community of a series");

constexpr uint16_t kOwnershipBase = 0x20;
constexpr uint16_t kHostOwnershipBase = 0xD0;
constexpr uint16_t kPadConfigBase = 0x400;

uint16_t At(uint32_t value) { return static_cast<uint16_t>(value); }

}  // namespace

std::vector<GpioGroupLayout> GpioGroupLayouts(GpioSeries series) {
  const bool h = series == GpioSeries::kH;
  const GroupShape* shapes = h ? kShapeH : kShapeLp;
  const size_t count = h ? std::size(kShapeH) : std::size(kShapeLp);
  // H packs the ownership registers of a group into as many as its pads
  // need; LP gives every group four.
  const uint16_t lock_base = h ? 0x90 : 0xA0;
  // What each community has given out so far, in the order communities
  // first appear.
  struct Community {
    uint8_t port_id;
    uint32_t groups;
    uint32_t ownership_next;
    uint32_t pad_next;
  };
  Community communities[std::size(kShapeH)] = {};
  size_t community_count = 0;
  std::vector<GpioGroupLayout> groups;
  groups.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const GroupShape& s = shapes[i];
    Community* c = communities;
    while (c != communities + community_count && c->port_id != s.port_id) ++c;
    if (c == communities + community_count) {
      *c = {s.port_id, 0, kOwnershipBase, kPadConfigBase};
      ++community_count;
    }
    // k counts groups within the community, not the series: H group 5 is the fourth at port 0xAE,
    // so k is 3 and its host ownership is at 0xD0 + 12 = 0xDC.
    const uint32_t k = c->groups++;
    GpioGroupLayout g{};
    g.port_id = s.port_id;
    g.pad_count = s.pad_count;
    g.ownership = At(c->ownership_next);
    // On H, 13 pads round up to two registers (8 bytes) and 24 pads take three (12 bytes). LP
    // advances 16 bytes whatever the pad count.
    c->ownership_next += h ? 4 * ((s.pad_count + 7) / 8) : 0x10;
    g.host_ownership = At(kHostOwnershipBase + 4 * k);
    g.int_status = At(0x100 + 4 * k);
    g.int_enable = At(0x120 + 4 * k);
    g.gpe_status = At(0x140 + 4 * k);
    g.gpe_enable = At(0x160 + 4 * k);
    g.smi_status = s.smi_nmi ? At(0x180 + 4 * k) : kGpioAbsent;
    g.smi_enable = s.smi_nmi ? At(0x1A0 + 4 * k) : kGpioAbsent;
    g.nmi_status = s.smi_nmi ? At(0x1C0 + 4 * k) : kGpioAbsent;
    g.nmi_enable = s.smi_nmi ? At(0x1E0 + 4 * k) : kGpioAbsent;
    g.config_lock = At(lock_base + 8 * k);
    g.tx_lock = At(lock_base + 8 * k + 4);
    g.pad_config_base = At(c->pad_next);
    c->pad_next += 8 * s.pad_count;
    groups.push_back(g);
  }
  return groups;
}

GpioCommunity::GpioCommunity(uint8_t port_id, const GpioResetValues& reset, Device* behind)
    : SidebandRegisters(Name(port_id).view(), port_id), reset_(reset), behind_(behind) {
  // Routing belongs to the community, not to a group, so it is defined once here and not in
  // AddGroup.
  Define(kGpioGpeRouting, reset.gpe_routing);
}

DeviceName GpioCommunity::Name(uint8_t port_id) {
  return DeviceName() << "gpio community 0x" << Hex{port_id};
}

void GpioCommunity::AddGroup(const GpioGroupLayout& g) {
  for (uint32_t reg = 0; reg < (g.pad_count + 7u) / 8; ++reg) {
    Define(At(g.ownership + 4 * reg), reset_.pad_ownership);
  }
  Define(g.host_ownership, reset_.host_ownership);
  for (uint16_t status : {g.int_status, g.gpe_status, g.smi_status, g.nmi_status}) {
    if (status != kGpioAbsent) DefineTagged(status, 0, kWriteOneToClear);
  }
  for (uint16_t enable : {g.int_enable, g.gpe_enable, g.smi_enable, g.nmi_enable}) {
    if (enable != kGpioAbsent) Define(enable, enable == g.gpe_enable ? reset_.gpe_enable : 0);
  }
  for (uint16_t lock : {g.config_lock, g.tx_lock}) DefineTagged(lock, 0, kLock);
  // pads_ keeps these two pointers, so they must stay valid while later groups define more
  // registers.
  const uint32_t* config_lock = ValueOf(g.config_lock);
  const uint32_t* tx_lock = ValueOf(g.tx_lock);
  // Without this return, pad_count - 1u would wrap for an empty group and ask for a huge table.
  if (g.pad_count == 0) return;
  // One slot per 8 bytes of offset: 24 pads from 0x400 end with DW0 at 0x4B8, slot 0x97, so 0x98
  // slots are needed. Slots below 0x80 stay unused.
  const size_t slots = (g.Dw0(g.pad_count - 1u) >> 3) + 1;
  if (pads_.size() < slots) pads_.resize(slots);
  for (uint8_t pad = 0; pad < g.pad_count; ++pad) {
    DefineTagged(g.Dw0(pad), reset_.dw0, kDw0);
    DefineTagged(g.Dw1(pad), reset_.dw1, kDw1);
    pads_[g.Dw0(pad) >> 3] = {config_lock, tx_lock, pad};
  }
}

// Lock and write-one-to-clear registers are handled by the callers before they ask. For DW0, a
// configuration lock alone leaves 0x00000001 writable, a TX lock alone 0xFFFFFFFE, and both
// together nothing. DW1 is all or nothing and ignores the TX lock.
uint32_t GpioCommunity::WritableBits(uint16_t reg, uint8_t kind) const {
  constexpr uint32_t kTxState = 1u << 0;
  if (kind != kDw0 && kind != kDw1) return 0xFFFFFFFF;
  const PadSlot& p = pads_[reg >> 3];
  const uint32_t bit = 1u << p.pad;
  if (kind == kDw1) return (*p.config_lock & bit) ? 0 : 0xFFFFFFFF;
  uint32_t writable = (*p.config_lock & bit) ? kTxState : 0xFFFFFFFF;
  if (*p.tx_lock & bit) writable &= ~kTxState;
  return writable;
}

bool GpioCommunity::Claims(uint32_t offset, unsigned width) const {
  View r;
  if (width == 4 && (offset & 3) == 0 && Look(offset, &r)) return true;  // one of ours
  // behind_ is dereferenced below only when Mine is false, which implies it is not null.
  if (Mine(offset)) return SidebandRegisters::Claims(offset, width);
  return behind_->Claims(offset, width);
}

uint64_t GpioCommunity::Read(uint32_t offset, unsigned width) {
  View r;
  // A register with a read hook must not be answered from the stored value, so it takes the
  // general path through the base class.
  if (width == 4 && (offset & 3) == 0 && Look(offset, &r) && !r.read_hook) return r.value;
  if (Mine(offset)) return SidebandRegisters::Read(offset, width);
  return behind_->Read(offset, width);
}

void GpioCommunity::Write(uint32_t offset, unsigned width, uint64_t value) {
  // The usual write: one whole register of ours.
  View r;
  if (width == 4 && (offset & 3) == 0 && Look(offset, &r)) {
    WriteWhole(static_cast<uint16_t>(offset), r, static_cast<uint32_t>(value));
    return;
  }
  if (!Mine(offset)) {
    behind_->Write(offset, width, value);
    return;
  }
  // Splits the access at 4-byte boundaries, because each register has its own kind and locks. Two
  // bytes at offset 0x91 form one piece with lane 0x00FFFF00; at 0x93 they form two pieces, in
  // registers 0x90 and 0x94.
  for (unsigned done = 0; done < width;) {
    const uint16_t reg = At((offset + done) & ~3u);
    const unsigned first = (offset + done) & 3;
    const unsigned count = width - done < 4 - first ? width - done : 4 - first;
    // A full register is a separate case because shifting a 32-bit value by 32 is undefined.
    const uint32_t lane = (count == 4 ? 0xFFFFFFFFu : (1u << (8 * count)) - 1) << (8 * first);
    const uint32_t bits = (static_cast<uint32_t>(value >> (8 * done)) << (8 * first)) & lane;
    done += count;
    const uint8_t kind = Tag(reg);
    if (kind == kLock) continue;  // only a sideband message changes a lock
    if (kind == kWriteOneToClear) {
      // Bits outside the lane are zero here, so a narrow write clears no status in the bytes it
      // does not cover.
      Set(reg, Get(reg) & ~bits);
      continue;
    }
    const uint32_t allowed = lane & WritableBits(reg, kind);
    // Bits that may not change are filled in from the current value, so the base class gets a
    // whole register even for a one-byte write.
    SidebandRegisters::Write(reg, 4, (Get(reg) & ~allowed) | (bits & allowed));
  }
}

// Applies the same rules as the loop in Write, with a lane of all 32 bits; a change to one must be
// made in both.
void GpioCommunity::WriteWhole(uint16_t reg, const View& r, uint32_t bits) {
  if (r.tag == kLock) return;  // only a sideband message changes a lock
  if (r.tag == kWriteOneToClear) {
    Set(reg, r.value & ~bits);
    return;
  }
  const uint32_t allowed = WritableBits(reg, r.tag);
  WriteRegister(reg, (r.value & ~allowed) | (bits & allowed));
}

// Stores the value as it is, so a message to a status register sets its bits instead of clearing
// them. A register that only the device behind has is not reached.
bool GpioCommunity::MessageWrite(uint16_t offset, uint32_t value) {
  if (!Defined(offset)) return false;
  Set(offset, value);
  return true;
}

}  // namespace sim
