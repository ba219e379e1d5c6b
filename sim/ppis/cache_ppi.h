// The cache PPI of another module: it records every call in order, and the
// ranges in effect after each Activate, so tests see exactly what the
// module asked for.
#pragma once

#include <stdint.h>

#include <memory>
#include <vector>

#include "pi/pi_services.h"
#include "premem/cache_ppi.h"
#include "sim/foundation/guest_arena.h"

namespace sim {

class PeiFoundation;

class CachePpi {
 public:
  enum class Call : uint8_t { kSetRange, kReset, kActivate };
  struct Record {
    Call call;
    uint64_t base = 0;
    uint64_t length = 0;
    uint32_t type = 0;
    bool operator==(const Record& o) const {
      return call == o.call && base == o.base && length == o.length && type == o.type;
    }
  };
  static Record SetRange(uint64_t base, uint64_t length, uint32_t type) {
    return {Call::kSetRange, base, length, type};
  }
  static Record Reset() { return {Call::kReset}; }
  static Record Activate() { return {Call::kActivate}; }

  CachePpi();
  CachePpi(const CachePpi&) = delete;
  CachePpi& operator=(const CachePpi&) = delete;

  [[nodiscard]] pi::Status Install(PeiFoundation& foundation);
  premem::CachePpi* interface() { return &binding_->ppi; }

  const std::vector<Record>& calls() const { return calls_; }
  // The ranges recorded since the last Reset, as of the last Activate.
  const std::vector<Record>& active() const { return active_; }

 private:
  // Members get the interface pointer, which is the start of this record
  // (in the guest arena).
  struct Binding {
    premem::CachePpi ppi;
    CachePpi* self;
    pi::PpiDescriptor descriptor;
    pi::Guid guid;
  };
  static CachePpi* Self(premem::CachePpi* ppi) { return reinterpret_cast<Binding*>(ppi)->self; }
  static pi::Status DoSetRange(premem::CachePpi* ppi, uint64_t base, uint64_t length,
                               uint32_t type);
  static pi::Status DoReset(premem::CachePpi* ppi);
  static pi::Status DoActivate(premem::CachePpi* ppi);

  std::unique_ptr<Binding, ArenaDeleter<Binding>> binding_;
  std::vector<Record> calls_;
  std::vector<Record> pending_;
  std::vector<Record> active_;
};

}  // namespace sim
