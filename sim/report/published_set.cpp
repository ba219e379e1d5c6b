/*
 * Judges a finished boot by its event log and by the records it left. The log yields the service
 * calls and callbacks that failed, each with the phase it fell in. The installed PPIs and the HOB
 * list yield record names, which are compared with those of a second, fault-free boot when the
 * scenario injects a fault. The same records are also checked for missing links, null pointers and
 * unpaired HOBs. The policy checks copy the module's data through PublishedMemory, so a pointer
 * outside the guest's memory becomes a line in the result, not a stray read.
 */
#include "sim/report/published_set.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <string_view>

#include "pi/pi_hob.h"
#include "premem/config_block.h"
#include "premem/cpu_policy.h"
#include "premem/guids.h"
#include "premem/meminit_services.h"
#include "premem/sa_config_blocks.h"
#include "sim/foundation/guid.h"
#include "sim/report/boot_facts.h"
#include "sim/report/published_memory.h"
#include "sim/report/text.h"

namespace sim {

namespace {

std::string Hex(uint64_t value) { return HexText(value); }

// The event range of a phase is half open: a phase from 10 to 20 holds event 19 but not 20. Phases
// that did not run are passed over, and an event outside all of them gets an empty name.
std::string PhaseOf(const BootRun& run, size_t event) {
  for (const PhaseRecord& phase : run.phases()) {
    if (phase.ran && event >= phase.event_begin && event < phase.event_end) return phase.name;
  }
  return "";
}

// The service an event stands for; empty for events that are no call.
const char* ServiceOf(const Event& e) {
  switch (e.kind) {
    case EventKind::kDispatch:
      return "module entry";
    case EventKind::kPpiInstalled:
      return "InstallPpi";
    case EventKind::kPpiReinstalled:
      return "ReInstallPpi";
    case EventKind::kPpiLocated:
      return "LocatePpi";
    case EventKind::kNotifyRegistered:
      return "NotifyPpi";
    case EventKind::kHobCreated:
      // A HOB event flagged kOwnHob is not taken as a CreateHob call, so it neither appears as a
      // failure nor advances the call number.
      return (e.flags & kOwnHob) != 0 ? "" : "CreateHob";
    case EventKind::kPoolAllocated:
      return "AllocatePool";
    case EventKind::kVolumeSearch:
      return "FfsFindNextVolume";
    case EventKind::kFileSearch:
      return "FfsFindNextFile";
    case EventKind::kPermanentMemory:
      return "InstallPermanentMemory";
    case EventKind::kUnsupportedService:
      return "unsupported service";
    default:
      return "";
  }
}

// For these services EFI_NOT_FOUND is an ordinary answer, and FailedServiceCalls does not list it.
bool IsLookup(EventKind kind) {
  return kind == EventKind::kPpiLocated || kind == EventKind::kVolumeSearch ||
         kind == EventKind::kFileSearch;
}

// Copies the bytes since a slot in a byte buffer need not be aligned for a uint32_t.
uint32_t Word(const uint8_t* at) {
  uint32_t value;
  memcpy(&value, at, sizeof value);
  return value;
}

// The name serves as the record's identity in MissingRecords, so it carries the GUID or the type
// and range. Two memory HOBs that differ only in length count as different records.
std::string HobRecordName(const pi::HobHeader* hob) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(hob);
  std::string name = "HOB " + HobTypeName(hob->type);
  // The length is tested before the larger structure is read, here and for the two types below. A
  // HOB too short for its type falls through to the bare type name.
  if (hob->type == pi::HOB_TYPE_GUID_EXTENSION && hob->length >= sizeof(pi::GuidHob)) {
    pi::Guid guid;
    memcpy(&guid, bytes + offsetof(pi::GuidHob, name), sizeof guid);
    return name + " " + ModuleGuidName(guid);
  }
  if (hob->type == pi::HOB_TYPE_RESOURCE_DESCRIPTOR && hob->length >= sizeof(pi::ResourceHob)) {
    pi::ResourceHob r;
    memcpy(&r, bytes, sizeof r);
    return name + " " + ResourceTypeName(r.resource_type) + " " + Hex(r.physical_start) + "+" +
           Hex(r.resource_length);
  }
  if (hob->type == pi::HOB_TYPE_MEMORY_ALLOCATION &&
      hob->length >= sizeof(pi::MemoryAllocationHob)) {
    pi::MemoryAllocationHob a;
    memcpy(&a, bytes, sizeof a);
    return name + " " + MemoryTypeName(a.memory_type) + " " + Hex(a.memory_base) + "+" +
           Hex(a.memory_length);
  }
  return name;
}

// Leaves out the HOBs that only frame or manage the list: handoff, pool, unused and end marker.
// They say nothing about what the module published.
bool IsRecord(uint16_t type) {
  return type != pi::HOB_TYPE_HANDOFF && type != pi::HOB_TYPE_MEMORY_POOL &&
         type != pi::HOB_TYPE_UNUSED && type != pi::HOB_TYPE_END_OF_HOB_LIST;
}

// Copies `size` bytes of the module's record at `address`; false, with the
// problem that they are not all the guest's memory, when they are not.
// `what()` names them (only then).
template <typename Name>
bool ReadRecord(const PublishedMemory& memory, void* to, uint32_t address, uint32_t size,
                const Name& what, std::vector<std::string>* problems) {
  if (memory.Copy(to, address, size)) return true;
  // Copy only says yes or no, so Readable is asked for the length of the readable part, which the
  // message quotes, as in "after 0 of 4 bytes".
  problems->push_back(OutsideText(what(), address, memory.Readable(address, size), size));
  return false;
}

// The system-agent table: block 5 carries the memory-init services and the
// buffers of the board's memory data; none may be null in a published table.
void CheckSaPolicy(const PublishedMemory& memory, uint32_t table,
                   std::vector<std::string>* problems) {
  premem::ConfigBlockTableHeader header;
  if (!ReadRecord(
          memory, &header, table, sizeof header, [] { return "SaPolicyPpi: the table"; },
          problems)) {
    return;
  }
  // The marker comes before any use of block_count and block_offset, which mean nothing in a
  // record that is not such a table.
  if (header.marker != premem::kConfigBlockTableMarker) {
    problems->push_back("SaPolicyPpi: the table has no config-block marker");
    return;
  }
  // A block_count above kMaxConfigBlocks is cut to that limit, so a wrong count cannot drive the
  // index into block_offset further.
  for (uint32_t i = 0; i < header.block_count && i < premem::kMaxConfigBlocks; ++i) {
    // The sum wraps at 32 bits, so a wrong offset can lead to any address, also below the table.
    // ReadRecord decides whether there is something to read.
    const uint32_t block = table + header.block_offset[i];
    const auto name = [i](const char* part = "") {
      return "SaPolicyPpi: block " + std::to_string(i) + part;
    };
    premem::ConfigBlockHeader block_header;
    // An unreadable header is reported and the search goes on, so one wrong offset does not hide
    // the remaining blocks.
    if (!ReadRecord(memory, &block_header, block, sizeof block_header, name, problems)) continue;
    if (block_header.block_id != premem::kMemoryInitServiceTableId) continue;
    uint8_t slots[sizeof(MemoryInitServices)];
    if (!ReadRecord(
            memory, slots, block + offsetof(MemoryInitServiceTable, services), sizeof slots,
            [&] { return name("'s service slots"); }, problems)) {
      return;
    }
    for (uint32_t slot = 0; slot < sizeof(MemoryInitServices) / sizeof(uint32_t); ++slot) {
      if (Word(slots + 4 * slot) == 0) {
        problems->push_back("SaPolicyPpi: memory-init service slot " + std::to_string(slot) +
                            " is null");
        // The first null slot ends the whole check: an unfilled table gives one line, not one per
        // slot, and its data pointers are not looked at.
        return;
      }
    }
    const size_t buffers[] = {offsetof(MemoryInitServiceTable, spd_images),
                              offsetof(MemoryInitServiceTable, lane_mask_table),
                              offsetof(MemoryInitServiceTable, lane_permutation_table),
                              offsetof(MemoryInitServiceTable, board_mem_values)};
    for (size_t offset : buffers) {
      uint8_t pointer[4];
      if (!ReadRecord(
              memory, pointer, block + uint32_t(offset), sizeof pointer,
              [&] { return name("'s memory data pointer at offset ") + Hex(offset); }, problems)) {
        // Unlike the slots, the four data pointers are judged one by one, so each bad one gets its
        // own line.
        continue;
      }
      if (Word(pointer) == 0) {
        problems->push_back("SaPolicyPpi: the memory data pointer at block 5 offset " +
                            Hex(offset) + " is null");
      }
    }
    // Only the first block with the service table's id is examined. The message after the loop is
    // reached when no readable header carried that id.
    return;
  }
  problems->push_back("SaPolicyPpi: no memory-init service block");
}

void CheckCpuPolicy(const PublishedMemory& memory, uint32_t interface,
                    std::vector<std::string>* problems) {
  premem::CpuPolicy policy;
  if (!ReadRecord(
          memory, &policy, interface, sizeof policy, [] { return "CpuPolicyPpi: the policy"; },
          problems)) {
    return;
  }
  if (policy.aux == nullptr) {
    problems->push_back("CpuPolicyPpi: published without its update (no linked record)");
    return;
  }
  // The pointer came from the module's record, so it is taken as a number and read through
  // ReadRecord, never dereferenced. With the linked record at 0x12345678 and detail 4 bytes into
  // it, the address read is 0x1234567C.
  const uint32_t aux = uint32_t(reinterpret_cast<uintptr_t>(policy.aux));
  uint8_t detail[4];
  if (!ReadRecord(
          memory, detail, aux + offsetof(premem::CpuPolicyAuxRecord, detail), sizeof detail,
          [] { return "CpuPolicyPpi: the linked record's detail pointer"; }, problems)) {
    return;
  }
  if (Word(detail) == 0) problems->push_back("CpuPolicyPpi: the linked record has no detail");
}

bool IsMmioResource(const pi::HobHeader* hob) {
  if (hob->type != pi::HOB_TYPE_RESOURCE_DESCRIPTOR || hob->length < sizeof(pi::ResourceHob))
    return false;
  return reinterpret_cast<const pi::ResourceHob*>(hob)->resource_type ==
         pi::RESOURCE_MEMORY_MAPPED_IO;
}

bool IsMmioAllocation(const pi::HobHeader* hob) {
  if (hob->type != pi::HOB_TYPE_MEMORY_ALLOCATION ||
      hob->length < sizeof(pi::MemoryAllocationHob)) {
    return false;
  }
  return reinterpret_cast<const pi::MemoryAllocationHob*>(hob)->memory_type == pi::MEMORY_TYPE_MMIO;
}

// Both arguments must already have passed IsMmioResource and IsMmioAllocation, which check type
// and length; the casts here rely on that.
bool SameRange(const pi::HobHeader* resource, const pi::HobHeader* allocation) {
  const auto* r = reinterpret_cast<const pi::ResourceHob*>(resource);
  const auto* a = reinterpret_cast<const pi::MemoryAllocationHob*>(allocation);
  return r->physical_start == a->memory_base && r->resource_length == a->memory_length;
}

// The module's reserved ranges; a resource HOB another module (the harness
// standing in for it) left is its own affair.
void CheckHobPairs(const BootRun& run, const std::vector<const pi::HobHeader*>& hobs,
                   std::vector<std::string>* problems) {
  // A memory-mapped range is expected as two neighbouring HOBs, the resource first and then an
  // allocation with the same base and length. Each HOB looks for its partner, so a neighbouring
  // pair whose lengths differ, say 0x1000 and 0x2000, gives two lines.
  for (size_t i = 0; i < hobs.size(); ++i) {
    if (run.CreatedByHarness(hobs[i])) continue;
    if (IsMmioResource(hobs[i])) {
      // The index test must stay first, since it keeps hobs[i + 1] from being read at the end of
      // the list.
      if (i + 1 >= hobs.size() || !IsMmioAllocation(hobs[i + 1]) ||
          !SameRange(hobs[i], hobs[i + 1])) {
        problems->push_back(HobRecordName(hobs[i]) + " without its allocation HOB");
      }
    }
    if (IsMmioAllocation(hobs[i])) {
      if (i == 0 || !IsMmioResource(hobs[i - 1]) || !SameRange(hobs[i - 1], hobs[i])) {
        problems->push_back(HobRecordName(hobs[i]) + " without its resource HOB");
      }
    }
  }
}

}  // namespace

