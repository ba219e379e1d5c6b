// The simulated machine: a bus that decodes every facade access by kind and
// address to a device model, the processor's MSR/CPUID state, one virtual
// clock and an access trace. It knows nothing about the module it runs.
//
// Decoding of a memory access, first match wins:
//   1. the sideband window 0xFD000000..0xFDFFFFFF, while its gate reports it
//      open: port id = address bits 16..23, offset = bits 0..15;
//   2. the ECAM window 0xE0000000..0xEFFFFFFF: bus, device, function and
//      register; a function nobody mapped reads all ones (a master abort, the
//      normal answer to a probe, so it is traced but not a fault);
//   3. the MMIO ranges, later mappings winning over earlier ones.
// Anything else, and any offset a device declines (`Device::Claims`), is
// unclaimed: reads give all ones, writes are dropped, and the access is listed
// in `unclaimed()` with the reason.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "premem/memory_map.h"
#include "sim/machine/clock.h"

namespace sim {

enum class AccessKind : uint8_t {
  kPortRead,
  kPortWrite,
  kMmioRead,
  kMmioWrite,
  kMsrRead,
  kMsrWrite,
  kCpuid,
  kCr4Read,
  kCr4Write,
  kGetsec,
};
const char* AccessKindName(AccessKind kind);

struct TraceEntry {
  AccessKind kind;
  uint8_t width;       // bytes: 1, 2, 4 or 8
  uint32_t address;    // port, physical address, MSR index, CPUID or GETSEC leaf
  uint64_t value;      // value read or written (CPUID: EAX; GETSEC: EAX delivered)
  uint64_t time_ns;    // virtual time of the access
  const char* device;  // name of the device that answered, or "unclaimed"
  const char* fault;   // null for a normal access; else why it is a fault
};

static_assert(sizeof(TraceEntry) == 32, "the kept trace's bound in bytes assumes it");

// "MMIO read32 0xfdef2234 = 0xffffffffffffffff at 1200 ns (unclaimed: no device)".
std::string Describe(const TraceEntry& entry);

// Receives every access as it happens (a trace file written while the boot
// runs); it sees each access exactly once, kept in memory or not.
class TraceSink {
 public:
  virtual ~TraceSink() = default;
  virtual void OnAccess(const TraceEntry& entry) = 0;
  // A step of the module (a function) as it begins and as it ends, inner
  // steps ending before the steps that enclose them; only a host-build boot
  // with a sink has them.
  virtual void OnStepBegin(const char* name, uint64_t ns) {}
  virtual void OnStepEnd(const char* name, uint64_t ns) {}
};

// The accesses of a run. RDTSC, PAUSE, RDRAND and SIDT are not recorded: busy
// waits issue millions of them and they touch no device.
class Trace {
 public:
  void Record(const TraceEntry& entry) {
    CountOne();
    if (sink_ != nullptr) sink_->OnAccess(entry);
    if (!enabled_) return;
    if (entries_.size() >= capacity_) {
      ++dropped_;
      return;
    }
    entries_.push_back(entry);
  }
  const std::vector<TraceEntry>& entries() const { return entries_; }
  void Clear() {
    entries_.clear();
    dropped_ = 0;
  }
  // Neither kept nor streamed: recording is only counting.
  bool quiet() const { return quiet_; }
  void CountOne() {
    if (__builtin_expect(--batch_left_ == 0, 0)) BatchEnds();
  }
  // Whether entries are kept in memory (a sink gets them either way).
  void set_enabled(bool enabled) {
    enabled_ = enabled;
    quiet_ = !enabled_ && sink_ == nullptr;
  }
  bool enabled() const { return enabled_; }
  // At most this many entries are kept; later ones are counted in dropped().
  // The longest shipped boots make some 2.1 M accesses; 4 Mi entries of 32
  // bytes (128 MiB) keep them whole and bound a boot that never ends.
  static constexpr size_t kDefaultCapacity = size_t{1} << 22;
  void set_capacity(size_t entries) { capacity_ = entries; }
  size_t capacity() const { return capacity_; }
  uint64_t dropped() const { return dropped_; }
  // Every access since the machine was built, kept or not.
  uint64_t recorded() const { return batch_end_ - batch_left_; }
  // The access after the first `accesses` of the machine's life throws
  // AccessLimitReached (sim/machine/machine_exceptions.h): the bus ends a run
  // that would otherwise spin on for hours of virtual time. No limit by
  // default.
  void set_limit(uint64_t accesses) {
    limit_ = accesses;
    StartBatch(recorded());
  }
  uint64_t limit() const { return limit_; }
  // Null stops the stream. The sink must outlive the accesses it gets.
  void set_sink(TraceSink* sink) {
    sink_ = sink;
    quiet_ = !enabled_ && sink_ == nullptr;
  }
  TraceSink* sink() const { return sink_; }

