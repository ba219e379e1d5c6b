/*
 * Builds the GPIO communities of one series on a machine and reaches their registers by group
 * index. AddGpioCommunities creates one community per port id as it walks the group layouts, then
 * routes sideband messages to each if there is a bridge. Get and Set resolve a group to its port
 * and community and touch the stored value directly, so lock and write-one-to-clear rules do not
 * apply to them.
 */
#include "sim/machine/gpio/gpio_communities.h"

namespace sim {

GpioCommunity* GpioCommunities::community(uint8_t port_id) const {
  auto it = communities_.find(port_id);
  return it == communities_.end() ? nullptr : it->second;
}

uint32_t GpioCommunities::Get(uint32_t index, uint16_t offset) const {
  return community(group(index).port_id)->Get(offset);
}

void GpioCommunities::Set(uint32_t index, uint16_t offset, uint32_t value) const {
  community(group(index).port_id)->Set(offset, value);
}

void GpioCommunities::SetPadOwnership(uint32_t index, uint32_t pad, uint32_t owner) const {
  const uint16_t reg = group(index).Ownership(pad);
  // Eight pads share a register: pad 13 is in the second one, at bits 23:20. The other seven
  // fields are kept.
  const unsigned shift = 4 * (pad % 8);
  Set(index, reg, (Get(index, reg) & ~(0xFu << shift)) | ((owner & 0xF) << shift));
}

std::optional<GpioSeries> GpioSeriesOfLpcDevice(uint16_t id) {
  if (id >= 0xA140 && id <= 0xA151 && id != 0xA14C) return GpioSeries::kH;
  for (uint16_t lp : {0x9D40, 0x9D41, 0x9D42, 0x9D43, 0x9D46, 0x9D48}) {
    if (id == lp) return GpioSeries::kLp;
  }
  return std::nullopt;
}

GpioCommunities AddGpioCommunities(Machine& machine, GpioSeries series,
                                   const GpioOptions& options) {
  GpioCommunities result;
  result.series_ = series;
  result.groups_ = GpioGroupLayouts(series);
  for (const GpioGroupLayout& g : result.groups_) {
    // A reference into the map: null means this is the first group of its port, and assigning it
    // fills the entry.
    GpioCommunity*& community = result.communities_[g.port_id];
    if (community == nullptr) {
      Device* behind = nullptr;
      if (options.ports != nullptr) {
        auto it = options.ports->find(g.port_id);
        if (it != options.ports->end()) behind = it->second;
      }
      community = machine.Add<GpioCommunity>(g.port_id, options.reset, behind);
      machine.MapSideband(g.port_id, community);
      if (options.ports != nullptr) (*options.ports)[g.port_id] = community;
    }
    community->AddGroup(g);
  }
  P2sbFunction* p2sb = options.p2sb;
  if (p2sb == nullptr) {
    p2sb = dynamic_cast<P2sbFunction*>(
        machine.PciFunction(P2sbFunction::kBus, P2sbFunction::kDevice, P2sbFunction::kFunction));
  }
  if (p2sb != nullptr) {
    result.messages_ = SidebandMessages::Attach(p2sb, &machine);
    for (const auto& [port, community] : result.communities_) {
      GpioCommunity* target = community;
      // Refusing offsets above 0xFFFF before the cast keeps 0x10090 from reaching register 0x90.
      result.messages_->Route(port, [target](uint32_t offset, uint32_t data) {
        return offset <= 0xFFFF && target->MessageWrite(static_cast<uint16_t>(offset), data);
      });
    }
  }
  return result;
}

}  // namespace sim
