/*
 * Registers device ranges, answers the processor's register and instruction accesses, and books
 * every noted access to a device or to the faults. The inline port and MMIO accesses of the class
 * come here for the slower paths: a range search, a traced or faulting record, a device not
 * counted last. MSR, CPUID, CR4 and GETSEC accesses share one order: release any held read, work
 * out value and fault, note the access, then advance the clock, so that a record carries the time
 * its access began.
 */
#include "sim/machine/machine.h"

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>

#include "sim/machine/machine_exceptions.h"

namespace sim {
namespace {

// All processor accesses pass this one pointer; FindCount compares pointers, not text, so they
// share a single count entry.
constexpr const char* kCpu = "cpu";

// For misuse of the simulator, such as a bad range or width. Faults of the simulated software go
// through Note instead, and the run continues.
[[noreturn]] void Fatal(const char* what, uint64_t value) {
  fprintf(stderr, "sim::Machine: %s (0x%" PRIx64 ")\n", what, value);
  abort();
}

}  // namespace

const char* AccessKindName(AccessKind kind) {
  switch (kind) {
    case AccessKind::kPortRead:
      return "port read";
    case AccessKind::kPortWrite:
      return "port write";
    case AccessKind::kMmioRead:
      return "MMIO read";
    case AccessKind::kMmioWrite:
      return "MMIO write";
    case AccessKind::kMsrRead:
      return "MSR read";
    case AccessKind::kMsrWrite:
      return "MSR write";
    case AccessKind::kCpuid:
      return "CPUID";
    case AccessKind::kCr4Read:
      return "CR4 read";
    case AccessKind::kCr4Write:
      return "CR4 write";
    case AccessKind::kGetsec:
      return "GETSEC";
  }
  return "?";
}

std::string Describe(const TraceEntry& entry) {
  char text[192];
  snprintf(text, sizeof text, "%s%u 0x%08" PRIx32 " = 0x%" PRIx64 " at %" PRIu64 " ns (%s%s%s)",
           AccessKindName(entry.kind), 8u * entry.width, entry.address, entry.value, entry.time_ns,
           entry.device, entry.fault ? ": " : "", entry.fault ? entry.fault : "");
  return text;
}

// Runs when batch_left_ reaches 0, so batch_end_ is the exact count. With a limit of 10 set at the
// start, the batch is 11 long: the 11th access arrives here with recorded = 11 and throws. Record
// counts before it streams or stores, so the throwing access reaches neither the sink nor the
// entries.
void Trace::BatchEnds() {
  const uint64_t recorded = batch_end_;
  StartBatch(recorded);  // past the limit: a batch of one, so that every later access throws
  if (recorded > limit_) throw AccessLimitReached(limit_);
}

// ---- Decoding ----

Machine::Machine() = default;
// Without this, a later facade access would go through a dangling pointer instead of stopping in
// NoCurrentMachine.
Machine::~Machine() {
  if (g_current_machine == this) g_current_machine = nullptr;
}

void Machine::MapIo(uint16_t first_port, uint32_t count, Device* device) {
  if (count == 0 || first_port + count > 0x10000)
    Fatal("I/O range out of the port space", first_port);
  io_.push_back({first_port, count, MappingOf(device)});
  RangesChanged();
}

void Machine::MapMmio(uint32_t base, uint32_t size, Device* device) {
  // The sum is taken in 64 bits: base 0xFFFFF000 with size 0x1000 gives exactly 4 GiB and is
  // accepted, where 32 bits would wrap to 0.
  if (size == 0 || base + uint64_t{size} > 0x100000000ull) Fatal("MMIO range past 4 GiB", base);
  mmio_.push_back({base, size, MappingOf(device)});
  RangesChanged();
}

// Order must survive because Search lets later mappings win. PCI functions and sideband ports of
// the device stay mapped.
void Machine::Unmap(Device* device) {
  auto drop = [device](std::vector<Range>& ranges) {  // in place, order kept
    size_t kept = 0;
    for (const Range& r : ranges) {
      if (r.mapped.device != device) ranges[kept++] = r;
    }
    ranges.resize(kept);
  };
  drop(io_);
  drop(mmio_);
  RangesChanged();
}

// The ranges answered last may have moved or be overlapped now (a model
// whose base register is written maps itself again at every such write).
void Machine::RangesChanged() {
  // kNoRange has size 0, so Decode's quick compare fails for any address and the next access has
  // to search.
  last_io_ = &kNoRange;
  last_mmio_ = &kNoRange;
}

void Machine::MapPci(uint8_t bus, uint8_t device, uint8_t function, Device* config_space) {
  if (device > 31 || function > 7)
    Fatal("PCI device or function out of range", device << 3 | function);
  if (pci_.size() <= bus) pci_.resize(size_t{bus} + 1);
  // The trailing () zeroes the table, and a null device in it reads as an absent function.
  if (!pci_[bus]) pci_[bus].reset(new Mapped[256]());
  // The index equals address bits 19:12 in the ECAM window: device 31, function 1 is 0xF9. A null
  // config_space makes the function absent again.
  pci_[bus][device << 3 | function] = MappingOf(config_space);
}

Device* Machine::PciFunction(uint8_t bus, uint8_t device, uint8_t function) const {
  if (bus >= pci_.size() || !pci_[bus]) return nullptr;
  // Out-of-range numbers are masked here, not refused as in MapPci: device 33 looks up device 1.
  return pci_[bus][(device & 31) << 3 | (function & 7)].device;
}

void Machine::MapSideband(uint8_t port_id, Device* device) {
  sideband_[port_id] = MappingOf(device);
}

// The latest mapping holding `address`; kept in *last unless a later one
// overlaps it (an address near this one could then belong to that one).
const Machine::Range* Machine::Search(const std::vector<Range>& ranges, uint32_t address,
                                      const Range** last) {
  // Walks backwards so that the first hit is the latest mapping.
  for (size_t i = ranges.size(); i-- > 0;) {
    const Range& r = ranges[i];
    // One unsigned compare tests both ends: an address below the base wraps to a huge offset and
    // fails too.
    if (address - r.base >= r.size) continue;
    bool overlapped = false;
    for (size_t later = i + 1; later < ranges.size() && !overlapped; ++later) {
      const Range& l = ranges[later];
      // Two ranges overlap when either base lies inside the other. Say r is 0x1000..0x10FF and a
      // later l starts at 0x1080: 0x80 < 0x100, so r answers 0x1010 but is not cached, or Decode
      // would then give r the address 0x1090 as well.
      overlapped = l.base - r.base < r.size || r.base - l.base < l.size;
    }
    if (!overlapped) *last = &r;
    return &r;
  }
  return nullptr;
}

void Machine::BadWidth(unsigned width) { Fatal("access of an unsupported width", width); }

void Machine::NoteTraced(AccessKind kind, unsigned width, uint32_t address, uint64_t value,
                         const char* device, const char* fault) {
  TraceEntry entry{kind, static_cast<uint8_t>(width), address, value, clock_.now_ns(), device,
                   fault};
  trace_.Record(entry);
  if (fault == nullptr) {
    Count(device, IsWrite(kind));
    return;
  }
  // Settling comes before the owner changes, so the time up to this fault goes to whoever was
  // accessed before it.
  SettleDeviceTime();
  time_owner_ns_ = &unclaimed_ns_;
  ++unclaimed_total_;
  if (unclaimed_.size() < kUnclaimedKept) unclaimed_.push_back(entry);
}

DeviceAccessCount* Machine::FindCount(const char* device) {
  // Hits when a device is accessed again after a fault: Count comes here because the time owner
  // changed, though the entry is still the right one.
  if (last_count_->device == device) return last_count_;
  // A multiplicative hash of the whole pointer: with a few low bits alone,
  // devices a boot goes back and forth between shared a slot.
  const size_t slot = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(device) * 0x9E3779B1u) >>
                      (32 - kCountSlotBits);
  const size_t cached = count_slots_[slot];
  if (cached != 0 && device_counts_[cached - 1].device == device) {
    return last_count_ = &device_counts_[cached - 1];
  }
  // A slot never filled: no name hashing to it was ever counted, so this
  // one is new (slots are filled for the first UINT16_MAX entries).
  const bool is_new = cached == 0 && device_counts_.size() < UINT16_MAX;
  // Starting at the end skips the scan and goes straight to adding. When two names share a slot,
  // the scan finds the entry and the slot then passes to the latest one.
  size_t i = is_new ? device_counts_.size() : 0;
  while (i < device_counts_.size() && device_counts_[i].device != device) ++i;
  // Growth can leave last_count_ and time_owner_ns_ dangling; the return below resets the first,
  // and Count the second, having settled the time beforehand.
  if (i == device_counts_.size()) device_counts_.push_back({device});  // may move the entries
  if (i < UINT16_MAX) count_slots_[slot] = static_cast<uint16_t>(i + 1);
  return last_count_ = &device_counts_[i];
}