 private:
  // Accesses are counted down in batches that end at the limit or sooner
  // (an access costs a decrement; the limit is compared once a batch).
  static constexpr uint32_t kBatch = 1u << 30;
  void StartBatch(uint64_t recorded) {
    const uint64_t allowed = recorded < limit_ ? limit_ - recorded : 0;
    batch_left_ = allowed < kBatch ? static_cast<uint32_t>(allowed) + 1 : kBatch;
    batch_end_ = recorded + batch_left_;
  }
  // Past the limit, throws; else starts the next batch.
  __attribute__((noinline, cold)) void BatchEnds();

  bool enabled_ = true;
  bool quiet_ = false;
  size_t capacity_ = kDefaultCapacity;
  uint64_t limit_ = UINT64_MAX;
  uint64_t dropped_ = 0;
  uint64_t batch_end_ = kBatch;  // recorded() once batch_left_ reaches 0
  uint32_t batch_left_ = kBatch;
  TraceSink* sink_ = nullptr;
  std::vector<TraceEntry> entries_;
};

// Accesses a device answered (faults not counted), by the name it gives.
// `ns` is the virtual time from each of the device's accesses to the next
// access of any device: the access itself and whatever the module did before
// its next one (a poll's delay, a calibration's pauses). A fault's time is
// Machine::unclaimed_ns().
struct DeviceAccessCount {
  const char* device;
  uint64_t reads = 0;
  uint64_t writes = 0;
  uint64_t ns = 0;
};

// A device model answering accesses at offsets relative to where it is mapped.
// Widths are 1, 2, 4 or 8 bytes; a device sees every access exactly as issued.
class Device {
 public:
  virtual ~Device() = default;
  // Names the device in traces and counts. The name, pointer and text, is
  // fixed for the device's life: the machine asks for it once, when the
  // device is mapped, and keeps it with the mapping.
  virtual const char* name() const = 0;
  virtual uint64_t Read(uint32_t offset, unsigned width) = 0;
  virtual void Write(uint32_t offset, unsigned width, uint64_t value) = 0;
  // False for an offset the model has no register at: the bus then treats the
  // access as unclaimed (all ones, listed as a fault) instead of calling it.
  virtual bool Claims(uint32_t offset, unsigned width) const { return true; }
  // A device whose registers are all single bytes at offsets below 32 (a
  // small I/O block) may list them here, one bit per offset: the bus then
  // claims exactly the one-byte accesses at those offsets, without calling
  // Claims (which must give the same answers). Fixed for the device's life,
  // as the name is; 0, the default: the bus calls Claims.
  virtual uint32_t ByteRegisters() const { return 0; }
};

// Virtual cost of each kind of operation, in nanoseconds.
// 32 bits each: an operation takes less than 4 s, and the clock checks its
// cached step against the cost in one compare.
struct Costs {
  uint32_t port_ns = 1000;
  uint32_t mmio_ns = 100;
  uint32_t msr_ns = 100;
  uint32_t instruction_ns = 20;  // RDTSC, CPUID, RDRAND, ...
  uint32_t pause_ns = 40;
};

class Machine {
 public:
  static constexpr uint32_t kEcamBase = uint32_t(premem::kEcamWindow.base);
  static constexpr uint32_t kEcamSize = uint32_t(premem::kEcamWindow.size);
  static constexpr uint32_t kSidebandBase = uint32_t(premem::kSidebandWindow.base);
  static constexpr uint32_t kSidebandSize = uint32_t(premem::kSidebandWindow.size);
  static constexpr uint16_t kIdtLimit = 0x7FF;  // 256 gates of 8 bytes
  static constexpr uint32_t kCr4Smxe = 1u << 14;
  static constexpr uint32_t kCpuid1EcxSmx = 1u << 6;
  static constexpr uint32_t kGetsecCapabilities = 0;