std::vector<FailedCall> FailedServiceCalls(const BootRun& run) {
  std::vector<FailedCall> failed;
  // The calls so far of each service: a handful of services, each name one
  // literal of ServiceOf, so the same pointer is the same name.
  std::vector<std::pair<std::string_view, uint32_t>> numbers;
  const std::vector<Event>& events = run.foundation().events();
  for (size_t i = 0; i < events.size(); ++i) {
    const Event& e = events[i];
    const std::string_view service = ServiceOf(e);
    if (service.empty()) continue;
    // One InstallPpi or NotifyPpi call logs an event per list entry; a
    // refused list logs one event and no entry.
    const bool per_entry =
        e.kind == EventKind::kPpiInstalled || e.kind == EventKind::kNotifyRegistered;
    // An entry continues the previous call when the event before it has the same kind and its
    // descriptor lies directly in front. With 12-byte descriptors, contexts 0x1000, 0x100C and
    // 0x1018 are one call, and 0x2000 starts the next. The test for i == 0 guards the look back.
    const bool new_call = !per_entry || e.status != pi::EFI_SUCCESS || e.context == 0 || i == 0 ||
                          events[i - 1].kind != e.kind ||
                          events[i - 1].context + sizeof(pi::PpiDescriptor) != e.context;
    uint32_t* number = nullptr;
    for (auto& [name, count] : numbers) {
      if (name.data() == service.data() || name == service) {
        number = &count;
        break;
      }
    }
    // The pointer is good for this pass only, because a later emplace_back may move the elements.
    if (number == nullptr) number = &numbers.emplace_back(service, 0).second;
    // Counted before the filters below, so the number includes successful calls: an AllocatePool
    // that fails after two good ones is reported as number 3.
    if (new_call) ++*number;
    if (!pi::IsError(e.status)) continue;
    if (IsLookup(e.kind) && e.status == pi::EFI_NOT_FOUND) continue;
    failed.push_back({std::string(service), *number, e.status, PhaseOf(run, i)});
  }
  return failed;
}

