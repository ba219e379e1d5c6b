// A step of the main sequence whose subsystem is not built yet: it does
// nothing and reports nothing, and this file goes when the subsystem lands.
#include "board/board.h"

namespace peim {

void IdentifyBoard(premem::PlatformInfoRecord*) {}
uint8_t ReadPlatformType() { return 0; }
pi::Status BoardSetup(premem::PlatformInfoRecord*) { return pi::EFI_SUCCESS; }

}  // namespace peim
