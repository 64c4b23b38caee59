// CDbThread: a data-engine thread: created parked, then calls its body in a loop while
// the body returns true, until Cancel or destruction. The thread counts as attached to
// the data engine (CDataEngine::IsThreadAttached).
//
//   Talon::CDbThread t(engine, XP::Bind...(body), priority);   // any callable bool()
//   t.Run();
//
// priority is kept for the caller's information; the thread runs at the creator's
// scheduling settings.
//
// Threads: Run/Pause/Cancel from any thread but the body's own (Pause also from it).
// Cancel wakes a body blocked in one of libdunlin's waits that holds an XP::CWakeHook
// (XP::CSchedule::ProcessSchedule does).
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

#include "CWakeHook.h"

namespace Talon {

class CDataEngine;

class CDbThread {
 public:
  template <class F, typename std::enable_if<std::is_convertible<decltype(std::declval<F&>()()), bool>::value, int>::type = 0>
  CDbThread(CDataEngine& engine, F body, int priority = 0, const std::string& name = std::string())
      : CDbThread(&engine, std::function<bool()>(std::move(body)), priority, name) {}
  template <class F, typename std::enable_if<std::is_convertible<decltype(std::declval<F&>()()), bool>::value, int>::type = 0>
  CDbThread(F body, int priority, const std::string& name = std::string())
      : CDbThread(nullptr, std::function<bool()>(std::move(body)), priority, name) {}
  ~CDbThread();
  CDbThread(const CDbThread&) = delete;
  CDbThread& operator=(const CDbThread&) = delete;

  // Starts (or resumes) the loop.
  bool Run();
  // The thread parks after its current body call.
  void Pause();
  // Stops the loop and joins the thread; true when it was running or parked.
  bool Cancel();
  bool IsValid() const { return m_thread.joinable(); }
  int Priority() const { return m_priority; }

 private:
  CDbThread(CDataEngine* engine, std::function<bool()> body, int priority, const std::string& name);
  void Loop();

  std::function<bool()> m_body;
  int m_priority;
  std::string m_name;
  std::mutex m_mutex;  // guards m_paused, m_stop
  std::condition_variable m_cv;
  bool m_paused = true;
  bool m_stop = false;
  // Cancel wakes the library's waits of the body (a schedule with no job due, for one).
  XP::CWakeSlot m_wake;
  std::thread m_thread;
};

}  // namespace Talon
