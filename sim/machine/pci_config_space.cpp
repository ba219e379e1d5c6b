#include "sim/machine/pci_config_space.h"

#include <string.h>

namespace sim {

PciConfigSpace::PciConfigSpace(std::string name, uint16_t vendor_id, uint16_t device_id)
    : name_(std::move(name)) {
  memset(writable_, 0xFF, sizeof writable_);
  SetWritable(kVendorId, 4, 0);
  SetWritable(kStatus, 2, 0);
  SetWritable(kRevisionId, 4, 0);
  SetWritable(kHeaderType, 1, 0);
  SetIds(vendor_id, device_id);
}

void PciConfigSpace::ForBytes(uint32_t offset, unsigned width, uint64_t bits,
                              const std::function<void(uint32_t, uint8_t)>& each) {
  for (unsigned i = 0; i < width && offset + i < kSize; ++i) {
    each(offset + i, static_cast<uint8_t>(bits >> (8 * i)));
  }
}

void PciConfigSpace::Set(uint32_t offset, unsigned width, uint64_t value) {
  ++changes_;
  ForBytes(offset, width, value, [this](uint32_t at, uint8_t byte) { bytes_[at] = byte; });
}

uint64_t PciConfigSpace::Get(uint32_t offset, unsigned width) const {
  uint64_t value = 0;
  for (unsigned i = 0; i < width; ++i) {
    // Bytes past the end of the space read as all ones, like an absent register.
    const uint8_t byte = offset + i < kSize ? bytes_[offset + i] : 0xFF;
    value |= uint64_t{byte} << (8 * i);
  }
  return value;
}

void PciConfigSpace::SetWritable(uint32_t offset, unsigned width, uint64_t mask) {
  ForBytes(offset, width, mask, [this](uint32_t at, uint8_t byte) { writable_[at] = byte; });
}

void PciConfigSpace::SetWriteOneToClear(uint32_t offset, unsigned width, uint64_t mask) {
  ForBytes(offset, width, mask,
           [this](uint32_t at, uint8_t byte) { write_one_to_clear_[at] = byte; });
}

void PciConfigSpace::SetIds(uint16_t vendor_id, uint16_t device_id) {
  Set(kVendorId, 2, vendor_id);
  Set(kDeviceId, 2, device_id);
}

void PciConfigSpace::SetRevision(uint8_t revision) { Set(kRevisionId, 1, revision); }

void PciConfigSpace::SetClass(uint8_t base_class, uint8_t sub_class, uint8_t prog_if) {
  Set(kClassCode, 3, uint32_t{base_class} << 16 | uint32_t{sub_class} << 8 | prog_if);
}

uint64_t PciConfigSpace::Read(uint32_t offset, unsigned width) {
  const uint64_t stored = Get(offset, width);
  for (size_t i = 0; i < read_hooks_.size(); ++i) {
    if (!read_hooks_[i].Overlaps(offset, width)) continue;
    return read_hooks_[i].hook(offset, width, stored);
  }
  return stored;
}

void PciConfigSpace::Write(uint32_t offset, unsigned width, uint64_t value) {
  ForBytes(offset, width, value, [this](uint32_t at, uint8_t byte) {
    const uint8_t w1c = write_one_to_clear_[at];
    const uint8_t plain = writable_[at] & static_cast<uint8_t>(~w1c);
    uint8_t next = static_cast<uint8_t>((bytes_[at] & ~plain) | (byte & plain));
    next = static_cast<uint8_t>(next & ~(byte & w1c));
    bytes_[at] = next;
  });
  for (size_t i = 0; i < write_hooks_.size(); ++i) {
    if (!write_hooks_[i].Overlaps(offset, width)) continue;
    write_hooks_[i].hook(offset, width, value);
  }
}

void PciConfigSpace::OnWrite(uint32_t offset, unsigned size, WriteHook hook) {
  write_hooks_.push_back({offset, size, std::move(hook)});
}

void PciConfigSpace::OnRead(uint32_t offset, unsigned size, ReadHook hook) {
  read_hooks_.push_back({offset, size, std::move(hook)});
}

}  // namespace sim
