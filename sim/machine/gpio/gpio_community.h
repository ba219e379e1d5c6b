// The GPIO communities of the PCH: each is one sideband port holding the
// registers of its groups. Pad configuration (DW0/DW1 per pad), pad and host
// ownership, interrupt/GPE/SMI/NMI status (write one to clear) and enables,
// and the configuration and TX lock registers, which ignore memory-mapped
// writes and change only through a sideband message (`MessageWrite`). A pad
// whose configuration lock bit is set ignores writes to DW0 and DW1, except
// the TX state (DW0 bit 0), which its TX lock bit guards.
#pragma once

#include <stdint.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "sim/machine/sideband_registers.h"

namespace sim {

enum class GpioSeries : uint8_t { kH, kLp };

// Where a group's registers are in its community; kGpioAbsent: no such
// register.
inline constexpr uint16_t kGpioAbsent = 0xFFFF;
struct GpioGroupLayout {
  uint8_t port_id;
  uint8_t pad_count;
  uint16_t ownership;  // first pad-ownership register, 4 bits per pad
  uint16_t host_ownership;
  uint16_t int_status;
  uint16_t int_enable;
  uint16_t gpe_status;
  uint16_t gpe_enable;
  uint16_t smi_status;
  uint16_t smi_enable;
  uint16_t nmi_status;
  uint16_t nmi_enable;
  uint16_t config_lock;
  uint16_t tx_lock;
  uint16_t pad_config_base;  // DW0 of pad p at base + 8p, DW1 at base + 8p + 4
  uint16_t Dw0(uint32_t pad) const { return static_cast<uint16_t>(pad_config_base + 8 * pad); }
  uint16_t Dw1(uint32_t pad) const { return static_cast<uint16_t>(Dw0(pad) + 4); }
  uint16_t Ownership(uint32_t pad) const {
    return static_cast<uint16_t>(ownership + 4 * (pad / 8));
  }
};

// The groups of a series in group-index order (10 for H, 8 for LP).
std::vector<GpioGroupLayout> GpioGroupLayouts(GpioSeries series);

// The community register that assigns groups to the GPE0 blocks.
inline constexpr uint16_t kGpioGpeRouting = 0x10;

// Reset values of the registers of every group.
struct GpioResetValues {
  uint32_t dw0 = 0x44000300;  // GPIO mode, RX and TX buffers disabled
  uint32_t dw1 = 0;
  uint32_t pad_ownership = 0;  // every pad owned by the host
  uint32_t host_ownership = 0;
  uint32_t gpe_enable = 0;
  uint32_t gpe_routing = 0;
};

// `behind`, when given, is the device that had the port before: offsets the
// community has no register at go to it.
class GpioCommunity : public SidebandRegisters {
 public:
  GpioCommunity(uint8_t port_id, const GpioResetValues& reset, Device* behind = nullptr);

  // Defines the registers of a group that lives in this community.
  void AddGroup(const GpioGroupLayout& group);

  uint64_t Read(uint32_t offset, unsigned width) override;
  void Write(uint32_t offset, unsigned width, uint64_t value) override;
  bool Claims(uint32_t offset, unsigned width) const override;
  // A register write delivered by a sideband message: reaches every defined
  // register, the lock registers included. False for an undefined offset.
  bool MessageWrite(uint16_t offset, uint32_t value);

 private:
  static DeviceName Name(uint8_t port_id);
  // A pad's lock bit and where its community's lock registers keep their
  // values (defined before the pad's registers).
  struct PadSlot {
    const uint32_t* config_lock;
    const uint32_t* tx_lock;
    uint8_t pad;
  };
  // The bits of register `reg` a memory-mapped write may change now.
  uint32_t WritableBits(uint16_t reg, uint8_t kind) const;
  // A memory-mapped write of the whole defined register `reg` (now `r`).
  void WriteWhole(uint16_t reg, const View& r, uint32_t bits);

  bool Mine(uint32_t offset) const {
    return behind_ == nullptr || Defined(static_cast<uint16_t>(offset));
  }

  GpioResetValues reset_;
  Device* behind_;
  // Register kinds, kept as the registers' tags.
  enum Kind : uint8_t { kPlain = 0, kWriteOneToClear, kLock, kDw0, kDw1 };
  // Pad configuration registers by offset / 8 (DW0 and DW1 share a slot).
  std::vector<PadSlot> pads_;
};

}  // namespace sim
