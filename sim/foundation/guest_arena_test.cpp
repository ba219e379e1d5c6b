// The guest arena: first-fit allocation that repeats its addresses, the
// owners that tell a real interface from a made-up one, the thunks (a jump
// to the host function in the host, its own types on the engine) and the
// checks the services and PPI functions run on a guest's arguments.
#include "sim/foundation/guest_arena.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "premem/guids.h"
#include "sim/foundation/pei_foundation.h"
#include "sim/ppis/variable_ppi.h"

namespace sim {
namespace {

uint32_t At(const void* p) { return uint32_t(uintptr_t(p)); }

TEST(GuestArena, FreedBlocksAreTakenAgainAtTheSameAddresses) {
  GuestArena& arena = GuestArena::Get();
  void* a = arena.AllocateData(0x3000);
  void* b = arena.AllocateData(0x1000);
  EXPECT_EQ(At(a) % GuestArena::kPage, 0u);
  EXPECT_TRUE(arena.InData(At(a), 0x3000));
  EXPECT_EQ(arena.BlockSize(At(a)), 0x3000u);
  arena.Free(a);
  arena.Free(b);
  void* again = arena.AllocateData(0x4000);  // the two joined
  EXPECT_EQ(again, a);
  arena.Free(again);
  void* c = arena.AllocateConst(20);
  EXPECT_TRUE(arena.InConst(At(c), 32));
  EXPECT_EQ(At(c) % 16, 0u);
  arena.Free(c);
  EXPECT_EQ(arena.AllocateConst(20), c);
  arena.Free(c);
}

TEST(GuestArena, OwnersAreFoundOnlyAtTheirBlocksStartWithTheirTag) {
  static const char kTag = 0, kOther = 0;
  int owner = 0;
  GuestArena& arena = GuestArena::Get();
  void* block = arena.AllocateConst(64, &kTag, &owner);
  EXPECT_EQ(arena.Owner(At(block), &kTag), &owner);
  EXPECT_EQ(arena.Owner(At(block), &kOther), nullptr);
  EXPECT_EQ(arena.Owner(At(block) + 4, &kTag), nullptr);
  arena.Free(block);
  EXPECT_EQ(arena.Owner(At(block), &kTag), nullptr);
}

uint64_t Add64(uint64_t a, uint32_t b, uint16_t c) { return a + b + c; }

TEST(GuestArena, AThunkJumpsToItsFunctionAndIsCalledWithItsTypes) {
  GuestArena& arena = GuestArena::Get();
  auto thunk = arena.ThunkFor(&Add64, "Add64");
  EXPECT_TRUE(arena.InThunks(At(reinterpret_cast<const void*>(thunk))));
  EXPECT_EQ(thunk(0x100000000ull, 2, 3), 0x100000005ull);  // natively, through the jump
  const ThunkEntry* entry = arena.FindThunk(At(reinterpret_cast<const void*>(thunk)));
  ASSERT_NE(entry, nullptr);
  EXPECT_STREQ(entry->name, "Add64");
  const uint32_t words[kThunkWords] = {7, 1, 2, 0x10003};  // the 16-bit one takes its low half
  EXPECT_EQ(entry->invoke(entry->function, words), 0x100000000ull + 7 + 2 + 3);
  EXPECT_EQ(arena.FindThunk(At(reinterpret_cast<const void*>(thunk)) + 1), nullptr);
  EXPECT_EQ(arena.ThunkFor(&Add64, "again"), thunk);  // one entry per function
}

// A guest whose memory is the arena's constant pool (read) and one page
// of the data pool (read and written).
class FakeGuest : public GuestMemory {
 public:
  FakeGuest() : page_(static_cast<uint8_t*>(GuestArena::Get().AllocateData(0x1000))) {}
  ~FakeGuest() override { GuestArena::Get().Free(page_); }
  bool Readable(uint32_t address, uint64_t size) const override {
    return GuestArena::Get().InConst(address, size) || Writable(address, size);
  }
  bool Writable(uint32_t address, uint64_t size) const override {
    return address >= At(page_) && uint64_t(address - At(page_)) + size <= 0x1000;
  }
  uint8_t* page() const { return page_; }

