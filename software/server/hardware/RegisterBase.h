// A named register on an IMemAdapter with a cached value that prints bit by bit; used by
// the service tools. Threads: one owner thread, no lock.
#pragma once

#include "IMemAdapter.h"

#include <log4cpp/Category.hh>
#include <ostream>
#include <string>

class RegisterBase {
 public:
  RegisterBase(IMemAdapter& adapter, unsigned int offset, const std::string& name);
  virtual ~RegisterBase() {}

  unsigned int GetOffset() const { return m_Offset; }
  std::string GetName() const { return m_Name; }
  unsigned int GetValue() const;
  void SetValue(unsigned int value);

  unsigned int Read();
  unsigned int Read(unsigned int channel);
  void Write();
  void Write(unsigned int value);
  void WriteToChannel(unsigned int channel);
  void Write(unsigned int channel, unsigned int value);

  virtual void Format(std::ostream& os) const;

 private:
  IMemAdapter& m_Adapter;
  unsigned int m_Offset;
  std::string m_Name;
  unsigned int m_Value;  // big-endian
  log4cpp::Category& m_Log;
};

std::ostream& operator<<(std::ostream& os, const RegisterBase& reg);
