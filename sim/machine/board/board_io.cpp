/*
 * Models three port-mapped devices and maps them onto a machine. The paged window and the
 * super-I/O each hold a selector that one port sets and later data accesses use, while the board
 * registers are addressed directly. For the window and the board registers the map of stored bytes
 * is also the decode table, since Claims accepts a data offset only if its key exists.
 */
#include "sim/machine/board/board_io.h"

namespace sim {

PagedIoWindow::PagedIoWindow() {
  // The entry must exist for Claims to accept the status port. Read supplies the ready bit, so the
  // first read returns 0x04 by default.
  Set(kStatusPage, kStatus, 0);
  set_platform_type(0);
}

uint8_t PagedIoWindow::Get(uint8_t page, uint8_t offset) const {
  auto found = registers_.find(Key(page, offset));
  return found == registers_.end() ? 0xFF : found->second;
}

bool PagedIoWindow::Claims(uint32_t offset, unsigned width) const {
  if (width != 1) return false;
  return offset == kPageSelect || registers_.count(Key(page_, offset)) != 0;
}

uint64_t PagedIoWindow::Read(uint32_t offset, unsigned width) {
  if (offset == kPageSelect) return page_;
  // Indexing inserts a zero for an absent key, which Claims would then accept, so Claims has to be
  // checked first.
  uint8_t value = registers_[Key(page_, offset)];
  if (page_ == kStatusPage && offset == kStatus) {
    // The sign test must precede the unsigned cast, or a negative count would become huge. With
    // ready_after_ 2, reads one and two show the bit clear and the third shows it set.
    const bool ready = ready_after_ >= 0 && status_reads_ >= uint64_t(ready_after_);
    ++status_reads_;
    value = ready ? (value | kReady) : (value & ~kReady);
  }
  return value;
}

void PagedIoWindow::Write(uint32_t offset, unsigned width, uint64_t value) {
  if (offset == kPageSelect) {
    page_ = static_cast<uint8_t>(value);
    page_writes_.Add(page_);
    return;
  }
  registers_[Key(page_, offset)] = static_cast<uint8_t>(value);
}

bool BoardRegisters::Claims(uint32_t offset, unsigned width) const {
  return width == 1 && bytes_.count(offset) != 0;
}

uint64_t BoardRegisters::Read(uint32_t offset, unsigned width) { return bytes_[offset]; }

void BoardRegisters::Write(uint32_t offset, unsigned width, uint64_t value) {
  // Logged before the read-only test, so rejected writes to the home page are recorded too.
  writes_.try_emplace(offset, kDeviceLogKept).first->second.Add(static_cast<uint8_t>(value));
  if (offset == kHomePage) return;  // read-only
  bytes_[offset] = static_cast<uint8_t>(value);
}

const std::vector<uint8_t>& BoardRegisters::writes(uint32_t offset) const {
  static const std::vector<uint8_t> kNone;
  auto found = writes_.find(offset);
  return found == writes_.end() ? kNone : found->second.entries();
}

uint8_t SuperIo::Get(uint8_t device, uint8_t reg) const {
  auto found = registers_.find(Key(device, reg));
  return found == registers_.end() ? 0 : found->second;
}

void SuperIo::Set(uint8_t device, uint8_t reg, uint8_t value) {
  registers_[Key(device, reg)] = value;
}

uint64_t SuperIo::Read(uint32_t offset, unsigned width) {
  return offset == 0 ? index_ : Get(device(), index_);
}

void SuperIo::Write(uint32_t offset, unsigned width, uint64_t value) {
  const uint8_t v = static_cast<uint8_t>(value);
  if (offset == 0) {
    index_ = v;
    return;
  }
  // The log entry is built before Set, so a write of 4 to register 0x07 is logged under the
  // previous device. Index 0x30 then reaches key 0x430.
  writes_.Add({device(), index_, v});
  Set(device(), index_, v);
}

BoardIo AddBoardIo(Machine& machine) {
  BoardIo io;
  io.window = machine.Add<PagedIoWindow>();
  machine.MapIo(PagedIoWindow::kBasePort, PagedIoWindow::kSize, io.window);
  io.registers = machine.Add<BoardRegisters>();
  machine.MapIo(BoardRegisters::kBasePort, BoardRegisters::kSize, io.registers);
  io.super_io = machine.Add<SuperIo>();
  machine.MapIo(SuperIo::kIndexPort, SuperIo::kSize, io.super_io);
  return io;
}

}  // namespace sim
