// The sideband message interface of the P2SB bridge (0:31.1), for registers
// that take no memory-mapped writes. Software fills the address register 0xD0
// (31:24 port id, 15:0 offset), the extended address 0xDC (offset bits
// 31:16), the data 0xD4, the routing id 0xDA and the opcode in bits 15:8 of
// the 16-bit status register 0xD8, then sets its bit 0 (busy). The bridge
// delivers the message and clears busy; bits 2:1 are then the response
// (0 success). Opcode 0x13 writes the data to the target register; any other
// opcode, and a port nobody routes, answer response 1 and change nothing.
//
// A scenario can make the bridge slow or broken: busy for a number of status
// reads after each start, busy forever (from now on, even before a start), or
// a fixed nonzero response (the message is then not delivered).
#pragma once

#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "sim/machine/bounded_log.h"
#include "sim/machine/p2sb.h"

namespace sim {

class SidebandMessages {
 public:
  static constexpr uint32_t kAddress = 0xD0;
  static constexpr uint32_t kData = 0xD4;
  static constexpr uint32_t kStatus = 0xD8;
  static constexpr uint32_t kRoutingId = 0xDA;
  static constexpr uint32_t kExtendedAddress = 0xDC;
  static constexpr uint16_t kBusy = 1u << 0;
  static constexpr uint8_t kOpcodeWrite = 0x13;
  static constexpr uint8_t kResponseUnsupported = 1;
  static constexpr uint64_t kForever = UINT64_MAX;

  struct Message {
    uint8_t port_id;
    uint32_t offset;  // extended address bits 31:16 included
    uint8_t opcode;
    uint16_t routing_id;
    uint32_t data;
    uint8_t response;
    bool delivered;
  };

  // A register write to a routed port; false when nothing is at the offset.
  using Target = std::function<bool(uint32_t offset, uint32_t data)>;

  // Installs the interface's hooks on the bridge's configuration space. The
  // returned object stays alive as long as the bridge does.
  // A status read that will show busy for ever is held on `machine`'s bus
  // (Machine::HoldRead) when one is given.
  static std::shared_ptr<SidebandMessages> Attach(P2sbFunction* p2sb, Machine* machine = nullptr);

  void Route(uint8_t port_id, Target target) { targets_[port_id] = std::move(target); }

  // Status reads that still show busy after each start (kForever: the
  // message never completes).
  void set_busy_reads(uint64_t reads) {
    busy_reads_ = reads;
    Changed();
  }
  // Busy reads 1 on every read from now on; nothing is ever delivered.
  void set_stuck_busy(bool stuck) {
    stuck_ = stuck;
    Changed();
  }
  // The response of every following message (0..3); nonzero ones are not
  // delivered.
  void set_response(uint8_t response) {
    forced_response_ = response & 3;
    Changed();
  }

  // The first kDeviceLogKept messages, in order.
  const std::vector<Message>& messages() const { return messages_.entries(); }
  // Reads of the status register that reached the bridge (not while hidden).
  uint64_t status_reads() const { return status_reads_; }

 private:
  SidebandMessages(P2sbFunction* p2sb, Machine* machine) : p2sb_(p2sb), machine_(machine) {}
  void Changed() {
    if (machine_ != nullptr) machine_->ReleaseHeldRead();
  }
  void Start();
  uint64_t ReadStatus(uint32_t offset, unsigned width, uint64_t stored);

  P2sbFunction* p2sb_;
  Machine* machine_;
  std::map<uint8_t, Target> targets_;
  BoundedLog<Message> messages_{kDeviceLogKept};
  uint64_t busy_reads_ = 0;
  uint64_t busy_left_ = 0;
  bool stuck_ = false;
  uint8_t forced_response_ = 0;
  uint64_t status_reads_ = 0;
};

}  // namespace sim
