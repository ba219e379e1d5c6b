// The memory-init services of the platform: RTC, CMOS, milliseconds, the
// processor mailbox, checkpoints, the stage hook, a PM window bit.
#include "meminit_services/platform_services.h"

#include "foundation/arith64.h"
#include "foundation/config_block.h"
#include "foundation/cpu.h"
#include "foundation/memory_ops.h"
#include "foundation/pei_services.h"
#include "foundation/register_access.h"
#include "foundation/registers/host_bridge.h"
#include "foundation/registers/legacy_io.h"
#include "foundation/registers/msr.h"
#include "foundation/registers/pmc.h"
#include "foundation/registers/pmc_window.h"
#include "foundation/registers/sa_window.h"
#include "foundation/time_base.h"
#include "premem/guids.h"
#include "premem/meminit_services.h"
#include "premem/sa_config_blocks.h"

namespace peim {

namespace {

// --- Real-time clock.
// An update takes under 2 ms; this many polls of register A are far beyond.
constexpr uint32_t kUpdatePolls = 0xFFFFF;
// Register B: updates held with 24-hour mode, then released; register A: the
// 32.768 kHz time base with a 1024 Hz rate.
constexpr uint8_t kRegisterB24Hour = legacy::rtc::k24HourMode.kMask;
constexpr uint8_t kRegisterBHold24Hour = legacy::rtc::kHoldUpdates.kMask | kRegisterB24Hour;
constexpr uint8_t kRegisterADivider = legacy::rtc::kDivider.Of(legacy::rtc::kDivider32768Hz) |
                                      legacy::rtc::kRate.Of(legacy::rtc::kRate1024Hz);
static_assert(kRegisterBHold24Hour == 0x82 && kRegisterADivider == 0x26);
constexpr uint16_t kCentury = 2000;

uint8_t RtcRead(uint8_t reg) {
  Write(legacy::kRtcIndex, reg);
  return Read(legacy::kRtcData);
}

void RtcWrite(uint8_t reg, uint8_t value) {
  Write(legacy::kRtcIndex, reg);
  Write(legacy::kRtcData, value);
}

bool WaitUpdateDone() {
  for (uint32_t poll = 0; poll < kUpdatePolls; ++poll) {
    if (!legacy::rtc::kUpdateInProgress.In(RtcRead(legacy::rtc::kRegisterA))) return true;
  }
  return false;
}

void RtcSetUp() {
  RtcWrite(legacy::rtc::kRegisterB, kRegisterBHold24Hour);
  RtcWrite(legacy::rtc::kRegisterA, kRegisterADivider);
  // Reading C and D clears the flags they latched; the values are not needed.
  (void)RtcRead(legacy::rtc::kRegisterC);
  (void)RtcRead(legacy::rtc::kRegisterD);
  RtcWrite(legacy::rtc::kRegisterB, kRegisterB24Hour);
}

// The high digit counts tens: 0x59 gives 5 * 10 + 9 = 59.
uint8_t FromBcd(uint8_t value) { return static_cast<uint8_t>((value >> 4) * 10 + (value & 0x0F)); }

// --- CMOS through the alternate ports.
using legacy::kCmosUpperBank;

// --- Time base.
constexpr uint32_t kTscTicksPerMsPerRatio = 100000;  // 100 MHz per ratio step

// --- Mailbox.
constexpr uint32_t kRunBusy = sa_window::kMailboxRunBusy.kMask;  // also bit 31 of the MSR forms
// 1000 polls of 1 microsecond: a mailbox command completes within tens.
constexpr uint32_t kReadyPolls = 1000;
constexpr uint32_t kReadyPollMicroseconds = 1;
constexpr uint32_t kResponseRereadMicroseconds = 10;

uint32_t MchBar() { return Read(host_bridge::kMchBar) & ~host_bridge::kMchBarEnable.kMask; }

uint32_t Low(uint64_t value) { return static_cast<uint32_t>(value); }
uint32_t High(uint64_t value) { return static_cast<uint32_t>(value >> 32); }

bool MailboxBusy(uint32_t transport) {
  switch (transport) {
    case kMailboxMmio:
      return (Read(sa_window::kMailboxInterface.At(MchBar())) & kRunBusy) != 0;
    case kMailboxOneMsr:
      return (High(ReadMsr(msr::kMailbox)) & kRunBusy) != 0;
    case kMailboxTwoMsrs:
      return (Low(ReadMsr(msr::kMailboxCommand)) & kRunBusy) != 0;
    default:
      return true;
  }
}

[[nodiscard]] pi::Status MailboxWaitReady(uint32_t transport) {
  for (uint32_t poll = 0; poll < kReadyPolls; ++poll) {
    const bool busy = MailboxBusy(transport);
    DelayMicroseconds(kReadyPollMicroseconds);
    if (!busy) return pi::EFI_SUCCESS;
  }
  return pi::EFI_TIMEOUT;
}

// The command is widened before the shift and takes the upper half: command 0x15 with data 0x1234
// becomes 0x8000001500001234.
uint64_t MailboxMsrValue(uint32_t command, uint32_t data) {
  return uint64_t{command | kRunBusy} << 32 | data;
}

// One reading of the response: the interface (or command MSR) and the data.
struct MailboxReading {
  // For the single MSR this holds both halves, the command side high and the data low, and second
  // stays 0.
  uint64_t first;
  uint64_t second;
};

MailboxReading ReadResponse(uint32_t transport) {
  switch (transport) {
    case kMailboxMmio: {
      const uint32_t interface = Read(sa_window::kMailboxInterface.At(MchBar()));
      return {interface, Read(sa_window::kMailboxData.At(MchBar()))};
    }
    case kMailboxOneMsr:
      return {ReadMsr(msr::kMailbox), 0};
    default: {
      const uint64_t command = ReadMsr(msr::kMailboxCommand);
      return {command, ReadMsr(msr::kMailboxData)};
    }
  }
}

// The write's reading of the response: the interface and data registers on
// transport 1, the (command) MSR alone on the MSR transports; the data MSR
// of transport 3 carries nothing a write looks at.
MailboxReading ReadWriteResponse(uint32_t transport) {
  if (transport == kMailboxMmio) return ReadResponse(transport);
  if (transport == kMailboxOneMsr) return {ReadMsr(msr::kMailbox), 0};
  return {ReadMsr(msr::kMailboxCommand), 0};
}

// --- Policy lookups.
constexpr uint32_t kStageHookCheckpoint = 0x43;
constexpr uint32_t kCheckpointOffset = 0x24C4;

// --- Power management: 0:31.2 through the configuration window the caller
// names.
static_assert(reg::EcamOffset(pmc::kPmControl) == 0xFA044);

}  // namespace

uint16_t SvcRtcTime(uint8_t* second, uint8_t* minute, uint8_t* hour, uint8_t* day, uint8_t* month,
                    uint16_t* year) {
  if (!WaitUpdateDone()) RtcSetUp();
  *second = RtcRead(legacy::rtc::kSeconds);
  *minute = RtcRead(legacy::rtc::kMinutes);
  *hour = RtcRead(legacy::rtc::kHours);
  *day = RtcRead(legacy::rtc::kDay);
  *month = RtcRead(legacy::rtc::kMonth);
  const uint8_t years = RtcRead(legacy::rtc::kYear);
  *second = FromBcd(*second);
  *minute = FromBcd(*minute);
  *hour = FromBcd(*hour);
  *day = FromBcd(*day);
  *month = FromBcd(*month);
  *year = static_cast<uint16_t>(kCentury + ((years >> 4) & 0x0F) * 10 + (years & 0x0F));
  return *year;
}

uint64_t SvcMilliseconds() {
  const uint32_t ratio = uint32_t(msr::kMaxNonTurboRatio.Get(ReadMsr(msr::kPlatformInfo)));
  const uint32_t ticks_per_ms = ratio * kTscTicksPerMsPerRatio;
  if (ticks_per_ms == 0) return 0;
  return Div64x32(ReadTsc(), ticks_per_ms);
}

uint8_t SvcCmosRead(uint8_t index) {
  if (index < kCmosUpperBank) {
    Write(legacy::kCmosLowerIndex, index);
    return Read(legacy::kCmosLowerData);
  }
  Write(legacy::kCmosUpperIndex, static_cast<uint8_t>(index & ~kCmosUpperBank));
  return Read(legacy::kCmosUpperData);
}

pi::Status SvcMailboxWrite(uint32_t transport, uint32_t command, uint32_t data, uint32_t* status) {
  const pi::Status ready = MailboxWaitReady(transport);
  if (ready != pi::EFI_SUCCESS) return ready;
  switch (transport) {
    case kMailboxMmio:
      Write(sa_window::kMailboxData.At(MchBar()), data);
      Write(sa_window::kMailboxInterface.At(MchBar()), command | kRunBusy);
      break;
    case kMailboxOneMsr:
      WriteMsr(msr::kMailbox, MailboxMsrValue(command, data));
      break;
    default:
      WriteMsr(msr::kMailboxData, data);
      WriteMsr(msr::kMailboxCommand, command | kRunBusy);
      break;
  }
  // Busy after the command is not an answer: the response is judged by its
  // two readings.
  (void)MailboxWaitReady(transport);
  const MailboxReading a = ReadWriteResponse(transport);
  DelayMicroseconds(kResponseRereadMicroseconds);
  const MailboxReading b = ReadWriteResponse(transport);
  // Transport 1 compares interface then data, the MSR transports the halves
  // of the (command) MSR.
  const bool agree = transport == kMailboxMmio
                         ? (a.first == b.first || a.second == b.second)
                         : (High(a.first) == High(b.first) || Low(a.first) == Low(b.first));
  if (!agree) return pi::EFI_INVALID_PARAMETER;
  *status = transport == kMailboxOneMsr ? (High(a.first) & 0xFF) : (Low(a.first) & 0xFF);
  return pi::EFI_SUCCESS;
}

pi::Status SvcMailboxRead(uint32_t transport, uint32_t command, uint32_t* data, uint32_t* status) {
  const pi::Status ready = MailboxWaitReady(transport);
  if (ready != pi::EFI_SUCCESS) return ready;
  switch (transport) {
    case kMailboxMmio:
      Write(sa_window::kMailboxInterface.At(MchBar()), command | kRunBusy);
      break;
    case kMailboxOneMsr:
      WriteMsr(msr::kMailbox, MailboxMsrValue(command, *data));
      break;
    default:
      WriteMsr(msr::kMailboxCommand, command | kRunBusy);
      break;
  }
  // Busy after the command is not an answer: the response is judged by its
  // two readings.
  (void)MailboxWaitReady(transport);
  const MailboxReading a = ReadResponse(transport);
  DelayMicroseconds(kResponseRereadMicroseconds);
  const MailboxReading b = ReadResponse(transport);
  bool agree = false;
  switch (transport) {
    case kMailboxMmio:
      agree = a.first == b.first || a.second == b.second;
      break;
    case kMailboxOneMsr:
      agree = High(a.first) == High(b.first) || Low(a.first) == Low(b.first);
      break;
    default:
      agree = Low(a.first) == Low(b.first) || Low(a.second) == Low(b.second);
      break;
  }
  if (!agree) return pi::EFI_INVALID_PARAMETER;
  switch (transport) {
    case kMailboxMmio:
      *status = Low(a.first);
      *data = Low(a.second);
      break;
    case kMailboxOneMsr:
      *status = High(a.first) & 0xFF;
      *data = Low(a.first);
      break;
    default:
      *status = Low(a.first) & 0xFF;
      *data = Low(a.second);
      break;
  }
  return pi::EFI_SUCCESS;
}

pi::Status SvcStageHook(void* memory_init_data, uint32_t checkpoint) {
  void* policy = nullptr;
  void* block = nullptr;
  // Without a policy or a service table there is no hook to call, which counts as success.
  if (PpiLocate(&premem::kSaPolicyPpiGuid, &policy) != pi::EFI_SUCCESS ||
      GetConfigBlock(policy, premem::kMemoryInitServiceTableId, &block) != pi::EFI_SUCCESS) {
    return pi::EFI_SUCCESS;
  }
  const auto* table = static_cast<const premem::MemoryInitServiceTable*>(block);
  // All 32 bits are compared, so 0x143 does not match 0x43.
  if (checkpoint == kStageHookCheckpoint && table->stage_hook != nullptr) {
    table->stage_hook(memory_init_data);
  }
  return pi::EFI_SUCCESS;
}

uint32_t SvcCheckpoint(void* memory_init_data, uint16_t code) {
  MemCopy(static_cast<uint8_t*>(memory_init_data) + kCheckpointOffset, &code, sizeof code);
  Write(legacy::kPostCodeHigh, static_cast<uint8_t>(code >> 8));
  Write(legacy::kPostCodeLow, static_cast<uint8_t>(code));
  void* policy = nullptr;
  pi::Status status = PpiLocate(&premem::kSaPolicyPpiGuid, &policy);
  if (status != pi::EFI_SUCCESS) return status;
  void* block = nullptr;
  status = GetConfigBlock(policy, premem::kSaMiscConfigId, &block);
  if (status != pi::EFI_SUCCESS) return status;
  const auto* misc = static_cast<const premem::SaMiscConfig*>(block);
  Write(sa_window::kCheckpoint.At(misc->register_window_base), code);
  return code;
}

void SvcPmConfigBit26(uint32_t ecam_base, uint32_t value) {
  // Without the function, or with a window never programmed (not decoding,
  // or at 0), there is no register to change.
  if (Read(reg::InWindowAt(ecam_base, pci::VendorId(pmc::kFunction))) == pci::kAbsentId) return;
  if (!pmc::kPmMemoryBaseEnable.In(Read(reg::InWindowAt(ecam_base, pmc::kPmControl)))) return;
  const uint32_t pm_base =
      Read(reg::InWindowAt(ecam_base, pmc::kPmMemoryBase)) & pmc::kPmMemoryBaseAddress.kMask;
  if (pm_base == 0) return;
  Modify(pmc_window::kConfig3C.At(pm_base), pmc_window::kConfig3CBit26.kMask,
         value << pmc_window::kConfig3CBit26.kShift);
}

}  // namespace peim
