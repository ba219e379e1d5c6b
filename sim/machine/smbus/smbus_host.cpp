#include "sim/machine/smbus/smbus_host.h"

#include <stdio.h>

namespace sim {

namespace {

std::string Hex(unsigned value) {
  char text[16];
  snprintf(text, sizeof(text), "0x%02x", value);
  return text;
}

}  // namespace

void SmbusHost::Attach(uint8_t address, SmbusTarget* target) {
  if (target == nullptr) {
    targets_.erase(address);
  } else {
    targets_[address] = target;
  }
}

bool SmbusHost::Claims(uint32_t offset, unsigned width) const {
  if (width != 1) return false;
  switch (offset) {
    case kHostStatus:
    case kHostControl:
    case kHostCommand:
    case kSlaveAddress:
    case kHostData0:
    case kHostData1:
    case kBlockData:
    case kAuxStatus:
    case kAuxControl:
      return true;
    default:
      return false;
  }
}

uint64_t SmbusHost::Read(uint32_t offset, unsigned width) {
  switch (offset) {
    case kHostStatus:
      ++status_reads_;
      Tick();
      return status_ | (busy() ? kBusy : 0);
    case kHostControl:
      return control_;  // start reads 0
    case kHostCommand:
      return command_;
    case kSlaveAddress:
      return slave_address_;
    case kHostData0:
      return data0_;
    case kHostData1:
      return data1_;
    case kBlockData:
      if ((status_ & kByteDone) == 0) Fault("block data read without byte done");
      return block_data_;
    case kAuxControl:
      return aux_control_;
    case kAuxStatus:
      return aux_status_;
    default:
      return 0;
  }
}

void SmbusHost::Write(uint32_t offset, unsigned width, uint64_t value) {
  const uint8_t v = static_cast<uint8_t>(value);
  switch (offset) {
    case kHostStatus: {
      const bool byte_done_cleared = (status_ & kByteDone) != 0 && (v & kByteDone) != 0;
      status_ &= static_cast<uint8_t>(~(v & ~kBusy));
      if (!active_ || !byte_done_cleared) return;
      if ((control_ & kLastByte) != 0) {
        Finish(kComplete, true);
      } else {
        ++byte_index_;
        byte_ready_ns_ = clock_.now_ns() + byte_time_ns_;
      }
      return;
    }
    case kHostControl:
      control_ = static_cast<uint8_t>(v & ~kStart);
      if ((v & kKill) != 0) {
        if (active_) Finish(kFailed, false);
        return;
      }
      if ((v & kStart) == 0) return;
      if (busy()) {
        Fault("start while busy (control " + Hex(v) + ")");
        return;
      }
      Start(v);
      return;
    case kHostCommand:
      command_ = v;
      return;
    case kSlaveAddress:
      slave_address_ = v;
      return;
    case kHostData0:
      data0_ = v;
      return;
    case kHostData1:
      data1_ = v;
      return;
    case kBlockData:
      block_data_ = v;
      return;
    case kAuxControl:
      aux_control_ = v;
      if ((v & kAuxControl32ByteBuffer) != 0) Fault("32-byte buffer mode is not modelled");
      return;
    case kAuxStatus:
      aux_status_ &= static_cast<uint8_t>(~v);
      return;
    default:
      return;
  }
}

void SmbusHost::Start(uint8_t control) {
  const uint8_t command = control & kCommandMask;
  const bool read = (slave_address_ & 1) != 0;
  Transaction t;
  t.address = slave_address_;
  t.command = static_cast<uint8_t>(command >> 2);
  t.offset = command == kCommandI2cRead ? data1_ : command_;
  transactions_.push_back(t);

  transaction_stalls_ = stall_at_ >= 0;
  if (bus_error_at_ == 0) {
    bus_error_at_ = -1;
    Finish(kBusError, false);
    return;
  }
  auto found = targets_.find(static_cast<uint8_t>(slave_address_ >> 1));
  target_ = found == targets_.end() ? nullptr : found->second;
  if (target_ == nullptr || !target_->Acknowledge()) {
    Finish(kDeviceError, false);
    return;
  }
  if (command == kCommandI2cRead && read) {
    target_->SetOffset(data1_);
    active_ = true;
    byte_index_ = 0;
    byte_ready_ns_ = clock_.now_ns() + byte_time_ns_;
    return;
  }
  if (hang_next_ && (command == kCommandByteData || command == kCommandWordData)) {
    hang_next_ = false;
    hanging_ = true;
    active_ = true;
    return;
  }
  if (crc_error_next_ && (command == kCommandByteData || command == kCommandWordData)) {
    crc_error_next_ = false;
    aux_status_ |= kAuxStatusCrcError;
    Finish(kDeviceError, false);
    return;
  }
  if ((command == kCommandByteData || command == kCommandWordData) && read) {
    target_->SetOffset(command_);
    if (target_->ReadFails()) {
      Finish(kDeviceError, false);
      return;
    }
    data0_ = target_->ReadByte();
    transactions_.back().bytes.push_back(data0_);
    if (command == kCommandWordData) {
      data1_ = target_->ReadByte();
      transactions_.back().bytes.push_back(data1_);
    }
    Finish(kComplete, true);
    return;
  }
  if (command == kCommandByteData || command == kCommandWordData) {
    const uint8_t data[2] = {data0_, data1_};
    const unsigned count = command == kCommandWordData ? 2 : 1;
    transactions_.back().bytes.assign(data, data + count);
    if (!target_->Write(command_, data, count)) {
      Finish(kDeviceError, false);
      return;
    }
    Finish(kComplete, true);
    return;
  }
  Fault("command " + Hex(command >> 2) + " to address " + Hex(slave_address_) + " is not modelled");
  Finish(kFailed, false);
}

void SmbusHost::Tick() {
  if (!active_ || hanging_ || (status_ & kByteDone) != 0) return;
  if (transaction_stalls_ && byte_index_ >= static_cast<uint32_t>(stall_at_)) return;
  if (clock_.now_ns() < byte_ready_ns_) return;
  if (bus_error_at_ > 0 && byte_index_ == static_cast<uint32_t>(bus_error_at_)) {
    bus_error_at_ = -1;
    Finish(kBusError, false);
    return;
  }
  block_data_ = target_->ReadByte();
  transactions_.back().bytes.push_back(block_data_);
  status_ |= kByteDone;
}

void SmbusHost::Finish(uint8_t status_bits, bool completed) {
  active_ = false;
  hanging_ = false;
  status_ |= status_bits;
  transactions_.back().completed = completed;
  transactions_.back().error = status_bits & (kDeviceError | kBusError);
}

SmbusEeprom::SmbusEeprom(std::vector<uint8_t> image) { Load(std::move(image)); }

void SmbusEeprom::Load(std::vector<uint8_t> image) {
  image.resize(kSize, 0xFF);
  image_ = std::move(image);
}

uint8_t SmbusEeprom::ReadByte() {
  ++bytes_read_;
  return image_[offset_++];
}

SmbusHost* AddSmbusHost(Machine& machine, uint16_t io_base) {
  SmbusHost* host = machine.Add<SmbusHost>(machine.clock());
  machine.MapIo(io_base, SmbusHost::kIoSize, host);
  return host;
}

}  // namespace sim
