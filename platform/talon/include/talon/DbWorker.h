// DbWorker: a data-engine thread that runs queued work items one after another, in the
// order they were added. Destruction runs the items already queued, then stops.
//
//   worker.AddWork(XP::Bind(...));   // any callable void()
//
// Threads: AddWork from any thread; items run on the worker's thread (attached to the
// data engine). The queue is guarded by m_mutex.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace Talon {

class CDataEngine;

class DbWorker {
 public:
  explicit DbWorker(CDataEngine& engine, int priority = 0);
  ~DbWorker();
  DbWorker(const DbWorker&) = delete;
  DbWorker& operator=(const DbWorker&) = delete;

  template <class F>
  void AddWork(F work) {
    Add(std::function<void()>(std::move(work)));
  }
  // Waits until every item queued so far has run (not from the worker's own thread).
  void WaitIdle();

 private:
  void Add(std::function<void()> work);
  void Loop();

  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<std::function<void()>> m_queue;
  bool m_stop = false;
  bool m_busy = false;
  std::thread m_thread;
};

}  // namespace Talon
