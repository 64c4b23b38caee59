// CDbThread and DbWorker: the data engine's own threads.
#include "talon/CDbThread.h"

#include <pthread.h>

#include <log4cpp/Category.hh>

#include "talon/CDataEngine.h"
#include "talon/DbWorker.h"

namespace Talon {

namespace {
// Runs work on threads attached to the data engine. CDbThread calls one body again and again until
// it returns false, throws or is cancelled, and Pause and Run hold or release it between turns.
// DbWorker runs queued items one at a time in the order they were added. Both change their state
// under a mutex and signal it through a condition variable.
log4cpp::Category& Log() { return log4cpp::Category::getInstance("talon.CDbThread"); }
}  // namespace

CDbThread::CDbThread(CDataEngine*, std::function<bool()> body, int priority, const std::string& name)
    : m_body(std::move(body)), m_priority(priority), m_name(name) {
  m_thread = std::thread(&CDbThread::Loop, this);
}

CDbThread::~CDbThread() { Cancel(); }

bool CDbThread::Run() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_stop) return false;
  m_paused = false;
  m_cv.notify_all();
  return true;
}

// Takes effect before the next turn; a body already running is not interrupted.
void CDbThread::Pause() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_paused = true;
}

bool CDbThread::Cancel() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
    m_cv.notify_all();
  }
  m_wake.Wake();
  // Already joined or detached, as when the destructor follows an explicit Cancel.
  if (!m_thread.joinable()) return false;
  if (m_thread.get_id() == std::this_thread::get_id()) {
    m_thread.detach();  // cancelled from its own body: the loop ends after this turn
    return true;
  }
  m_thread.join();
  return true;
}

void CDbThread::Loop() {
  // Linux takes at most 15 bytes for a thread name and rejects a longer one whole.
  if (!m_name.empty()) pthread_setname_np(pthread_self(), m_name.substr(0, 15).c_str());
  CDataEngine::AttachThread();
  m_wake.Attach();
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_cv.wait(lock, [this] { return m_stop || !m_paused; });
      if (m_stop) break;
    }
    // Stays false when the body throws, so an exception ends the loop just as a false result does.
    bool more = false;
    try {
      more = m_body();
    } catch (const std::exception& e) {
      Log().error("thread body threw: %s", e.what());
    } catch (...) {
      Log().error("thread body threw");
    }
    if (!more) break;
  }
  m_wake.Detach();
  CDataEngine::DetachThread();
}

DbWorker::DbWorker(CDataEngine&, int) { m_thread = std::thread(&DbWorker::Loop, this); }

DbWorker::~DbWorker() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
    m_cv.notify_all();
  }
  if (m_thread.joinable()) m_thread.join();
}

void DbWorker::Add(std::function<void()> work) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_queue.push_back(std::move(work));
  // Loop and WaitIdle wait on the same condition variable; waking a single waiter could pick the
  // wrong one.
  m_cv.notify_all();
}

void DbWorker::WaitIdle() {
  std::unique_lock<std::mutex> lock(m_mutex);
  // An item being run has already left the queue, so m_busy is needed to tell idle from busy.
  m_cv.wait(lock, [this] { return m_queue.empty() && !m_busy; });
}

void DbWorker::Loop() {
  pthread_setname_np(pthread_self(), "DbWorker");
  CDataEngine::AttachThread();
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    m_cv.wait(lock, [this] { return m_stop || !m_queue.empty(); });
    // Testing the queue and not m_stop lets items still queued at a stop run before the thread
    // ends.
    if (m_queue.empty()) break;  // stopped and run dry
    std::function<void()> work = std::move(m_queue.front());
    m_queue.pop_front();
    m_busy = true;
    lock.unlock();
    try {
      work();
    } catch (...) {
      Log().error("worker item threw");
    }
    lock.lock();
    m_busy = false;
    m_cv.notify_all();
  }
  CDataEngine::DetachThread();
}

}  // namespace Talon
