// The tools' inputs read whole, up to a limit the tool names: a file larger
// than any the tool takes (or a device that never ends) is refused after
// `limit` + 1 bytes instead of filling the process's memory.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace cli {

// The bytes of the file at `path` into `bytes`; empty when it was read, else
// the problem: "cannot read PATH: REASON" (missing, unreadable, a directory)
// or "PATH: larger than LIMIT_TEXT".
std::string ReadInputFile(const std::string& path, size_t limit, const std::string& limit_text,
                          std::vector<uint8_t>* bytes);

}  // namespace cli
