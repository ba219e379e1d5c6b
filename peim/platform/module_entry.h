// The module's entry point, its notifications and the reset PPI.
#pragma once

#include "pi/pi_services.h"

extern "C" [[nodiscard]] pi::Status ModuleEntry(pi::FileHandle file, pi::Services services);

namespace peim {

[[nodiscard]] pi::Status MainSequence(pi::Services services, const pi::NotifyDescriptor* notify,
                                      void* ppi);
[[nodiscard]] pi::Status OnSaPolicyInstalled(pi::Services services,
                                             const pi::NotifyDescriptor* notify, void* ppi);
[[noreturn]] pi::Status PlatformResetSystem(pi::Services services);

// The constant descriptor lists handed to the PEI Foundation.
extern const pi::NotifyDescriptor VariableReadyNotifyList[1];
extern const pi::NotifyDescriptor MemoryDiscoveredNotifyList[1];
extern const pi::NotifyDescriptor SaPolicyNotifyList[1];
extern const pi::PpiDescriptor ResetPpiList[1];

}  // namespace peim
