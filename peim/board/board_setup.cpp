// Board setup: the platform type from the board's paged I/O window selects
// the board settings, a few board registers and the PCD board value.
#include "board/board.h"
#include "foundation/hob.h"
#include "foundation/memory_ops.h"
#include "foundation/pei_services.h"
#include "foundation/register_access.h"
#include "foundation/registers/board_io.h"
#include "foundation/registers/lpc.h"
#include "premem/board_settings.h"
#include "premem/guids.h"
#include "premem/pcd_ppi.h"

namespace peim {

namespace {

// The paged I/O window (board_io::kWindow*): the window becomes ready within a few reads; after
// this many the type is read anyway.
constexpr uint32_t kWindowReadyPolls = 1000;

// Super-I/O configuration, through its index and data ports.
struct SioWrite {
  uint8_t reg;
  uint8_t value;
};
constexpr SioWrite kSioSequence[] = {
    {board_io::sio::kLogicalDevice, 0x07},
    {board_io::sio::kRegF0, 0x51},
    {board_io::sio::kRegF1, 0x03},
};

constexpr uint8_t kA2EValue = 0xFF;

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
      Write(board_io::kSioIndex, w.reg);
      Write(board_io::kSioData, w.value);
    }
    Write(board_io::kPortA2E, kA2EValue);
  }
  if (ports != BoardPorts::kNone) Modify(board_io::kPortA22, 0, board_io::kPortA22Bit2.kMask);
}

void SetBoardPcd(uint16_t value) {
  void* ppi = nullptr;
  if (PpiLocate(&premem::kPcdPpiGuid, &ppi) != pi::EFI_SUCCESS || ppi == nullptr) return;
  // A value the database refuses leaves the PCD at its default.
  (void)static_cast<const premem::PcdPpi*>(ppi)->set16(premem::kBoardPcdToken, value);
}

}  // namespace

uint8_t ReadPlatformType() {
  for (uint32_t poll = 0; poll < kWindowReadyPolls; ++poll) {
    Write(board_io::kWindowPageSelect, board_io::kStatusPage);
    if (board_io::kWindowReady.In(Read(board_io::kWindowStatus))) break;
  }
  Write(board_io::kWindowPageSelect, board_io::kPlatformTypePage);
  const uint8_t type = Read(board_io::kWindowPlatformType);
  Write(board_io::kWindowPageSelect, board_io::kHomePage.Get(Read(board_io::kWindowHomePage)));
  return type;
}

void BoardSetup(premem::PlatformInfoRecord* record) {
  const uint8_t type = board_io::kPlatformType.Get(ReadPlatformType());
  const bool recorded = HobFindGuid(&premem::kBoardSettingsHobGuid) != nullptr;

  // I/O decode enable bit 11 while the board ports are written.
  const uint32_t kept_decode = Read(lpc::kIoDecode);
  Write(lpc::kIoDecode, kept_decode | lpc::kEnablesBit11.kMask);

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
  // A HOB that cannot be made leaves the settings unpublished; setup goes on.
  if (!recorded) (void)HobAddGuidData(&premem::kBoardSettingsHobGuid, &settings, sizeof(settings));

  Write(lpc::kIoDecode, kept_decode);
}

}  // namespace peim