  Machine();
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Decoding. Later mappings of an overlapping range win.
  void MapIo(uint16_t first_port, uint32_t count, Device* device);
  void MapMmio(uint32_t base, uint32_t size, Device* device);
  // Removes every I/O and MMIO range of `device` (a model whose base register
  // moves unmaps and maps again).
  void Unmap(Device* device);
  void MapPci(uint8_t bus, uint8_t device, uint8_t function, Device* config_space);
  Device* PciFunction(uint8_t bus, uint8_t device, uint8_t function) const;
  void MapSideband(uint8_t port_id, Device* device);  // 64 KiB per port id
  // The sideband window decodes only while this reports it open (the P2SB
  // function's base and memory decoding programmed). Without a gate it is
  // closed.
  void set_sideband_gate(std::function<bool()> is_open) { sideband_gate_ = std::move(is_open); }
  bool sideband_open() const { return sideband_gate_ && sideband_gate_(); }

  // Devices owned by the machine (kept alive as long as it is).
  template <typename T, typename... Args>
  T* Add(Args&&... args) {
    auto owned = std::make_unique<T>(std::forward<Args>(args)...);
    T* raw = owned.get();
    owned_.push_back(std::move(owned));
    return raw;
  }

  // Called by a device from inside its Read: every following read of the
  // same address and width returns `value` and has no effect but adding one
  // to *reads (a status register stuck busy). The bus then answers those
  // reads itself, traced, counted and timed as any other, until an access of
  // anything else (a write to the device included). A polling loop on a
  // stuck device costs a compare per poll on the bus side. `changes`, when
  // given, is a count the device bumps when a harness changes its state
  // directly: the hold ends when it moves.
  void HoldRead(uint64_t value, uint64_t* reads, const uint32_t* changes = nullptr);
  // For a harness that changes a device's state directly, outside the bus.
  void ReleaseHeldRead() { Release(); }

  // What the facade's sim backend calls.
  // (Inline below: the facade's fixed widths fold into them.)
  uint64_t PortRead(uint16_t port, unsigned width);
  void PortWrite(uint16_t port, unsigned width, uint64_t value);
  uint64_t MmioRead(uint32_t address, unsigned width);               // inline below
  void MmioWrite(uint32_t address, unsigned width, uint64_t value);  // inline below
  uint64_t MsrRead(uint32_t index);
  void MsrWrite(uint32_t index, uint64_t value);
  void Cpuid(uint32_t leaf, uint32_t regs[4]);
  // (A TSC read or a PAUSE touches no device: a held read stays held.)
  uint64_t ReadTsc() {
    return clock_.ReadTscThenAdvanceBy(Clock::Cost::kInstruction, costs_.instruction_ns);
  }
  void Pause() { clock_.AdvanceBy(Clock::Cost::kPause, costs_.pause_ns); }
  bool Rdrand32(uint32_t* value);
  uint32_t ReadCr4();
  // Setting CR4.SMXE while CPUID leaf 1 does not report SMX is a #GP: the
  // write is dropped and recorded as a fault.
  void WriteCr4(uint32_t value);
  // GETSEC[CAPABILITIES] (leaf 0); #UD (fault, returns 0) while CR4.SMXE is
  // clear; other leaves are not modelled (fault, returns 0).
  uint32_t Getsec(uint32_t leaf, uint32_t index);
  void Sidt(uint8_t descriptor[6]);