// ---- Bus accesses ----

void Machine::HoldRead(uint64_t value, uint64_t* reads, const uint32_t* changes) {
  if (reading_.width == 0) return;  // not called from inside an MMIO read
  // Takes address, width and device name from the read in progress. MmioRead masks the value and
  // fills counted_reads once the device returns, as the count entry may not exist until Note runs.
  held_ = reading_;
  held_.value = value;
  held_.reads = reads;
  // Pointing at a constant zero lets MmioRead compare the counts without a null check.
  held_.changes = changes != nullptr ? changes : &kNoChanges;
  held_.changes_seen = *held_.changes;
}

// Does what MmioRead's short path does, but through Note, so that the sink and the kept trace see
// the poll. The device itself is not called.
uint64_t Machine::HeldReadTraced() {
  ++*held_.reads;
  Note(AccessKind::kMmioRead, held_.width, held_.address, held_.value, held_.device, nullptr);
  clock_.AdvanceBy(Clock::Cost::kMmio, costs_.mmio_ns);
  return held_.value;
}

// ---- Processor ----

void Machine::SetMsr(uint32_t index, uint64_t value) { msrs_[index] = value; }

void Machine::OnMsrWrite(uint32_t index, std::function<void(uint64_t)> hook) {
  msr_write_hooks_[index] = std::move(hook);
}

