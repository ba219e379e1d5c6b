/*
 * Turns register accesses into SMBus transactions against the attached targets. A host control
 * write with the start bit uses the address, command and data registers as they stand, so software
 * loads those first. Byte-data and word-data commands normally finish inside that write, while an
 * I2C read fetches its bytes during later host status reads, as no timer runs here. Each received
 * byte then holds the transfer until a status write clears byte done. Endings go through Finish,
 * which releases the host and closes the transaction's record.
 */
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

// An address of 8 bits or more is never on the bus (the host sends 7).
void SmbusHost::Attach(uint8_t address, SmbusTarget* target) {
  if (address < kAddresses) targets_[address] = target;
}

bool SmbusHost::Claims(uint32_t offset, unsigned width) const {
  // The range test comes first because shifting the 32-bit mask by 32 or more is undefined. Offset
  // 0x01 is in range but its bit is clear, so it is not claimed.
  return width == 1 && offset < kIoSize && (kRegisters >> offset & 1) != 0;
}

void SmbusHost::FaultStartWhileBusy(uint8_t control) {
  Fault("start while busy (control " + Hex(control) + ")");
}

void SmbusHost::FaultNoByteDone() { Fault("block data read without byte done"); }

void SmbusHost::FaultBufferMode() { Fault("32-byte buffer mode is not modelled"); }

void SmbusHost::FaultCommand(uint8_t command) {
  Fault("command " + Hex(command >> 2) + " to address " + Hex(slave_address_) + " is not modelled");
}

// Read and Write keep to plain loads and stores; what does more (the
// status, a start, misuse) is a call of its own, so that the usual access
// costs a switch.
uint64_t SmbusHost::Read(uint32_t offset, unsigned width) {
  switch (offset) {
    case kHostStatus:
      return ReadStatus();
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
      if ((status_ & kByteDone) == 0) FaultNoByteDone();
      return block_data_;
    case kAuxControl:
      return aux_control_;
    case kAuxStatus:
      return aux_status_;
    default:
      return 0;
  }
}

uint8_t SmbusHost::ReadStatus() {
  ++status_reads_;
  // Runs before the status is composed, so a byte that has come due shows in this same read.
  Tick();
  return status_ | (busy() ? kBusy : 0);
}

void SmbusHost::Write(uint32_t offset, unsigned width, uint64_t value) {
  const uint8_t v = static_cast<uint8_t>(value);
  switch (offset) {
    case kHostStatus:
      WriteStatus(v);
      return;
    case kHostControl:
      WriteControl(v);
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
      if ((v & kAuxControl32ByteBuffer) != 0) FaultBufferMode();
      return;
    case kAuxStatus:
      aux_status_ &= static_cast<uint8_t>(~v);
      return;
    default:
      return;
  }
}

void SmbusHost::WriteStatus(uint8_t v) {
  // Taken before the bits are cleared: writing byte done when it was not set must not advance the
  // transfer.
  const bool byte_done_cleared = (status_ & kByteDone) != 0 && (v & kByteDone) != 0;
  status_ &= static_cast<uint8_t>(~(v & ~kBusy));
  if (!active_ || !byte_done_cleared) return;
  // The last-byte bit counts as it stands now, so software sets it before clearing byte done for
  // the final byte.
  if ((control_ & kLastByte) != 0) {
    Finish(kComplete, true);
  } else {
    ++byte_index_;
    byte_ready_ns_ = clock_.now_ns() + byte_time_ns_;
  }
}

void SmbusHost::WriteControl(uint8_t v) {
  control_ = static_cast<uint8_t>(v & ~kStart);
  // Kill wins over a start bit in the same write, and does nothing to an idle host.
  if ((v & kKill) != 0) {
    if (active_) Finish(kFailed, false);
    return;
  }
  // Without start only control_ changes, which lets software set the last-byte bit in
  // mid-transfer.
  if ((v & kStart) == 0) return;
  if (busy()) {
    FaultStartWhileBusy(v);
    return;
  }
  Start(v);
}

