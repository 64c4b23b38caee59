// Writer thread of the real-time-clock drivers: start, paced wait and stop.
#include "RtcWriter.h"

// Runs one joinable writer thread that its owner starts and stops, and that sleeps in WaitTick
// between writes.
RtcWriter::RtcWriter() : m_Running(true), m_Wake(false, false), m_Thread(), m_Started(false) {}

RtcWriter::~RtcWriter() { Stop(); }

bool RtcWriter::Start(XpThreadEntry_f entry, void* argument) {
  if (m_Started) return true;
  // Set before the thread exists, so that a start after Stop does not see the old false.
  m_Running.store(true);
  pthread_t handle = xpthread_create_prioritized(entry, 1, argument);
  if (handle == pthread_t()) return false;
  m_Thread = handle;
  m_Started = true;
  return true;
}

void RtcWriter::Stop() {
  // Cleared before the signal, so the woken writer already finds Running() false.
  m_Running.store(false);
  m_Wake.Signal();
  if (m_Started) {
    pthread_join(m_Thread, nullptr);
    m_Started = false;
  }
}

void RtcWriter::WaitTick(unsigned int ms) {
  if (m_Running.load()) m_Wake.Wait(ms);
}
