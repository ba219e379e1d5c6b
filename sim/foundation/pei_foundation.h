// The PEI Foundation stand-in: what a PEI module sees of the Foundation that
// dispatches it, built from the published PEI services, HOB and PPI layouts.
//
// It owns the PEI services table (in its PI layout), a HOB list in a bounded
// region standing for cache-as-RAM, the PPI database with callback and
// dispatch notifications, the firmware volumes and their FFS file walk, and
// pool allocation from HOB space. The services pointer it hands to modules is
// also stored in the 32-bit word just below a simulated interrupt descriptor
// table, where module code finds it; the harness gives `idt_base()` to the
// machine so that SIDT reports it. The foundation knows nothing else of the
// machine.
//
// What a module sees of it (the table and the services pointer, the HOB
// region, the volumes, the permanent-memory descriptor) lies in the guest
// arena (guest_arena.h); the table's entries are thunks, whose checks refuse
// the pointers a guest passes that are not its memory.
//
// Every service is also a public method with the same arguments minus the
// services pointer, so the harness can act as other modules (install their
// PPIs, look at the database) through the same code paths the module uses.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "pi/pi_hob.h"
#include "pi/pi_services.h"
#include "pi/pi_types.h"
#include "sim/foundation/firmware_volume.h"

namespace sim {

class GuestMemory;
struct ServiceThunks;

enum class EventKind : uint8_t {
  kDispatch,            // address: entry point; status: its result
  kPpiInstalled,        // guid, flags, address: interface, context: descriptor, value: order
  kPpiReinstalled,      // as kPpiInstalled, for the replacing descriptor
  kPpiLocated,          // guid, value: instance, address: interface (0 unless found), status
  kNotifyRegistered,    // guid, flags, address: callback, context: descriptor
  kNotifyInvoked,       // guid, flags, address: callback, context: PPI interface,
                        // value: order of the PPI, status: what the callback returned
  kHobCreated,          // value: type, length: rounded length, address: HOB (0 on failure), status;
                        // flags: kOwnHob for a HOB the foundation made itself (no CreateHob call)
  kPoolAllocated,       // value: size asked, address: buffer (0 on failure), status
  kBootModeGet,         // value: mode
  kBootModeSet,         // value: mode
  kVolumeSearch,        // value: instance, address: volume header (0 when none), status
  kFileSearch,          // value: type, context: volume, address: file (0 when none),
                        // guid: its name, status
  kPermanentMemory,     // address: base, length: length, status
  kUnsupportedService,  // value: index of the entry after the table header (0 = InstallPpi);
                        // flags: member of the CpuIo (18) or PciCfg (19) PPI
};
const char* EventKindName(EventKind kind);
inline constexpr uint32_t kOwnHob = 1;

// One observable act of the foundation. Which fields mean what depends on the
// kind (see EventKind); unused fields are 0.
struct Event {
  EventKind kind;
  uint64_t time = 0;   // from the clock hook, 0 without one
  uint32_t depth = 0;  // notification nesting: 0 outside any callback
  pi::Guid guid = {};
  uint32_t flags = 0;
  uint32_t value = 0;
  uint64_t address = 0;
  uint64_t length = 0;
  uintptr_t context = 0;
  pi::Status status = pi::EFI_SUCCESS;
};

struct InstalledPpi {
  pi::Guid guid;
  uint32_t flags;
  void* interface;
  const pi::PpiDescriptor* descriptor;
  uint32_t order;  // 0-based position in installation order
  // The descriptor's GUID pointer leads outside the guest's memory (a module
  // that changed its descriptor after installing it); guid is then zero.
  bool guid_outside = false;
};

struct FoundationOptions {
  uint32_t car_size = 256 * 1024;  // bytes of the HOB region (rounded down to 8)
  pi::BootMode boot_mode = pi::BOOT_WITH_FULL_CONFIGURATION;
  std::function<uint64_t()> now;  // optional timestamps for the event log
};

class PeiFoundation {
 public:
  // A descriptor list without the end-of-list flag cannot be bounded by its
  // own contents: lists longer than this are refused with
  // EFI_INVALID_PARAMETER. No real list comes near it.
  static constexpr uint32_t kMaxListEntries = 64;
  // Entries of the PPI database and of the notification list, like the fixed
  // tables of a real Foundation: EFI_OUT_OF_RESOURCES beyond them.
  static constexpr uint32_t kMaxPpis = 1024;
  static constexpr uint32_t kMaxNotifications = 1024;
  // Callbacks that install PPIs nest; a callback that keeps re-triggering
  // itself would recurse without end. Installs and registrations nested
  // deeper than this fail with EFI_OUT_OF_RESOURCES instead.
  static constexpr uint32_t kMaxNotifyDepth = 32;
  // Pool memory and new HOB bodies are not cleared: they hold this byte, as
  // fresh cache-as-RAM holds whatever it held, so a module that forgets to
  // zero a buffer shows it.
  static constexpr uint8_t kUninitializedByte = 0xAF;
  static constexpr uint32_t kIdtEntries = 256;
  // A pool buffer follows its 8-byte HOB header; a HOB length is 16 bits and a
  // multiple of 8, so the largest pool HOB is 0xFFF8 bytes.
  static constexpr uint32_t kMaxPoolHobLength = 0xFFF8;
  static constexpr uint32_t kMaxPoolSize = kMaxPoolHobLength - sizeof(pi::PoolHob);

