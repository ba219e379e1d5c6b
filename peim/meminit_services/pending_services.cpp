// Services whose subsystems are not built yet: each reports "unsupported" or
// a neutral value and touches nothing; this file goes when they land.
#include "meminit_services/services.h"

namespace peim {

namespace {
void NoStatus(pi::Status* status) {
  if (status != nullptr) *status = pi::EFI_UNSUPPORTED;
}
}  // namespace

uint16_t SvcSmbusReadByte(uint32_t, pi::Status* status) { NoStatus(status); return 0; }
uint16_t SvcSmbusReadWord(uint32_t, pi::Status* status) { NoStatus(status); return 0; }
uint16_t SvcSmbusWriteByte(uint32_t, uint32_t, pi::Status* status) { NoStatus(status); return 0; }
uint16_t SvcSmbusWriteWord(uint32_t, uint32_t, pi::Status* status) { NoStatus(status); return 0; }
uint32_t SvcReadSpd(uint32_t, uint8_t, uint8_t*, const void*, uint32_t, const void*, uint32_t,
                    const void*, uint32_t) {
  return 0;
}
uint16_t SvcRtcTime(uint8_t*, uint8_t*, uint8_t*, uint8_t*, uint8_t*, uint16_t*) { return 0; }
uint64_t SvcMilliseconds() { return 0; }
uint8_t SvcCmosRead(uint8_t) { return 0; }
pi::Status SvcMailboxRead(uint32_t, uint32_t, uint32_t*, uint32_t*) { return pi::EFI_UNSUPPORTED; }
pi::Status SvcMailboxWrite(uint32_t, uint32_t, uint32_t, uint32_t*) { return pi::EFI_UNSUPPORTED; }
pi::Status SvcStageHook(void*, uint32_t) { return pi::EFI_SUCCESS; }
uint32_t SvcCheckpoint(void*, uint16_t code) { return code; }
void SvcPmConfigBit26(uint32_t, uint32_t) {}

}  // namespace peim
