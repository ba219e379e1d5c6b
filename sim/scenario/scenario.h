// A boot scenario: what the simulated machine and the PEI Foundation look
// like when the module is dispatched. Read from a JSON file whose format is
// documented in scenarios/README.md; every key is optional, and the built-in
// default (a `Scenario` as constructed) is a cold boot.
#pragma once

#include <stdint.h>

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "pi/pi_types.h"
#include "sim/build_config/build_config_override.h"
#include "sim/firmware/varstore.h"
#include "sim/machine/board/board_machine.h"
#include "sim/machine/chipset/pch_machine.h"
#include "sim/machine/smbus/ddr4_spd.h"

namespace sim {

struct CpuidLeaf {
  uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

struct ProcessorSpec {
  uint64_t tsc_hz = 2400000000ull;
  std::map<uint32_t, CpuidLeaf> cpuid;  // replaces the default leaf of the same number
  std::map<uint32_t, uint64_t> msrs;    // added to (or replacing) the default MSRs
  uint32_t getsec_capabilities = 0;     // EAX of GETSEC[CAPABILITIES] (needs CPUID.1:ECX bit 6)
  std::optional<uint64_t>
      pause_ns;  // virtual time of one busy-wait iteration (the machine's default: 40)
};

// A memory slot on the SMBus: an SPD EEPROM at a 7-bit address holding an
// image file's bytes or a generated DDR4 SPD, or nothing (absent).
struct MemorySlotSpec {
  uint8_t address = 0x50;
  bool absent = false;
  std::string spd_image;  // path (resolved); empty: the generated DDR4 SPD
  Ddr4SpdSpec ddr4;
  bool damaged = false;       // byte 4 changed after the CRC was computed
  int errors_from_byte = -1;  // reads of SPD bytes from here on fail; -1: none
};

// A resource HOB the fixed memory adds before permanent memory.
struct ResourceSpec {
  uint32_t type = 0;  // PI resource type (0 system memory, 5 reserved)
  uint32_t attributes = 0x7;
  uint64_t base = 0;
  uint64_t size = 0;
};

struct MemorySpec {
  bool install = true;
  // The memory-initialization client (default): it reads the slots' SPDs
  // through the module's services and publishes the map it finds. Fixed: the
  // resources below and one system-memory HOB of `size` at `base`.
  bool client = true;
  bool memory_down = false;  // the client uses the board's SPD images
  std::vector<MemorySlotSpec> slots = {MemorySlotSpec()};
  uint64_t base = 0;
  uint64_t size = 0x80000000ull;  // 2 GiB at 0
  std::vector<ResourceSpec> resources;
  // The firmware reports permanent memory before it installs the variable PPI.
  bool before_variables = false;
};

// PPIs of other modules. The capsule PPI is there before the module is
// dispatched; the variable PPI comes in the boot's second phase.
struct OutsidePpis {
  bool read_only_variable = true;
  bool capsule = true;
  bool pcd = true;
  bool cache = true;  // installed with permanent memory, before it
  // Absent unless set; installed before the module is dispatched.
  std::optional<uint8_t> settings_guard;    // what its GuardCheck returns
  std::optional<pi::Status> pch_extension;  // what its function returns
};

// The board around the PCH: what its FRU EEPROM holds (a product name the
// image is built around, or the bytes of an image file), whether the EEPROM
// answers, the SMBus faults, and the platform type of the paged I/O window.
struct BoardSpec {
  std::string fru_product_name = "Yarrin ULT";
  std::string fru_image;  // path (resolved); replaces the built image
  bool eeprom_absent = false;
  bool smbus_never_idle = false;
  int smbus_bus_error_at_byte = -1;  // -1: none
  uint8_t platform_type = 0;
};

struct FaultSpec {
  uint32_t fail_pool_allocation = 0;  // the n-th AllocatePool call fails (1-based), 0 = none
  uint32_t fail_hob_creation = 0;     // the n-th CreateHob call fails
  // Exhaustion: the call named above and every later one of its service fail.
  bool from_then_on = false;
};

std::vector<Variable> DefaultVariables();

struct Scenario {
  std::string name = "default";
  std::string description = "cold boot of a \"Yarrin ULT\" board on an H-series PCH";
  pi::BootMode boot_mode = pi::BOOT_WITH_FULL_CONFIGURATION;
  uint32_t hob_region_size = 256 * 1024;
  ProcessorSpec processor;
  // False: the machine has none of the module's chipset or board, as a
  // virtual machine has not: memory reads 0 and ports all ones where they
  // would be (the pch, wake, board and cmos keys do not apply).
  bool chipset = true;
  PchConfig pch;  // the chipset, with the wake and status bits at reset
  BoardSpec board;
  MemorySpec memory;
  OutsidePpis ppis;
  FaultSpec faults;
  bool capsule_update_pending = false;
  // CMOS bytes by index (0x80-0xFF: the upper bank) set before the boot;
  // every other byte reads 0.
  std::map<uint8_t, uint8_t> cmos;
  // After the store's: same name and GUID replaces. A scenario's list
  // replaces this default ("BootState" 0: the previous boot completed).
  std::vector<Variable> variables = DefaultVariables();
  std::string variable_store;                 // path of a store image (resolved), empty = none
  std::vector<std::string> firmware_volumes;  // paths (resolved)
  // Option bytes and board GPIO tables the boot reads instead of the
  // compiled-in ones (host build only).
  BuildConfigOverride build_config;
};

// An unusable scenario. The message names the key by its JSON path
// ("$.processor.msrs[1].value: expected an integer") or the file.
class ScenarioError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A scenario that is no JSON: where (from 1) and why. what() is "line L,
// column C: REASON"; LoadScenarioFile names the file as FILE:L:C: REASON.
class ScenarioSyntaxError : public ScenarioError {
 public:
  ScenarioSyntaxError(size_t line, size_t column, const std::string& reason);
  size_t line() const { return line_; }
  size_t column() const { return column_; }
  const std::string& reason() const { return reason_; }