  // Processor state a scenario sets. MSRs are strict: reading or writing one
  // that was never set (and has no hook) is a fault naming the index; reads
  // give 0 and writes are dropped.
  void SetMsr(uint32_t index, uint64_t value);
  // Called on a write instead of storing the value (the hook may SetMsr).
  void OnMsrWrite(uint32_t index, std::function<void(uint64_t)> hook);
  // Called on a read instead of returning the stored value.
  void OnMsrRead(uint32_t index, std::function<uint64_t()> hook);
  bool HasMsr(uint32_t index) const;
  // The stored value (0 when never set); no access, no fault.
  uint64_t MsrValue(uint32_t index) const;
  // Leaves never set read 0 in every register and are recorded as faults.
  void SetCpuid(uint32_t leaf, uint32_t eax, uint32_t ebx, uint32_t ecx, uint32_t edx);
  // The physical address width the processor reports (CPUID 0x80000008, EAX
  // 7:0; 36 when its highest extended leaf is below that), read from the
  // leaves set: no access, no fault.
  uint32_t PhysicalAddressBits() const;
  void set_cr4(uint32_t value) { cr4_ = value; }  // no access, no check
  uint32_t cr4() const { return cr4_; }
  void set_idt_base(uint32_t base) { idt_base_ = base; }
  // RDRAND: number of failing attempts before each success (0: always succeeds);
  // a negative value makes every attempt fail.
  void set_rdrand_failures(int failures) {
    rdrand_failures_ = failures;
    rdrand_failed_in_row_ = 0;
  }
  uint64_t rdrand_attempts() const { return rdrand_attempts_; }
  void set_getsec_capabilities(uint32_t eax) { getsec_eax_ = eax; }

  Clock& clock() { return clock_; }
  const Clock& clock() const { return clock_; }
  Trace& trace() { return trace_; }
  Costs& costs() { return costs_; }

  // Accesses no device claims (read as all ones, writes dropped), MSRs the
  // scenario never set, CPUID leaves never set and refused instructions. Tests
  // may assert these are empty; UnclaimedReport() says what they were.
  // At most kUnclaimedKept are kept (the first ones); unclaimed_total()
  // counts them all.
  static constexpr size_t kUnclaimedKept = 4096;
  const std::vector<TraceEntry>& unclaimed() const { return unclaimed_; }
  uint64_t unclaimed_total() const { return unclaimed_total_; }
  std::string UnclaimedReport() const;
  void ClearUnclaimed() {
    unclaimed_.clear();
    unclaimed_total_ = 0;
  }
  // Reads and writes each device answered, in the order devices were first
  // accessed. Names are as the devices give them: two devices may share one.
  const std::vector<DeviceAccessCount>& device_counts() const { return device_counts_; }
  // Gives the device accessed last the time since its access (or since the
  // last call), so that device_counts()' times add up to now: call it before
  // reading them at a boundary (a phase's end). Time before the first access
  // belongs to no device.
  void SettleDeviceTime() {
    const uint64_t now = clock_.now_ns();
    *time_owner_ns_ += now - time_settled_ns_;
    time_settled_ns_ = now;
  }
  // The virtual time from faults (unclaimed accesses, refused instructions)
  // to the next access, as DeviceAccessCount::ns is for a device's.
  uint64_t unclaimed_ns() const { return unclaimed_ns_; }

