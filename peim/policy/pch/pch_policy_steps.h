// The steps behind CreatePchPolicy and UpdatePchPolicy: the general fields,
// the per-port blocks (root ports, SATA, USB) and the high-speed lane tuning.
// Every step takes the option groups it reads as arguments, so the update
// can be run on other configurations than the compiled-in one.
#pragma once

#include <stdint.h>

#include "premem/pch_policy.h"

namespace peim {

// The option groups the update reads.
struct PchPolicySources {
  const uint8_t* pch;       // PchOptions
  const uint8_t* sa;        // SaOptions
  const uint8_t* platform;  // PlatformOptions
};

// Writes the defaults into a zero-filled record.
void WritePchPolicyDefaults(premem::PchPolicy* policy);
// The update of UpdatePchPolicy from `sources`. EFI_SUCCESS; the extension
// function's status when platform option 244 is 1; EFI_DEVICE_ERROR (the
// rest of the update skipped) when that call is asked for and
// PchExtensionPpi is absent.
[[nodiscard]] pi::Status UpdatePchPolicyFrom(premem::PchPolicy* policy,
                                             const PchPolicySources& sources);

// Defaults of the port blocks.
void WriteRootPortDefaults(premem::PchPolicy* policy);
void WriteSataDefaults(premem::PchPolicy* policy);
void WriteUsbDefaults(premem::PchPolicy* policy);

// Updates of the port blocks from the PCH options.
void UpdateSataPorts(premem::PchPolicy* policy, const uint8_t* pch);
void UpdateRootPorts(premem::PchPolicy* policy, const uint8_t* pch, uint16_t board_id);
void UpdateUsbPorts(premem::PchPolicy* policy, const uint8_t* pch, uint16_t board_id,
                    uint8_t board_family);

// 4 or 0: the root ports' power-management byte from "PciePwrMgmt"; bit 0 of
// 0xB9C follows it. 0 only when the variable holds one byte 0; missing,
// larger or empty counts as on (the read byte is preset to 1).
uint8_t ReadPciePowerManagement();

// USB2 port count of the series: H 16, LP 12, otherwise 0.
uint8_t GetPchUsb2PortCount();

// The LAN lane: 0 when the lane select register does not report one.
uint8_t GetSelectedLane();

// Lane tuning of the SATA ports and root ports from LaneTuningTable.
void ApplyLaneTuning(uint16_t board_id, const uint8_t* pch, premem::PchPolicy* policy);
// EFI_SUCCESS with the lane owned by that port, else EFI_UNSUPPORTED.
[[nodiscard]] pi::Status GetRootPortLane(uint32_t root_port, uint8_t* lane);
[[nodiscard]] pi::Status GetSataLane(uint32_t sata_port, uint8_t* lane);
// EFI_INVALID_PARAMETER for a port not below the root port count; else the
// controller's PCI device and the port's function number.
[[nodiscard]] pi::Status GetRootPortFunction(uint32_t root_port, uint8_t* device,
                                             uint8_t* function);

// Bits of a field: `width` bits from `low` replaced by the low bits of value.
constexpr uint32_t InsertBits(uint32_t word, unsigned low, unsigned width, uint32_t value) {
  const uint32_t mask = (width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1)) << low;
  return (word & ~mask) | ((value << low) & mask);
}
constexpr uint32_t Bit(unsigned n) { return 1u << n; }
// 16-bit little-endian option at byte n.
inline uint16_t Option16(const uint8_t* group, uint32_t n) {
  return uint16_t(group[n] | (uint16_t(group[n + 1]) << 8));
}

}  // namespace peim
