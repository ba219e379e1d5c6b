// Reading what the module published as far as the guest's memory goes: the
// readable part of a range, and the facts of a boot whose records point
// outside a guest's memory (a fake one here, with a hole where the records
// point), listed as failures rather than read.
#include "sim/report/published_memory.h"

#include <gtest/gtest.h>
#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "premem/config_block.h"
#include "premem/cpu_policy.h"
#include "premem/guids.h"
#include "sim/report/boot_facts.h"
#include "sim/scenario/boot_runner.h"

namespace sim {
namespace {

// Guest memory of a few ranges, [begin, end) each.
class RangesMemory : public GuestMemory {
 public:
  explicit RangesMemory(std::vector<std::pair<uint64_t, uint64_t>> ranges)
      : ranges_(std::move(ranges)) {}
  bool Readable(uint32_t address, uint64_t size) const override {
    for (const auto& [begin, end] : ranges_) {
      if (address >= begin && address + size <= end) return true;
    }
    return false;
  }
  bool Writable(uint32_t address, uint64_t size) const override { return false; }

 private:
  std::vector<std::pair<uint64_t, uint64_t>> ranges_;
};

TEST(PublishedMemory, ReadableIsThePartBeforeTheGuestsMemoryEnds) {
  std::vector<uint8_t> host(0x4000);
  for (size_t i = 0; i < host.size(); ++i) host[i] = uint8_t(i);
  const uint32_t base = uint32_t(reinterpret_cast<uintptr_t>(host.data()));
  const RangesMemory guest({{base + 0x1000, base + 0x2000}, {base + 0x3000, base + 0x3010}});
  const PublishedMemory memory(&guest);
  struct Case {
    uint32_t offset, size, readable;
  };
  const Case cases[] = {
      {0x1F00, 0x80, 0x80},      // inside
      {0x1FFE, 4, 2},            // across the end of a range
      {0x1000, 0x1001, 0x1000},  // a whole range and a byte more
      {0x2000, 4, 0},            // just past a range
      {0x0FFF, 2, 0},            // begins before a range
      {0x3008, 0xFFFFFFFF, 8},   // a size past the top of the address space
      {0x1800, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(memory.Readable(base + c.offset, c.size), c.readable) << std::hex << c.offset;
    const MemoryBlock block = memory.Read(base + c.offset, c.size);
    EXPECT_EQ(block.bytes,
              std::vector<uint8_t>(host.begin() + c.offset, host.begin() + c.offset + c.readable))
        << std::hex << c.offset;
  }
  uint32_t word = 0;
  EXPECT_FALSE(memory.Copy(&word, base + 0x1FFE, 4));
  EXPECT_EQ(word, 0u) << "nothing copied";
  EXPECT_EQ(PublishedMemory(nullptr).Readable(base + 0x2000, 4), 4u) << "a host build reads all";
}

// The hole the patched records point into: no memory of this process's.
constexpr uint32_t kWild = 0x12345678;
const RangesMemory kAllButTheHole({{0, 0x12340000}, {0x12350000, 0x100000000ull}});

void* Interface(BootRun& run, const pi::Guid& guid) {
  pi::PpiDescriptor* descriptor = nullptr;
  void* ppi = nullptr;
  EXPECT_EQ(run.foundation().LocatePpi(&guid, 0, &descriptor, &ppi), pi::EFI_SUCCESS);
  return ppi;
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Each record the module left pointing into the hole is listed with the
// address and how much of it was there; nothing reads the hole (which would
// end this process).
TEST(PublishedMemory, RecordsOutsideTheGuestAreListedNotRead) {
  struct Case {
    const char* what;
    void (*patch)(BootRun& run, pi::PpiDescriptor* extra);
    const char* listed;
  };
  const Case cases[] = {
      {"the CPU policy's linked record",
       [](BootRun& run, pi::PpiDescriptor*) {
         auto* policy = static_cast<uint8_t*>(Interface(run, premem::kCpuPolicyPpiGuid));
         memcpy(policy + offsetof(premem::CpuPolicy, aux), &kWild, 4);
       },
       "CpuPolicyPpi: the linked record's detail pointer at 0x1234567C lies outside the guest's "
       "memory after 0 of 4 bytes"},
      {"a block of the system-agent table",
       [](BootRun& run, pi::PpiDescriptor*) {
         auto* table = static_cast<uint8_t*>(Interface(run, premem::kSaPolicyPpiGuid));
         const uint32_t offset = kWild - uint32_t(reinterpret_cast<uintptr_t>(table));
         memcpy(table + offsetof(premem::ConfigBlockTableHeader, block_offset), &offset, 4);
       },
       "SaPolicyPpi: block 0 at 0x12345678 lies outside the guest's memory after 0 of 6 bytes"},
      {"a descriptor whose GUID pointer changed after its installation",
       [](BootRun&, pi::PpiDescriptor* extra) {
         extra->guid = reinterpret_cast<const pi::Guid*>(uintptr_t(kWild));
       },
       "names a GUID at 0x12345678, outside the guest's memory"},
  };
  for (const Case& c : cases) {
    BootRun run{Scenario()};
    run.Run();
    static const uint32_t kInterface = 0;
    pi::PpiDescriptor extra = {pi::PPI_DESCRIPTOR_PPI | pi::PPI_DESCRIPTOR_TERMINATE_LIST,
                               &premem::kNotS3ResumePpiGuid, const_cast<uint32_t*>(&kInterface)};
    ASSERT_EQ(run.foundation().InstallPpi(&extra), pi::EFI_SUCCESS);
    c.patch(run, &extra);
    run.foundation().set_guest_memory(&kAllButTheHole);
    const BootFacts facts = CollectFacts(run);
    run.foundation().set_guest_memory(nullptr);
    EXPECT_NE(Lines(facts.inconsistent_records).find(c.listed), std::string::npos)
        << c.what << ":\n"
        << Lines(facts.inconsistent_records);
  }
}

}  // namespace
}  // namespace sim
