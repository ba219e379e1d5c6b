// The three outputs of a simulated boot, written from its facts.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim/report/boot_facts.h"

namespace sim {

// The report for people: boot mode, board, PPIs, HOBs, POST codes, reset,
// device access counts and the virtual time of each phase.
std::string HumanReport(const BootFacts& facts);

// The version of JsonReport's format: 2 added record_fields (every record of
// the module by field), register_writes and this key.
inline constexpr int kJsonFormatVersion = 2;

// Every field of the records named `name` (a PPI's or a GUID HOB's name, as
// the report gives it: "PchPolicyPpi"), each with its offset, width and
// value, reserved ranges included. False when the boot published no record
// of that name that is known by field.
bool RecordReport(const BootFacts& facts, const std::string& name, std::string* text);
// The names RecordReport knows in this boot, in report order.
std::vector<std::string> RecordNames(const BootFacts& facts);

// The same facts for programs; PPI records, the buffers they point at and
// HOBs as complete bytes (lowercase hex strings, memory order). The format is
// described in scenarios/README.md.
nlohmann::json JsonReport(const BootFacts& facts);

// JsonText(JsonReport(facts), indent), written without building the records'
// fields and the register writes as a tree: they are most of a report. The
// rest of the tree is moved to `tree` when it is not null (for a caller that
// would rather not take it apart).
std::string JsonReportText(const BootFacts& facts, int indent, nlohmann::json* tree = nullptr);

// The same text as j.dump(indent) for indent >= 0, written without the
// library's serializer, which decodes every character of every string as
// UTF-8: the report's hex strings are most of its bytes. Strings that need
// escapes and numbers that are not integers are written by the library.
std::string JsonText(const nlohmann::json& j, int indent);

// A Chrome trace-event file: the phases as complete events, every machine
// access and every foundation event as instant events; timestamps are the
// machine's virtual time in microseconds.
nlohmann::json ChromeTrace(BootRun& run, const BootFacts& facts);

// Lowercase hex digits, two a byte, in memory order.
std::string HexBytes(const uint8_t* bytes, size_t size);
std::string HexBytes(const std::vector<uint8_t>& bytes);

}  // namespace sim
