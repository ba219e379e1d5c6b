/*
 * Prepares the hardware that later stages rely on, then hands control to notifications.
 * ModuleEntry opens the device 22 windows, runs early chipset setup, starts a timer counter and
 * registers callbacks for the variable and permanent-memory PPIs. MainSequence itself registers
 * the system-agent list and installs the reset PPI defined here.
 */
#include "platform/module_entry.h"

#include "foundation/cpu.h"
#include "foundation/pei_services.h"
#include "foundation/register_access.h"
#include "platform/chipset_init.h"
#include "postmem/memory_discovered.h"
#include "premem/guids.h"
#include "premem/variable_ppi.h"

namespace peim {

namespace {

constexpr uint32_t kNotifyList = pi::PPI_DESCRIPTOR_NOTIFY_CALLBACK | pi::PPI_DESCRIPTOR_TERMINATE_LIST;
constexpr uint32_t kPpiList = pi::PPI_DESCRIPTOR_PPI | pi::PPI_DESCRIPTOR_TERMINATE_LIST;

// Memory windows of the device 22 functions that identification and the late
// chipset steps use: {function, window base with its enable bit}.
struct Dev22Window {
  uint8_t function;
  uint32_t base;
};
constexpr Dev22Window kDev22Windows[] = {{0, 0xFED1A001}, {1, 0xFED1B001}, {4, 0xFED1C001}};
constexpr uint32_t kBar0 = 0x10;
constexpr uint32_t kCommand = 0x04;
// Command register bits 1 (memory space) and 2 (bus master).
constexpr uint32_t kMemoryAndBusMaster = 0x00000006;

// Counter 1 of the 8254: low byte only, mode 2, binary.
constexpr uint16_t kPitControl = 0x43;
constexpr uint16_t kPitCounter1 = 0x41;
// 0x54 is 01 01 010 0 in binary: counter 1, low byte, mode 2, binary counting.
constexpr uint8_t kPitCounter1Mode2LowByte = 0x54;
constexpr uint8_t kPitCounter1Count = 0x12;

constexpr uint16_t kResetControl = 0xCF9;
constexpr uint8_t kFullReset = 0x0E;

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
  PortOut8(kResetControl, kFullReset);
  // Holds the processor until the reset takes effect, since the function is declared not to
  // return.
  DeadLoop();
}

}  // namespace peim

extern "C" pi::Status ModuleEntry(pi::FileHandle, pi::Services) {
  using namespace peim;
  for (const Dev22Window& w : kDev22Windows) {
    // The base goes in before decoding is enabled, so the window does not open at a stale address.
    RegWrite32(PciRegister(22, w.function, kBar0), w.base);
    RegWrite32(PciRegister(22, w.function, kCommand), kMemoryAndBusMaster);
  }
  EarlyChipsetInit();
  PortOut8(kPitControl, kPitCounter1Mode2LowByte);
  PortOut8(kPitCounter1, kPitCounter1Count);
  // Registration comes last because a callback can run at once if its PPI is already installed.
  PpiNotify(VariableReadyNotifyList);
  return PpiNotify(MemoryDiscoveredNotifyList);
}
