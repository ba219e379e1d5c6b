#include "sim/machine/gpio/sideband_messages.h"

namespace sim {

namespace {

// Whether an access of `width` bytes at `offset` covers the byte at `at`.
bool Covers(uint32_t offset, unsigned width, uint32_t at) {
  return offset <= at && at < offset + width;
}

}  // namespace

std::shared_ptr<SidebandMessages> SidebandMessages::Attach(P2sbFunction* p2sb, Machine* machine) {
  std::shared_ptr<SidebandMessages> messages(new SidebandMessages(p2sb, machine));
  p2sb->OnWrite(kStatus, 1, [messages](uint32_t offset, unsigned width, uint64_t value) {
    if (!Covers(offset, width, kStatus)) return;
    if ((value >> (8 * (kStatus - offset))) & kBusy) messages->Start();
  });
  // The write hook keeps the interface alive; the read hook, called on every
  // poll, holds a plain pointer so that a poll copies no reference count.
  SidebandMessages* raw = messages.get();
  p2sb->OnRead(kStatus, 1, [raw](uint32_t offset, unsigned width, uint64_t stored) {
    return raw->ReadStatus(offset, width, stored);
  });
  return messages;
}

void SidebandMessages::Start() {
  const uint32_t address = p2sb_->Get32(kAddress);
  const uint16_t status = p2sb_->Get16(kStatus);
  Message m{};
  m.port_id = static_cast<uint8_t>(address >> 24);
  m.offset = (p2sb_->Get32(kExtendedAddress) << 16) | (address & 0xFFFF);
  m.opcode = static_cast<uint8_t>(status >> 8);
  m.routing_id = p2sb_->Get16(kRoutingId);
  m.data = p2sb_->Get32(kData);
  busy_left_ = busy_reads_;
  if (stuck_ || busy_reads_ == kForever) {
    messages_.Add(m);  // started, never completes
    return;
  }
  m.response = forced_response_;
  if (m.response == 0) {
    auto target = targets_.find(m.port_id);
    const bool routed = m.opcode == kOpcodeWrite && target != targets_.end();
    m.delivered = routed && target->second(m.offset, m.data);
    if (!m.delivered) m.response = kResponseUnsupported;
  }
  messages_.Add(m);
  const uint16_t done = static_cast<uint16_t>((status & ~0x7u) | (m.response << 1));
  p2sb_->Set(kStatus, 2, done);
}

uint64_t SidebandMessages::ReadStatus(uint32_t offset, unsigned width, uint64_t stored) {
  if (!Covers(offset, width, kStatus)) return stored;
  ++status_reads_;
  const uint64_t busy_bit = uint64_t{kBusy} << (8 * (kStatus - offset));
  bool busy = stuck_;
  if (!busy && busy_left_ > 0) {
    busy = true;
    if (busy_left_ != kForever) --busy_left_;
  }
  if (!busy) return stored & ~busy_bit;
  // Busy for ever: until something is written, every read is this one.
  if (machine_ != nullptr && (stuck_ || busy_left_ == kForever)) {
    machine_->HoldRead(stored | busy_bit, &status_reads_, p2sb_->changes());
  }
  return stored | busy_bit;
}

}  // namespace sim