void SmbusHost::Start(uint8_t control) {
  const uint8_t command = control & kCommandMask;
  const bool read = (slave_address_ & 1) != 0;
  Transaction t;
  t.address = slave_address_;
  t.command = static_cast<uint8_t>(command >> 2);
  t.offset = command == kCommandI2cRead ? data1_ : command_;
  t.first_byte = static_cast<uint32_t>(transaction_bytes_.entries().size());
  // When the log did not keep this transaction, back() is an earlier one, which Deliver and Finish
  // must leave alone.
  transaction_kept_ = transactions_.Add(t);

  transaction_stalls_ = stall_at_ >= 0;
  if (bus_error_at_ == 0) {
    bus_error_at_ = -1;
    Finish(kBusError, false);
    return;
  }
  // Bit 0 is the read flag: 0xA1 is a read from address 0x50. The shifted value is at most 127,
  // within targets_.
  target_ = targets_[slave_address_ >> 1];
  if (target_ == nullptr || !target_->Acknowledge()) {
    Finish(kDeviceError, false);
    return;
  }
  if (command == kCommandI2cRead && read) {
    StartI2cRead();
    return;
  }
  if (command == kCommandByteData || command == kCommandWordData) {
    RunDataCommand(command, read);
    return;
  }
  FaultCommand(command);
  Finish(kFailed, false);
}

// The bytes arrive one per byte time from the offset in data 1 (Tick).
void SmbusHost::StartI2cRead() {
  target_->SetOffset(data1_);
  active_ = true;
  byte_index_ = 0;
  byte_ready_ns_ = clock_.now_ns() + byte_time_ns_;
}

// A byte-data or word-data read or write: done at once, unless a hang or a
// CRC error was asked for.
void SmbusHost::RunDataCommand(uint8_t command, bool read) {
  // With both faults armed, the hang takes this command and the CRC error waits for a later data
  // command.
  if (hang_next_) {
    hang_next_ = false;
    hanging_ = true;
    active_ = true;
    return;
  }
  if (crc_error_next_) {
    crc_error_next_ = false;
    aux_status_ |= kAuxStatusCrcError;
    Finish(kDeviceError, false);
    return;
  }
  const unsigned count = command == kCommandWordData ? 2 : 1;
  if (read) {
    target_->SetOffset(command_);
    if (target_->ReadFails()) {
      Finish(kDeviceError, false);
      return;
    }
    data0_ = target_->ReadByte();
    Deliver(data0_);
    if (count == 2) {
      data1_ = target_->ReadByte();
      Deliver(data1_);
    }
    Finish(kComplete, true);
    return;
  }
  const uint8_t data[2] = {data0_, data1_};
  // Recorded before the target answers, so a refused write still shows its bytes.
  for (unsigned i = 0; i < count; ++i) Deliver(data[i]);
  if (!target_->Write(command_, data, count)) {
    Finish(kDeviceError, false);
    return;
  }
  Finish(kComplete, true);
}

void SmbusHost::Tick() {
  // An uncleared byte done holds back the next fetch, so block_data_ is not overwritten before
  // software takes it.
  if (!active_ || hanging_ || (status_ & kByteDone) != 0) return;
  if (transaction_stalls_ && byte_index_ >= static_cast<uint32_t>(stall_at_)) return;
  if (clock_.now_ns() < byte_ready_ns_) return;
  // Tested once the byte is due: with bus_error_at_ at 2, bytes 0 and 1 are delivered and the
  // error replaces the third.
  if (bus_error_at_ > 0 && byte_index_ == static_cast<uint32_t>(bus_error_at_)) {
    bus_error_at_ = -1;
    Finish(kBusError, false);
    return;
  }
  block_data_ = target_->ReadByte();
  Deliver(block_data_);
  status_ |= kByteDone;
}

void SmbusHost::Finish(uint8_t status_bits, bool completed) {
  active_ = false;
  hanging_ = false;
  status_ |= status_bits;
  if (!transaction_kept_) return;
  transactions_.back().completed = completed;
  // A killed or unmodelled command ends with kFailed, which this mask drops, so its record shows
  // error 0 and completed false.
  transactions_.back().error = status_bits & (kDeviceError | kBusError);
}

SmbusEeprom::SmbusEeprom(std::vector<uint8_t> image) { Load(std::move(image)); }

void SmbusEeprom::Load(std::vector<uint8_t> image) {
  // Exactly kSize bytes keep any 8-bit offset inside the image, including after offset_++ wraps
  // from 255 to 0.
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
