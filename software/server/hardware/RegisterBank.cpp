// Register banks.
#include "RegisterBank.h"

#include <iomanip>

// The handle does not own the register, so the caller must keep it alive for as long as the bank
// or a copied handle may use it.
RegisterBank::Handle_t RegisterBank::AddRegister(RegisterBase& reg) {
  m_Registers.push_back(Handle_t(&reg, true));
  return m_Registers.back();
}

RegisterBank::Handle_t RegisterBank::AddRegister(RegisterBase* reg) {
  m_Registers.push_back(Handle_t(reg));
  return m_Registers.back();
}

RegisterBank::Handle_t RegisterBank::AddRegister(Handle_t reg) {
  m_Registers.push_back(reg);
  return reg;
}

RegisterBank::Handle_t RegisterBank::AddRegister(unsigned int offset, const std::string& name) {
  return AddRegister(new RegisterBase(m_Adapter, offset, name));
}

// A linear search in insertion order. A miss grows the bank, and the new register's empty name can
// then be found by a lookup for "".
RegisterBank::Handle_t RegisterBank::GetRegister(unsigned int offset) {
  for (const Handle_t& r : m_Registers)
    if (r->GetOffset() == offset) return r;
  return AddRegister(offset, "");
}

RegisterBank::Handle_t RegisterBank::GetRegister(const std::string& name) {
  for (const Handle_t& r : m_Registers)
    if (r->GetName() == name) return r;
  return Handle_t();
}

std::ostream& RegisterBank::FormatNames(std::ostream& os) {
  os << std::left;
  size_t n = m_Registers.size();
  // Rounded up, so names run down the left column and then the right: five registers give three
  // rows, 0 with 3, 1 with 4, and 2 alone.
  size_t rows = (n + 1) / 2;
  for (size_t i = 0; i < rows; ++i) {
    os << std::setw(40) << m_Registers[i]->GetName();
    if (i + rows < n) os << std::setw(40) << m_Registers[i + rows]->GetName();
    os << '\n';
  }
  return os;
}
