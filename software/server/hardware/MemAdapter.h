// A window of physical memory mapped through "/dev/mem" (or of anonymous shared memory),
// read and written as 32-bit words at byte offsets. An access whose four bytes do not lie
// inside a mapped window reads 0 and writes nothing, with an error line.
// Threads: any. A window of plain memory is read and written directly, each access one
// aligned 32-bit load or store; the mutex "MemAdapter" serialises the accesses of a window
// whose words are served by code, and the error lines.
#pragma once

#include "CMutex.h"
#include "IMemAdapter.h"
#include "IMemWindow.h"

#include <cstdint>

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
  bool Direct(unsigned int offset) const { return m_Words && offset <= m_Last && offset % 4 == 0; }

  std::unique_ptr<BoardIo::IMemWindow> m_Window;  // the device file and its mapping
  uint32_t* m_Words = nullptr;                    // the window's words when plain memory
  unsigned int m_Last = 0;                        // offset of its last whole word
  XP::CMutex m_Mutex;                             // guards every other access to m_Window
  log4cpp::Category& m_Log;
};
