// The memory-clear request, memory type information and graphics presence.
#include "policy/sa/memory_requests.h"

#include "foundation/hob.h"
#include "foundation/memory_ops.h"
#include "foundation/pei_services.h"
#include "foundation/register_access.h"
#include "foundation/registers/graphics.h"
#include "foundation/registers/legacy_io.h"
#include "premem/guids.h"
#include "premem/memory_type_info.h"
#include "premem/sa_inputs.h"

namespace peim {
namespace {

// Page counts above this make the variable's table untrustworthy.
constexpr uint32_t kMaxEntryPages = 0xFF00;
constexpr uint32_t kMemoryTypeBufferSize = 128;  // at most 16 entries

constexpr premem::MemoryTypeInformationEntry kDefaultMemoryTypeInformation[] = {
    {9, 0x80},    // ACPI reclaim
    {10, 0x200},  // ACPI NVS
    {0, 0x3A0},   // reserved
    {6, 0x2E4},   // runtime services data
    {5, 0x500},   // runtime services code
    {3, 0xF00},   // boot services code
    {4, 0xFF00},  // boot services data
    {premem::kMemoryTypeEndOfList, 0},
};
static_assert(sizeof(kDefaultMemoryTypeInformation) == 64);

uint8_t CmosRead(uint8_t index) {
  Write(legacy::kRtcIndex, index);
  return Read(legacy::kRtcData);
}

void CmosWrite(uint8_t index, uint8_t value) {
  Write(legacy::kRtcIndex, index);
  Write(legacy::kRtcData, value);
}

// The table "MemoryTypeInformation" gives, or the built-in one, in `buffer`;
// returns its size in bytes. The built-in table is not used on a recovery
// boot when the variable cannot be read (the caller publishes nothing then).
uint32_t SettleMemoryTypeTable(const pi::ReadOnlyVariable2Ppi* variables, pi::BootMode mode,
                               uint8_t* buffer) {
  pi::Uintn size = kMemoryTypeBufferSize;
  pi::Status status = pi::EFI_NOT_FOUND;
  if (variables != nullptr) {
    status = variables->GetVariable(variables, premem::kMemoryTypeInformationVariable,
                                    &premem::kMemoryTypeInformationGuid, nullptr, &size, buffer);
  }
  if (status != pi::EFI_SUCCESS) {
    if (mode == pi::BOOT_IN_RECOVERY_MODE) return 0;
    MemCopy(buffer, kDefaultMemoryTypeInformation, sizeof kDefaultMemoryTypeInformation);
    return sizeof kDefaultMemoryTypeInformation;
  }
  // A size beyond the buffer cannot come with success from a sound variable
  // service; never walk or publish past the buffer.
  if (size > kMemoryTypeBufferSize) size = kMemoryTypeBufferSize;
  const auto* entries = reinterpret_cast<const premem::MemoryTypeInformationEntry*>(buffer);
  for (uint32_t i = 0; i < size / sizeof(premem::MemoryTypeInformationEntry); ++i) {
    if (entries[i].pages > kMaxEntryPages) {
      MemCopy(buffer, kDefaultMemoryTypeInformation, sizeof kDefaultMemoryTypeInformation);
      return sizeof kDefaultMemoryTypeInformation;
    }
  }
  return size;
}

}  // namespace

pi::Status ReadMorControl(uint8_t** data) {
  if (data == nullptr) return pi::EFI_INVALID_PARAMETER;
  *data = nullptr;
  void* ppi = nullptr;
  pi::Status status = PpiLocate(&premem::kReadOnlyVariable2PpiGuid, &ppi);
  if (status != pi::EFI_SUCCESS) return status;
  const auto* variables = static_cast<const pi::ReadOnlyVariable2Ppi*>(ppi);

  pi::Uintn size = 0;
  status =
      variables->GetVariable(variables, premem::kMemoryOverwriteRequestControlVariable,
                             &premem::kMemoryOverwriteRequestControlGuid, nullptr, &size, nullptr);
  if (status == pi::EFI_BUFFER_TOO_SMALL) {
    *data = static_cast<uint8_t*>(PoolAllocate(size));
    status = *data != nullptr ? pi::EFI_SUCCESS : pi::EFI_OUT_OF_RESOURCES;
  }
  if (status == pi::EFI_SUCCESS) {
    status =
        variables->GetVariable(variables, premem::kMemoryOverwriteRequestControlVariable,
                               &premem::kMemoryOverwriteRequestControlGuid, nullptr, &size, *data);
    if (status == pi::EFI_SUCCESS) return pi::EFI_SUCCESS;
  }
  *data = nullptr;  // a buffer already allocated stays in the pool
  return status;
}

uint16_t SumCmosRange(uint8_t first, uint8_t end) {
  uint16_t sum = 0;
  for (uint32_t index = first; index < end; ++index) {
    sum = static_cast<uint16_t>(sum + CmosRead(static_cast<uint8_t>(index)));
  }
  return sum;
}

void WriteCmosChecksum(uint8_t first, uint8_t end) {
  const uint16_t sum = SumCmosRange(first, end);
  CmosWrite(end, static_cast<uint8_t>(sum >> 8));
  CmosWrite(static_cast<uint8_t>(end + 1), static_cast<uint8_t>(sum));
}

bool TakeMemoryClearRequest() {
  uint8_t* request = nullptr;
  // A variable without data asks for nothing.
  if (ReadMorControl(&request) == pi::EFI_SUCCESS && request != nullptr && (request[0] & 1) != 0) {
    return true;
  }
  const uint8_t value = CmosRead(kCmosMemoryClearIndex);
  if ((value & 1) == 0) return false;
  CmosWrite(kCmosMemoryClearIndex, static_cast<uint8_t>(value & ~1u));
  WriteCmosChecksum(kCmosMemoryClearIndex, kCmosChecksumIndex);
  return true;
}

uint64_t PublishMemoryTypeInformation(const pi::ReadOnlyVariable2Ppi* variables) {
  pi::BootMode mode = pi::BOOT_WITH_FULL_CONFIGURATION;
  (void)BootModeGet(&mode);  // without a mode, full configuration
  alignas(4) uint8_t buffer[kMemoryTypeBufferSize];
  const uint32_t size = SettleMemoryTypeTable(variables, mode, buffer);
  uint64_t reserve = kReserveSizeBase;
  if (mode == pi::BOOT_IN_RECOVERY_MODE) return reserve;

  const auto* entries = reinterpret_cast<const premem::MemoryTypeInformationEntry*>(buffer);
  for (uint32_t i = 0; i < size / sizeof(premem::MemoryTypeInformationEntry); ++i) {
    reserve += uint64_t(entries[i].pages) << 12;
  }
  (void)HobAddGuidData(&premem::kMemoryTypeInformationGuid, buffer, size);
  return reserve;
}

void PublishGraphicsPresence() {
  const bool present = Read(pci::VendorId(graphics::kFunction)) != pci::kAbsentId;
  const premem::GraphicsPresenceRecord record = {static_cast<uint8_t>(present ? 1 : 0)};
  (void)HobAddGuidData(&premem::kGraphicsPresenceHobGuid, &record, sizeof record);
}

}  // namespace peim
