// The processor as the system-agent policy tells processors apart.
#pragma once

#include <stdint.h>

namespace peim {

// Family and model of CPUID leaf 1 (EAX AND 0x0FFF0FF0), stepping removed.
uint32_t GetCpuSignature();
// Stepping of CPUID leaf 1 (EAX AND 0xF).
uint32_t GetCpuStepping();

}  // namespace peim
