/*
 * Plays the PEI core for a guest module on the host. The constructor lays out a HOB region and a
 * guest block with the services table. A call from the module goes through an arena thunk, whose
 * checker in the check namespace vets the raw argument words, then through ServiceThunks to the
 * PeiFoundation method. PPIs and notifications live in two vectors; Invoke runs matching pairs,
 * and the callbacks may reenter these methods. What happens is recorded as Events in a bounded
 * log. Memory is registered with InstallPeiMemory and announced by SwitchToPeiMemory, or handled
 * in one step by InstallPermanentMemory.
 */
#include "sim/foundation/pei_foundation.h"

#include <stdio.h>
#include <string.h>
#include <sys/mman.h>

#include <mutex>
#include <new>
#include <stdexcept>
#include <utility>

#include "sim/foundation/guest_arena.h"
#include "sim/foundation/guid.h"

namespace sim {

static_assert(sizeof(void*) == 4, "the host world is an i386 build: module addresses are 32-bit");

namespace {

// Sizes are rounded to this with a mask, which works only for a power of two.
constexpr uint32_t kHobAlignment = 8;
constexpr uint32_t kMaxHobLength = 0xFFFF;  // the header's length field is 16 bits
// Positions of the two pointer members in the services table, counted from 0 after the header.
// They end up as the value of an unsupported-service event.
constexpr uint32_t kCpuIoIndex = 18;
constexpr uint32_t kPciCfgIndex = 19;
constexpr uint32_t kCpuIoMembers = 20;  // Mem, Io, then Io/Mem Read/Write 8..64
constexpr uint32_t kPciCfgMembers = 3;  // Read, Write, Modify (the segment word follows)

// The common reflected CRC-32, one bit at a time. The register starts as all ones and is inverted
// at the end, as the checksum of an EFI table header requires.
uint32_t Crc32(const uint8_t* bytes, size_t length) {
  uint32_t crc = 0xFFFFFFFF;
  for (size_t i = 0; i < length; ++i) {
    crc ^= bytes[i];
    // 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

// A null interface pointer is accepted; the permanent memory PPI set up in the constructor relies
// on that.
bool EntryUsable(const pi::PpiDescriptor& entry) {
  return (entry.flags & pi::PPI_DESCRIPTOR_PPI) != 0 && entry.guid != nullptr;
}

// Either notify type will do, but the callback must not be null, because Invoke calls it without
// looking.
bool EntryUsable(const pi::NotifyDescriptor& entry) {
  return (entry.flags & pi::PPI_DESCRIPTOR_NOTIFY_TYPES) != 0 && entry.guid != nullptr &&
         entry.notify != nullptr;
}

// Callback notifications run as soon as a match exists; those without this flag wait for
// RunDispatchNotifications.
bool IsCallback(const pi::NotifyDescriptor& entry) {
  return (entry.flags & pi::PPI_DESCRIPTOR_NOTIFY_CALLBACK) != 0;
}

uintptr_t AddressOf(const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); }

// The tag of the block holding a foundation's services pointer.
const char kServicesTag = 0;

// What the services' thunks check of a guest's arguments: the services
// pointer is a foundation's, every pointer the service follows or writes
// through is the guest's memory (of the size it has, naturally aligned).
namespace check {
using guest_check::In;
using guest_check::Out;

std::string Hex(uint32_t v) {
  char text[16];
  snprintf(text, sizeof text, "0x%08x", v);
  return text;
}

// Like the other checks, returns an empty string for no objection and the complaint otherwise. The
// constructor allocates its guest block under the same tag, which is what lets this lookup
// recognise a real services pointer.
std::string Services(uint32_t value) {
  if (GuestArena::Get().Owner(value, &kServicesTag) != nullptr) return "";
  return "services (" + Hex(value) + "): not a services pointer";
}

// Reads four bytes with no check of its own, so the address must have passed In first.
uint32_t Word(uint32_t address) {
  uint32_t v;
  memcpy(&v, reinterpret_cast<const void*>(uintptr_t(address)), 4);
  return v;
}

// A descriptor list (PPI or notification): every entry up to the one that
// ends it (at most kMaxListEntries), and the GUID of each; `third` names the
// last word (the interface, which is read when the PPI is reported, or the
// callback, which the engine calls only in the image or a thunk).
std::string List(const GuestMemory& m, uint32_t list, bool interface_read) {
  // A null list passes here and is refused by ListLength, so the module gets EFI_INVALID_PARAMETER
  // and not a check error.
  if (list == 0) return "";
  for (uint32_t i = 0; i < PeiFoundation::kMaxListEntries; ++i) {
    // A descriptor is three 4-byte words, so entry 2 sits at list + 24. The entry must pass as a
    // whole before its words are read.
    const uint32_t entry = list + 12 * i;
    const std::string name = "list entry " + std::to_string(i);
    std::string error = In(m, name.c_str(), entry, 12, 4);
    if (!error.empty()) return "list (" + Hex(list) + "): " + error;
    const uint32_t flags = Word(entry), guid = Word(entry + 4), third = Word(entry + 8);
    error = In(m, (name + "'s GUID").c_str(), guid, 16, 4);
    // One byte is all that can be asked for, as the size of an interface is not known here.
    if (error.empty() && interface_read) error = In(m, (name + "'s PPI").c_str(), third, 1);
    if (!error.empty()) return "list (" + Hex(list) + "): " + error;
    // Without a terminator the loop runs out at kMaxListEntries and raises no complaint;
    // ListLength then refuses the list.
    if (flags & pi::PPI_DESCRIPTOR_TERMINATE_LIST) break;
  }
  return "";
}

// Picks the first complaint in argument order. The arguments are evaluated before the call, so
// every check runs even when an earlier one has failed and must cope with bad values by itself.
template <typename... Errors>
std::string First(const std::string& first, const Errors&... rest) {
  if (!first.empty()) return first;
  if constexpr (sizeof...(rest) == 0) {
    return "";
  } else {
    return First(rest...);
  }
}

std::string OnlyServices(const GuestMemory&, const uint32_t* a) { return Services(a[0]); }
std::string InstallPpi(const GuestMemory& m, const uint32_t* a) {
  return First(Services(a[0]), List(m, a[1], true));
}
// The old descriptor, a[1], goes unchecked because the method only compares its address and does
// not read through it.
std::string ReInstallPpi(const GuestMemory& m, const uint32_t* a) {
  std::string entry = In(m, "new descriptor", a[2], 12, 4);
  // The words of the new descriptor are read only once its 12 bytes have passed, and not for null,
  // which the method itself refuses.
  if (entry.empty() && a[2] != 0) {
    entry = First(In(m, "new descriptor's GUID", Word(a[2] + 4), 16, 4),
                  In(m, "new descriptor's PPI", Word(a[2] + 8), 1));
  }
  return First(Services(a[0]), entry);
}
std::string LocatePpi(const GuestMemory& m, const uint32_t* a) {
  return First(Services(a[0]), In(m, "guid", a[1], 16, 4), Out(m, "descriptor", a[3], 4, 4),
               Out(m, "ppi", a[4], 4, 4));
}
std::string NotifyPpi(const GuestMemory& m, const uint32_t* a) {
  return First(Services(a[0]), List(m, a[1], false));
}
// A service whose word argument `Index` is an out pointer of 4 bytes.
template <size_t Index>
std::string OutWord(const GuestMemory& m, const uint32_t* a) {
  return First(Services(a[0]), Out(m, "out pointer", a[Index], 4, 4));
}
// The file word is read as the place to go on from and then overwritten, so it must pass both
// ways. The volume handle, a[2], needs no check since FindVolume only compares it.
std::string FfsFindNextFile(const GuestMemory& m, const uint32_t* a) {
  return First(Services(a[0]), In(m, "file", a[3], 4, 4), Out(m, "file", a[3], 4, 4));
}

}  // namespace check

}  // namespace

const void* PeiFoundation::ServicesTag() { return &kServicesTag; }

// The functions in the services table: each recovers the foundation from the
// services pointer and calls the method of the same name.
struct ServiceThunks {
  // The services pointer is the address of a Binding, whose first member points at the table. The
  // module sees a pointer to a table pointer; the cast also reaches the self pointer stored behind
  // it.
  static PeiFoundation& Self(pi::Services services) {
    return *reinterpret_cast<const PeiFoundation::Binding*>(services)->self;
  }
  static pi::Status InstallPpi(pi::Services s, const pi::PpiDescriptor* list) {
    return Self(s).InstallPpi(list);
  }
  static pi::Status ReInstallPpi(pi::Services s, const pi::PpiDescriptor* old_ppi,
                                 const pi::PpiDescriptor* new_ppi) {
    return Self(s).ReInstallPpi(old_ppi, new_ppi);
  }
  static pi::Status LocatePpi(pi::Services s, const pi::Guid* guid, pi::Uintn instance,
                              pi::PpiDescriptor** descriptor, void** ppi) {
    return Self(s).LocatePpi(guid, instance, descriptor, ppi);
  }
  static pi::Status NotifyPpi(pi::Services s, const pi::NotifyDescriptor* list) {
    return Self(s).NotifyPpi(list);
  }
  static pi::Status GetBootMode(pi::Services s, pi::BootMode* mode) {
    return Self(s).GetBootMode(mode);
  }
  static pi::Status SetBootMode(pi::Services s, pi::BootMode mode) {
    return Self(s).SetBootMode(mode);
  }
  static pi::Status GetHobList(pi::Services s, void** hob_list) {
    return Self(s).GetHobList(hob_list);
  }
  static pi::Status CreateHob(pi::Services s, uint16_t type, uint16_t length, void** hob) {
    return Self(s).CreateHob(type, length, hob);
  }
  static pi::Status InstallPeiMemory(pi::Services s, pi::PhysicalAddress base, uint64_t length) {
    return Self(s).InstallPeiMemory(base, length);
  }
  static pi::Status FfsFindNextVolume(pi::Services s, pi::Uintn instance, pi::FvHandle* volume) {
    return Self(s).FfsFindNextVolume(instance, volume);
  }
  static pi::Status FfsFindNextFile(pi::Services s, pi::FvFileType type, pi::FvHandle volume,
                                    pi::FileHandle* file) {
    return Self(s).FfsFindNextFile(type, volume, file);
  }
  static pi::Status AllocatePool(pi::Services s, pi::Uintn size, void** buffer) {
    return Self(s).AllocatePool(size, buffer);
  }