std::vector<CallbackStatus> FailedCallbacks(const BootRun& run) {
  std::vector<CallbackStatus> failed;
  const std::vector<Event>& events = run.foundation().events();
  for (size_t i = 0; i < events.size(); ++i) {
    const Event& e = events[i];
    // Any status other than EFI_SUCCESS is listed here, whereas FailedServiceCalls asks IsError.
    if (e.kind != EventKind::kNotifyInvoked || e.status == pi::EFI_SUCCESS) continue;
    failed.push_back({e.guid, uint32_t(e.address), e.status, PhaseOf(run, i)});
  }
  return failed;
}

// Names PPIs first, then HOBs, and keeps duplicates, which MissingRecords counts. PPIs the harness
// installed are left out; HOBs are not filtered by who created them.
std::vector<std::string> PublishedRecords(const BootRun& run) {
  std::vector<std::string> records;
  for (const InstalledPpi& ppi : run.foundation().InstalledPpis()) {
    if (run.InstalledByHarness(ppi)) continue;
    records.push_back("PPI " + ModuleGuidName(ppi.guid));
  }
  for (const pi::HobHeader* hob : run.foundation().Hobs()) {
    if (IsRecord(hob->type)) records.push_back(HobRecordName(hob));
  }
  return records;
}

// Compares by count, not just by presence: expected A, A, B against actual A, C gives A, B.
// Records found only in `actual` are not reported, and the result keeps the order of `expected`.
std::vector<std::string> MissingRecords(const std::vector<std::string>& expected,
                                        const std::vector<std::string>& actual) {
  std::map<std::string, int> have;
  for (const std::string& name : actual) ++have[name];
  std::vector<std::string> missing;
  for (const std::string& name : expected) {
    if (have[name] > 0) {
      --have[name];
    } else {
      missing.push_back(name);
    }
  }
  return missing;
}

