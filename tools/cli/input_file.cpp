#include "tools/cli/input_file.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

namespace cli {

std::string ReadInputFile(const std::string& path, size_t limit, const std::string& limit_text,
                          std::vector<uint8_t>* bytes) {
  bytes->clear();
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) return "cannot read " + path + ": " + strerror(errno);
  uint8_t buffer[65536];
  size_t got = 0;
  while (bytes->size() <= limit && (got = fread(buffer, 1, sizeof(buffer), file)) > 0)
    bytes->insert(bytes->end(), buffer, buffer + got);
  const int error = ferror(file) ? errno : 0;
  fclose(file);
  if (error != 0) return "cannot read " + path + ": " + strerror(error);
  if (bytes->size() > limit) return path + ": larger than " + limit_text;
  return "";
}

}  // namespace cli
