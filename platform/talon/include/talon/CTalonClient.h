// CTalonClient: a program's connection to the framework server of kestreld.
//
//   Talon::CTalonClient client("talon.uigate", 240000);
//   Talon::CRet r = client.ReadVar("talon.uigate", "unitStatus", ".0", true);
//   client.SendOp("talon.uigate", "srtinputPort", ".1", "5000");
//
// The client speaks the framework's protocol over the server's local stream socket
// (TalonSocketPath(), or the path given to the constructor): frames of a 4-byte
// big-endian length and a JSON text (CFrameIo). Requests carry {"id", "op", "args"};
// answers {"id", "ret"} carry the CRet; pushes {"ev": {...}} carry changes of variables a
// managed event handler subscribed to. The acting user of each call is checked by the
// server, never here.
//
// Every call is synchronous and gives a CRet; a call that gets no answer within the time
// limit, or finds no server, fails with a message (code kCodeTransport). A lost
// connection is made again by the next call (or, for a client with managed event handlers,
// by the event thread within kReconnectMs), and the handlers' subscriptions are renewed.
//
// Threads: any number of threads may call at once. One thread at a time reads the
// connection: a waiting caller, which reads its own answer (and hands on whatever comes
// before it), or, for a client with managed event handlers while no caller reads, the
// client's reader thread. The event thread calls the sinks' HandleEvent one at a time, in
// the order the server sent the changes. A sink may call the client from
// HandleEvent. After RemoveManagedEventHandler returns, the sink is never called again
// (unless the removal is made from inside HandleEvent, on the event thread).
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

#include "talon/COid.h"
#include "talon/CParam.h"
#include "talon/CRet.h"
#include "talon/CTxn.h"
#include "talon/IManagedEventSink.h"

namespace Talon {

class CTalonClient {
 public:
  // Code of failures of the connection itself (no server, time limit, lost connection).
  static constexpr int kCodeTransport = -1;
  // How often a client with handlers but no connection tries to connect again.
  static constexpr unsigned kReconnectMs = 500;

  CTalonClient(const std::string& name, unsigned timeoutMs, const std::string& socketPath = std::string());
  virtual ~CTalonClient();
  CTalonClient(const CTalonClient&) = delete;
  CTalonClient& operator=(const CTalonClient&) = delete;

  // One variable by label and instance text, as the client's own name.
  virtual CRet ReadValue(const std::string& label, const std::string& instance);
  virtual CRet ReadVar(const std::string& user, const std::string& label, const COid& inst, bool flag);
  virtual CRet ReadGroups(const std::string& user, const CParam& filter, const COid& firstInst, uint32_t maxRows);
  virtual CRet ReadVarsByValue(const std::string& user, const CParam& filter, const std::string& value);
  virtual CRet ReadVars(const std::string& user, const CParam& filter);
  virtual CRet ReadBulk(const std::string& user, const CParam& filter, uint32_t maxRows, bool stopAtLabelChange);
  virtual CRet ReadStores(const std::string& user, const CParam& filter, uint64_t revision, const COid& firstInst,
                          uint32_t maxRows);
  virtual CRet ReadPermissions(const std::string& user, const CParam& filter);
  virtual CRet ReadVarSpecs(const CParam& filter);
  virtual CRet ReadGroupSpecs(const CParam& filter);
  // From now on sink->HandleEvent runs when label at instance changes (instance ".%": any).
  virtual void AddManagedEventHandler(const std::string& label, IManagedEventSink* sink, const std::string& instance);
  virtual void RemoveManagedEventHandler(const std::string& label, IManagedEventSink* sink, const std::string& instance);

  CRet SendOp(const std::string& user, const std::string& label, const COid& inst, const std::string& value);
  CRet SendTxn(const std::string& user, const CTxn& txn);
  // Named requests: "talon.txn" takes a transaction in its CParam form ({"ops": [...]}).
  CRet SendRequest(const std::string& user, const std::string& request, const CParam& value);

  // Marks the calling thread as a user of the framework (bookkeeping; calls are safe anyway).
  bool AttachThread();
  bool DetachThread();

  const std::string& GetName() const { return m_name; }
  bool IsConnected() const;

 private:
  struct Pending_t {
    bool done = false;
    CRet ret;
  };
  struct Subscription_t {
    std::string label;
    std::string instance;
    IManagedEventSink* sink = nullptr;
  };

  CRet Call(const std::string& op, const CParam& args);
  bool EnsureConnected(std::unique_lock<std::mutex>& connLock);
  bool Connect();
  void Disconnect();
  void CloseFd();
  void ReaderLoop(int fd);
  // Reads one frame of fd as its reader and hands it on; waitMs >= 0: false when none
  // started within that time. Gives the reading back either way.
  bool ReadOne(int fd, int waitMs);
  void ReleaseReadLocked();
  // The connection fd ended: its pending calls fail, nobody reads it any more.
  void EndConnectionLocked(int fd);
  void EventLoop();
  void Subscribe(uint64_t subId, const Subscription_t& sub);

  const std::string m_name;
  const unsigned m_timeoutMs;
  const std::string m_socketPath;

  std::mutex m_connLock;    // guards m_reader and changes of m_fd (connecting, disconnecting)
  int m_fd = -1;            // changed under m_connLock and m_writeLock
  std::thread m_reader;
  std::atomic<bool> m_connected{false};
  std::mutex m_writeLock;   // one frame written at a time

  std::mutex m_lock;        // guards m_nextId, m_pending, m_subs, m_events, m_stop, m_reading, m_readFd
  std::condition_variable m_answered;
  std::condition_variable m_readable;  // the reader thread may read for the handlers
  bool m_reading = false;   // one thread at a time reads the connection
  int m_readFd = -1;        // the connection being read; -1 once it ended
  uint64_t m_nextId = 1;
  std::map<uint64_t, std::shared_ptr<Pending_t>> m_pending;
  std::map<uint64_t, Subscription_t> m_subs;
  std::deque<CParam> m_events;
  std::condition_variable m_eventReady;
  bool m_stop = false;

  std::mutex m_dispatchLock;  // held by the event thread while a sink runs
  std::thread m_eventThread;
};

}  // namespace Talon