bool InjectsFault(const Scenario& scenario) {
  return scenario.faults.fail_pool_allocation != 0 || scenario.faults.fail_hob_creation != 0;
}

// Runs a complete second boot to get the expected records, so it costs as much as the first. Only
// the faults are reset; the rest of the scenario stays equal, or other differences would show up
// as missing records.
std::vector<std::string> RecordsMissingAgainstFaultFree(const BootRun& run) {
  if (!InjectsFault(run.scenario())) return {};
  Scenario clean = run.scenario();
  clean.faults = FaultSpec();
  BootRun reference(clean);
  reference.Run();
  return MissingRecords(PublishedRecords(reference), PublishedRecords(run));
}

std::vector<std::string> InconsistentRecords(const BootRun& run) {
  std::vector<std::string> problems;
  const PublishedMemory memory(run.foundation().guest_memory());
  for (const InstalledPpi& ppi : run.foundation().InstalledPpis()) {
    if (run.InstalledByHarness(ppi)) continue;
    // A null interface is passed over here, and a policy PPI that was not installed at all gives
    // no line either.
    const uint32_t interface = uint32_t(reinterpret_cast<uintptr_t>(ppi.interface));
    if (SameGuid(ppi.guid, premem::kSaPolicyPpiGuid) && interface != 0) {
      CheckSaPolicy(memory, interface, &problems);
    }
    if (SameGuid(ppi.guid, premem::kCpuPolicyPpiGuid) && interface != 0) {
      CheckCpuPolicy(memory, interface, &problems);
    }
  }
  const std::vector<const pi::HobHeader*> hobs = run.foundation().Hobs();
  // The empty test comes first because back() needs an element.
  if (hobs.empty() || hobs.back()->type != pi::HOB_TYPE_END_OF_HOB_LIST) {
    problems.push_back("the HOB list does not reach its end-of-list HOB");
  }
  CheckHobPairs(run, hobs, &problems);
  return problems;
}

}  // namespace sim