  // Every PI service and PPI member takes the services pointer first, so an
  // unsupported one can still say which it was.
  template <uint32_t Index, uint32_t Member>
  static pi::Status Unsupported(pi::Services s) {
    Self(s).NoteUnsupported(Index, Member);
    return pi::EFI_UNSUPPORTED;
  }
  // The index is a template argument because nothing in the call tells which slot it came through.
  // Member stays 0 for a service that sits directly in the table.
  template <uint32_t Index>
  static pi::ServiceFn UnsupportedFn() {
    return reinterpret_cast<pi::ServiceFn>(GuestArena::Get().ThunkFor(
        &Unsupported<Index, 0>, "an unsupported service", &check::OnlyServices));
  }
  // The fold assigns one thunk per member, so 20 members fill stub[0] to stub[19]. Each thunk
  // carries both numbers, which keeps member 0 of one PPI apart from member 0 of the other.
  template <uint32_t Index, uint32_t... Members>
  static void FillStub(pi::ServiceFn* stub, std::integer_sequence<uint32_t, Members...>) {
    ((stub[Members] = reinterpret_cast<pi::ServiceFn>(GuestArena::Get().ThunkFor(
          &Unsupported<Index, Members>, Index == 18 ? "a CpuIo member" : "a PciCfg member",
          &check::OnlyServices))),
     ...);
  }
};

// The switch has no default, so a compiler can warn when a new kind lacks a name; a value outside
// the enum falls through to "unknown".
const char* EventKindName(EventKind kind) {
  switch (kind) {
    case EventKind::kDispatch:
      return "dispatch";
    case EventKind::kPpiInstalled:
      return "ppi-installed";
    case EventKind::kPpiReinstalled:
      return "ppi-reinstalled";
    case EventKind::kPpiLocated:
      return "ppi-located";
    case EventKind::kNotifyRegistered:
      return "notify-registered";
    case EventKind::kNotifyInvoked:
      return "notify-invoked";
    case EventKind::kHobCreated:
      return "hob-created";
    case EventKind::kPoolAllocated:
      return "pool-allocated";
    case EventKind::kBootModeGet:
      return "boot-mode-get";
    case EventKind::kBootModeSet:
      return "boot-mode-set";
    case EventKind::kVolumeSearch:
      return "volume-search";
    case EventKind::kFileSearch:
      return "file-search";
    case EventKind::kPermanentMemory:
      return "permanent-memory";
    case EventKind::kUnsupportedService:
      return "unsupported-service";
  }
  return "unknown";
}

void PeiFoundation::CarFree::operator()(uint64_t* region) const { GuestArena::Get().Free(region); }

// The object was made by placement new in arena memory, so it is destroyed by hand and its block
// goes back to the arena, not to delete.
void PeiFoundation::GuestDataDelete::operator()(GuestData* data) const {
  data->~GuestData();
  GuestArena::Get().Free(data);
}

// Sets up the HOB list first, then the table, then the binding that leads to both table and
// object. The region size is rounded down to a multiple of 8, so 0x1007 becomes 0x1000.
PeiFoundation::PeiFoundation(FoundationOptions options)
    : car_size_(options.car_size & ~(kHobAlignment - 1)), now_(std::move(options.now)) {
  // Both HOBs are written below without a further test, so the room for them has to be certain
  // here.
  if (car_size_ < sizeof(pi::HandoffHob) + sizeof(pi::HobHeader)) {
    throw std::invalid_argument("HOB region too small for the handoff and end-of-list HOBs");
  }
  car_ = std::unique_ptr<uint64_t[], CarFree>(
      static_cast<uint64_t*>(GuestArena::Get().AllocateData(car_size_)));
  guest_.reset(new (GuestArena::Get().AllocateConst(sizeof(GuestData), &kServicesTag, this))
                   GuestData());
  memset(car(), kUninitializedByte, car_size_);
  pi::HandoffHob& handoff = handoff_mut();
  handoff.header = {pi::HOB_TYPE_HANDOFF, sizeof(pi::HandoffHob), 0};
  handoff.version = pi::HANDOFF_HOB_VERSION;
  handoff.boot_mode = options.boot_mode;
  handoff.memory_bottom = AddressOf(car());
  handoff.memory_top = AddressOf(car()) + car_size_;
  handoff.free_memory_top = handoff.memory_top;
  // The end marker goes straight behind the handoff HOB. From now on end_offset_ is where the
  // marker stands and where the next HOB will replace it.
  end_offset_ = sizeof(pi::HandoffHob);
  WriteEndOfList();

  FillTable();
  guest_->binding = {&guest_->table, this};
  StoreServicesPointer();
  // The descriptor must point at a GUID in guest memory. The host constant may lie outside it, and
  // GuidInGuest would then keep the PPI from ever matching.
  guest_->permanent_memory_guid = kPermanentMemoryInstalledPpiGuid;
  guest_->permanent_memory_ppi = {pi::PPI_DESCRIPTOR_PPI | pi::PPI_DESCRIPTOR_TERMINATE_LIST,
                                  &guest_->permanent_memory_guid, nullptr};
}

// Pairs each modelled service with a checker. The number in OutWord is the argument word holding
// the out pointer, with the services pointer as word 0: CreateHob(services, type, length, hob) has
// it at word 3.
void PeiFoundation::FillTable() {
  using T = ServiceThunks;
  GuestArena& a = GuestArena::Get();
  pi::ServicesTable& table_ = guest_->table;
  table_.header.signature = pi::PEI_SERVICES_SIGNATURE;
  table_.header.revision = pi::PEI_SERVICES_REVISION;
  table_.header.header_size = sizeof(pi::ServicesTable);
  table_.InstallPpi = a.ThunkFor(&T::InstallPpi, "InstallPpi", &check::InstallPpi);
  table_.ReInstallPpi = a.ThunkFor(&T::ReInstallPpi, "ReInstallPpi", &check::ReInstallPpi);
  table_.LocatePpi = a.ThunkFor(&T::LocatePpi, "LocatePpi", &check::LocatePpi);
  table_.NotifyPpi = a.ThunkFor(&T::NotifyPpi, "NotifyPpi", &check::NotifyPpi);
  table_.GetBootMode = a.ThunkFor(&T::GetBootMode, "GetBootMode", &check::OutWord<1>);
  table_.SetBootMode = a.ThunkFor(&T::SetBootMode, "SetBootMode", &check::OnlyServices);
  table_.GetHobList = a.ThunkFor(&T::GetHobList, "GetHobList", &check::OutWord<1>);
  table_.CreateHob = a.ThunkFor(&T::CreateHob, "CreateHob", &check::OutWord<3>);
  table_.FfsFindNextVolume =
      a.ThunkFor(&T::FfsFindNextVolume, "FfsFindNextVolume", &check::OutWord<2>);
  table_.FfsFindNextFile =
      a.ThunkFor(&T::FfsFindNextFile, "FfsFindNextFile", &check::FfsFindNextFile);
  table_.FfsFindSectionData = T::UnsupportedFn<10>();
  table_.InstallPeiMemory =
      a.ThunkFor(&T::InstallPeiMemory, "InstallPeiMemory", &check::OnlyServices);
  table_.AllocatePages = T::UnsupportedFn<12>();
  table_.AllocatePool = a.ThunkFor(&T::AllocatePool, "AllocatePool", &check::OutWord<2>);
  table_.CopyMem = T::UnsupportedFn<14>();
  table_.SetMem = T::UnsupportedFn<15>();
  table_.ReportStatusCode = T::UnsupportedFn<16>();
  table_.ResetSystem = T::UnsupportedFn<17>();
  T::FillStub<kCpuIoIndex>(guest_->cpu_io_stub,
                           std::make_integer_sequence<uint32_t, kCpuIoMembers>());
  T::FillStub<kPciCfgIndex>(guest_->pci_cfg_stub,
                            std::make_integer_sequence<uint32_t, kPciCfgMembers>());
  table_.CpuIo = guest_->cpu_io_stub;
  table_.PciCfg = guest_->pci_cfg_stub;
  table_.FfsFindFileByName = T::UnsupportedFn<20>();
  table_.FfsGetFileInfo = T::UnsupportedFn<21>();
  table_.FfsGetVolumeInfo = T::UnsupportedFn<22>();
  table_.RegisterForShadow = T::UnsupportedFn<23>();
  table_.FindSectionData3 = T::UnsupportedFn<24>();
  table_.FfsGetFileInfo2 = T::UnsupportedFn<25>();
  table_.ResetSystem2 = T::UnsupportedFn<26>();
  table_.FreePages = T::UnsupportedFn<27>();
  // The checksum covers the table with this field as zero, so it is computed last; a slot changed
  // afterwards would make it stale.
  table_.header.crc32 = 0;
  table_.header.crc32 = Crc32(reinterpret_cast<const uint8_t*>(&table_), sizeof(table_));
}

// On IA-32 the PI convention keeps the services pointer in the four bytes just below the IDT base.
// idt_base() is the address of entry 1, at byte 8 of the array, so the pointer goes into bytes 4
// to 7.
void PeiFoundation::StoreServicesPointer() {
  static_assert(sizeof(pi::HobHeader) == sizeof(uint64_t));
  static_assert(sizeof(GuestData::idt) == 8 * (1 + kIdtEntries));
  uint32_t pointer = uint32_t(AddressOf(services()));
  memcpy(reinterpret_cast<uint8_t*>(guest_->idt) + sizeof(uint32_t), &pointer, sizeof(pointer));
}

uint32_t PeiFoundation::idt_base() const { return uint32_t(AddressOf(&guest_->idt[1])); }

// Returns the new event for the caller to fill in. The reference holds only until the next Log,
// which may move the vector, so code that calls into the module keeps an index instead. Once
// kEventsKept is reached the caller gets a scratch event and only the dropped count grows, so
// callers need not tell the two apart.
Event& PeiFoundation::Log(EventKind kind) {
  Event event;
  event.kind = kind;
  event.time = now_ ? now_() : 0;
  event.depth = depth_;
  if (events_.size() >= kEventsKept) {
    ++events_dropped_;
    return event_not_kept_ = event;
  }
  events_.push_back(event);
  return events_.back();
}

// For this kind of event, flags holds the member number and not descriptor flags.
void PeiFoundation::NoteUnsupported(uint32_t index, uint32_t member) {
  Event& event = Log(EventKind::kUnsupportedService);
  event.value = index;
  event.flags = member;
  event.status = pi::EFI_UNSUPPORTED;
}

// Says whether this call has to fail. With a countdown of 3, two calls pass (3 to 2, 2 to 1) and
// the third fails. A sticky fault then fails every later call; any other is spent, its countdown
// being 0, which also means that no fault is armed.
bool PeiFoundation::TakeFault(Fault* fault) {
  if (fault->tripped) return true;
  if (fault->countdown == 0) return false;
  if (--fault->countdown != 0) return false;
  fault->tripped = fault->sticky;
  return true;
}

// Runs an entry point, through module_call_ when that is set and as a direct call otherwise. The
// waiting notifications run afterwards whatever the entry returned, and the caller gets the
// entry's own status.
pi::Status PeiFoundation::Dispatch(pi::ModuleEntryPoint entry, pi::FileHandle file) {
  if (entry == nullptr) return pi::EFI_INVALID_PARAMETER;
  // The position is kept because the module's calls add events behind this one. If the log was
  // already full, the index equals its size and the status is written nowhere.
  size_t index = events_.size();
  Log(EventKind::kDispatch).address = AddressOf(reinterpret_cast<const void*>(entry));
  pi::Status status =
      module_call_ ? module_call_(AddressOf(reinterpret_cast<const void*>(entry)),
                                  {uint32_t(AddressOf(file)), uint32_t(AddressOf(services()))})
                   : entry(file, services());
  if (index < events_.size()) events_[index].status = status;
  RunDispatchNotifications();
  return status;
}

// ---------------------------------------------------------------- HOBs

void PeiFoundation::WriteEndOfList() {
  // Has to follow every change of end_offset_. The handoff HOB counts the 8-byte marker as used,
  // so free memory starts 8 bytes past end_offset_.
  pi::HobHeader end = {pi::HOB_TYPE_END_OF_HOB_LIST, sizeof(pi::HobHeader), 0};
  memcpy(car() + end_offset_, &end, sizeof(end));
  pi::HandoffHob& handoff = handoff_mut();
  handoff.end_of_hob_list = AddressOf(car()) + end_offset_;
  handoff.free_memory_bottom = AddressOf(car()) + end_offset_ + sizeof(pi::HobHeader);
}

// Appends a HOB over the old end marker and writes a new marker behind it. The length includes the
// header and is rounded up, so 0x1D takes 0x20 bytes. *hob is set only on success.
pi::Status PeiFoundation::AddHob(uint16_t type, uint32_t length, void** hob) {
  if (length < sizeof(pi::HobHeader)) return pi::EFI_INVALID_PARAMETER;
  // The length is 32 bits wide so that rounding cannot wrap: 0xFFF9 becomes 0x10000 and is
  // refused, while 0xFFF8 still fits the header's field.
  uint32_t rounded = (length + kHobAlignment - 1) & ~(kHobAlignment - 1);
  if (rounded > kMaxHobLength) return pi::EFI_OUT_OF_RESOURCES;
  // The extra header is the room for the end marker that must follow. The sum is taken in 64 bits
  // so that it cannot wrap.
  if (uint64_t(end_offset_) + rounded + sizeof(pi::HobHeader) > car_size_) {
    return pi::EFI_OUT_OF_RESOURCES;
  }
  uint8_t* at = car() + end_offset_;
  pi::HobHeader header = {type, uint16_t(rounded), 0};
  memcpy(at, &header, sizeof(header));
  // The body holds only filler, so whoever adds a HOB must write each field it relies on, as
  // InstallPermanentMemory does.
  memset(at + sizeof(header), kUninitializedByte, rounded - sizeof(header));
  end_offset_ += rounded;
  WriteEndOfList();
  *hob = at;
  return pi::EFI_SUCCESS;
}

pi::Status PeiFoundation::CreateHob(uint16_t type, uint16_t length, void** hob) {
  Event& event = Log(EventKind::kHobCreated);
  event.value = type;
  event.length = length;
  if (hob == nullptr) return event.status = pi::EFI_INVALID_PARAMETER;
  // The fault is taken before AddHob looks at the request, so a call that would fail anyway still
  // uses up a count.
  event.status = TakeFault(&hob_fault_) ? pi::EFI_OUT_OF_RESOURCES : AddHob(type, length, hob);
  if (pi::IsError(event.status)) {
    *hob = nullptr;
    return event.status;
  }
  event.address = AddressOf(*hob);
  // Replaces the requested length in the log with the rounded one that the HOB really has.
  event.length = static_cast<const pi::HobHeader*>(*hob)->length;
  return event.status;
}

pi::Status PeiFoundation::AllocatePool(pi::Uintn size, void** buffer) {
  Event& event = Log(EventKind::kPoolAllocated);
  event.value = size;
  if (buffer == nullptr) return event.status = pi::EFI_INVALID_PARAMETER;
  void* hob = nullptr;
  // The fault comes first in the test so that an oversized request counts toward it too. The size
  // is limited before the header size is added to it.
  if (TakeFault(&pool_fault_) || size > kMaxPoolSize) {
    event.status = pi::EFI_OUT_OF_RESOURCES;
  } else {
    // A pool buffer is the body of a HOB, so it draws on the same region as CreateHob and is bound
    // by the same 16-bit length.
    event.status = AddHob(pi::HOB_TYPE_MEMORY_POOL, sizeof(pi::PoolHob) + size, &hob);
  }
  if (pi::IsError(event.status)) {
    *buffer = nullptr;
    return event.status;
  }
  *buffer = static_cast<uint8_t*>(hob) + sizeof(pi::PoolHob);
  event.address = AddressOf(*buffer);
  event.length = static_cast<const pi::HobHeader*>(hob)->length;
  return event.status;
}

pi::Status PeiFoundation::GetHobList(void** hob_list) {
  if (hob_list == nullptr) return pi::EFI_INVALID_PARAMETER;
  *hob_list = car();
  return pi::EFI_SUCCESS;
}

// The mode is kept in the handoff HOB alone, so a module that writes to that HOB directly changes
// what this returns.
pi::Status PeiFoundation::GetBootMode(pi::BootMode* mode) {
  if (mode == nullptr) return pi::EFI_INVALID_PARAMETER;
  *mode = handoff().boot_mode;
  Log(EventKind::kBootModeGet).value = *mode;
  return pi::EFI_SUCCESS;
}

pi::Status PeiFoundation::SetBootMode(pi::BootMode mode) {
  handoff_mut().boot_mode = mode;
  Log(EventKind::kBootModeSet).value = mode;
  return pi::EFI_SUCCESS;
}

// Walks the list from its bytes and not by end_offset_, because the module can write to the
// region. The end marker is included when the walk reaches it; a result without it as the last
// element means the list is broken.
std::vector<const pi::HobHeader*> PeiFoundation::Hobs() const {
  std::vector<const pi::HobHeader*> hobs;
  uint32_t offset = 0;
  while (uint64_t(offset) + sizeof(pi::HobHeader) <= car_size_) {
    auto hob = reinterpret_cast<const pi::HobHeader*>(car() + offset);
    // A length of 0 would hold the walk in place forever, and one beyond the region would lead out
    // of it. The end marker's own length is not tested.
    if (hob->type != pi::HOB_TYPE_END_OF_HOB_LIST &&
        (hob->length < sizeof(pi::HobHeader) || uint64_t(offset) + hob->length > car_size_)) {
      break;
    }
    hobs.push_back(hob);
    // A length that is no multiple of 8 leaves the next HOB nowhere a HOB
    // can start: the list ends there, short of its end (the report says so).
    if (hob->type == pi::HOB_TYPE_END_OF_HOB_LIST || hob->length % 8 != 0) break;
    offset += hob->length;
  }
  return hobs;
}

std::vector<const pi::GuidHob*> PeiFoundation::GuidHobs(const pi::Guid& name) const {
  std::vector<const pi::GuidHob*> found;
  for (const pi::HobHeader* hob : Hobs()) {
    // In a shorter HOB the name would be read past the HOB's own end.
    if (hob->type != pi::HOB_TYPE_GUID_EXTENSION || hob->length < sizeof(pi::GuidHob)) continue;
    auto guid_hob = reinterpret_cast<const pi::GuidHob*>(hob);
    if (SameGuid(guid_hob->name, name)) found.push_back(guid_hob);
  }
  return found;
}

// ---------------------------------------------------------------- PPIs

template <typename Descriptor>
uint32_t PeiFoundation::ListLength(const Descriptor* list) {
  // Counts the entries including the terminating one, which is a real entry and not a blank, so a
  // single flagged entry gives 1. A result of 0 refuses the list: it is null, has an unusable
  // entry, or does not end within kMaxListEntries.
  if (list == nullptr) return 0;
  for (uint32_t i = 0; i < kMaxListEntries; ++i) {
    if (!EntryUsable(list[i])) return 0;
    if (list[i].flags & pi::PPI_DESCRIPTOR_TERMINATE_LIST) return i + 1;
  }
  return 0;
}

// Takes the whole list or nothing: entries and room are checked before the first one goes in. Only
// the descriptors' addresses are kept, so they must stay in place afterwards.
pi::Status PeiFoundation::InstallPpi(const pi::PpiDescriptor* list) {
  pi::Status refused = pi::EFI_SUCCESS;
  uint32_t count = ListLength(list);
  if (count == 0) {
    refused = pi::EFI_INVALID_PARAMETER;
  } else if (depth_ >= kMaxNotifyDepth || ppis_.size() + count > kMaxPpis) {
    // The depth limit ends a chain of callbacks that each install a PPI and so trigger the next.
    refused = pi::EFI_OUT_OF_RESOURCES;
  }
  if (refused != pi::EFI_SUCCESS) {
    Event& event = Log(EventKind::kPpiInstalled);
    event.context = AddressOf(list);
    return event.status = refused;
  }
  // The whole list is in place before a notification runs, so a callback for its first entry can
  // already locate its last.
  size_t first = ppis_.size();
  for (uint32_t i = 0; i < count; ++i) {
    Event& event = Log(EventKind::kPpiInstalled);
    event.guid = *list[i].guid;
    event.flags = list[i].flags;
    event.address = AddressOf(list[i].ppi);
    event.context = AddressOf(&list[i]);
    event.value = uint32_t(ppis_.size());
    ppis_.push_back({&list[i], next_serial_++});
  }
  NotifyInstalled(first, ppis_.size());
  return pi::EFI_SUCCESS;
}

pi::Status PeiFoundation::ReInstallPpi(const pi::PpiDescriptor* old_ppi,
                                       const pi::PpiDescriptor* new_ppi) {
  Event& event = Log(EventKind::kPpiReinstalled);
  event.context = AddressOf(new_ppi);
  if (old_ppi == nullptr || new_ppi == nullptr || !EntryUsable(*new_ppi)) {
    return event.status = pi::EFI_INVALID_PARAMETER;
  }
  event.guid = *new_ppi->guid;
  event.flags = new_ppi->flags;
  event.address = AddressOf(new_ppi->ppi);
  if (depth_ >= kMaxNotifyDepth) return event.status = pi::EFI_OUT_OF_RESOURCES;
  for (size_t i = 0; i < ppis_.size(); ++i) {
    if (ppis_[i].descriptor != old_ppi) continue;
    event.value = uint32_t(i);
    // The entry keeps its position in ppis_ but gets a new serial, so notifications that ran for
    // the old installation run again for this one.
    ppis_[i] = {new_ppi, next_serial_++};
    // The event must not be used after this call, since callbacks log more events and may move it.
    NotifyInstalled(i, i + 1);
    return pi::EFI_SUCCESS;
  }
  return event.status = pi::EFI_NOT_FOUND;
}

pi::Status PeiFoundation::LocatePpi(const pi::Guid* guid, pi::Uintn instance,
                                    pi::PpiDescriptor** descriptor, void** ppi) {
  Event& event = Log(EventKind::kPpiLocated);
  event.value = instance;
  if (guid == nullptr || ppi == nullptr) return event.status = pi::EFI_INVALID_PARAMETER;
  event.guid = *guid;
  pi::Uintn seen = 0;
  for (const PpiEntry& entry : ppis_) {
    // The short circuit makes seen++ run only for a matching GUID. For instance 1 the first match
    // compares 0 with 1 and is skipped; the second compares 1 with 1 and is taken.
    if (!Names(entry.descriptor->guid, *guid) || seen++ != instance) continue;
    *ppi = entry.descriptor->ppi;
    if (descriptor != nullptr) *descriptor = const_cast<pi::PpiDescriptor*>(entry.descriptor);
    event.address = AddressOf(*ppi);
    return event.status = pi::EFI_SUCCESS;
  }
  return event.status = pi::EFI_NOT_FOUND;
}

// Follows the same pattern as InstallPpi: check everything, record the whole list, then look for
// matches.
pi::Status PeiFoundation::NotifyPpi(const pi::NotifyDescriptor* list) {
  pi::Status refused = pi::EFI_SUCCESS;
  uint32_t count = ListLength(list);
  if (count == 0) {
    refused = pi::EFI_INVALID_PARAMETER;
  } else if (depth_ >= kMaxNotifyDepth || notifications_.size() + count > kMaxNotifications) {
    refused = pi::EFI_OUT_OF_RESOURCES;
  }
  if (refused != pi::EFI_SUCCESS) {
    Event& event = Log(EventKind::kNotifyRegistered);
    event.context = AddressOf(list);
    return event.status = refused;
  }
  size_t first = notifications_.size();
  for (uint32_t i = 0; i < count; ++i) {
    Event& event = Log(EventKind::kNotifyRegistered);
    event.guid = *list[i].guid;
    event.flags = list[i].flags;
    event.address = AddressOf(reinterpret_cast<const void*>(list[i].notify));
    event.context = AddressOf(&list[i]);
    notifications_.push_back({&list[i], next_serial_++});
  }
  // PPIs already present count as well, so a callback registered after its PPI runs before this
  // call returns.
  NotifyRegistered(first, notifications_.size());
  return pi::EFI_SUCCESS;
}

// Callbacks may install PPIs and register notifications, so both vectors can
// grow (and entries be reinstalled) under these loops: they index afresh on
// every step and copy the entries they pass on.
void PeiFoundation::NotifyInstalled(size_t first_ppi, size_t end_ppi) {
  // The PPI range stays fixed because a PPI installed by a callback gets a NotifyInstalled call of
  // its own. A notification added by a callback may turn up in the inner loop after
  // NotifyRegistered has already run it; Invoke drops the repeat.
  for (size_t p = first_ppi; p < end_ppi; ++p) {
    for (size_t n = 0; n < notifications_.size(); ++n) {
      NotifyEntry notify = notifications_[n];
      PpiEntry ppi = ppis_[p];
      if (IsCallback(*notify.descriptor) && Names(notify.descriptor->guid, ppi.descriptor->guid)) {
        Invoke(notify, ppi, uint32_t(p));
      }
    }
  }
}

// The mirror of NotifyInstalled: here the new registrations are the fixed range and the PPIs the
// one that may grow.
void PeiFoundation::NotifyRegistered(size_t first_notify, size_t end_notify) {
  for (size_t n = first_notify; n < end_notify; ++n) {
    for (size_t p = 0; p < ppis_.size(); ++p) {
      NotifyEntry notify = notifications_[n];
      PpiEntry ppi = ppis_[p];
      if (IsCallback(*notify.descriptor) && Names(notify.descriptor->guid, ppi.descriptor->guid)) {
        Invoke(notify, ppi, uint32_t(p));
      }
    }
  }
}

// Serves the registrations that the two functions above pass over. It goes through all pairs after
// each dispatch and leaves it to Invoke to skip those already run.
void PeiFoundation::RunDispatchNotifications() {
  for (size_t n = 0; n < notifications_.size(); ++n) {
    for (size_t p = 0; p < ppis_.size(); ++p) {
      NotifyEntry notify = notifications_[n];
      PpiEntry ppi = ppis_[p];
      if (!IsCallback(*notify.descriptor) && Names(notify.descriptor->guid, ppi.descriptor->guid)) {
        Invoke(notify, ppi, uint32_t(p));
      }
    }
  }
}

// A notification runs at most once for each (registration, installation).
void PeiFoundation::Invoke(NotifyEntry notify, PpiEntry ppi, uint32_t order) {
  // The pair is entered before the call, so a callback that leads back to the same pair does not
  // start itself again.
  if (!fired_.insert({notify.serial, ppi.serial}).second) return;
  size_t index = events_.size();
  Event& event = Log(EventKind::kNotifyInvoked);
  event.guid = *notify.descriptor->guid;
  event.flags = notify.descriptor->flags;
  event.address = AddressOf(reinterpret_cast<const void*>(notify.descriptor->notify));
  event.context = AddressOf(ppi.descriptor->ppi);
  event.value = order;
  // Raised only while the callback runs. Events logged inside carry the deeper level, and
  // InstallPpi, ReInstallPpi and NotifyPpi refuse work once it reaches kMaxNotifyDepth.
  ++depth_;
  pi::Status status =
      module_call_
          ? module_call_(AddressOf(reinterpret_cast<const void*>(notify.descriptor->notify)),
                         {uint32_t(AddressOf(services())), uint32_t(AddressOf(notify.descriptor)),
                          uint32_t(AddressOf(ppi.descriptor->ppi))})
          : notify.descriptor->notify(services(), notify.descriptor, ppi.descriptor->ppi);
  --depth_;
  if (index < events_.size()) events_[index].status = status;
}

// Descriptors stay in guest memory, where their GUID pointer may change after installation, so it
// is tested again for each comparison. With no guest memory set, every pointer passes.
bool PeiFoundation::GuidInGuest(const pi::Guid* guid) const {
  return guest_memory_ == nullptr ||
         guest_memory_->Readable(uint32_t(AddressOf(guid)), sizeof(pi::Guid));
}

bool PeiFoundation::Names(const pi::Guid* guid, const pi::Guid& name) const {
  return GuidInGuest(guid) && SameGuid(*guid, name);
}

// The second pointer has to be tested before it is dereferenced; the other overload then tests the
// first.
bool PeiFoundation::Names(const pi::Guid* a, const pi::Guid* b) const {
  return GuidInGuest(b) && Names(a, *b);
}

std::vector<InstalledPpi> PeiFoundation::InstalledPpis() const {
  std::vector<InstalledPpi> list;
  for (size_t i = 0; i < ppis_.size(); ++i) {
    // The descriptor was the guest's memory when it was installed, and the
    // guest's memory stays; the GUID pointer in it may have changed since.
    const pi::PpiDescriptor& d = *ppis_[i].descriptor;
    // An unreadable GUID is replaced by zeros and flagged, so the flag has to be read before the
    // GUID is used.
    const bool outside = !GuidInGuest(d.guid);
    list.push_back({outside ? pi::Guid{} : *d.guid, d.flags, d.ppi, &d, uint32_t(i), outside});
  }
  return list;
}

// ---------------------------------------------------------------- volumes

bool PeiFoundation::AddFirmwareVolume(const std::vector<uint8_t>& bytes, std::string* error) {
  // The check comes before anything is added, so a rejected volume leaves the instance numbers as
  // they were.
  std::string reason = CheckVolumeHeader(bytes.data(), bytes.size());
  if (!reason.empty()) {
    if (error != nullptr) *error = "firmware volume rejected: " + reason;
    return false;
  }
  // Held by pointer so that growth of the vector does not move the objects FindVolume returns.
  volumes_.push_back(std::make_unique<FirmwareVolume>(bytes.data(), bytes.size()));
  return true;
}

// A handle is the address of a volume's header, as FfsFindNextVolume gives it out. It is only
// compared, so an unknown one yields null without being followed.
const FirmwareVolume* PeiFoundation::FindVolume(pi::FvHandle handle) const {
  for (const auto& volume : volumes_) {
    if (volume->header() == handle) return volume.get();
  }
  return nullptr;
}

pi::Status PeiFoundation::FfsFindNextVolume(pi::Uintn instance, pi::FvHandle* volume) {
  Event& event = Log(EventKind::kVolumeSearch);
  event.value = instance;
  if (volume == nullptr) return event.status = pi::EFI_INVALID_PARAMETER;
  // Instances count from 0 in the order in which the volumes were added.
  if (instance >= volumes_.size()) return event.status = pi::EFI_NOT_FOUND;
  *volume = const_cast<pi::FvHeader*>(volumes_[instance]->header());
  event.address = AddressOf(*volume);
  return event.status = pi::EFI_SUCCESS;
}

pi::Status PeiFoundation::FfsFindNextFile(pi::FvFileType type, pi::FvHandle volume,
                                          pi::FileHandle* file) {
  Event& event = Log(EventKind::kFileSearch);
  event.value = type;
  event.context = AddressOf(volume);
  const FirmwareVolume* fv = FindVolume(volume);
  if (file == nullptr || fv == nullptr) return event.status = pi::EFI_INVALID_PARAMETER;
  const pi::FfsFileHeader* found = nullptr;
  event.status = fv->FindNextFile(type, *file, &found);
  // Only the end of the search clears the handle; after any other error it keeps the caller's
  // value.
  if (event.status == pi::EFI_NOT_FOUND) *file = nullptr;
  if (event.status != pi::EFI_SUCCESS) return event.status;
  *file = const_cast<pi::FfsFileHeader*>(found);
  event.address = AddressOf(found);
  event.guid = found->name;
  return event.status;
}

// ---------------------------------------------------------------- memory

pi::Status PeiFoundation::InstallPeiMemory(uint64_t base, uint64_t length) {
  // This call only notes the range, and nothing is announced until SwitchToPeiMemory. A second
  // registration is refused even before the switch.
  if (permanent_memory_ || pei_memory_registered_) return pi::EFI_ALREADY_STARTED;
  // An unsigned sum below base has wrapped: base 0xFFFFFFFFFFFFF000 with length 0x1000 gives 0 and
  // is refused.
  if (length == 0 || base + length < base) return pi::EFI_INVALID_PARAMETER;
  pei_memory_registered_ = true;
  pei_memory_base_ = base;
  pei_memory_length_ = length;
  return pi::EFI_SUCCESS;
}

// The second half of the handover, which needs a range from InstallPeiMemory. The result is that
// of installing the PPI, and callbacks waiting for it run inside this call.
pi::Status PeiFoundation::SwitchToPeiMemory() {
  Event& event = Log(EventKind::kPermanentMemory);
  event.address = pei_memory_base_;
  event.length = pei_memory_length_;
  if (permanent_memory_) return event.status = pi::EFI_ALREADY_STARTED;
  if (!pei_memory_registered_) return event.status = pi::EFI_NOT_READY;
  // Set before the PPI goes in, so a callback that calls InstallPeiMemory already gets
  // EFI_ALREADY_STARTED.
  permanent_memory_ = true;
  return InstallPpi(&guest_->permanent_memory_ppi);
}

// Needs no earlier InstallPeiMemory and also describes the range in a resource HOB. The HOB goes
// in before the PPI, so a callback on the PPI can find it.
pi::Status PeiFoundation::InstallPermanentMemory(uint64_t base, uint64_t length) {
  Event& event = Log(EventKind::kPermanentMemory);
  event.address = base;
  event.length = length;
  if (permanent_memory_) return event.status = pi::EFI_ALREADY_STARTED;
  void* hob = nullptr;
  // Goes to AddHob directly, so an armed hob_fault_ is neither used up nor able to make this fail.
  event.status = AddHob(pi::HOB_TYPE_RESOURCE_DESCRIPTOR, sizeof(pi::ResourceHob), &hob);
  if (pi::IsError(event.status)) return event.status;
  auto& resource = *static_cast<pi::ResourceHob*>(hob);
  resource.owner = {};
  resource.resource_type = pi::RESOURCE_SYSTEM_MEMORY;
  resource.resource_attributes = pi::RESOURCE_ATTRIBUTE_PRESENT |
                                 pi::RESOURCE_ATTRIBUTE_INITIALIZED | pi::RESOURCE_ATTRIBUTE_TESTED;
  resource.physical_start = base;
  resource.resource_length = length;
  // This second Log may move the vector, so the first event is not touched from here on.
  Event& hob_event = Log(EventKind::kHobCreated);
  hob_event.value = pi::HOB_TYPE_RESOURCE_DESCRIPTOR;
  hob_event.address = AddressOf(hob);
  hob_event.length = resource.header.length;
  // Sets this HOB apart in the log from those the module asked for through CreateHob.
  hob_event.flags = kOwnHob;
  permanent_memory_ = true;
  return InstallPpi(&guest_->permanent_memory_ppi);
}

}  // namespace sim
