// Steps of the main sequence whose subsystems are not built yet. Each does
// nothing and reports nothing; each disappears from here when its subsystem
// lands.
#include "board/board.h"
#include "board/gpio.h"
#include "bootmode/bootmode.h"
#include "config/board_gpio_tables.h"
#include "policy/policy.h"
#include "postmem/memory_discovered.h"

namespace peim {

void IdentifyBoard(premem::PlatformInfoRecord*) {}
uint8_t ReadPlatformType() { return 0; }
pi::Status BoardSetup(premem::PlatformInfoRecord*) { return pi::EFI_SUCCESS; }
pi::Status ProgramGpioTable(const GpioPadEntry*) { return pi::EFI_SUCCESS; }
pi::Status ClearGpioEvents() { return pi::EFI_SUCCESS; }
pi::Status AssignGpeGroups() { return pi::EFI_SUCCESS; }
const GpioPadEntry BoardGpioTableA[kBoardGpioTableEntries] = {};
const GpioPadEntry BoardGpioTableB[kBoardGpioTableEntries] = {};
pi::Status PrepareDefaultVariables() { return pi::EFI_SUCCESS; }
pi::Status DetermineBootMode() { return pi::EFI_SUCCESS; }
void AssemblePolicies() {}
pi::Status OnMemoryDiscovered(pi::Services, const pi::NotifyDescriptor*, void*) {
  return pi::EFI_SUCCESS;
}

}  // namespace peim
