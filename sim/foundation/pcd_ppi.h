// The platform configuration database PPI of the platform around the module:
// a table of services of which only the 16-bit set (index 16) does anything.
// It keeps the values set and records every call; any other service records
// its index and returns EFI_UNSUPPORTED. Installed through the foundation like
// any PPI of another module.
//
// The services take no context, so one stand-in is active at a time: the one
// constructed last (its destructor hands the role back to none).
#pragma once

#include <stdint.h>

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "pi/pi_services.h"
#include "sim/foundation/guest_arena.h"
#include "sim/foundation/pei_foundation.h"

namespace sim {

class PcdPpiStandIn {
 public:
  static constexpr uint32_t kServiceCount = 48;
  static constexpr uint32_t kSet16Index = 16;

  PcdPpiStandIn();
  ~PcdPpiStandIn();
  PcdPpiStandIn(const PcdPpiStandIn&) = delete;
  PcdPpiStandIn& operator=(const PcdPpiStandIn&) = delete;

  // Installs the PPI (one descriptor, end of list).
  [[nodiscard]] pi::Status Install(PeiFoundation& foundation);
  const void* interface() const { return guest_->services; }

  struct Set16Call {
    uint32_t token;
    uint16_t value;
  };
  const std::vector<Set16Call>& set16_calls() const { return set16_calls_; }
  // The value last set for a token, if any.
  bool Has(uint32_t token) const { return values_.count(token) != 0; }
  uint16_t Get16(uint32_t token) const { return values_.at(token); }
  // Indexes of services called that are not modelled.
  const std::vector<uint32_t>& unsupported_calls() const { return unsupported_; }

 private:
  template <uint32_t Index>
  static pi::Status Unsupported();
  static pi::Status Set16(pi::Uintn token, uint16_t value);
  template <size_t... I>
  void FillUnsupported(std::index_sequence<I...>);

  // What the module sees, in the guest arena.
  struct Guest {
    void* services[kServiceCount];
    pi::PpiDescriptor descriptor;
    pi::Guid guid;
  };
  std::unique_ptr<Guest, ArenaDeleter<Guest>> guest_;
  std::vector<Set16Call> set16_calls_;
  std::map<uint32_t, uint16_t> values_;
  std::vector<uint32_t> unsupported_;
};

}  // namespace sim
