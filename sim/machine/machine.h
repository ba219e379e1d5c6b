// The simulated machine: a bus that decodes every facade access by kind and
// address to a device model, the processor's MSR/CPUID state, one virtual
// clock and an access trace. It knows nothing about the module it runs.
#pragma once

#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sim {

enum class AccessKind : uint8_t {
  kPortRead,
  kPortWrite,
  kMmioRead,
  kMmioWrite,
  kMsrRead,
  kMsrWrite,
  kCpuid,
};
const char* AccessKindName(AccessKind kind);

struct TraceEntry {
  AccessKind kind;
  uint8_t width;  // bytes: 1, 2, 4 or 8
  uint32_t address;  // port, physical address, MSR index or CPUID leaf
  uint64_t value;  // value read or written
  uint64_t time_ns;  // virtual time of the access
  const char* device;  // name of the device that answered, or "unclaimed"
};

class Trace {
 public:
  void Record(const TraceEntry& entry);
  const std::vector<TraceEntry>& entries() const { return entries_; }
  void Clear() { entries_.clear(); }
  void set_enabled(bool enabled) { enabled_ = enabled; }

 private:
  bool enabled_ = true;
  std::vector<TraceEntry> entries_;
};

// One virtual time base, in nanoseconds, drives the TSC and the ACPI PM timer.
class Clock {
 public:
  static constexpr uint64_t kPmTimerHz = 3579545;

  uint64_t now_ns() const { return now_ns_; }
  void Advance(uint64_t ns) { now_ns_ += ns; }
  void set_tsc_hz(uint64_t hz) { tsc_hz_ = hz; }
  uint64_t tsc_hz() const { return tsc_hz_; }
  uint64_t Tsc() const;  // ticks since time 0
  uint32_t PmTimer() const;  // 24-bit counter, wraps
  void set_pm_timer_offset(uint32_t ticks) { pm_offset_ = ticks; }

 private:
  uint64_t now_ns_ = 0;
  uint64_t tsc_hz_ = 2400000000ull;
  uint32_t pm_offset_ = 0;
};

// A device model answering accesses at offsets relative to where it is mapped.
// Widths are 1, 2, 4 or 8 bytes; a device sees every access exactly as issued.
class Device {
 public:
  virtual ~Device() = default;
  virtual const char* name() const = 0;
  virtual uint64_t Read(uint32_t offset, unsigned width) = 0;
  virtual void Write(uint32_t offset, unsigned width, uint64_t value) = 0;
};

// Virtual cost of each kind of operation, in nanoseconds.
struct Costs {
  uint64_t port_ns = 1000;
  uint64_t mmio_ns = 100;
  uint64_t msr_ns = 100;
  uint64_t instruction_ns = 20;  // RDTSC, CPUID, RDRAND, ...
  uint64_t pause_ns = 40;
};

class Machine {
 public:
  static constexpr uint32_t kEcamBase = 0xE0000000;
  static constexpr uint32_t kEcamSize = 0x10000000;
  static constexpr uint32_t kSidebandBase = 0xFD000000;
  static constexpr uint32_t kSidebandSize = 0x01000000;

  Machine();
  ~Machine();

  // Decoding. Later mappings of an overlapping range win.
  void MapIo(uint16_t first_port, uint32_t count, Device* device);
  void MapMmio(uint32_t base, uint32_t size, Device* device);
  void MapPci(uint8_t bus, uint8_t device, uint8_t function, Device* config_space);
  void MapSideband(uint8_t port_id, Device* device);  // 64 KiB per port id
  // The sideband window decodes only while this reports it open (the P2SB
  // function's base and memory decoding programmed).
  void set_sideband_gate(std::function<bool()> is_open) { sideband_gate_ = std::move(is_open); }

  // Devices owned by the machine (kept alive as long as it is).
  template <typename T, typename... Args>
  T* Add(Args&&... args) {
    auto owned = std::make_unique<T>(std::forward<Args>(args)...);
    T* raw = owned.get();
    owned_.push_back(std::move(owned));
    return raw;
  }

