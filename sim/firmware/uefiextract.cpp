/*
 * Runs an outside command-line parser on a byte image and turns its text report into a flat list
 * of items. RunUefiExtract writes the image to a temporary folder, calls the tool through the
 * shell and hands the report to ParseExtractReport, which keeps the tree only as a depth per item.
 * Find and Children search that list and return pointers into it, so they hold only while the
 * items vector is unchanged. A missing tool, folder or report leaves ran false with the reason in
 * why_not.
 */
#include "sim/firmware/uefiextract.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace sim::firmware {
namespace {

// For "\r" alone, begin is 0 and end is npos, whose + 1 wraps to 0, so the result is empty.
std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(' ');
  if (begin == std::string::npos) return "";
  size_t end = text.find_last_not_of(" \r");
  return text.substr(begin, end + 1 - begin);
}

std::vector<std::string> SplitColumns(const std::string& line) {
  std::vector<std::string> columns;
  size_t start = 0;
  // The name column may itself hold " | " (GUID | UI name): split only the
  // first five separators.
  for (int i = 0; i < 5; ++i) {
    size_t bar = line.find('|', start);
    // Too few bars give an empty list, which the caller's test for six columns drops.
    if (bar == std::string::npos) return {};
    columns.push_back(Trim(line.substr(start, bar - start)));
    start = bar + 1;
  }
  columns.push_back(line.substr(start));
  return columns;
}

// Eight digits at most, so the value fits 32 bits whatever the width of unsigned long. *value is
// written only once the whole text has been consumed.
bool ParseHex(const std::string& text, uint32_t* value) {
  if (text.empty() || text.size() > 8) return false;
  char* end = nullptr;
  unsigned long parsed = strtoul(text.c_str(), &end, 16);
  if (*end != '\0') return false;
  *value = uint32_t(parsed);
  return true;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::vector<ExtractItem> ParseExtractReport(const std::string& report) {
  std::vector<ExtractItem> items;
  std::istringstream lines(report);
  std::string line;
  bool header = true;
  while (std::getline(lines, line)) {
    if (header) {  // the column titles
      header = false;
      continue;
    }
    std::vector<std::string> columns = SplitColumns(line);
    if (columns.size() != 6) continue;
    ExtractItem item;
    item.type = columns[0];
    item.subtype = columns[1];
    // Items inside compressed sections have no offset in the image ("N/A").
    bool no_base = Trim(columns[2]) == "N/A";
    // With "N/A" the base keeps its default 0, but the size must still parse or the line is
    // dropped.
    if ((!no_base && !ParseHex(columns[2], &item.base)) || !ParseHex(columns[3], &item.size))
      continue;
    std::string name = columns[5];
    size_t at = name.find_first_not_of(' ');
    // A blank name becomes an empty one at depth 0; substr(npos) would throw.
    if (at == std::string::npos) at = name.size();
    while (at < name.size() && name[at] == '-') ++item.depth, ++at;
    item.name = Trim(name.substr(at));
    items.push_back(std::move(item));
  }
  return items;
}

std::vector<const ExtractItem*> ExtractResult::Find(const std::string& type,
                                                    const std::string& subtype) const {
  std::vector<const ExtractItem*> found;
  for (const ExtractItem& item : items) {
    if (item.type == type && item.subtype == subtype) found.push_back(&item);
  }
  return found;
}

// `parent` must point into this object's items, since its index comes from pointer subtraction.
// With depths 1, 2, 3, 2 the first item gets both items of depth 2, and the 3 is passed over.
std::vector<const ExtractItem*> ExtractResult::Children(const ExtractItem* parent) const {
  std::vector<const ExtractItem*> found;
  size_t index = size_t(parent - items.data());
  for (size_t i = index + 1; i < items.size() && items[i].depth > parent->depth; ++i) {
    if (items[i].depth == parent->depth + 1) found.push_back(&items[i]);
  }
  return found;
}

ExtractResult RunUefiExtract(const std::vector<uint8_t>& bytes, const std::string& tool) {
  namespace fs = std::filesystem;
  ExtractResult result;
  std::string program = tool.empty() ? kUefiExtractPath : tool;
  if (access(program.c_str(), X_OK) != 0) {
    result.why_not = program + " is not installed (Debian package uefitool-cli)";
    return result;
  }
  std::string pattern = (fs::temp_directory_path() / "premem-uefiextract-XXXXXX").string();
  // mkdtemp replaces the X's in place, so from here `pattern` is the real folder name.
  if (mkdtemp(pattern.data()) == nullptr) {
    result.why_not = "cannot create a temporary folder";
    return result;
  }
  fs::path folder = pattern;
  fs::path image = folder / "volume.bin";
  {
    // The inner scope closes the stream, so the bytes are flushed before the tool reads them.
    std::ofstream out(image, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  fs::path messages = folder / "messages.txt";
  std::string command = "'" + program + "' '" + image.string() + "' report >'" + messages.string() +
                        "' 2>&1 </dev/null";
  int status = system(command.c_str());
  fs::path report = folder / "volume.bin.report.txt";
  // The tool's exit code is not looked at: a normal exit that left a report counts as a run.
  if (status == -1 || !WIFEXITED(status) || !fs::exists(report)) {
    result.why_not = program + " produced no report: " + ReadFile(messages);
  } else {
    result.ran = true;
    result.items = ParseExtractReport(ReadFile(report));
    std::istringstream lines(ReadFile(messages));
    for (std::string line; std::getline(lines, line);) {
      if (!Trim(line).empty()) result.messages.push_back(Trim(line));
    }
  }
  std::error_code ignored;
  // The error_code form does not throw on a failed removal, so the result still reaches the
  // caller.
  fs::remove_all(folder, ignored);
  return result;
}

}  // namespace sim::firmware