void Machine::OnMsrRead(uint32_t index, std::function<uint64_t()> hook) {
  msr_read_hooks_[index] = std::move(hook);
}

bool Machine::HasMsr(uint32_t index) const {
  // A hook in one direction is enough here, yet the other direction still faults: with only a
  // write hook, MsrRead reports the MSR as never set until a value is stored.
  return msrs_.count(index) || msr_write_hooks_.count(index) || msr_read_hooks_.count(index);
}

uint64_t Machine::MsrValue(uint32_t index) const {
  auto it = msrs_.find(index);
  return it == msrs_.end() ? 0 : it->second;
}

uint64_t Machine::MsrRead(uint32_t index) {
  Release();
  uint64_t value = 0;
  const char* fault = nullptr;
  auto hook = msr_read_hooks_.find(index);
  auto stored = msrs_.find(index);
  if (hook != msr_read_hooks_.end()) {
    // A read hook wins over a stored value, and runs before Note because the record needs its
    // result.
    value = hook->second();
  } else if (stored != msrs_.end()) {
    value = stored->second;
  } else {
    fault = "MSR never set (read 0)";
  }
  Note(AccessKind::kMsrRead, 8, index, value, kCpu, fault);
  clock_.AdvanceBy(Clock::Cost::kMsr, costs_.msr_ns);
  return value;
}

void Machine::MsrWrite(uint32_t index, uint64_t value) {
  Release();
  const char* fault = nullptr;
  auto hook = msr_write_hooks_.find(index);
  auto stored = msrs_.find(index);
  if (hook == msr_write_hooks_.end() && stored == msrs_.end())
    fault = "MSR never set (write dropped)";
  // Noted before the hook runs, so anything the hook itself records comes after this write.
  Note(AccessKind::kMsrWrite, 8, index, value, kCpu, fault);
  if (hook != msr_write_hooks_.end()) {
    hook->second(value);
  } else if (stored != msrs_.end()) {
    stored->second = value;
  }
  clock_.AdvanceBy(Clock::Cost::kMsr, costs_.msr_ns);
}

void Machine::SetCpuid(uint32_t leaf, uint32_t eax, uint32_t ebx, uint32_t ecx, uint32_t edx) {
  // Kept in the order EAX, EBX, ECX, EDX; WriteCr4 relies on index 2 being ECX.
  cpuid_[leaf] = {eax, ebx, ecx, edx};
}

void Machine::Cpuid(uint32_t leaf, uint32_t regs[4]) {
  Release();
  auto it = cpuid_.find(leaf);
  for (int i = 0; i < 4; ++i) regs[i] = it == cpuid_.end() ? 0 : it->second[i];
  Note(AccessKind::kCpuid, 4, leaf, regs[0], kCpu,
       it == cpuid_.end() ? "CPUID leaf never set (read 0)" : nullptr);
  clock_.AdvanceBy(Clock::Cost::kInstruction, costs_.instruction_ns);
}