  PeiFoundation() : PeiFoundation(FoundationOptions()) {}
  // Throws std::invalid_argument when the region cannot hold the handoff and
  // end-of-list HOBs.
  explicit PeiFoundation(FoundationOptions options);
  PeiFoundation(const PeiFoundation&) = delete;
  PeiFoundation& operator=(const PeiFoundation&) = delete;

  // --- What modules see.
  pi::Services services() const { return &guest_->binding.table; }
  const pi::ServicesTable& table() const { return guest_->table; }
  // Base of the simulated IDT; the services pointer is the 32-bit word at
  // idt_base() - 4.
  uint32_t idt_base() const;

  // --- How the foundation calls module code (the entry, notification
  // callbacks): directly by default. An execution engine for the module's
  // image sets its own, which runs the function at that address on the
  // emulated processor with these 32-bit arguments and returns its EAX.
  using ModuleCall =
      std::function<pi::Status(uintptr_t function, std::initializer_list<uint32_t> arguments)>;
  void set_module_call(ModuleCall call) { module_call_ = std::move(call); }
  // The memory of the guest the module runs in, set by that engine for its
  // life: what the module published (descriptors, interfaces, the records
  // they lead to) is read only where it lies in it. Null (the host build):
  // the module is host code, its records are read where they lie.
  void set_guest_memory(const GuestMemory* memory) { guest_memory_ = memory; }
  const GuestMemory* guest_memory() const { return guest_memory_; }

  // --- Module dispatch: calls the entry with the services pointer, then runs
  // the dispatch notifications that became due. Returns the entry's status
  // (EFI_INVALID_PARAMETER for a null entry).
  pi::Status Dispatch(pi::ModuleEntryPoint entry, pi::FileHandle file = nullptr);

  // --- The services, as methods. Statuses as a real Foundation returns them:
  // EFI_INVALID_PARAMETER for null required arguments and malformed lists.

  // Adds every entry of the list (all have the PPI flag, the last the
  // end-of-list flag), then invokes the callback notifications on them.
  // EFI_INVALID_PARAMETER: null list, an entry without the PPI flag or with a
  // null GUID, no end within kMaxListEntries; nothing is installed then.
  [[nodiscard]] pi::Status InstallPpi(const pi::PpiDescriptor* list);
  // Replaces the database entry whose descriptor is `old_ppi` (by address) and
  // notifies as for a new installation. EFI_NOT_FOUND when not installed.
  [[nodiscard]] pi::Status ReInstallPpi(const pi::PpiDescriptor* old_ppi,
                                        const pi::PpiDescriptor* new_ppi);
  // The instance-th PPI (0-based, installation order) with the GUID.
  [[nodiscard]] pi::Status LocatePpi(const pi::Guid* guid, pi::Uintn instance,
                                     pi::PpiDescriptor** descriptor, void** ppi);
  // Registers every entry (callback 0x20 or dispatch 0x40), then invokes each
  // new callback notification once per matching installed PPI, in
  // installation order. Dispatch notifications run after the dispatched
  // module returns. EFI_INVALID_PARAMETER as for InstallPpi (an entry without
  // a notification type, null GUID or null function).
  [[nodiscard]] pi::Status NotifyPpi(const pi::NotifyDescriptor* list);
  [[nodiscard]] pi::Status GetBootMode(pi::BootMode* mode);
  // Also updates the handoff HOB's boot mode.
  [[nodiscard]] pi::Status SetBootMode(pi::BootMode mode);
  [[nodiscard]] pi::Status GetHobList(void** hob_list);
  // Length includes the 8-byte header and is rounded up to a multiple of 8;
  // the header gets the type, the rounded length and a zero reserved field.
  // EFI_INVALID_PARAMETER for a length below the header (a zero-length HOB
  // would stall every walker); EFI_OUT_OF_RESOURCES when the rounded length
  // exceeds 16 bits or the region is full.
  [[nodiscard]] pi::Status CreateHob(uint16_t type, uint16_t length, void** hob);
  [[nodiscard]] pi::Status FfsFindNextVolume(pi::Uintn instance, pi::FvHandle* volume);
  // *file null: from the start of the volume. See FirmwareVolume::FindNextFile.
  [[nodiscard]] pi::Status FfsFindNextFile(pi::FvFileType type, pi::FvHandle volume,
                                           pi::FileHandle* file);
  // A type-7 HOB whose buffer follows its header, filled with
  // kUninitializedByte. EFI_OUT_OF_RESOURCES above kMaxPoolSize or when the
  // region is full.
  [[nodiscard]] pi::Status AllocatePool(pi::Uintn size, void** buffer);