 private:
  // A device as the bus decodes to it, with the name and byte registers it
  // gave when mapped.
  struct Mapped {
    Device* device;
    const char* name;
    uint32_t byte_registers;
  };
  static Mapped MappingOf(Device* device) {
    if (device == nullptr) return {nullptr, nullptr, 0};
    return {device, device->name(), device->ByteRegisters()};
  }
  struct Range {
    uint32_t base;
    uint32_t size;
    Mapped mapped;
  };
  // The device answering an access and the offset within it (null when none
  // does: `fault` tells why); `name` names who answered.
  struct Target {
    Device* device = nullptr;
    uint32_t offset = 0;
    const char* name = "unclaimed";
    const char* fault = nullptr;
  };
  // A held read while the trace records: traced as any other access.
  __attribute__((noinline)) uint64_t HeldReadTraced();
  // The range answering `address`: the one that answered last when it holds
  // the address (a boot's accesses come in runs to one device), else a
  // search; null when none does.
  static const Range* Decode(const std::vector<Range>& ranges, uint32_t address,
                             const Range** last) {
    const Range* r = *last;
    if (__builtin_expect(address - r->base < r->size, 1)) return r;
    return Search(ranges, address, last);
  }
  static const Range* Search(const std::vector<Range>& ranges, uint32_t address,
                             const Range** last);
  // After any change of io_ or mmio_: the ranges answered last are forgotten.
  void RangesChanged();
  Target DecodePort(uint16_t port, unsigned width) {
    const Range* r = Decode(io_, port, &last_io_);
    if (__builtin_expect(r == nullptr, 0)) return NoDevice();
    return Claimed(r->mapped, port - r->base, width);
  }
  __attribute__((always_inline)) inline Target DecodeMmio(uint32_t address, unsigned width);
  static Target Claimed(const Mapped& mapped, uint32_t offset, unsigned width) {
    Target t;
    t.name = mapped.name;
    if (__builtin_expect(!Claims(mapped, offset, width), 0)) {
      t.fault = "no register modelled at this offset";
      return t;
    }
    t.device = mapped.device;
    t.offset = offset;
    return t;
  }
  static bool Claims(const Mapped& mapped, uint32_t offset, unsigned width) {
    const uint32_t bytes = mapped.byte_registers;
    if (bytes != 0) return width == 1 && offset < 32 && (bytes >> offset & 1) != 0;
    return mapped.device->Claims(offset, width);
  }
  static Target NoDevice() {
    Target t;
    t.fault = "no device";
    return t;
  }
  // Widths are 1, 2, 4 and (for memory) 8 bytes; any other aborts.
  static void CheckWidth(unsigned width, bool allow_eight) {
    const unsigned widths = 1u << 1 | 1u << 2 | 1u << 4 | (allow_eight ? 1u << 8 : 0);
    if (__builtin_expect(width > 8 || (widths >> width & 1) == 0, 0)) BadWidth(width);
  }
  [[noreturn]] __attribute__((noinline, cold)) static void BadWidth(unsigned width);
  // Of a width CheckWidth let through.
  static uint64_t AllOnes(unsigned width) {
    return width == 8 ? ~0ull : (uint64_t{1} << (8 * (width & 7))) - 1;
  }
  // Counts an access (and its time) for the device named `device`, or
  // records it as a fault; the trace gets it either way. Untraced and
  // answered, a few compares and additions.
  void Note(AccessKind kind, unsigned width, uint32_t address, uint64_t value, const char* device,
            const char* fault) {
    if (__builtin_expect(fault == nullptr && trace_.quiet(), 1)) {
      trace_.CountOne();
      Count(device, IsWrite(kind));
      return;
    }
    NoteTraced(kind, width, address, value, device, fault);
  }
  static bool IsWrite(AccessKind kind) {
    return kind == AccessKind::kPortWrite || kind == AccessKind::kMmioWrite ||
           kind == AccessKind::kMsrWrite || kind == AccessKind::kCr4Write;
  }
  __attribute__((noinline)) void NoteTraced(AccessKind kind, unsigned width, uint32_t address,
                                            uint64_t value, const char* device, const char* fault);
  void Count(const char* device, bool write) {
    DeviceAccessCount* c = last_count_;
    // Another run of one device's accesses (a poll, a transaction) adds to
    // that device's time without settling it at each access.
    if (__builtin_expect(c->device != device || time_owner_ns_ != &c->ns, 0)) {
      SettleDeviceTime();  // the previous device's time, up to this access
      c = FindCount(device);
      time_owner_ns_ = &c->ns;
    }
    ++(write ? c->writes : c->reads);
  }
  // The entry of device_counts_ for `device`, made at its first access.
  __attribute__((noinline)) DeviceAccessCount* FindCount(const char* device);