uint32_t Machine::PhysicalAddressBits() const {
  constexpr uint32_t kExtendedLeafMax = 0x80000000;
  constexpr uint32_t kAddressSizeLeaf = 0x80000008;
  constexpr uint32_t kDefaultBits = 36;
  const auto max = cpuid_.find(kExtendedLeafMax);
  if (max == cpuid_.end() || max->second[0] < kAddressSizeLeaf) return kDefaultBits;
  const auto sizes = cpuid_.find(kAddressSizeLeaf);
  // EAX 0x3027 gives 0x27, 39 bits. A highest leaf that promises this one while it was never set
  // gives 0, matching what Cpuid would read.
  return sizes == cpuid_.end() ? 0 : sizes->second[0] & 0xFF;
}

bool Machine::Rdrand32(uint32_t* value) {
  ++rdrand_attempts_;
  clock_.AdvanceBy(Clock::Cost::kInstruction, costs_.instruction_ns);
  // With 2 failures set, attempts one and two fail (0 < 2, 1 < 2), the third succeeds and resets
  // the count, and the next two fail again.
  const bool fails = rdrand_failures_ < 0 || rdrand_failed_in_row_ < rdrand_failures_;
  if (fails) {
    ++rdrand_failed_in_row_;
    *value = 0;  // the instruction clears the destination when it fails
    return false;
  }
  rdrand_failed_in_row_ = 0;
  // xorshift32: deterministic, never 0
  rdrand_state_ ^= rdrand_state_ << 13;
  rdrand_state_ ^= rdrand_state_ >> 17;
  rdrand_state_ ^= rdrand_state_ << 5;
  *value = rdrand_state_;
  return true;
}

uint32_t Machine::ReadCr4() {
  Release();
  Note(AccessKind::kCr4Read, 4, 4, cr4_, kCpu, nullptr);
  clock_.AdvanceBy(Clock::Cost::kInstruction, costs_.instruction_ns);
  return cr4_;
}

void Machine::WriteCr4(uint32_t value) {
  Release();
  auto leaf1 = cpuid_.find(1);
  // A leaf 1 that was never set counts as no SMX.
  const bool smx = leaf1 != cpuid_.end() && (leaf1->second[2] & kCpuid1EcxSmx) != 0;
  const char* fault = nullptr;
  if ((value & kCr4Smxe) && !smx) fault = "#GP: CR4.SMXE set without SMX in CPUID leaf 1";
  Note(AccessKind::kCr4Write, 4, 4, value, kCpu, fault);
  // A refused write changes no bit of CR4, not just SMXE.
  if (fault == nullptr) cr4_ = value;
  clock_.AdvanceBy(Clock::Cost::kInstruction, costs_.instruction_ns);
}

uint32_t Machine::Getsec(uint32_t leaf, uint32_t index) {
  Release();
  uint32_t eax = 0;
  const char* fault = nullptr;
  // Checked first, so with SMXE clear even an unmodelled leaf reports #UD. A nonzero index in the
  // capabilities leaf returns 0 without a fault.
  if ((cr4_ & kCr4Smxe) == 0) {
    fault = "#UD: GETSEC with CR4.SMXE clear";
  } else if (leaf != kGetsecCapabilities) {
    fault = "GETSEC leaf not modelled";
  } else if (index == 0) {
    eax = getsec_eax_;  // chipset index 0 is the only one present
  }
  Note(AccessKind::kGetsec, 4, leaf, eax, kCpu, fault);
  clock_.AdvanceBy(Clock::Cost::kInstruction, costs_.instruction_ns);
  return eax;
}

void Machine::Sidt(uint8_t descriptor[6]) {
  descriptor[0] = kIdtLimit & 0xFF;
  descriptor[1] = kIdtLimit >> 8;
  // Little-endian, after the two limit bytes: base 0x12345678 is stored as 78 56 34 12.
  for (int i = 0; i < 4; ++i) descriptor[2 + i] = static_cast<uint8_t>(idt_base_ >> (8 * i));
  clock_.AdvanceBy(Clock::Cost::kInstruction, costs_.instruction_ns);
}

std::string Machine::UnclaimedReport() const {
  std::string report;
  // Covers only the kept entries; unclaimed_total() can be higher.
  for (const TraceEntry& entry : unclaimed_) report += Describe(entry) + "\n";
  return report;
}

Machine* g_current_machine = nullptr;
// Takes no ownership. ScopedMachine calls it on entry and again with the previous pointer on exit,
// so nested scopes restore the outer machine.
void SetCurrentMachine(Machine* machine) { g_current_machine = machine; }

uint64_t NoCurrentMachine(const char* access, uint64_t address) {
  fprintf(stderr,
          "hw::%s(0x%" PRIx64
          "): no simulated machine is current "
          "(make one current with sim::ScopedMachine)\n",
          access, address);
  abort();
}

}  // namespace sim
