// Runs the outside volume parser UEFIExtract (when installed) on bytes and
// lists what it found, for tests that want a second opinion on a volume the
// project built. Its report is a table, one tree item per line:
//   " File            | PEI module            | 00000F68 | 000002BC | 457E11FE | -- <GUID> | <UI
//   name>"
// with the depth of the item given by the dashes before the name; its
// warnings ("parseFileHeader: invalid header checksum ...") go to stdout.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace sim::firmware {

struct ExtractItem {
  std::string type;     // "Volume", "File", "Section", "Free space", "Padding", ...
  std::string subtype;  // "FFSv2", "PEI module", "PE32 image", "UI", "Pad", ...
  uint32_t base = 0;    // offset in the bytes given (0 inside compressed sections)
  uint32_t size = 0;
  int depth = 0;     // 0 for the image, 1 for a volume, 2 for its files, ...
  std::string name;  // text after the dashes, e.g. "<GUID> | <UI name>"
};

struct ExtractResult {
  bool ran = false;     // false: the tool is not installed or could not run
  std::string why_not;  // when !ran: a one-line reason for the skip message
  std::vector<ExtractItem> items;
  std::vector<std::string> messages;  // the tool's warnings, one per line

  // Items of `type` and `subtype`, in report order.
  std::vector<const ExtractItem*> Find(const std::string& type, const std::string& subtype) const;
  // The items directly below `parent` (deeper by one until the next item at
  // its depth or above).
  std::vector<const ExtractItem*> Children(const ExtractItem* parent) const;
};

// The path the tests use; empty-string `tool` means this default.
inline constexpr const char* kUefiExtractPath = "/usr/bin/UEFIExtract";

// Writes `bytes` to a private temporary folder, runs the tool's report mode
// there and reads its table back. The folder is removed afterwards.
ExtractResult RunUefiExtract(const std::vector<uint8_t>& bytes, const std::string& tool = "");

// Parses the report table (exposed for tests of the reader itself).
std::vector<ExtractItem> ParseExtractReport(const std::string& report);

}  // namespace sim::firmware
