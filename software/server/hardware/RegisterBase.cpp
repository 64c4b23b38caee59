// Named registers with a cached value.
#include "RegisterBase.h"

#include "Endian.h"

#include <ios>

// The cache starts at 0, so a Write() before any Read or SetValue sends 0 to the hardware.
RegisterBase::RegisterBase(IMemAdapter& adapter, unsigned int offset, const std::string& name)
    : m_Adapter(adapter),
      m_Offset(offset),
      m_Name(name),
      m_Value(0),
      m_Log(log4cpp::Category::getInstance("sdipair.register")) {}

unsigned int RegisterBase::GetValue() const { return XP::Endian::BigToHost(m_Value); }

// Swapped here and swapped back in GetValue, so callers and the adapter deal in host order only.
void RegisterBase::SetValue(unsigned int value) { m_Value = XP::Endian::HostToBig(value); }

// Refreshes the cache, so a later Write() without a value sends back what was last read.
unsigned int RegisterBase::Read() {
  SetValue(m_Adapter.Read(m_Offset));
  return GetValue();
}

unsigned int RegisterBase::Read(unsigned int channel) {
  SetValue(m_Adapter.Read(channel, m_Offset));
  return GetValue();
}

void RegisterBase::Write() {
  m_Adapter.Write(m_Offset, GetValue());
  m_Log.debug("%s %s (0x%X): 0x%X", "Write", m_Name.c_str(), m_Offset, GetValue());
}

void RegisterBase::Write(unsigned int value) {
  SetValue(value);
  Write();
}

void RegisterBase::WriteToChannel(unsigned int channel) {
  m_Adapter.Write(channel, m_Offset, GetValue());
  m_Log.debug("%s %s (0x%X): 0x%X", "WriteToChannel", m_Name.c_str(), m_Offset, GetValue());
}

// Unlike WriteToChannel, this form logs no debug line.
void RegisterBase::Write(unsigned int channel, unsigned int value) {
  SetValue(value);
  m_Adapter.Write(channel, m_Offset, value);
}

void RegisterBase::Format(std::ostream& os) const {
  // A stream without a buffer serves only to hold the format flags; without the restore below,
  // std::hex would stay set on the caller's stream.
  std::ios saved(nullptr);
  saved.copyfmt(os);
  unsigned int v = GetValue();
  os << "0x" << std::hex << v << " (";
  // Highest bit first, in groups of four: a value of 5 prints as 0x5 and ends in "0000 0101)".
  for (int bit = 31; bit >= 0; --bit) {
    os << (((v >> bit) & 1) ? '1' : '0');
    if (bit % 4 == 0 && bit != 0) os << ' ';
  }
  os << ")";
  os.copyfmt(saved);
}

std::ostream& operator<<(std::ostream& os, const RegisterBase& reg) {
  reg.Format(os);
  return os;
}
