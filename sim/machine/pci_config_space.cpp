/*
 * Holds one PCI function's configuration bytes and applies the access rules to them. Software
 * accesses enter through Read and Write, which run the hooks, and Write also honours the masks;
 * Set and Get work on the raw bytes. Changes to values or masks go through ForBytes and At, so the
 * first one past the header allocates the extended part.
 */
#include "sim/machine/pci_config_space.h"

namespace sim {

PciConfigSpace::PciConfigSpace(std::string_view name, uint16_t vendor_id, uint16_t device_id)
    : name_(name) {
  // Four bytes from the vendor id include the device id, and four from the revision include the
  // class code. SetIds still works afterwards because Set ignores the masks.
  SetWritable(kVendorId, 4, 0);
  SetWritable(kStatus, 2, 0);
  SetWritable(kRevisionId, 4, 0);
  SetWritable(kHeaderType, 1, 0);
  SetIds(vendor_id, device_id);
}

PciConfigSpace::Byte PciConfigSpace::At(uint32_t offset) {
  if (offset < kHeaderSize) {
    return {header_.value[offset], header_.writable[offset], header_.write_one_to_clear[offset]};
  }
  if (extended_ == nullptr) extended_ = std::make_unique<Bytes<kSize - kHeaderSize>>();
  const uint32_t i = offset - kHeaderSize;
  return {extended_->value[i], extended_->writable[i], extended_->write_one_to_clear[i]};
}

void PciConfigSpace::Set(uint32_t offset, unsigned width, uint64_t value) {
  ++changes_;
  ForBytes(offset, width, value, [](Byte at, uint8_t byte) { at.value = byte; });
}

uint64_t PciConfigSpace::GetAnywhere(uint32_t offset, unsigned width) const {
  uint64_t value = 0;
  for (unsigned i = 0; i < width; ++i) {
    const uint32_t at = offset + i;
    // Bytes past the end of the space read as all ones, like an absent register.
    uint8_t byte = 0xFF;
    if (at < kHeaderSize) {
      byte = header_.value[at];
    } else if (at < kSize) {
      // Each byte picks its part separately: a 4-byte read at 0xFE takes two header bytes and two
      // extended ones.
      byte = extended_ == nullptr ? 0 : extended_->value[at - kHeaderSize];
    }
    value |= uint64_t{byte} << (8 * i);
  }
  return value;
}

void PciConfigSpace::SetWritable(uint32_t offset, unsigned width, uint64_t mask) {
  ForBytes(offset, width, mask, [](Byte at, uint8_t byte) { at.writable = byte; });
}

void PciConfigSpace::SetWriteOneToClear(uint32_t offset, unsigned width, uint64_t mask) {
  ForBytes(offset, width, mask, [](Byte at, uint8_t byte) { at.write_one_to_clear = byte; });
}

void PciConfigSpace::SetIds(uint16_t vendor_id, uint16_t device_id) {
  Set(kVendorId, 2, vendor_id);
  Set(kDeviceId, 2, device_id);
}

void PciConfigSpace::SetRevision(uint8_t revision) { Set(kRevisionId, 1, revision); }

void PciConfigSpace::SetClass(uint8_t base_class, uint8_t sub_class, uint8_t prog_if) {
  // Base 0x06, sub 0x01, prog-if 0x00 give 0x060100, stored low byte first from 0x09, so the
  // revision at 0x08 is untouched.
  Set(kClassCode, 3, uint32_t{base_class} << 16 | uint32_t{sub_class} << 8 | prog_if);
}

uint64_t PciConfigSpace::Read(uint32_t offset, unsigned width) {
  const uint64_t stored = Get(offset, width);
  for (Hooked<ReadHook>& h : read_hooks_) {
    // The first overlapping hook in order of registration decides the whole result; later ones are
    // not called.
    if (h.Overlaps(offset, width)) return h.hook(offset, width, stored);
  }
  return stored;
}

void PciConfigSpace::Write(uint32_t offset, unsigned width, uint64_t value) {
  ForBytes(offset, width, value, [](Byte at, uint8_t byte) {
    const uint8_t w1c = at.write_one_to_clear;
    // Write-one-to-clear takes precedence over writable. With value 0x83, w1c 0x03 and all bits
    // writable, writing 0x01 first gives 0x03, then clears bit 0, leaving 0x02.
    const uint8_t plain = at.writable & static_cast<uint8_t>(~w1c);
    uint8_t next = static_cast<uint8_t>((at.value & ~plain) | (byte & plain));
    next = static_cast<uint8_t>(next & ~(byte & w1c));
    at.value = next;
  });
  // A hook may add hooks: those overlapping this write are called as well.
  for (Hooked<WriteHook>& h : write_hooks_) {
    if (h.Overlaps(offset, width)) h.hook(offset, width, value);
  }
}

void PciConfigSpace::OnWrite(uint32_t offset, unsigned size, WriteHook hook) {
  write_hooks_.push_back({offset, size, std::move(hook)});
}

void PciConfigSpace::OnRead(uint32_t offset, unsigned size, ReadHook hook) {
  read_hooks_.push_back({offset, size, std::move(hook)});
}

}  // namespace sim
