// One client connection of the framework server (CTalonServer).
//
// The reader thread takes the client's requests one at a time, runs each against the data
// engine as the user the request names (the engine checks that user's rights) and writes
// the answer. The writer thread sends the pushes of the client's subscriptions, queued by
// the engine's writer threads (sinks must not block on a slow client). A malformed request
// gets an error answer and the connection goes on; an oversized frame gets an error answer
// and the connection is closed; a client that goes away mid-request only ends its own
// connection.
// Threads: its reader and writer; Push from any engine thread; Close/Join from the server.
// m_lock guards the push queue and the subscriptions; m_writeLock one frame at a time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "talon/CParam.h"
#include "talon/CRet.h"

namespace Talon {

class CTalonServer;
class IManagedEventSink;

class CTalonConnection : public std::enable_shared_from_this<CTalonConnection> {
 public:
  // Pushes waiting for a client beyond this end its connection.
  static constexpr size_t kMaxQueuedPushes = 20000;

  CTalonConnection(CTalonServer& server, int fd);
  ~CTalonConnection();
  CTalonConnection(const CTalonConnection&) = delete;
  CTalonConnection& operator=(const CTalonConnection&) = delete;

  void Start();
  // Ends the connection: the threads stop soon after.
  void Close();
  void Join();
  bool IsFinished() const { return m_finished.load(); }

  // Queues a change for the client (subscription sub).
  void Push(uint64_t sub, const std::string& label, const std::string& inst, const std::string& oldVal,
            const std::string& newVal, const CParam& extra);

 private:
  void ReaderLoop();
  void WriterLoop();
  bool Answer(const CParam& id, const CRet& ret);
  CRet Dispatch(const std::string& op, const CParam& args);
  CRet Subscribe(const CParam& args);
  CRet Unsubscribe(uint64_t sub);
  void DropSubscriptions();
  // Unsubscribes a sink and waits until no delivery to it is running.
  void Release(const std::shared_ptr<IManagedEventSink>& sink);

  CTalonServer& m_server;
  int m_fd;
  std::string m_clientName;  // reader thread only
  std::thread m_reader;
  std::thread m_writer;
  std::atomic<bool> m_finished{false};

  std::mutex m_writeLock;
  std::mutex m_lock;
  std::condition_variable m_queued;
  std::deque<std::string> m_pushes;
  bool m_closing = false;
  std::map<uint64_t, std::shared_ptr<IManagedEventSink>> m_sinks;
};

}  // namespace Talon
