// The PEI services table, PPI and notify descriptors, and the module entry
// point as the PEI Foundation calls them. IA-32 calling convention: every
// service takes the services pointer (the address of the location holding the
// table's address) as its first argument.
#pragma once

#include "pi/pi_types.h"

namespace pi {

struct ServicesTable;
using Services = const ServicesTable* const*;  // the "services pointer"

inline constexpr uint32_t PPI_DESCRIPTOR_PPI = 0x00000010;
inline constexpr uint32_t PPI_DESCRIPTOR_NOTIFY_CALLBACK = 0x00000020;
inline constexpr uint32_t PPI_DESCRIPTOR_NOTIFY_DISPATCH = 0x00000040;
inline constexpr uint32_t PPI_DESCRIPTOR_NOTIFY_TYPES = 0x00000060;
inline constexpr uint32_t PPI_DESCRIPTOR_TERMINATE_LIST = 0x80000000;

struct PpiDescriptor {
  Uintn flags;
  const Guid* guid;
  void* ppi;
};
static_assert(sizeof(PpiDescriptor) == 12);

struct NotifyDescriptor;
using NotifyCallback = Status (*)(Services services, const NotifyDescriptor* notify, void* ppi);

struct NotifyDescriptor {
  Uintn flags;
  const Guid* guid;
  NotifyCallback notify;
};
static_assert(sizeof(NotifyDescriptor) == 12);

using FvHandle = void*;
using FileHandle = void*;
using FvFileType = uint8_t;

struct TableHeader {
  U64 signature;
  uint32_t revision;
  uint32_t header_size;
  uint32_t crc32;
  uint32_t reserved;
};
static_assert(sizeof(TableHeader) == 24);

inline constexpr uint64_t PEI_SERVICES_SIGNATURE = 0x5652455320494550ull;  // "PEI SERV"
inline constexpr uint32_t PEI_SERVICES_REVISION = (1u << 16) | 70u;

using ServiceFn = Status (*)();  // placeholder type of a service the module never calls

// Every service in the PI order, so each sits at its true index.
struct ServicesTable {
  TableHeader header;
  Status (*InstallPpi)(Services, const PpiDescriptor* list);
  Status (*ReInstallPpi)(Services, const PpiDescriptor* old_ppi, const PpiDescriptor* new_ppi);
  Status (*LocatePpi)(Services, const Guid* guid, Uintn instance, PpiDescriptor** descriptor,
                      void** ppi);
  Status (*NotifyPpi)(Services, const NotifyDescriptor* list);
  Status (*GetBootMode)(Services, BootMode* mode);
  Status (*SetBootMode)(Services, BootMode mode);
  Status (*GetHobList)(Services, void** hob_list);
  Status (*CreateHob)(Services, uint16_t type, uint16_t length, void** hob);
  Status (*FfsFindNextVolume)(Services, Uintn instance, FvHandle* volume);
  Status (*FfsFindNextFile)(Services, FvFileType type, FvHandle volume, FileHandle* file);
  ServiceFn FfsFindSectionData;
  Status (*InstallPeiMemory)(Services, PhysicalAddress base, uint64_t length);
  ServiceFn AllocatePages;
  Status (*AllocatePool)(Services, Uintn size, void** buffer);
  ServiceFn CopyMem;
  ServiceFn SetMem;
  ServiceFn ReportStatusCode;
  ServiceFn ResetSystem;
  void* CpuIo;
  void* PciCfg;
  ServiceFn FfsFindFileByName;
  ServiceFn FfsGetFileInfo;
  ServiceFn FfsGetVolumeInfo;
  ServiceFn RegisterForShadow;
  ServiceFn FindSectionData3;
  ServiceFn FfsGetFileInfo2;
  ServiceFn ResetSystem2;
  ServiceFn FreePages;
};
static_assert(offsetof(ServicesTable, InstallPpi) == 24);
static_assert(offsetof(ServicesTable, LocatePpi) == 32);
static_assert(offsetof(ServicesTable, NotifyPpi) == 36);
static_assert(offsetof(ServicesTable, GetBootMode) == 40);
static_assert(offsetof(ServicesTable, SetBootMode) == 44);
static_assert(offsetof(ServicesTable, GetHobList) == 48);
static_assert(offsetof(ServicesTable, CreateHob) == 52);
static_assert(offsetof(ServicesTable, FfsFindNextVolume) == 56);
static_assert(offsetof(ServicesTable, FfsFindNextFile) == 60);
static_assert(offsetof(ServicesTable, InstallPeiMemory) == 68);
static_assert(offsetof(ServicesTable, AllocatePool) == 76);
static_assert(sizeof(ServicesTable) == 24 + 28 * 4);

// The PEI module entry point.
using ModuleEntryPoint = Status (*)(FileHandle file, Services services);

// FFS file type searched for "any file".
inline constexpr FvFileType FV_FILETYPE_ALL = 0x00;

}  // namespace pi
