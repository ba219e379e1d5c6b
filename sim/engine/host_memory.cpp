/*
 * Parses the kernel's text list of this process's mappings into records and answers address
 * questions by scanning them in order. Each read is a snapshot: a later mmap or munmap does not
 * show in a list already taken.
 */
#include "sim/engine/host_memory.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

namespace sim::engine {

std::vector<HostMapping> ReadHostMappings() {
  std::vector<HostMapping> out;
  FILE* maps = fopen("/proc/self/maps", "r");
  if (maps == nullptr) return out;
  char line[PATH_MAX + 128];
  while (fgets(line, sizeof line, maps) != nullptr) {
    unsigned long long begin = 0, end = 0;
    char perms[8] = {};
    int consumed = 0;
    // The offset, device and inode are skipped and %n is not counted, so a full match gives 3. It
    // stores where the path column starts.
    if (sscanf(line, "%llx-%llx %7s %*s %*s %*s%n", &begin, &end, perms, &consumed) < 3) continue;
    HostMapping m;
    m.begin = uint32_t(begin);
    m.end = end;
    m.readable = perms[0] == 'r';
    m.writable = perms[1] == 'w';
    m.executable = perms[2] == 'x';
    const char* path = line + consumed;
    while (*path == ' ') ++path;
    m.path = path;
    while (!m.path.empty() && (m.path.back() == '\n' || m.path.back() == ' ')) m.path.pop_back();
    out.push_back(m);
  }
  fclose(maps);
  return out;
}

const HostMapping* FindMapping(const std::vector<HostMapping>& mappings, uint32_t address) {
  for (const HostMapping& m : mappings) {
    if (address >= m.begin && address < m.end) return &m;
  }
  return nullptr;
}

const HostMapping* FirstOverlap(const std::vector<HostMapping>& mappings, uint32_t begin,
                                uint64_t end) {
  for (const HostMapping& m : mappings) {
    // Ranges that only touch do not overlap: a mapping 0x1000..0x2000 and a query from 0x2000 fail
    // the second test.
    if (m.begin < end && m.end > begin) return &m;
  }
  return nullptr;
}

std::vector<HostMapping> ProgramCode() {
  char self[PATH_MAX];
  // readlink writes no terminating zero, so one byte is held back for it.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::vector<HostMapping> out;
  if (n <= 0) return out;
  self[n] = 0;
  for (const HostMapping& m : ReadHostMappings()) {
    if (m.executable && m.path == self) out.push_back(m);
  }
  return out;
}

}  // namespace sim::engine