  // --- What the rest of the platform does.

  // Copies a volume into stable memory after checking its header. False, with
  // the reason in *error when given, for a header this foundation rejects.
  [[nodiscard]] bool AddFirmwareVolume(const std::vector<uint8_t>& bytes,
                                       std::string* error = nullptr);
  size_t volume_count() const { return volumes_.size(); }
  const FirmwareVolume& volume(size_t index) const { return *volumes_.at(index); }

  // What the memory-initialization module leaves when it is done: a
  // resource-descriptor HOB for the system memory, then
  // EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI, whose callbacks run inside this
  // call. EFI_ALREADY_STARTED on a second call. A real Foundation would also
  // move pool allocation (and the HOB list) to the new memory; here both stay
  // in the HOB region, which never moves.
  [[nodiscard]] pi::Status InstallPermanentMemory(uint64_t base, uint64_t length);
  bool permanent_memory_installed() const { return permanent_memory_; }

  // The PI service InstallPeiMemory: the memory-initialization module hands
  // over the memory the PEI phase is to use (it has published the resource
  // HOBs itself). EFI_ALREADY_STARTED once memory was given or installed,
  // EFI_INVALID_PARAMETER for an empty or wrapping range.
  [[nodiscard]] pi::Status InstallPeiMemory(uint64_t base, uint64_t length);
  // What the Foundation does when that module returns: EFI_PEI_PERMANENT_
  // MEMORY_INSTALLED_PPI, whose callbacks run inside this call. EFI_NOT_READY
  // when no memory was given.
  [[nodiscard]] pi::Status SwitchToPeiMemory();
  bool pei_memory_registered() const { return pei_memory_registered_; }

  // Fault injection: the n-th call from now (1-based) of the service fails with
  // EFI_OUT_OF_RESOURCES; 0 turns it off. One-shot. Only calls of the service
  // count (pool HOBs and the foundation's own HOBs are not CreateHob calls).
  void FailNthAllocatePool(uint32_t n) { pool_fault_ = {n, false}; }
  void FailNthCreateHob(uint32_t n) { hob_fault_ = {n, false}; }
  // Exhaustion: the n-th call from now and every later one fail with
  // EFI_OUT_OF_RESOURCES; 0 turns it off. Counted as above.
  void FailAllocatePoolFrom(uint32_t n) { pool_fault_ = {n, true}; }
  void FailCreateHobFrom(uint32_t n) { hob_fault_ = {n, true}; }

  // --- Observation.
  // The first kEventsKept events (a shipped boot logs about a hundred, 64
  // bytes each: 4 MiB bound a module calling services in a loop); later ones
  // are counted in events_dropped().
  static constexpr size_t kEventsKept = size_t{1} << 16;
  const std::vector<Event>& events() const { return events_; }
  uint64_t events_dropped() const { return events_dropped_; }
  void ClearEvents() {
    events_.clear();
    events_dropped_ = 0;
  }
  void set_clock(std::function<uint64_t()> now) { now_ = std::move(now); }

  pi::BootMode boot_mode() const { return handoff().boot_mode; }
  const pi::HandoffHob& handoff() const { return *reinterpret_cast<const pi::HandoffHob*>(car()); }
  const uint8_t* hob_region() const { return car(); }
  // The tag of the arena block the services pointer points at (its owner is
  // the foundation).
  static const void* ServicesTag();
  uint32_t hob_region_size() const { return car_size_; }
  uint32_t hob_bytes_used() const { return end_offset_ + sizeof(pi::HobHeader); }
  // Every HOB from the handoff HOB to the end-of-list HOB, both included. The
  // walk stops early (without the end HOB) at a length the module corrupted.
  std::vector<const pi::HobHeader*> Hobs() const;
  // The GUID-extension HOBs with that name, in list order.
  std::vector<const pi::GuidHob*> GuidHobs(const pi::Guid& name) const;
  std::vector<InstalledPpi> InstalledPpis() const;

