// The module's entry point, its notification lists and the reset PPI.
#include "platform/module_entry.h"

#include "foundation/cpu.h"
#include "foundation/pei_services.h"
#include "foundation/register_access.h"
#include "foundation/registers/device22.h"
#include "foundation/registers/legacy_io.h"
#include "platform/chipset_init.h"
#include "postmem/memory_discovered.h"
#include "premem/guids.h"
#include "premem/memory_map.h"
#include "premem/variable_ppi.h"

namespace peim {

namespace {

constexpr uint32_t kNotifyList =
    pi::PPI_DESCRIPTOR_NOTIFY_CALLBACK | pi::PPI_DESCRIPTOR_TERMINATE_LIST;
constexpr uint32_t kPpiList = pi::PPI_DESCRIPTOR_PPI | pi::PPI_DESCRIPTOR_TERMINATE_LIST;

// Memory windows of the device 22 functions that identification and the late
// chipset steps use: {function, window}. BAR 0 gets the window's base with
// its bit 0 set.
struct Dev22Window {
  uint8_t function;
  premem::Window window;
};
constexpr Dev22Window kDev22Windows[] = {{0, premem::kDevice22Function0Window},
                                         {1, premem::kDevice22Function1Window},
                                         {4, premem::kDevice22Function4Window}};
constexpr uint32_t kMemoryAndBusMaster =
    pci::kCommandMemorySpace.kMask | pci::kCommandBusMaster.kMask;

// Counter 1 of the 8254: low byte only, mode 2, binary.
constexpr uint8_t kPitCounter1Count = 0x12;

const pi::ResetPpi ResetPpiInterface = {&PlatformResetSystem};

}  // namespace

const pi::NotifyDescriptor VariableReadyNotifyList[1] = {
    {kNotifyList, &premem::kReadOnlyVariable2PpiGuid, &MainSequence}};
const pi::NotifyDescriptor MemoryDiscoveredNotifyList[1] = {
    {kNotifyList, &premem::kPermanentMemoryInstalledPpiGuid, &OnMemoryDiscovered}};
const pi::NotifyDescriptor SaPolicyNotifyList[1] = {
    {kNotifyList, &premem::kSaPolicyPpiGuid, &OnSaPolicyInstalled}};
const pi::PpiDescriptor ResetPpiList[1] = {
    {kPpiList, &premem::kResetPpiGuid, const_cast<pi::ResetPpi*>(&ResetPpiInterface)}};

pi::Status PlatformResetSystem(pi::Services) {
  Write(legacy::kResetControl, legacy::kFullReset);
  DeadLoop();
}

}  // namespace peim

extern "C" pi::Status ModuleEntry(pi::FileHandle, pi::Services) {
  using namespace peim;
  for (const Dev22Window& w : kDev22Windows) {
    const reg::PciFunction f = device22::Function(w.function);
    Write(pci::Bar0(f), uint32_t(w.window.base) | pci::kBarBit0.kMask);
    Write(pci::CommandStatus(f), kMemoryAndBusMaster);
  }
  EarlyChipsetInit();
  Write(legacy::kPitControl, legacy::kPitCounter1Mode2LowByte);
  Write(legacy::kPitCounter1, kPitCounter1Count);
  // Both notifications are asked for; the first refusal is the entry's status.
  const pi::Status variable_ready = PpiNotify(VariableReadyNotifyList);
  const pi::Status memory_discovered = PpiNotify(MemoryDiscoveredNotifyList);
  return variable_ready != pi::EFI_SUCCESS ? variable_ready : memory_discovered;
}