  std::vector<Range> io_;
  std::vector<Range> mmio_;
  static constexpr Range kNoRange = {0, 0, {nullptr, nullptr, 0}};  // holds no address
  const Range* last_io_ = &kNoRange;
  const Range* last_mmio_ = &kNoRange;
  // Configuration spaces by bus, then device << 3 | function; a bus table
  // exists once a function on it is mapped.
  std::vector<std::unique_ptr<Mapped[]>> pci_;
  Mapped sideband_[256] = {};
  std::function<bool()> sideband_gate_;
  std::map<uint32_t, uint64_t> msrs_;
  std::map<uint32_t, std::function<void(uint64_t)>> msr_write_hooks_;
  std::map<uint32_t, std::function<uint64_t()>> msr_read_hooks_;
  std::map<uint32_t, std::vector<uint32_t>> cpuid_;
  std::vector<std::unique_ptr<Device>> owned_;
  std::vector<TraceEntry> unclaimed_;
  uint64_t unclaimed_total_ = 0;
  std::vector<DeviceAccessCount> device_counts_;
  // The entry counted last (none_ before the first access: no device has a
  // null name). Pointers into device_counts_ are made again when it grows.
  DeviceAccessCount none_ = {nullptr};
  DeviceAccessCount* last_count_ = &none_;
  uint64_t time_settled_ns_ = 0;  // device time is given out up to here
  // Who gets the time since then: a device's entry, or faults, or nobody
  // (none_, before the first access).
  uint64_t* time_owner_ns_ = &none_.ns;
  uint64_t unclaimed_ns_ = 0;
  // Entries of device_counts_ by name pointer, direct-mapped (index + 1; 0:
  // empty): a boot's accesses move between some thirty devices.
  static constexpr unsigned kCountSlotBits = 6;
  static constexpr size_t kCountSlots = size_t{1} << kCountSlotBits;
  uint16_t count_slots_[kCountSlots] = {};
  Clock clock_;
  Trace trace_;
  Costs costs_;
  // The read in progress (for HoldRead) and the read held.
  struct Held {
    uint32_t address = 0;
    unsigned width = 0;
    uint64_t value = 0;
    uint64_t* reads = nullptr;  // null: nothing held
    const char* device = nullptr;
    // The device's read count in device_counts_ (which does not grow while
    // the read is held: a new device is counted only at another access).
    uint64_t* counted_reads = nullptr;
    const uint32_t* changes = &kNoChanges;
    uint32_t changes_seen = 0;
  };
  static constexpr uint32_t kNoChanges = 0;
  Held reading_;
  Held held_;
  void Release() { held_.reads = nullptr; }
  uint32_t cr4_ = 0;
  uint32_t idt_base_ = 0;
  int rdrand_failures_ = 0;
  int rdrand_failed_in_row_ = 0;
  uint64_t rdrand_attempts_ = 0;
  uint32_t rdrand_state_ = 0x12345678;
  uint32_t getsec_eax_ = 0;
};

__attribute__((always_inline)) inline uint64_t Machine::PortRead(uint16_t port, unsigned width) {
  Release();
  CheckWidth(width, false);
  const Target t = DecodePort(port, width);
  const uint64_t value =
      t.device ? t.device->Read(t.offset, width) & AllOnes(width) : AllOnes(width);
  Note(AccessKind::kPortRead, width, port, value, t.name, t.fault);
  clock_.AdvanceBy(Clock::Cost::kPort, costs_.port_ns);
  return value;
}

__attribute__((always_inline)) inline void Machine::PortWrite(uint16_t port, unsigned width,
                                                              uint64_t value) {
  Release();
  CheckWidth(width, false);
  value &= AllOnes(width);
  const Target t = DecodePort(port, width);
  Note(AccessKind::kPortWrite, width, port, value, t.name, t.fault);
  if (t.device) t.device->Write(t.offset, width, value);
  clock_.AdvanceBy(Clock::Cost::kPort, costs_.port_ns);
}

__attribute__((always_inline)) inline uint64_t Machine::MmioRead(uint32_t address, unsigned width) {
  if (__builtin_expect(held_.reads != nullptr, 0)) {
    if (held_.address == address && held_.width == width && *held_.changes == held_.changes_seen) {
      if (!trace_.quiet()) return HeldReadTraced();
      ++*held_.reads;  // a held read, in short: counted and timed
      trace_.CountOne();
      ++*held_.counted_reads;
      clock_.AdvanceBy(Clock::Cost::kMmio, costs_.mmio_ns);
      return held_.value;
    }
    Release();
  }
  CheckWidth(width, true);
  const Target t = DecodeMmio(address, width);
  uint64_t value = AllOnes(width);
  if (t.device) {
    reading_ = {address, width, 0, nullptr, t.name};
    value = t.device->Read(t.offset, width) & AllOnes(width);
    reading_.width = 0;
  }
  Note(AccessKind::kMmioRead, width, address, value, t.name, t.fault);
  if (__builtin_expect(held_.reads != nullptr, 0)) {  // the device called HoldRead
    held_.value &= AllOnes(width);
    held_.counted_reads = &last_count_->reads;  // Note() counted this read there
  }
  clock_.AdvanceBy(Clock::Cost::kMmio, costs_.mmio_ns);
  return value;
}

inline Machine::Target Machine::DecodeMmio(uint32_t address, unsigned width) {
  if (address - kSidebandBase < kSidebandSize && sideband_open()) {
    const Mapped& port = sideband_[(address >> 16) & 0xFF];
    if (port.device != nullptr) return Claimed(port, address & 0xFFFF, width);
    Target t;
    t.fault = "no sideband port";
    return t;
  }
  if (address - kEcamBase < kEcamSize) {
    const uint32_t bus = (address - kEcamBase) >> 20;
    if (bus < pci_.size() && pci_[bus]) {
      const Mapped& function = pci_[bus][(address >> 12) & 0xFF];
      if (function.device != nullptr) return Claimed(function, address & 0xFFF, width);
    }
    Target absent;  // master abort: all ones, the normal answer to a probe
    absent.name = "absent PCI function";
    return absent;
  }
  const Range* r = Decode(mmio_, address, &last_mmio_);
  if (r == nullptr) return NoDevice();
  return Claimed(r->mapped, address - r->base, width);
}

__attribute__((always_inline)) inline void Machine::MmioWrite(uint32_t address, unsigned width,
                                                              uint64_t value) {
  Release();
  CheckWidth(width, true);
  value &= AllOnes(width);
  const Target t = DecodeMmio(address, width);
  Note(AccessKind::kMmioWrite, width, address, value, t.name, t.fault);
  if (t.device) t.device->Write(t.offset, width, value);
  clock_.AdvanceBy(Clock::Cost::kMmio, costs_.mmio_ns);
}

// The machine the sim backend of the facade forwards to. Exactly one is
// current while module code runs; null means any access is a fault.
extern Machine* g_current_machine;
inline Machine* CurrentMachine() { return g_current_machine; }
void SetCurrentMachine(Machine* machine);
// Reports the facade access `access` (at `address`) made while no machine is
// current, and aborts. Out of line in another unit and declared as returning,
// so that the sim backend's check is a jump that costs its fast paths no
// stack frame.
__attribute__((noinline, cold, regparm(3))) uint64_t NoCurrentMachine(const char* access,
                                                                      uint64_t address);

// Makes a machine current for a scope.
class ScopedMachine {
 public:
  explicit ScopedMachine(Machine* machine) : previous_(CurrentMachine()) {
    SetCurrentMachine(machine);
  }
  ~ScopedMachine() { SetCurrentMachine(previous_); }
  ScopedMachine(const ScopedMachine&) = delete;
  ScopedMachine& operator=(const ScopedMachine&) = delete;

 private:
  Machine* previous_;
};

}  // namespace sim
