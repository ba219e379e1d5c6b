// EFI_PEI_READ_ONLY_VARIABLE2_PPI as another module provides it: GetVariable
// and NextVariableName over a fixed list of variables, with the contract of
// the interface (EFI_BUFFER_TOO_SMALL with the size needed, EFI_NOT_FOUND,
// EFI_INVALID_PARAMETER for null arguments). Every GetVariable call is logged.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "pi/pi_services.h"
#include "premem/variable_ppi.h"
#include "sim/scenario/variable_store.h"

namespace sim {

class VariableService {
 public:
  struct Read {
    std::u16string name;
    pi::Guid guid;
    uint32_t size_in;
    pi::Status status;
  };

  explicit VariableService(std::vector<Variable> variables);
  VariableService(const VariableService&) = delete;
  VariableService& operator=(const VariableService&) = delete;

  // The descriptor to install (flags PPI | end of list) and its interface.
  const pi::PpiDescriptor* descriptor() const { return &descriptor_; }
  const pi::ReadOnlyVariable2Ppi* ppi() const { return &binding_.ppi; }

  const std::vector<Variable>& variables() const { return variables_; }
  const std::vector<Read>& reads() const { return reads_; }

 private:
  struct Binding {
    pi::ReadOnlyVariable2Ppi ppi;  // first: the interface pointer finds the binding
    VariableService* self;
  };
  static pi::Status GetVariable(const pi::ReadOnlyVariable2Ppi* ppi, const char16_t* name,
                                const pi::Guid* vendor, uint32_t* attributes, pi::Uintn* data_size,
                                void* data);
  static pi::Status NextVariableName(const pi::ReadOnlyVariable2Ppi* ppi, pi::Uintn* name_size,
                                     char16_t* name, pi::Guid* vendor);
  const Variable* Find(const char16_t* name, const pi::Guid& vendor) const;

  std::vector<Variable> variables_;
  std::vector<Read> reads_;
  Binding binding_;
  pi::PpiDescriptor descriptor_;
};

}  // namespace sim
