// Board setup: the platform type from the board's paged I/O window selects
// the board settings, a few board registers and the PCD board value.
#include "board/board.h"
#include "foundation/hob.h"
#include "foundation/memory_ops.h"
#include "foundation/pei_services.h"
#include "foundation/register_access.h"
#include "premem/board_settings.h"
#include "premem/guids.h"
#include "premem/pcd_ppi.h"

namespace peim {

namespace {

// The paged I/O window: a page-select register, a ready bit on page 0, the
// platform type on page 0x0C, and the page to return to in the low 4 bits
// of port 0xA03.
constexpr uint16_t kWindowPageSelect = 0x9FF;
constexpr uint16_t kWindowStatus = 0x904;
constexpr uint8_t kWindowReady = 0x04;
constexpr uint8_t kStatusPage = 0x00;
constexpr uint8_t kPlatformTypePage = 0x0C;
constexpr uint16_t kWindowPlatformType = 0x982;
constexpr uint16_t kWindowHomePage = 0xA03;
constexpr uint8_t kPageMask = 0x0F;
// The window becomes ready within a few reads; after this many the type is
// read anyway.
constexpr uint32_t kWindowReadyPolls = 1000;

constexpr uint8_t kPlatformTypeMask = 0x3F;

// Super-I/O configuration ports.
constexpr uint16_t kSioIndex = 0x2E;
constexpr uint16_t kSioData = 0x2F;
struct SioWrite {
  uint8_t reg;
  uint8_t value;
};
constexpr SioWrite kSioSequence[] = {
    {0x07, 0x07},  // logical device 7
    {0xF0, 0x51},
    {0xF1, 0x03},
};

constexpr uint16_t kBoardPortA2E = 0xA2E;
constexpr uint8_t kA2EValue = 0xFF;
constexpr uint16_t kBoardPortA22 = 0xA22;
constexpr uint8_t kA22Bit2 = 0x04;

// The 32-bit view of 0:31.0 offset 0x80: bit 27 is bit 11 of the 16-bit I/O
// decode enables at 0x82.
constexpr uint32_t kLpcDecodeRanges = 0x80;
constexpr uint32_t kLpcDecodeBit27 = 0x08000000;

enum class BoardPorts : uint8_t { kNone, kA22Only, kSuperIoAndPorts };

struct BoardSettings {
  uint8_t platform_type;
  uint32_t kind;
  uint16_t pcd_value;
  BoardPorts ports;
};
constexpr BoardSettings kBoardSettings[] = {
    {0, 4, 0x82C0, BoardPorts::kSuperIoAndPorts}, {1, 1, 0x802E, BoardPorts::kNone},
    {2, 3, 0x82BF, BoardPorts::kA22Only},         {3, 0, 0x802F, BoardPorts::kNone},
    {11, 2, 0x8115, BoardPorts::kNone},
};
constexpr BoardSettings kOtherBoardSettings = {0, 3, 0x8888, BoardPorts::kNone};

const BoardSettings& SettingsFor(uint8_t type) {
  for (const BoardSettings& s : kBoardSettings) {
    if (s.platform_type == type) return s;
  }
  return kOtherBoardSettings;
}

void ProgramBoardPorts(BoardPorts ports) {
  if (ports == BoardPorts::kSuperIoAndPorts) {
    for (const SioWrite& w : kSioSequence) {
      PortOut8(kSioIndex, w.reg);
      PortOut8(kSioData, w.value);
    }
    PortOut8(kBoardPortA2E, kA2EValue);
  }
  if (ports != BoardPorts::kNone) PortOut8(kBoardPortA22, PortIn8(kBoardPortA22) | kA22Bit2);
}

void SetBoardPcd(uint16_t value) {
  void* ppi = nullptr;
  if (PpiLocate(&premem::kPcdPpiGuid, &ppi) != pi::EFI_SUCCESS || ppi == nullptr) return;
  (void)static_cast<const premem::PcdPpi*>(ppi)->set16(premem::kBoardPcdToken, value);
}

}  // namespace

uint8_t ReadPlatformType() {
  for (uint32_t poll = 0; poll < kWindowReadyPolls; ++poll) {
    PortOut8(kWindowPageSelect, kStatusPage);
    if ((PortIn8(kWindowStatus) & kWindowReady) != 0) break;
  }
  PortOut8(kWindowPageSelect, kPlatformTypePage);
  const uint8_t type = PortIn8(kWindowPlatformType);
  PortOut8(kWindowPageSelect, PortIn8(kWindowHomePage) & kPageMask);
  return type;
}

pi::Status BoardSetup(premem::PlatformInfoRecord* record) {
  const uint8_t type = ReadPlatformType() & kPlatformTypeMask;
  const bool recorded = HobFindGuid(&premem::kBoardSettingsHobGuid) != nullptr;

  const uint32_t decode = PciRegister(31, 0, kLpcDecodeRanges);
  const uint32_t kept_decode = RegRead32(decode);
  RegWrite32(decode, kept_decode | kLpcDecodeBit27);

  record->valid = 1;
  record->board_variant = 0;
  record->board_class = 1;
  record->not_identified = 0;
  record->setup_done = 1;

  premem::BoardSettingsRecord settings;
  MemZero(&settings, sizeof(settings));
  MemCopy(&settings.record_guid, &premem::kBoardSettingsRecordGuid, sizeof(pi::Guid));
  settings.fixed28 = premem::kBoardSettingsFixed28;
  settings.fixed32 = premem::kBoardSettingsFixed28;

  const BoardSettings& board = SettingsFor(type);
  settings.kind = board.kind;
  settings.pcd_value = board.pcd_value;
  ProgramBoardPorts(board.ports);
  SetBoardPcd(board.pcd_value);

  settings.fixed22 = premem::kBoardSettingsFixed22;
  settings.fixed24 = premem::kBoardSettingsFixed24;
  if (!recorded) HobAddGuidData(&premem::kBoardSettingsHobGuid, &settings, sizeof(settings));

  RegWrite32(decode, kept_decode);
  return pi::EFI_SUCCESS;
}

}  // namespace peim
