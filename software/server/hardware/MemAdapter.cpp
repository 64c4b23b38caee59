// Mapped physical or anonymous memory windows.
#include "MemAdapter.h"

#include "BoardIo.h"
#include "CMutexLock.h"
#include "sysenv/SysPath.h"

MemAdapter::MemAdapter(unsigned int address, unsigned int size)
    : m_Window(BoardIo::NewMemWindow()),
      m_Mutex("MemAdapter"),
      m_Log(log4cpp::Category::getInstance("kestrel.memadapter")) {
  if (address == ANONYMOUS_ADDRESS)
    m_Window->MapAnonymous(size);
  else
    m_Window->MapPhysical(SysEnv::Path("/dev/mem"), address, size);
  // The mapping stays as it is until destruction, so its words can be taken once.
  uint32_t* words = m_Window->IsMapped() ? m_Window->Words() : nullptr;
  const unsigned int mapped = m_Window->Size();
  if (words && reinterpret_cast<uintptr_t>(words) % 4 == 0 && mapped >= 4) {
    m_Words = words;
    m_Last = mapped - 4;
  }
}

MemAdapter::~MemAdapter() { m_Window->Unmap(); }

bool MemAdapter::Inside(const char* function, unsigned int offset) {
  unsigned int size = m_Window->IsMapped() ? m_Window->Size() : 0;
  if (size >= 4 && offset <= size - 4 && offset % 4 == 0) return true;
  m_Log.error("%s: offset 0x%X outside the window of %u bytes", function, offset, size);
  return false;
}

// Relaxed atomics: one untorn access each, never merged or dropped, and no lock.
unsigned int MemAdapter::Read(unsigned int offset) {
  if (Direct(offset)) return __atomic_load_n(&m_Words[offset / 4], __ATOMIC_RELAXED);
  XP::CMutexLock lock(m_Mutex);
  return Inside("Read", offset) ? m_Window->Load(offset) : 0;
}

void MemAdapter::Write(unsigned int offset, unsigned int value) {
  if (Direct(offset)) {
    __atomic_store_n(&m_Words[offset / 4], value, __ATOMIC_RELAXED);
    return;
  }
  XP::CMutexLock lock(m_Mutex);
  if (Inside("Write", offset)) m_Window->Store(offset, value);
}

bool MemAdapter::IsValid() const { return m_Window->IsMapped(); }
