// A register window that records every read, write and pause in order, so register
// sequences are compared as a whole ("W A22 1", "P 100", "W A22 0") without sleeping.
#pragma once

#include "IMemAdapter.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

class RecordingMemAdapter : public IMemAdapter {
 public:
  using IMemAdapter::Read;
  using IMemAdapter::Write;
  unsigned int Read(unsigned int reg) override {
    unsigned int v = m_Regs.count(reg) ? m_Regs[reg] : 0;
    Add("R", reg, v);
    return v;
  }
  void Write(unsigned int reg, unsigned int value) override {
    m_Regs[reg] = value;
    Add("W", reg, value);
  }
  bool IsValid() const override { return true; }

  void Pause(unsigned int ms) { m_Log.push_back("P " + std::to_string(ms)); }
  void Preset(unsigned int reg, unsigned int value) { m_Regs[reg] = value; }
  unsigned int Value(unsigned int reg) { return m_Regs.count(reg) ? m_Regs[reg] : 0; }
  // The record without reads, which is what the hardware sees change.
  std::vector<std::string> Writes() const {
    std::vector<std::string> w;
    for (const std::string& s : m_Log)
      if (s[0] != 'R') w.push_back(s);
    return w;
  }
  const std::vector<std::string>& All() const { return m_Log; }
  void Clear() { m_Log.clear(); }

 private:
  void Add(const char* kind, unsigned int reg, unsigned int value) {
    char line[48];
    std::snprintf(line, sizeof line, "%s %X %X", kind, reg, value);
    m_Log.push_back(line);
  }
  std::map<unsigned int, unsigned int> m_Regs;
  std::vector<std::string> m_Log;
};
