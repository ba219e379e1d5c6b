// What a simulated boot did, gathered once from the foundation's event log,
// the HOB list, the PPI database and the machine's trace. The human report,
// the JSON report and the Chrome trace are all written from these facts.
#pragma once

#include <stdint.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pi/pi_types.h"
#include "sim/report/detected_inputs.h"
#include "sim/report/published_set.h"
#include "sim/report/record_layout.h"
#include "sim/scenario/boot_runner.h"

namespace sim {

// A named field of a decoded record: a number, or (when `text` is not
// empty) a text such as a GUID or a variable's name.
struct Field {
  Field() = default;
  Field(std::string_view field_name, uint64_t field_value,
        std::string_view field_text = std::string_view())
      : name(field_name), value(field_value), text(field_text) {}
  std::string name;
  uint64_t value = 0;
  std::string text;
};

struct PpiFact {
  uint32_t order = 0;
  pi::Guid guid = {};
  std::string name;
  uint32_t flags = 0;
  uint32_t descriptor = 0;
  uint32_t interface = 0;
  bool by_module = true;  // false: installed by the harness standing in for another module
  std::string phase;      // the boot phase it was installed in
  uint64_t time_ns = 0;
  // The interface record, complete: a pool-allocated record up to the end of
  // its allocation, a known fixed-size interface by its size. False when the
  // size cannot be known (the bytes are then empty).
  bool record_known = false;
  MemoryBlock record;
  // Pool buffers the record (or a buffer reached from it) points at.
  std::vector<MemoryBlock> buffers;
  // Fields of a record whose layout this project knows; `note` says what a
  // PPI without an interface stands for.
  std::vector<Field> fields;
  std::string note;
  // The module's records field by field, by the public headers' names.
  RecordFields record_fields;
  // In an image's boot, what of the record lies outside the guest's memory
  // (the record holds the bytes before it), or that the descriptor's GUID
  // does; empty when nothing.
  std::string outside;
};

struct HobFact {
  uint32_t address = 0;
  uint16_t type = 0;
  uint16_t length = 0;
  std::string type_name;  // "GUID extension", "resource descriptor", ...
  bool has_guid = false;
  pi::Guid guid = {};    // GUID extension HOBs: the name
  std::string name;      // the GUID's name, or the type name
  bool decoded = false;  // fields come from a layout this project knows
  std::vector<Field> fields;
  std::vector<uint8_t> bytes;  // the whole HOB, header included
  // A module's GUID HOB's data field by field (offsets from the data).
  RecordFields record_fields;
};

struct PostCodeFact {
  uint16_t port;
  uint8_t width;
  uint32_t value;
  uint64_t time_ns;
};

// A register write as the machine saw it; a run of identical writes (a
// poll's clearing write) is one with its count.
struct RegisterWriteFact {
  AccessKind kind;
  uint8_t width;  // bytes
  uint32_t address;
  uint64_t value;
  std::string device;
  uint32_t count = 1;
};

struct PcdSetFact {
  uint32_t token;
  uint16_t value;
};

struct DeviceCounts {
  uint64_t reads = 0;
  uint64_t writes = 0;
};

// An option byte the scenario changed: its group, index, the compiled-in
// value and the one the boot read.
struct OptionOverrideFact {
  std::string group;
  uint32_t index = 0;
  uint8_t compiled = 0;
  uint8_t value = 0;
};

// The settings guard and the PCH extension stand-ins, when a scenario has
// them: what they answer and the calls the module made.
struct SettingsGuardFact {
  uint8_t check = 0;             // what GuardCheck returns
  uint32_t checks = 0;           // GuardCheck calls
  std::vector<uint32_t> starts;  // GuardStart arguments, in order
};
struct PchExtensionFact {
  uint32_t status = 0;          // what its function returns
  std::vector<uint32_t> calls;  // the selector of each call
};

struct BootFacts {
  std::string scenario;
  // The HOB region: pointers into it are named by their offset.
  RegionNames regions;
  std::string description;
  // What the module saw of its inputs (the report's head).
  DetectedInputs detected;
  pi::BootMode initial_boot_mode = 0;
  pi::BootMode final_boot_mode = 0;
  // The board from the first PlatformInfoHob.
  bool board_known = false;
  uint16_t board_id = 0;
  std::vector<Field> board;
  std::vector<PhaseRecord> phases;
  // The module's steps in the order they began (a traced boot only).
  std::vector<StepSpanRecord> steps;
  ResetRecord reset;
  std::vector<PpiFact> ppis;
  std::vector<HobFact> hobs;
  std::vector<PostCodeFact> post_codes;  // the first PostCodePort::kKept writes
  uint64_t post_codes_dropped = 0;       // writes after those
  // Every register write in order, when the boot kept its accesses
  // (register_writes_kept; premem-boot does with --json).
  bool register_writes_kept = false;
  std::vector<RegisterWriteFact> register_writes;
  std::map<std::string, DeviceCounts> devices;  // by device name
  std::vector<std::string> unclaimed;           // described accesses nobody answered (first ones)
  size_t unclaimed_total = 0;
  std::vector<VariablePpi::Call> variable_reads;
  std::vector<PcdSetFact> pcd_sets;  // 16-bit PCD sets, in call order
  // The cache PPI stand-in: whether the scenario had it, every call the
  // module made, and the ranges in effect after the last Activate.
  bool cache_present = false;
  std::vector<CachePpi::Record> cache_calls;
  std::vector<CachePpi::Record> cache_active;
  uint64_t trace_dropped = 0;
  uint64_t foundation_events_dropped = 0;  // past PeiFoundation::kEventsKept
  // What went wrong: every service call that failed, every callback that did
  // not return EFI_SUCCESS, what is inconsistent in the published set (an
  // image's records outside the guest's memory first) and,
  // when the scenario injects a fault, the records a fault-free boot of it
  // publishes that this boot does not.
  std::vector<FailedCall> failed_calls;
  std::vector<CallbackStatus> failed_callbacks;
  std::vector<std::string> inconsistent_records;
  bool fault_injected = false;
  std::vector<std::string> missing_records;
  // What the scenario changed about the module's inputs beyond the machine:
  // option bytes, the board GPIO tables replaced ("a", "b", with the number
  // of entries that differ) and notes on the inputs (a short FRU image).
  std::vector<OptionOverrideFact> option_overrides;
  std::vector<std::pair<std::string, uint32_t>> gpio_tables_replaced;
  std::vector<std::string> input_notes;
  std::optional<SettingsGuardFact> settings_guard;
  std::optional<PchExtensionFact> pch_extension;
  // What the memory-initialization client did (null with fixed memory or
  // when the memory phase did not run).
  std::shared_ptr<const MemInitClientResult> meminit;
};

// With an injected fault this boots the scenario once more without it, to
// tell the records that are missing.
BootFacts CollectFacts(BootRun& run);

// Whether the report lists something that went wrong in the boot, or is not
// whole because a log it is made from ran full (premem-boot's exit status 3).
bool ListsFailures(const BootFacts& facts);

// "BOOT_WITH_FULL_CONFIGURATION" etc., or "unknown".
const char* BootModeName(pi::BootMode mode);
std::string HobTypeName(uint16_t type);
// Names of the processor's memory types as the cache PPI takes them
// ("write-back"), of PI resource types, resource attribute bits ("PRESENT|
// TESTED") and UEFI memory types ("BootServicesData"); a number when unknown.
std::string CacheTypeName(uint32_t type);
std::string ResourceTypeName(uint32_t type);
std::string ResourceAttributesText(uint32_t attributes);
std::string MemoryTypeName(uint32_t type);
// Names the GUIDs of the module's records and of the PI PPIs it meets, for
// every GuidName caller of the process.
void RegisterModuleGuidNames();
// A GUID's name as GuidName gives it after RegisterModuleGuidNames, without
// registering: the facts and reports name GUIDs through this.
std::string ModuleGuidName(const pi::Guid& guid);

}  // namespace sim