  // What the facade's sim backend calls.
  uint64_t PortRead(uint16_t port, unsigned width);
  void PortWrite(uint16_t port, unsigned width, uint64_t value);
  uint64_t MmioRead(uint32_t address, unsigned width);
  void MmioWrite(uint32_t address, unsigned width, uint64_t value);
  uint64_t MsrRead(uint32_t index);
  void MsrWrite(uint32_t index, uint64_t value);
  void Cpuid(uint32_t leaf, uint32_t regs[4]);
  uint64_t ReadTsc();
  void Pause();
  bool Rdrand32(uint32_t* value);
  uint32_t ReadCr4() const { return cr4_; }
  void WriteCr4(uint32_t value) { cr4_ = value; }
  uint32_t Getsec(uint32_t leaf, uint32_t index);
  void Sidt(uint8_t descriptor[6]) const;

  // Processor state a scenario sets.
  void SetMsr(uint32_t index, uint64_t value);
  // Called on a write instead of storing the value.
  void OnMsrWrite(uint32_t index, std::function<void(uint64_t)> hook);
  bool HasMsr(uint32_t index) const;
  void SetCpuid(uint32_t leaf, uint32_t eax, uint32_t ebx, uint32_t ecx, uint32_t edx);
  void set_idt_base(uint32_t base) { idt_base_ = base; }
  // RDRAND: number of failing attempts before each success (0: always succeeds);
  // a negative value makes every attempt fail.
  void set_rdrand_failures(int failures) { rdrand_failures_ = failures; }
  void set_getsec_capabilities(uint32_t eax) { getsec_eax_ = eax; }

  Clock& clock() { return clock_; }
  Trace& trace() { return trace_; }
  Costs& costs() { return costs_; }

  // Accesses no device claims (read as all ones, writes dropped), and MSRs the
  // scenario never set. Tests may assert these are empty.
  const std::vector<TraceEntry>& unclaimed() const { return unclaimed_; }

 private:
  struct Range {
    uint32_t base;
    uint32_t size;
    Device* device;
  };
  Device* Decode(const std::vector<Range>& ranges, uint32_t address, uint32_t* offset) const;
  Device* DecodeMmio(uint32_t address, uint32_t* offset) const;
  void Note(AccessKind kind, unsigned width, uint32_t address, uint64_t value, const Device* device);

  std::vector<Range> io_;
  std::vector<Range> mmio_;
  std::map<uint32_t, Device*> pci_;  // key: bus << 8 | device << 3 | function
  std::map<uint8_t, Device*> sideband_;
  std::function<bool()> sideband_gate_;
  std::map<uint32_t, uint64_t> msrs_;
  std::map<uint32_t, std::function<void(uint64_t)>> msr_hooks_;
  std::map<uint32_t, std::vector<uint32_t>> cpuid_;
  std::vector<std::unique_ptr<Device>> owned_;
  std::vector<TraceEntry> unclaimed_;
  Clock clock_;
  Trace trace_;
  Costs costs_;
  uint32_t cr4_ = 0;
  uint32_t idt_base_ = 0;
  int rdrand_failures_ = 0;
  int rdrand_count_ = 0;
  uint32_t rdrand_state_ = 0x12345678;
  uint32_t getsec_eax_ = 0;
};

// The machine the sim backend of the facade forwards to. Exactly one is
// current while module code runs; null means any access is a fault.
Machine* CurrentMachine();
void SetCurrentMachine(Machine* machine);

// Makes a machine current for a scope.
class ScopedMachine {
 public:
  explicit ScopedMachine(Machine* machine) : previous_(CurrentMachine()) { SetCurrentMachine(machine); }
  ~ScopedMachine() { SetCurrentMachine(previous_); }
  ScopedMachine(const ScopedMachine&) = delete;
  ScopedMachine& operator=(const ScopedMachine&) = delete;

 private:
  Machine* previous_;
};

}  // namespace sim
