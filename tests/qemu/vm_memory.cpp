/*
 * Looks up bytes in captured pieces of a 32-bit address space and rebuilds firmware structures
 * from them. Both walks go through `VmMemory::Read`, so a pointer into memory that was not
 * captured is a failed read, not a crash. `WalkHobs` scans the "private" chunk for a handoff HOB
 * and follows the list from it; `FindModuleDescriptors` tries words of the "private" and "hobs"
 * chunks as descriptor pointers. Chunks must therefore be added under those names before either is
 * called.
 */
#include "tests/qemu/vm_memory.h"

#include <string.h>

#include <map>

#include "pi/pi_hob.h"
#include "pi/pi_services.h"

namespace qemu_probe {

// The range must lie inside a single chunk: one that straddles two adjacent chunks fails, and
// `out` is then left untouched. The sums are 64-bit so that a range ending at 4 GiB (0xFFFFFFFC +
// 4) does not wrap to 0.
bool VmMemory::Read(uint32_t address, uint32_t length, void* out) const {
  for (const Chunk& c : chunks_) {
    uint64_t end = uint64_t(c.address) + c.data.size();
    if (address >= c.address && uint64_t(address) + length <= end) {
      memcpy(out, c.data.data() + (address - c.address), length);
      return true;
    }
  }
  return false;
}

// The first chunk added under a name wins. The pointer goes into the chunk vector, so a later
// `Add` may invalidate it.
const Chunk* VmMemory::Find(const std::string& what) const {
  for (const Chunk& c : chunks_) {
    if (c.what == what) return &c;
  }
  return nullptr;
}

namespace {

constexpr uint32_t kHobListMax = 0x100000;

// `holds_services`: the handoff HOB's memory range holds the services
// pointer (the Foundation's data).
bool LooksLikeHandoff(const VmMemory& memory, uint32_t at, uint32_t services, uint32_t* end,
                      bool* holds_services) {
  pi::HandoffHob handoff;
  if (!memory.Read(at, sizeof(handoff), &handoff)) return false;
  if (handoff.header.type != pi::HOB_TYPE_HANDOFF || handoff.header.length != sizeof(handoff))
    return false;
  *holds_services = services >= handoff.memory_bottom && services < handoff.memory_top;
  // The bound rejects chance matches and, with `at <= end` in the walk, keeps the walk under 1
  // MiB.
  uint64_t e = handoff.end_of_hob_list;
  if (e <= at || e >= uint64_t(at) + kHobListMax) return false;
  *end = uint32_t(e);
  return true;
}

}  // namespace

HobWalk WalkHobs(const VmMemory& memory, uint32_t services) {
  HobWalk walk;
  const Chunk* priv = memory.Find("private");
  if (priv == nullptr) {
    walk.problem = "no Foundation data was read";
    return walk;
  }
  // A handoff HOB left in temporary memory after the move to permanent
  // memory describes the old range: one whose range holds the Foundation's
  // data wins; before the move, that data may lie outside the range, and the
  // first handoff HOB found is taken.
  uint32_t end = 0;
  uint32_t first = 0, first_end = 0;
  for (uint32_t at = services; at + 4 <= priv->address + priv->data.size(); at += 4) {
    uint32_t candidate = 0;
    bool holds = false;
    if (!memory.Read32(at, &candidate) ||
        !LooksLikeHandoff(memory, candidate, services, &end, &holds)) {
      continue;
    }
    if (holds) {
      walk.handoff = candidate;
      break;
    }
    if (first == 0) first = candidate, first_end = end;
  }
  // `end` may by now belong to a later candidate, so the first one's end is restored with it.
  if (walk.handoff == 0 && first != 0) walk.handoff = first, end = first_end;
  if (walk.handoff == 0) {
    walk.problem = "no pointer to a handoff HOB in the Foundation's data";
    return walk;
  }
  uint32_t at = walk.handoff;
  while (at <= end) {
    pi::HobHeader header;
    if (!memory.Read(at, sizeof(header), &header)) {
      walk.problem = "HOB at " + std::to_string(at) + " was not read";
      return walk;
    }
    if (header.type == pi::HOB_TYPE_END_OF_HOB_LIST) {
      walk.ended = (at == end);
      if (!walk.ended) walk.problem = "end-of-list HOB before the handoff's end";
      return walk;
    }
    // A length of 0 would keep the walk on the same HOB forever.
    if (header.length < sizeof(header) || header.length % 8 != 0) {
      walk.problem =
          "HOB at " + std::to_string(at) + " has length " + std::to_string(header.length);
      return walk;
    }
    VmHob hob;
    hob.address = at;
    hob.type = header.type;
    hob.length = header.length;
    hob.bytes.resize(header.length);
    if (!memory.Read(at, header.length, hob.bytes.data())) {
      walk.problem = "HOB at " + std::to_string(at) + " runs past what was read";
      return walk;
    }
    // HOBs gathered before a failure stay in the result, so `problem` and a partial list can come
    // together.
    walk.hobs.push_back(std::move(hob));
    at += header.length;
  }
  walk.problem = "walk ran past the handoff's end of list";
  return walk;
}

std::vector<VmDescriptor> FindModuleDescriptors(const VmMemory& memory, uint32_t image,
                                                uint32_t image_size) {
  std::map<uint32_t, VmDescriptor> found;
  for (const Chunk& c : memory.chunks()) {
    if (c.what != "private" && c.what != "hobs") continue;
    // Any aligned word may be a pointer; the checks below weed out the rest.
    for (size_t off = 0; off + 4 <= c.data.size(); off += 4) {
      uint32_t pointer;
      memcpy(&pointer, c.data.data() + off, 4);
      uint32_t words[3];
      if (!memory.Read(pointer, sizeof(words), words)) continue;
      uint32_t flags = words[0];
      if ((flags & (pi::PPI_DESCRIPTOR_PPI | pi::PPI_DESCRIPTOR_NOTIFY_CALLBACK |
                    pi::PPI_DESCRIPTOR_NOTIFY_DISPATCH)) == 0) {
        continue;
      }
      if ((flags & ~(pi::PPI_DESCRIPTOR_PPI | pi::PPI_DESCRIPTOR_NOTIFY_CALLBACK |
                     pi::PPI_DESCRIPTOR_NOTIFY_DISPATCH | pi::PPI_DESCRIPTOR_TERMINATE_LIST)) !=
          0) {
        continue;
      }
      // The whole GUID must fit: with image 0x1000 and size 0x100, 0x10F0 passes (0xF0 + 16 =
      // 0x100) and 0x10F4 does not.
      if (words[1] < image || words[1] - image + sizeof(pi::Guid) > image_size) continue;
      VmDescriptor d;
      d.address = pointer;
      d.flags = flags;
      d.target = words[2];
      if (!memory.Read(words[1], sizeof(d.guid), &d.guid)) continue;
      // Keying by address drops repeats and sorts the list.
      found[pointer] = d;
    }
  }
  std::vector<VmDescriptor> list;
  for (const auto& entry : found) list.push_back(entry.second);
  return list;
}

}  // namespace qemu_probe
