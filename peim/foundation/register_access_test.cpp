// Register access primitives: one access of the stated width each, and the
// sideband rules (alignment, the completion read after every write).
#include "foundation/register_access.h"

#include <gtest/gtest.h>

#include <vector>

#include "sim/machine/p2sb.h"
#include "sim/machine/sideband_registers.h"
#include "sim/testing/module_world.h"

namespace peim {
namespace {

using sim::AccessKind;

// One recorded bus access in comparable form. Equality covers kind, width, address and value, so
// comparing two vectors also checks the order and number of accesses.
struct Access {
  AccessKind kind;
  uint8_t width;
  uint32_t address;
  uint64_t value;
  bool operator==(const Access& o) const {
    return kind == o.kind && width == o.width && address == o.address && value == o.value;
  }
};

// Lets gtest print a mismatch readably: the width is shown in bits, the address and value in hex.
std::ostream& operator<<(std::ostream& os, const Access& a) {
  return os << sim::AccessKindName(a.kind) << int(8 * a.width) << " 0x" << std::hex << a.address
            << " = 0x" << a.value;
}

// The address PcrAddress must yield for the completion register: 0xFD000000 + (0xC7 << 16) +
// 0x3418.
constexpr uint32_t kFlush = 0xFDC73418;
// The value given to the completion register, which the expected completion reads must carry.
constexpr uint32_t kFlushValue = 0xC0FFEE;

// A machine whose sideband window is open, with port 0xC7 (the completion
// register) and port 0xEF modelled.
class RegisterAccess : public ::testing::Test {
 protected:
  RegisterAccess() {
    sim::P2sbFunction* p2sb = sim::AddP2sb(world.machine, 0x1AB0, 0x0C01);
    // This base has to match kSidebandBase, since PcrAddress builds its addresses from that
    // constant.
    p2sb->Set(sim::P2sbFunction::kSidebandBar, 4, 0xFD000000);
    p2sb->Set(sim::PciConfigSpace::kCommand, 2, sim::PciConfigSpace::kCommandMemorySpace);
    c7 = world.machine.Add<sim::SidebandRegisters>("pcr c7", 0xC7);
    c7->Define(0x3418, kFlushValue);
    ef = world.machine.Add<sim::SidebandRegisters>("pcr ef", 0xEF);
    // No register of this port is defined up front, while the tests use many different offsets in
    // it.
    ef->set_strict(false);
    world.machine.MapSideband(0xC7, c7);
    world.machine.MapSideband(0xEF, ef);
    // Setup must leave nothing in the trace, because the tests compare it in full.
    world.machine.trace().Clear();
  }

  // Returns the accesses recorded since the last clear and empties the trace, so successive calls
  // see separate batches. A call whose result is dropped serves as a plain reset.
  std::vector<Access> Accesses() {
    std::vector<Access> out;
    for (const sim::TraceEntry& e : world.machine.trace().entries()) {
      out.push_back({e.kind, e.width, e.address, e.value});
    }
    world.machine.trace().Clear();
    return out;
  }