 private:
  // What the services pointer points at: the table address for the module,
  // then the foundation for the service functions.
  struct Binding {
    const pi::ServicesTable* table;
    PeiFoundation* self;
  };
  struct PpiEntry {
    const pi::PpiDescriptor* descriptor;
    uint32_t serial;  // changes on reinstall, so notifications fire again
  };
  struct NotifyEntry {
    const pi::NotifyDescriptor* descriptor;
    uint32_t serial;
  };

  // What modules see, in the arena's constant pool: the services pointer
  // points at `binding`, the IDT's base at idt[1] (the word below it holds
  // the services pointer).
  struct GuestData {
    Binding binding;
    pi::ServicesTable table;
    pi::ServiceFn cpu_io_stub[20];  // EFI_PEI_CPU_IO_PPI: every member unsupported
    pi::ServiceFn pci_cfg_stub[4];  // EFI_PEI_PCI_CFG2_PPI: Read, Write, Modify, segment 0
    pi::PpiDescriptor permanent_memory_ppi;
    pi::Guid permanent_memory_guid;
    alignas(8) uint64_t idt[1 + 256];
  };
  struct GuestDataDelete {
    void operator()(GuestData* data) const;
  };

  void FillTable();
  void StoreServicesPointer();
  uint8_t* car() const { return reinterpret_cast<uint8_t*>(car_.get()); }
  pi::HandoffHob& handoff_mut() { return *reinterpret_cast<pi::HandoffHob*>(car()); }
  pi::Status AddHob(uint16_t type, uint32_t length, void** hob);
  void WriteEndOfList();
  const FirmwareVolume* FindVolume(pi::FvHandle handle) const;
  // Validates a list of up to kMaxListEntries; returns its entry count, or 0
  // when any entry is unusable or no entry ends the list.
  template <typename Descriptor>
  static uint32_t ListLength(const Descriptor* list);
  // Whether the GUID pointer of a descriptor in the database or the
  // notification list still leads into the guest's memory: the guest may
  // have changed the descriptor since (one on its stack, say). One that
  // does not names nothing: it matches no lookup and no notification (and
  // InstalledPpis() says so).
  bool GuidInGuest(const pi::Guid* guid) const;
  bool Names(const pi::Guid* guid, const pi::Guid& name) const;
  bool Names(const pi::Guid* a, const pi::Guid* b) const;
  void NotifyInstalled(size_t first_ppi, size_t end_ppi);
  void NotifyRegistered(size_t first_notify, size_t end_notify);
  void RunDispatchNotifications();
  void Invoke(NotifyEntry notify, PpiEntry ppi, uint32_t order);
  // An injected fault: calls left before the first failing one (0: none
  // armed), and whether every call after it fails too.
  struct Fault {
    uint32_t countdown = 0;
    bool sticky = false;
    bool tripped = false;
  };
  bool TakeFault(Fault* fault);
  Event& Log(EventKind kind);

  void NoteUnsupported(uint32_t index, uint32_t member);

  friend struct ServiceThunks;  // the functions in the table

  uint32_t car_size_;
  // The HOB region: page aligned in the arena's data pool, never moves.
  struct CarFree {
    void operator()(uint64_t* region) const;
  };
  std::unique_ptr<uint64_t[], CarFree> car_;
  uint32_t end_offset_ = 0;  // of the end-of-list HOB
  std::unique_ptr<GuestData, GuestDataDelete> guest_;
  std::vector<PpiEntry> ppis_;
  std::vector<NotifyEntry> notifications_;
  std::set<std::pair<uint32_t, uint32_t>> fired_;  // (notification serial, PPI serial)
  uint32_t next_serial_ = 1;
  uint32_t depth_ = 0;
  std::vector<std::unique_ptr<FirmwareVolume>> volumes_;
  bool permanent_memory_ = false;
  bool pei_memory_registered_ = false;
  uint64_t pei_memory_base_ = 0;
  uint64_t pei_memory_length_ = 0;
  Fault pool_fault_;
  Fault hob_fault_;
  std::vector<Event> events_;
  uint64_t events_dropped_ = 0;
  Event event_not_kept_;  // what a call logs into once events_ is full
  std::function<uint64_t()> now_;
  ModuleCall module_call_;
  const GuestMemory* guest_memory_ = nullptr;
};

}  // namespace sim
