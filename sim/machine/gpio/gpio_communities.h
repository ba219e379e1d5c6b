// The GPIO communities of one PCH series on a machine, with the sideband
// message interface that reaches their lock registers.
#pragma once

#include <stdint.h>

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "sim/machine/gpio/gpio_community.h"
#include "sim/machine/gpio/sideband_messages.h"
#include "sim/machine/machine.h"
#include "sim/machine/p2sb.h"

namespace sim {

struct GpioOptions {
  GpioResetValues reset;
  // The bridge whose message interface reaches the communities; null: the
  // P2SB function mapped at 0:31.1, if there is one (else no messages).
  P2sbFunction* p2sb = nullptr;
  // The machine's shared map of sideband ports (as a PCH model keeps it), or
  // null. A port already in it stays reachable behind the community (offsets
  // the community has no register at go there), and the community takes its
  // place in the map, so models added later define their registers on it.
  std::map<uint8_t, SidebandRegisters*>* ports = nullptr;
};

// What AddGpioCommunities built: the communities by port id and the groups in
// group-index order, with raw access for a harness (no bus access, no trace).
class GpioCommunities {
 public:
  GpioSeries series() const { return series_; }
  const std::vector<GpioGroupLayout>& groups() const { return groups_; }
  const GpioGroupLayout& group(uint32_t index) const { return groups_.at(index); }
  GpioCommunity* community(uint8_t port_id) const;
  // Null when no P2SB bridge was there.
  SidebandMessages* messages() const { return messages_.get(); }

  // A register of group `index`'s community.
  uint32_t Get(uint32_t index, uint16_t offset) const;
  void Set(uint32_t index, uint16_t offset, uint32_t value) const;
  uint32_t Dw0(uint32_t index, uint32_t pad) const { return Get(index, group(index).Dw0(pad)); }
  uint32_t Dw1(uint32_t index, uint32_t pad) const { return Get(index, group(index).Dw1(pad)); }
  // The 4-bit ownership field of a pad.
  void SetPadOwnership(uint32_t index, uint32_t pad, uint32_t owner) const;

 private:
  friend GpioCommunities AddGpioCommunities(Machine&, GpioSeries, const GpioOptions&);
  GpioSeries series_ = GpioSeries::kH;
  std::vector<GpioGroupLayout> groups_;
  std::map<uint8_t, GpioCommunity*> communities_;
  std::shared_ptr<SidebandMessages> messages_;
};

// The GPIO layout of the PCH whose LPC bridge has this device id; none for
// a part of neither series.
std::optional<GpioSeries> GpioSeriesOfLpcDevice(uint16_t device_id);

// Maps the communities of `series` at their sideband ports and routes the
// bridge's register-write messages to them.
GpioCommunities AddGpioCommunities(Machine& machine, GpioSeries series,
                                   const GpioOptions& options = GpioOptions());

}  // namespace sim