 private:
  uint8_t* page_;
};

std::string Check(const void* function, std::vector<uint32_t> arguments, const GuestMemory& m) {
  const ThunkEntry* entry = GuestArena::Get().FindThunk(At(function));
  if (entry == nullptr) return "no thunk";
  arguments.resize(kThunkWords);
  return entry->check == nullptr ? "" : entry->check(m, arguments.data());
}

TEST(GuestChecks, EveryPointerAServiceFollowsIsTheGuestsMemory) {
  PeiFoundation f;
  FakeGuest guest;
  const pi::ServicesTable& t = f.table();
  const uint32_t s = At(f.services());
  const uint32_t out = At(guest.page());
  // A descriptor list in the guest's page: one entry, its GUID beside it.
  uint8_t* page = guest.page();
  const uint32_t guid = out + 0x100;
  memcpy(page + 0x100, &premem::kPcdPpiGuid, 16);
  const uint32_t list[3] = {pi::PPI_DESCRIPTOR_PPI | pi::PPI_DESCRIPTOR_TERMINATE_LIST, guid,
                            out + 0x200};
  memcpy(page + 0x40, list, sizeof list);
  const uint32_t bad_guid[3] = {list[0], 0x12345678, out};
  memcpy(page + 0x80, bad_guid, sizeof bad_guid);
  struct Case {
    const char* what;
    const void* service;
    std::vector<uint32_t> arguments;
    std::string refused;  // empty: accepted
  };
  const Case cases[] = {
      {"GetHobList", reinterpret_cast<const void*>(t.GetHobList), {s, out}, ""},
      {"GetHobList, the stack's paint",
       reinterpret_cast<const void*>(t.GetHobList),
       {s, 0xA5A5A5A5},
       "out pointer (0xa5a5a5a5)"},
      {"GetBootMode, all ones",
       reinterpret_cast<const void*>(t.GetBootMode),
       {s, 0xFFFFFFFF},
       "not aligned to 4"},
      {"GetBootMode, read-only memory",
       reinterpret_cast<const void*>(t.GetBootMode),
       {s, At(&t)},
       "not guest memory the module may write"},
      {"CreateHob in the configuration space",
       reinterpret_cast<const void*>(t.CreateHob),
       {s, 4, 16, 0xE00FC000},
       "out pointer (0xe00fc000)"},
      {"AllocatePool, unaligned",
       reinterpret_cast<const void*>(t.AllocatePool),
       {s, 8, out + 1},
       "not aligned"},
      {"InstallPpi", reinterpret_cast<const void*>(t.InstallPpi), {s, out + 0x40}, ""},
      {"InstallPpi, a wild list",
       reinterpret_cast<const void*>(t.InstallPpi),
       {s, 0x12345678},
       "list (0x12345678)"},
      {"InstallPpi, a wild GUID",
       reinterpret_cast<const void*>(t.InstallPpi),
       {s, out + 0x80},
       "list entry 0's GUID (0x12345678)"},
      {"NotifyPpi, a list running out of memory",
       reinterpret_cast<const void*>(t.NotifyPpi),
       {s, out + 0xFFC},
       "list entry 0"},
      {"LocatePpi, a wild out pointer",
       reinterpret_cast<const void*>(t.LocatePpi),
       {s, guid, 0, 0, 0xFED00000},
       "ppi (0xfed00000)"},
      {"FfsFindNextFile, a wild file",
       reinterpret_cast<const void*>(t.FfsFindNextFile),
       {s, 0, 0, 0x00001000},
       "file (0x00001000)"},
      {"a services pointer made up",
       reinterpret_cast<const void*>(t.SetBootMode),
       {s + 4, 0},
       "not a services pointer"},
  };
  for (const Case& c : cases) {
    const std::string got = Check(c.service, c.arguments, guest);
    if (c.refused.empty()) {
      EXPECT_EQ(got, "") << c.what;
    } else {
      EXPECT_NE(got.find(c.refused), std::string::npos) << c.what << ": " << got;
    }
  }
}

TEST(GuestChecks, GetVariableChecksItsInterfaceNameAndBufferBySize) {
  VariablePpi variables;
  FakeGuest guest;
  const uint32_t self = At(variables.interface());
  const void* get = reinterpret_cast<const void*>(variables.interface()->GetVariable);
  uint8_t* page = guest.page();
  const uint32_t out = At(page);
  const char16_t name[] = u"Setup";
  memcpy(page, name, sizeof name);
  memcpy(page + 0x20, &premem::kReadOnlyVariable2PpiGuid, 16);
  const uint32_t size = 0x100;
  memcpy(page + 0x40, &size, 4);
  page[0xFFE] = 'A';
  page[0xFFF] = 0;
  EXPECT_EQ(Check(get, {self, out, out + 0x20, 0, out + 0x40, out + 0x100}, guest), "");
  EXPECT_NE(Check(get, {self, out, out + 0x20, 0, out + 0x40, out + 0xF01}, guest).find("Data"),
            std::string::npos)
      << "a buffer of 0x100 bytes that runs past the page";
  EXPECT_NE(Check(get, {self, out, out + 0x20, 0, out + 0x40, 0x50000000}, guest).find("Data"),
            std::string::npos);
  EXPECT_NE(Check(get, {out, out, out + 0x20, 0, out + 0x40, 0}, guest).find("This"),
            std::string::npos)
      << "an interface made up";
  EXPECT_NE(
      Check(get, {self, out + 0xFFE, out + 0x20, 0, out + 0x40, 0}, guest).find("VariableName"),
      std::string::npos)
      << "a name whose end is not in memory";
}

}  // namespace
}  // namespace sim
