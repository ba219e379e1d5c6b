// The read-only variable PPI of the platform's variable module, as a module
// sees it: GetVariable and NextVariableName over a list of variables that a
// test or scenario gives, or that a variable store image provides.
//
// GetVariable: EFI_INVALID_PARAMETER for a null name, vendor or size, or a
// null data buffer when the size would do; EFI_NOT_FOUND for an unknown
// (name, vendor); EFI_BUFFER_TOO_SMALL with *data_size set to the size needed;
// else the data copied, *data_size set to its size and *attributes (when
// given) to the attributes. NextVariableName: an empty name starts the walk;
// EFI_NOT_FOUND after the last variable; EFI_INVALID_PARAMETER for a name
// and vendor that are not a variable, or a name without its terminating 0
// inside *name_size; EFI_BUFFER_TOO_SMALL with the size needed (terminating
// 0 included); else the next name (with its 0), its size and its vendor.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "pi/pi_services.h"
#include "premem/variable_ppi.h"
#include "sim/firmware/varstore.h"
#include "sim/foundation/guest_arena.h"

namespace sim {

class PeiFoundation;

class VariablePpi {
 public:
  VariablePpi();
  explicit VariablePpi(std::vector<Variable> variables);
  VariablePpi(const VariablePpi&) = delete;
  VariablePpi& operator=(const VariablePpi&) = delete;

  // Adds a variable, replacing one of the same name and vendor.
  void Set(Variable variable);
  void Set(std::u16string name, const pi::Guid& vendor, uint32_t attributes,
           std::vector<uint8_t> data);
  bool Remove(const std::u16string& name, const pi::Guid& vendor);
  // Adds the live variables of a store image (bare, or in a firmware volume).
  [[nodiscard]] bool LoadStore(const std::vector<uint8_t>& bytes, std::string* error = nullptr);
  const std::vector<Variable>& variables() const { return variables_; }

  // Installs the PPI, so that the notifications waiting for it run now.
  [[nodiscard]] pi::Status Install(PeiFoundation& foundation);
  const pi::ReadOnlyVariable2Ppi* interface() const { return &binding_->ppi; }
  const pi::PpiDescriptor* descriptor() const { return &binding_->descriptor; }

  // Calls the module made, in order (name as ASCII, for assertions).
  struct Call {
    std::string name;
    pi::Guid vendor;
    pi::Status status;
  };
  const std::vector<Call>& calls() const { return calls_; }

 private:
  // In the guest arena, the interface first, so the PPI pointer a module
  // passes back finds its owner.
  struct Binding {
    pi::ReadOnlyVariable2Ppi ppi;
    VariablePpi* self;
    pi::PpiDescriptor descriptor;
    pi::Guid guid;
  };
  static pi::Status GetVariableThunk(const pi::ReadOnlyVariable2Ppi* self, const char16_t* name,
                                     const pi::Guid* vendor, uint32_t* attributes,
                                     pi::Uintn* data_size, void* data);
  static pi::Status NextVariableNameThunk(const pi::ReadOnlyVariable2Ppi* self,
                                          pi::Uintn* name_size, char16_t* name, pi::Guid* vendor);
  pi::Status GetVariable(const char16_t* name, const pi::Guid* vendor, uint32_t* attributes,
                         pi::Uintn* data_size, void* data);
  pi::Status NextVariableName(pi::Uintn* name_size, char16_t* name, pi::Guid* vendor);
  // Position of (name, vendor) in variables_, or variables_.size().
  size_t IndexOf(const std::u16string& name, const pi::Guid& vendor) const;
  const Variable* Find(const std::u16string& name, const pi::Guid& vendor) const;
  static std::u16string Key(const std::u16string& name, const pi::Guid& vendor);

  std::unique_ptr<Binding, ArenaDeleter<Binding>> binding_;
  std::vector<Variable> variables_;  // in the order NextVariableName walks them
  // Key(name, vendor) -> position in variables_: adding, finding and walking
  // cost the same for a store of fifty thousand variables as for one.
  std::unordered_map<std::u16string, size_t> index_;
  std::vector<Call> calls_;
};

}  // namespace sim
