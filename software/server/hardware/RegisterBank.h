// An ordered set of registers on one IMemAdapter, found by offset or name (first match).
// Threads: one owner thread, no lock.
#pragma once

#include "CSharedPtr.h"
#include "IMemAdapter.h"
#include "RegisterBase.h"

#include <ostream>
#include <string>
#include <vector>

class RegisterBank {
 public:
  typedef XP::CSharedPtr<RegisterBase> Handle_t;

  explicit RegisterBank(IMemAdapter& adapter) : m_Adapter(adapter) {}

  Handle_t AddRegister(RegisterBase& reg);   // not owned
  Handle_t AddRegister(RegisterBase* reg);   // owned
  Handle_t AddRegister(Handle_t reg);
  Handle_t AddRegister(unsigned int offset, const std::string& name);
  void RemoveAllRegisters() { m_Registers.clear(); }

  // Creates and adds an unnamed register when none has the offset: asking never fails.
  Handle_t GetRegister(unsigned int offset);
  // An empty handle when no register has the name.
  Handle_t GetRegister(const std::string& name);
  std::vector<Handle_t> GetRegisters() const { return m_Registers; }
  std::ostream& FormatNames(std::ostream& os);

 private:
  IMemAdapter& m_Adapter;
  std::vector<Handle_t> m_Registers;
};