  // The machine in here creates both register blocks; the pointers below are only for access and
  // are not deleted by the fixture.
  sim::ModuleWorld world;
  sim::SidebandRegisters* c7 = nullptr;
  sim::SidebandRegisters* ef = nullptr;
};

TEST_F(RegisterAccess, EcamAddressOfBusZeroFunctions) {
  // 22 << 15 is 0xB0000 and 4 << 12 is 0x4000, both added to the window base.
  EXPECT_EQ(PciFunctionAddress(22, 4), 0xE00B4000u);
  EXPECT_EQ(PciFunctionAddress(0, 0), 0xE0000000u);
  EXPECT_EQ(PciFunctionAddress(31, 7), 0xE00FF000u);
  EXPECT_EQ(PciRegister(31, 1, 0x10), 0xE00F9010u);
  EXPECT_EQ(EcamBase, 0xE0000000u);
  EXPECT_EQ(PcrAddress(0xC7, 0x3418), kFlush);
}

TEST_F(RegisterAccess, SixtyFourBitAccessesAreSingleEightByteTransactions) {
  // The address is offset 0x10 of port 0xEF. An access split into two 4-byte halves would leave
  // more than the two trace entries expected below.
  EXPECT_EQ(RegWrite64(0xFDEF0010, 0x1122334455667788ull), 0x1122334455667788ull);
  EXPECT_EQ(RegRead64(0xFDEF0010), 0x1122334455667788ull);
  EXPECT_EQ(Accesses(), (std::vector<Access>{
                            {AccessKind::kMmioWrite, 8, 0xFDEF0010, 0x1122334455667788ull},
                            {AccessKind::kMmioRead, 8, 0xFDEF0010, 0x1122334455667788ull},
                        }));
}

TEST_F(RegisterAccess, EachPrimitiveIsOneAccessOfItsWidth) {
  // Stored little-endian, so the byte at 0x21 is 0xCC and the 16-bit word at 0x22 is 0xAABB.
  ef->Set(0x20, 0xAABBCCDD);
  EXPECT_EQ(RegRead8(0xFDEF0021), 0xCCu);
  EXPECT_EQ(RegRead16(0xFDEF0022), 0xAABBu);
  EXPECT_EQ(RegRead32(0xFDEF0020), 0xAABBCCDDu);
  EXPECT_EQ(RegWrite8(0xFDEF0030, 0x12), 0x12u);
  EXPECT_EQ(RegWrite16(0xFDEF0032, 0x3456), 0x3456u);
  EXPECT_EQ(RegWrite32(0xFDEF0034, 0x789ABCDE), 0x789ABCDEu);
  EXPECT_EQ(PortOut8(0x80, 0x40), 0x40u);
  EXPECT_EQ(PortOut16(0x80, 0xBD40), 0xBD40u);
  EXPECT_EQ(PortOut32(0x80, 0x12345678), 0x12345678u);
  EXPECT_EQ(PortIn8(0x2E), 0xFFu);
  EXPECT_EQ(PortIn16(0x2E), 0xFFFFu);
  // The count itself is not predictable, so only the top byte is checked, which is zero for a
  // 24-bit timer. This read must stay the last access of the test, because its entry is removed
  // from the end of the trace below.
  EXPECT_EQ(PortIn32(0x1808) >> 24, 0u);  // the PM timer of the world
  const std::vector<Access> expected = {
      {AccessKind::kMmioRead, 1, 0xFDEF0021, 0xCC},
      {AccessKind::kMmioRead, 2, 0xFDEF0022, 0xAABB},
      {AccessKind::kMmioRead, 4, 0xFDEF0020, 0xAABBCCDD},
      {AccessKind::kMmioWrite, 1, 0xFDEF0030, 0x12},
      {AccessKind::kMmioWrite, 2, 0xFDEF0032, 0x3456},
      {AccessKind::kMmioWrite, 4, 0xFDEF0034, 0x789ABCDE},
      {AccessKind::kPortWrite, 1, 0x80, 0x40},
      {AccessKind::kPortWrite, 2, 0x80, 0xBD40},
      {AccessKind::kPortWrite, 4, 0x80, 0x12345678},
      {AccessKind::kPortRead, 1, 0x2E, 0xFF},
      {AccessKind::kPortRead, 2, 0x2E, 0xFFFF},
  };
  std::vector<Access> seen = Accesses();
  // The extra entry is the timer read, which is missing from the expected list because its value
  // varies.
  ASSERT_EQ(seen.size(), expected.size() + 1);
  seen.pop_back();
  EXPECT_EQ(seen, expected);
}

TEST_F(RegisterAccess, ReadModifyWriteReadsOnceAndWritesOnceEvenWhenUnchanged) {
  struct Case {
    const char* what;
    // A lambda without captures converts to this plain function pointer, so each case carries its
    // own masks and works on the fixed address 0xFDEF0040.
    uint32_t (*op)();
    uint8_t width;
    uint32_t before;
    // Expected both as the value written and as the value returned. In the Or8 and Or32 cases it
    // equals before, which shows that a write changing nothing is still carried out.
    uint32_t after;
  } cases[] = {
      {"Or8", [] { return uint32_t(RegOr8(0xFDEF0040, 0x01)); }, 1, 0x81, 0x81},
      {"And8", [] { return uint32_t(RegAnd8(0xFDEF0040, 0x0F)); }, 1, 0x81, 0x01},
      {"Or16", [] { return uint32_t(RegOr16(0xFDEF0040, 0x8000)); }, 2, 0x0001, 0x8001},
      {"AndOr16", [] { return uint32_t(RegAndOr16(0xFDEF0040, 0xFF00, 0x0012)); }, 2, 0x3456,
       0x3412},
      {"Or32", [] { return RegOr32(0xFDEF0040, 0); }, 4, 0xDEADBEEF, 0xDEADBEEF},
      {"And32", [] { return RegAnd32(0xFDEF0040, 0xFFFF0000); }, 4, 0xDEADBEEF, 0xDEAD0000},
      {"AndOr32", [] { return RegAndOr32(0xFDEF0040, 0x0000FFFF, 0x12340000); }, 4, 0xDEADBEEF,
       0x1234BEEF},
  };
  for (const Case& c : cases) {
    ef->Set(0x40, c.before);
    // Resets the trace so that the comparison below sees only what c.op() does.
    Accesses();
    EXPECT_EQ(c.op(), c.after) << c.what;
    EXPECT_EQ(Accesses(),
              (std::vector<Access>{{AccessKind::kMmioRead, c.width, 0xFDEF0040, c.before},
                                   {AccessKind::kMmioWrite, c.width, 0xFDEF0040, c.after}}))
        << c.what;
  }
}

TEST_F(RegisterAccess, PcrRead32RefusesAMisalignedOffsetWithoutAnyAccess) {
  // A marker value: finding it unchanged after the refused read proves that nothing was stored
  // through the pointer.
  uint32_t value = 0x5555;
  // 0x3402 is a multiple of 2 but not of 4, so a check for 16-bit alignment alone would let it
  // through.
  EXPECT_EQ(PcrRead32(0xEF, 0x3402, &value), pi::EFI_INVALID_PARAMETER);
  EXPECT_EQ(value, 0x5555u);
  EXPECT_TRUE(Accesses().empty());
  ef->Set(0x3404, 0x600D);
  EXPECT_EQ(PcrRead32(0xEF, 0x3404, &value), pi::EFI_SUCCESS);
  EXPECT_EQ(value, 0x600Du);
  EXPECT_EQ(Accesses(), (std::vector<Access>{{AccessKind::kMmioRead, 4, 0xFDEF3404, 0x600D}}));
}

TEST_F(RegisterAccess, PcrWriteStoresItsWidthThenReadsTheCompletionRegister) {
  struct Case {
    uint32_t width;
    uint16_t offset;
    pi::Status status;
    // Kept apart from status because widths 3 and 8 can succeed without storing anything.
    uint8_t stored_width;  // 0: no store
  } cases[] = {
      {1, 0x0013, pi::EFI_SUCCESS, 1},  // width 1: any offset
      {2, 0x0012, pi::EFI_SUCCESS, 2}, {2, 0x0013, pi::EFI_INVALID_PARAMETER, 0},
      {4, 0x0010, pi::EFI_SUCCESS, 4}, {4, 0x0012, pi::EFI_INVALID_PARAMETER, 0},
      {3, 0x0010, pi::EFI_SUCCESS, 0},  // passes the mask test: no store, still the read
      {8, 0x0010, pi::EFI_SUCCESS, 0}, {8, 0x0014, pi::EFI_INVALID_PARAMETER, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "width " << c.width << " offset 0x" << std::hex << c.offset);
    EXPECT_EQ(PcrWrite(0xEF, c.offset, c.width, 0xA1B2C3D4), c.status);
    std::vector<Access> expected;
    if (c.stored_width != 0) {
      // The value a store of this width must carry: 0xD4 for width 1 and 0xC3D4 for width 2. Width
      // 4 is handled separately because shifting a 32-bit 1 by 32 is undefined.
      const uint64_t low =
          c.stored_width == 4 ? 0xA1B2C3D4 : 0xA1B2C3D4 & ((1u << (8 * c.stored_width)) - 1);
      expected.push_back({AccessKind::kMmioWrite, c.stored_width, 0xFDEF0000u + c.offset, low});
    }
    // The completion read depends on the status and not on a store, so width 3 at offset 0x10
    // expects this read alone, and a refused call expects an empty trace.
    if (c.status == pi::EFI_SUCCESS)
      expected.push_back({AccessKind::kMmioRead, 4, kFlush, kFlushValue});
    EXPECT_EQ(Accesses(), expected);
  }
}

TEST_F(RegisterAccess, CompletionReadFollowsWritesToEveryPort) {
  // A third port shows that the completion read goes to port 0xC7 whichever port was written.
  sim::SidebandRegisters* c3 = world.machine.Add<sim::SidebandRegisters>("pcr c3", 0xC3);
  c3->set_strict(false);
  world.machine.MapSideband(0xC3, c3);
  EXPECT_EQ(PcrWrite(0xC3, 0x2000, 4, 1), pi::EFI_SUCCESS);
  EXPECT_EQ(PcrEfWrite16(0x0A, 0xBEEF), pi::EFI_SUCCESS);
  EXPECT_EQ(PcrEfWrite32(0x0C, 0x12345678), pi::EFI_SUCCESS);
  // An odd offset is refused for a 2-byte write, so this call adds no entry to the list below.
  EXPECT_EQ(PcrEfWrite16(0x0B, 0xBEEF), pi::EFI_INVALID_PARAMETER);
  EXPECT_EQ(Accesses(), (std::vector<Access>{
                            {AccessKind::kMmioWrite, 4, 0xFDC32000, 1},
                            {AccessKind::kMmioRead, 4, kFlush, kFlushValue},
                            {AccessKind::kMmioWrite, 2, 0xFDEF000A, 0xBEEF},
                            {AccessKind::kMmioRead, 4, kFlush, kFlushValue},
                            {AccessKind::kMmioWrite, 4, 0xFDEF000C, 0x12345678},
                            {AccessKind::kMmioRead, 4, kFlush, kFlushValue},
                        }));
  // Also checks that the machine has no unclaimed access to report after these writes and reads.
  EXPECT_TRUE(world.machine.unclaimed().empty()) << world.machine.UnclaimedReport();
}

TEST_F(RegisterAccess, PcrAndOr32IsReadWriteCompletionOrNothingWhenMisaligned) {
  ef->Set(0x100, 0xFFFF00FF);
  // With these masks a write that slipped through would store 0xFFFFFFFF; the empty trace shows
  // that the initial read was not made either.
  PcrAndOr32(0xEF, 0x102, 0, 0xFFFFFFFF);
  EXPECT_TRUE(Accesses().empty());
  // 0xFFFF00FF & 0xFFFF0000 leaves 0xFFFF0000, and OR with 0x1234 gives the 0xFFFF1234 expected in
  // the write.
  PcrAndOr32(0xEF, 0x100, 0xFFFF0000, 0x00001234);
  EXPECT_EQ(Accesses(), (std::vector<Access>{
                            {AccessKind::kMmioRead, 4, 0xFDEF0100, 0xFFFF00FF},
                            {AccessKind::kMmioWrite, 4, 0xFDEF0100, 0xFFFF1234},
                            {AccessKind::kMmioRead, 4, kFlush, kFlushValue},
                        }));
}

// Fields are declared high bit first; their masks, reads and inserts are
// constants, and an insert keeps every bit outside the field.
using Bits2To1 = reg::Field<uint16_t, 2, 1>;
static_assert(Bits2To1::kMask == 0x0006 && Bits2To1::kShift == 1 && Bits2To1::kWidth == 2);
static_assert(Bits2To1::Get(0xFFFB) == 1 && Bits2To1::Insert(0xFFFF, 0) == 0xFFF9);
static_assert(Bits2To1::Insert(0x0000, 0x7) == 0x0006);  // bits beyond the width are dropped
static_assert(reg::Field<uint32_t, 31, 0>::kMask == 0xFFFFFFFF);
static_assert(reg::Bit<uint64_t, 18>::In(1ull << 18) && !reg::Bit<uint64_t, 18>::In(1ull << 50));
static_assert(reg::Field<uint64_t, 15, 8>::Get(0x1234567800002A00ull) == 0x2A);
// A narrower part of a register and a register of an I/O block at a base.
static_assert(reg::Part<uint8_t>(reg::IoReg<uint16_t>{0x406}, 1).port == 0x407);
static_assert(reg::IoWindowReg<uint32_t>{0x34}.At(0x1800).port == 0x1834);

TEST_F(RegisterAccess, FieldInsertInModifyChangesOnlyTheField) {
  ef->Set(0x200, 0xA5A5A5A5);
  using Code = reg::Field<uint32_t, 30, 28>;
  Modify(reg::PcrReg<uint32_t>{0xEF, 0x200}, Code::kMask, Code::Of(2));
  EXPECT_EQ(Accesses(),
            (std::vector<Access>{
                {AccessKind::kMmioRead, 4, 0xFDEF0200, 0xA5A5A5A5},
                {AccessKind::kMmioWrite, 4, 0xFDEF0200, (0xA5A5A5A5u & ~0x70000000u) | 0x20000000u},
                {AccessKind::kMmioRead, 4, kFlush, kFlushValue},
            }));
}

}  // namespace
}  // namespace peim