 private:
  size_t line_, column_;
  std::string reason_;
};

// The keys a scenario may have, as scenarios/README.md documents them: one
// row per key, in the order they are read.
struct ScenarioKeyDoc {
  std::string key, type, default_value, meaning;
};
std::vector<ScenarioKeyDoc> ScenarioKeyDocs();
// The key table of scenarios/README.md (Markdown, header included), written
// from the same rows the parser reads keys by.
std::string ScenarioKeyTable();
// The keys for a terminal (premem-boot --list-keys): each key with its type
// and default, then its meaning.
std::string ScenarioKeysText();

// The FRU EEPROM's 256 bytes a product name gives: the common header, and a
// board area with a manufacturer and that name.
std::vector<uint8_t> FruImageForProductName(const std::string& product_name);

// `base_dir` resolves relative file names in the scenario.
Scenario ParseScenario(const std::string& json_text, const std::string& base_dir,
                       const std::string& name = "scenario");
Scenario LoadScenarioFile(const std::string& path);

// The bytes of the file at `path`, at most `limit` + 1 of them (enough for
// the caller to refuse a longer file without reading all of it). Throws a
// ScenarioError "`what`: cannot read file PATH: REASON" when the file cannot
// be opened or read: missing, unreadable, a directory.
std::vector<uint8_t> ReadInputFile(const std::string& path, const std::string& what,
                                   size_t limit = SIZE_MAX);

// The default processor: the CPUID leaves and MSRs a boot reads, before the
// scenario's own are applied.
std::map<uint32_t, CpuidLeaf> DefaultCpuid();
std::map<uint32_t, uint64_t> DefaultMsrs();

// Variable names: ASCII only, as every name the module reads is.
std::u16string ToUtf16(const std::string& text);
std::string ToUtf8(const std::u16string& text);

}  // namespace sim
