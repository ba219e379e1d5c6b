// The steps behind CreatePchPolicy and UpdatePchPolicy. The record's
// build-time part (pch_policy_fill.h: the defaults and the fields that come
// from the options alone, for every port) is written first; the run-time
// steps here fit the ports to the series and apply the board, the variables
// and the hardware. Every step takes the option groups it reads as
// arguments, so the update can be run on other configurations than the
// compiled-in one.
#pragma once

#include <stdint.h>

#include "policy/pch/pch_policy_fill.h"
#include "premem/pch_policy.h"

namespace peim {

// CreatePchPolicy with the build-time part evaluated over `sources` (the
// host's tests; the boot takes the compiled-in configuration's).
[[nodiscard]] pi::Status CreatePchPolicyFrom(void** handle, const PchPolicySources& sources);

// The run-time part of the creation: the root port, SATA and USB port
// entries past the series' counts are cleared (the root ports get their
// number and their series word), and the LP series' two interrupt entries
// are appended.
void FitPchPolicyToSeries(premem::PchPolicy* policy);

// The update of UpdatePchPolicy from `sources`, on a record CreatePchPolicy
// made from the same sources. EFI_SUCCESS; the extension function's status
// when platform option 244 is 1; EFI_DEVICE_ERROR (the rest of the update
// skipped) when that call is asked for and PchExtensionPpi is absent.
[[nodiscard]] pi::Status UpdatePchPolicyFrom(premem::PchPolicy* policy,
                                             const PchPolicySources& sources);

// Port entries past the series' counts cleared.
void FitRootPortsToSeries(premem::PchPolicy* policy);
void FitSataPorts(premem::PchPolicy* policy, uint32_t count);
void FitUsbPorts(premem::PchPolicy* policy, uint32_t usb2, uint32_t usb3);

// Run-time updates of the port blocks: "PciePwrMgmt", the board's root-port
// assignments and the per-port overrides; the USB bytes of the board.
void UpdateRootPorts(premem::PchPolicy* policy, OptionGroup pch, uint16_t board_id);
void UpdateUsbPorts(premem::PchPolicy* policy, uint16_t board_id, uint8_t board_family);

// 4 or 0: the root ports' power-management byte from "PciePwrMgmt"; bit 0 of
// 0xB9C follows it. 0 only when the variable holds one byte 0; missing,
// larger or empty counts as on (the read byte is preset to 1).
uint8_t ReadPciePowerManagement();

// USB2 port count of the series: H 16, LP 12, otherwise 0.
uint8_t GetPchUsb2PortCount();

// The LAN lane: 0 when the lane select register does not report one.
uint8_t GetSelectedLane();

// Lane tuning of the SATA ports and root ports from LaneTuningTable.
void ApplyLaneTuning(uint16_t board_id, OptionGroup pch, premem::PchPolicy* policy);
// EFI_SUCCESS with the lane owned by that port, else EFI_UNSUPPORTED.
[[nodiscard]] pi::Status GetRootPortLane(uint32_t root_port, uint8_t* lane);
[[nodiscard]] pi::Status GetSataLane(uint32_t sata_port, uint8_t* lane);
// EFI_INVALID_PARAMETER for a port not below the root port count; else the
// controller's PCI device and the port's function number.
[[nodiscard]] pi::Status GetRootPortFunction(uint32_t root_port, uint8_t* device,
                                             uint8_t* function);

}  // namespace peim
