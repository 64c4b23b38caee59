// A window of physical memory mapped through "/dev/mem" (or of anonymous shared memory),
// read and written as 32-bit words at byte offsets. An access whose four bytes do not lie
// inside a mapped window reads 0 and writes nothing, with an error line.
// Threads: any; the mutex "MemAdapter" serialises the accesses of one window.
#pragma once

#include "CMutex.h"
#include "IMemAdapter.h"
#include "IMemWindow.h"

#include <log4cpp/Category.hh>
#include <memory>

class MemAdapter : public IMemAdapter {
 public:
  static const unsigned int ANONYMOUS_ADDRESS = 0xFFFFFFFF;

  MemAdapter(unsigned int address, unsigned int size);
  ~MemAdapter() override;
  MemAdapter(const MemAdapter&) = delete;
  MemAdapter& operator=(const MemAdapter&) = delete;

  using IMemAdapter::Read;
  using IMemAdapter::Write;
  unsigned int Read(unsigned int offset) override;
  void Write(unsigned int offset, unsigned int value) override;
  bool IsValid() const override;

 private:
  bool Inside(const char* function, unsigned int offset);

  std::unique_ptr<BoardIo::IMemWindow> m_Window;  // the device file and its mapping
  XP::CMutex m_Mutex;                             // guards every access to m_Window
  log4cpp::Category& m_Log;
};
