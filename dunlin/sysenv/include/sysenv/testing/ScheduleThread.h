// Test support: a thread that runs an XP::CSchedule (ProcessSchedule in a loop), as the
// server's status thread does, until Stop() or the end of the object. Stop wakes the loop
// with an empty one-shot job, so it returns even with no job due. Header-only; needs
// libdunlin.
#pragma once

#include <atomic>
#include <thread>

#include "CSchedule.h"

namespace SysEnv {
namespace Testing {

class ScheduleThread {
 public:
  explicit ScheduleThread(XP::CSchedule& schedule) : m_schedule(schedule) {}
  ~ScheduleThread() { Stop(); }
  ScheduleThread(const ScheduleThread&) = delete;
  ScheduleThread& operator=(const ScheduleThread&) = delete;

  void Start() {
    if (m_thread.joinable()) return;
    m_running = true;
    m_thread = std::thread([this] {
      while (m_running.load()) m_schedule.ProcessSchedule();
    });
  }
  void Stop() {
    if (!m_thread.joinable()) return;
    m_running = false;
    m_schedule.AddEvent(XP::CFunctor<void()>([](const void*) {}, static_cast<const void*>(nullptr)), 0, false);
    m_thread.join();
  }

 private:
  XP::CSchedule& m_schedule;
  std::atomic<bool> m_running{false};
  std::thread m_thread;
};

}  // namespace Testing
}  // namespace SysEnv
