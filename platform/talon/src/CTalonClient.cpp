// Client of the framework server over its local socket (see CTalonClient.h).
#include "talon/CTalonClient.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include <log4cpp/Category.hh>

#include "talon/CDataEngine.h"
#include "talon/CFrameIo.h"
#include "talon/TalonSocketPath.h"

namespace Talon {

namespace {

log4cpp::Category& Log() { return log4cpp::Category::getInstance("talon.client"); }

CRet TransportFailure(const std::string& msg) { return CRet(msg, false, CTalonClient::kCodeTransport); }

}  // namespace

CTalonClient::CTalonClient(const std::string& name, unsigned timeoutMs, const std::string& socketPath)
    : m_name(name),
      m_timeoutMs(timeoutMs),
      m_socketPath(socketPath.empty() ? ResolvedTalonSocketPath() : socketPath) {
  m_eventThread = std::thread(&CTalonClient::EventLoop, this);
  std::unique_lock<std::mutex> conn(m_connLock);
  EnsureConnected(conn);  // a server that is not up yet is reached by a later call
}

CTalonClient::~CTalonClient() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_stop = true;
  }
  m_answered.notify_all();
  m_eventReady.notify_all();
  Disconnect();
  if (m_eventThread.joinable()) m_eventThread.join();
}

bool CTalonClient::IsConnected() const { return m_connected.load(); }

bool CTalonClient::Connect() {
  if (m_socketPath.size() >= sizeof(sockaddr_un::sun_path)) {
    Log().error("socket path too long: %s", m_socketPath.c_str());
    return false;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, m_socketPath.c_str(), m_socketPath.size() + 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return false;
  }
  CParam hello(PARAM_OBJECT);
  hello["op"] = "hello";
  hello["args"]["name"] = m_name;
  if (!CFrameIo::Write(fd, hello.Serialize())) {
    close(fd);
    return false;
  }
  {
    std::lock_guard<std::mutex> w(m_writeLock);
    m_fd = fd;
  }
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_readFd = fd;
  }
  m_connected = true;
  m_reader = std::thread(&CTalonClient::ReaderLoop, this, fd);

  // Renew the subscriptions of the handlers on the new connection (answers are ignored).
  std::map<uint64_t, Subscription_t> subs;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    subs = m_subs;
  }
  for (const auto& s : subs) Subscribe(s.first, s.second);
  return true;
}

bool CTalonClient::EnsureConnected(std::unique_lock<std::mutex>&) {
  if (m_fd >= 0 && m_connected) return true;
  if (m_fd >= 0) {  // the reader saw the connection end
    if (m_reader.joinable()) m_reader.join();
    CloseFd();
  }
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_stop) return false;
  }
  return Connect();
}

void CTalonClient::Disconnect() {
  std::lock_guard<std::mutex> conn(m_connLock);
  if (m_fd >= 0) shutdown(m_fd, SHUT_RDWR);
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_readFd = -1;
  }
  m_readable.notify_all();
  if (m_reader.joinable()) m_reader.join();
  CloseFd();
  m_connected = false;
}

void CTalonClient::CloseFd() {
  {
    // A caller may still be reading the shut-down socket: the number is not reused under it.
    std::unique_lock<std::mutex> lock(m_lock);
    m_answered.wait(lock, [&] { return !m_reading; });
  }
  // Under m_writeLock: a caller holding an old descriptor number never writes to whatever
  // reuses that number (Call checks m_fd under the same lock).
  std::lock_guard<std::mutex> w(m_writeLock);
  if (m_fd >= 0) close(m_fd);
  m_fd = -1;
}

void CTalonClient::Subscribe(uint64_t subId, const Subscription_t& sub) {
  CParam msg(PARAM_OBJECT);
  msg["id"] = 0;
  msg["op"] = "subscribe";
  msg["args"]["sub"] = static_cast<unsigned long long>(subId);
  msg["args"]["label"] = sub.label;
  msg["args"]["inst"] = sub.instance;
  std::lock_guard<std::mutex> w(m_writeLock);
  CFrameIo::Write(m_fd, msg.Serialize());
}

CRet CTalonClient::Call(const std::string& op, const CParam& args) {
  auto pending = std::make_shared<Pending_t>();
  uint64_t id = 0;
  int fd = -1;
  CParam msg(PARAM_OBJECT);
  msg["op"] = op;
  msg["args"] = args;
  auto forget = [&] {
    std::lock_guard<std::mutex> guard(m_lock);
    m_pending.erase(id);
  };
  // A connection the server ended while no call was reading is found dead only here; the
  // request did not go out, so it is sent once more on a new connection.
  bool written = false;
  for (int attempt = 0; attempt < 2 && !written; ++attempt) {
    {
      std::unique_lock<std::mutex> conn(m_connLock);
      if (!EnsureConnected(conn)) return TransportFailure("No framework server at " + m_socketPath);
      fd = m_fd;
      // Registered only now: the end of a previous connection fails the calls pending on
      // it, and must not fail this one, which goes out on the new connection and may be
      // applied.
      std::lock_guard<std::mutex> guard(m_lock);
      id = m_nextId++;
      m_pending[id] = pending;
    }
    msg["id"] = static_cast<unsigned long long>(id);
    {
      std::lock_guard<std::mutex> w(m_writeLock);
      written = m_fd == fd && CFrameIo::Write(fd, msg.Serialize());
      // Whoever reads it sees the end; the next attempt connects anew.
      if (!written && m_fd == fd) shutdown(fd, SHUT_RDWR);
    }
    if (!written) {
      forget();
      std::lock_guard<std::mutex> guard(m_lock);
      EndConnectionLocked(fd);
    }
  }
  if (!written) return TransportFailure("Connection to the framework server lost");

  // The caller reads the answer itself when no one else is reading the connection: no
  // hand-over from another thread on the way back. Otherwise the reader hands it over.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_timeoutMs);
  std::unique_lock<std::mutex> lock(m_lock);
  while (!pending->done && !m_stop) {
    if (m_readFd != fd) {  // ended before this call was registered on it
      pending->ret = TransportFailure("Connection to the framework server lost");
      pending->done = true;
      break;
    }
    if (!m_reading) {
      m_reading = true;
      lock.unlock();
      int waitMs = -1;
      if (m_timeoutMs != 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        waitMs = static_cast<int>(std::max<long long>(0, left.count()));
      }
      const bool idle = !ReadOne(fd, waitMs);
      lock.lock();
      if (idle && m_timeoutMs != 0 && std::chrono::steady_clock::now() >= deadline) break;
      continue;
    }
    if (m_timeoutMs == 0) {
      m_answered.wait(lock);  // 0: no time limit
    } else if (m_answered.wait_until(lock, deadline) == std::cv_status::timeout) {
      break;
    }
  }
  m_pending.erase(id);
  if (!pending->done) {
    return TransportFailure(m_stop ? "Client stopped" : "No answer from the framework server in time");
  }
  return pending->ret;
}

bool CTalonClient::ReadOne(int fd, int waitMs) {
  if (waitMs >= 0) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, waitMs) <= 0) {
      std::lock_guard<std::mutex> guard(m_lock);
      ReleaseReadLocked();
      return false;
    }
  }
  std::string body;
  CFrameIo::Status s = CFrameIo::Read(fd, body, CFrameIo::kMaxAnswer, -1);
  CParam msg;
  const bool parsed = s == CFrameIo::Status::Ok && msg.Deserialize(body);
  if (s == CFrameIo::Status::Ok && !parsed) Log().warn("framework connection: malformed answer dropped");
  if (s != CFrameIo::Status::Ok && s != CFrameIo::Status::Closed) {
    Log().warn("framework connection: %s", CFrameIo::StatusText(s));
  }
  std::lock_guard<std::mutex> guard(m_lock);
  if (s != CFrameIo::Status::Ok) {
    EndConnectionLocked(fd);
  } else if (!parsed) {
  } else if (msg.KeyExists("ev")) {
    m_events.push_back(msg["ev"]);
    m_eventReady.notify_one();
  } else {
    auto it = m_pending.find(msg["id"].ToUInt64(0));
    if (it != m_pending.end()) {
      it->second->ret = CRet(msg["ret"]);
      it->second->done = true;
    }
  }
  ReleaseReadLocked();
  return true;
}

void CTalonClient::ReleaseReadLocked() {
  m_reading = false;
  m_answered.notify_all();  // answers handed over, and the reading free for a waiting caller
  if (!m_subs.empty()) m_readable.notify_one();
}

void CTalonClient::EndConnectionLocked(int fd) {
  if (m_readFd != fd) return;  // already ended (a newer connection's calls are not touched)
  m_readFd = -1;
  m_connected = false;
  // Calls waiting on this connection fail at once instead of at their time limit.
  for (auto& p : m_pending) {
    if (!p.second->done) {
      p.second->ret = TransportFailure("Connection to the framework server lost");
      p.second->done = true;
    }
  }
  m_answered.notify_all();
  m_readable.notify_all();
}

void CTalonClient::ReaderLoop(int fd) {
  // Reads only for the handlers: changes come while no call is waiting. Calls read their
  // own answers, and whatever comes before them.
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(m_lock);
      m_readable.wait(lock, [&] { return m_readFd != fd || (!m_reading && !m_subs.empty()); });
      if (m_readFd != fd) return;
      m_reading = true;
    }
    ReadOne(fd, -1);
  }
}

void CTalonClient::EventLoop() {
  for (;;) {
    CParam ev;
    bool reconnect = false;
    {
      std::unique_lock<std::mutex> lock(m_lock);
      m_eventReady.wait_for(lock, std::chrono::milliseconds(kReconnectMs), [&] { return m_stop || !m_events.empty(); });
      if (m_stop) return;
      if (m_events.empty()) {
        // A client that only listens must find the server again after a restart.
        reconnect = !m_subs.empty() && !m_connected;
      } else {
        ev = std::move(m_events.front());
        m_events.pop_front();
      }
    }
    if (reconnect) {
      std::unique_lock<std::mutex> conn(m_connLock);
      EnsureConnected(conn);
      continue;
    }
    if (ev.IsNull()) continue;
    // Holding m_dispatchLock across the look-up and the call lets a removal wait for a
    // running call of its sink.
    std::lock_guard<std::mutex> dispatch(m_dispatchLock);
    IManagedEventSink* sink = nullptr;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      auto it = m_subs.find(ev["sub"].ToUInt64(0));
      if (it != m_subs.end()) sink = it->second.sink;
    }
    if (sink == nullptr) continue;
    try {
      sink->HandleEvent(ev["label"].ToString(), COid(ev["inst"].ToString()), ev["old"].ToString(),
                        ev["new"].ToString(), ev["extra"]);
    } catch (const std::exception& e) {
      Log().error("managed event handler %s failed: %s", sink->GetName().c_str(), e.what());
    }
  }
}

void CTalonClient::AddManagedEventHandler(const std::string& label, IManagedEventSink* sink,
                                          const std::string& instance) {
  if (sink == nullptr) return;
  uint64_t subId;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    subId = m_nextId++;
    m_subs[subId] = Subscription_t{label, instance, sink};
  }
  m_readable.notify_all();
  CParam args(PARAM_OBJECT);
  args["sub"] = static_cast<unsigned long long>(subId);
  args["label"] = label;
  args["inst"] = instance;
  CRet r = Call("subscribe", args);
  if (!r.Success()) Log().warn("subscription to %s%s: %s", label.c_str(), instance.c_str(), r.Msg().c_str());
}

void CTalonClient::RemoveManagedEventHandler(const std::string& label, IManagedEventSink* sink,
                                             const std::string& instance) {
  std::vector<uint64_t> removed;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto it = m_subs.begin(); it != m_subs.end();) {
      if (it->second.sink == sink && it->second.label == label && it->second.instance == instance) {
        removed.push_back(it->first);
        it = m_subs.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (uint64_t subId : removed) {
    CParam args(PARAM_OBJECT);
    args["sub"] = static_cast<unsigned long long>(subId);
    Call("unsubscribe", args);
  }
  if (std::this_thread::get_id() != m_eventThread.get_id()) {
    std::lock_guard<std::mutex> wait(m_dispatchLock);  // a running call of sink has ended
  }
}

CRet CTalonClient::ReadValue(const std::string& label, const std::string& instance) {
  CParam a(PARAM_OBJECT);
  a["label"] = label;
  a["inst"] = instance;
  return Call("readValue", a);
}

CRet CTalonClient::ReadVar(const std::string& user, const std::string& label, const COid& inst, bool flag) {
  CParam a(PARAM_OBJECT);
  a["user"] = user;
  a["label"] = label;
  a["inst"] = inst.OidStr();
  a["flag"] = flag;
  return Call("readVar", a);
}

CRet CTalonClient::ReadGroups(const std::string& user, const CParam& filter, const COid& firstInst,
                              uint32_t maxRows) {
  CParam a(PARAM_OBJECT);
  a["user"] = user;
  a["filter"] = filter;
  a["firstInst"] = firstInst.OidStr();
  a["maxRows"] = maxRows;
  return Call("readGroups", a);
}

CRet CTalonClient::ReadVarsByValue(const std::string& user, const CParam& filter, const std::string& value) {
  CParam a(PARAM_OBJECT);
  a["user"] = user;
  a["filter"] = filter;
  a["value"] = value;
  return Call("readVarsByValue", a);
}

CRet CTalonClient::ReadVars(const std::string& user, const CParam& filter) {
  CParam a(PARAM_OBJECT);
  a["user"] = user;
  a["filter"] = filter;
  return Call("readVars", a);
}

CRet CTalonClient::ReadBulk(const std::string& user, const CParam& filter, uint32_t maxRows,
                            bool stopAtLabelChange) {
  CParam a(PARAM_OBJECT);
  a["user"] = user;
  a["filter"] = filter;
  a["max"] = maxRows;
  a["limit"] = stopAtLabelChange;
  return Call("readBulk", a);
}

CRet CTalonClient::ReadStores(const std::string& user, const CParam& filter, uint64_t revision,
                              const COid& firstInst, uint32_t maxRows) {
  CParam a(PARAM_OBJECT);
  a["user"] = user;
  a["filter"] = filter;
  a["revision"] = static_cast<unsigned long long>(revision);
  a["firstInst"] = firstInst.OidStr();
  a["maxRows"] = maxRows;
  return Call("readStores", a);
}

CRet CTalonClient::ReadPermissions(const std::string& user, const CParam& filter) {
  CParam a(PARAM_OBJECT);
  a["user"] = user;
  a["filter"] = filter;
  return Call("readPermissions", a);
}

CRet CTalonClient::ReadVarSpecs(const CParam& filter) {
  CParam a(PARAM_OBJECT);
  a["filter"] = filter;
  return Call("readVarSpecs", a);
}

CRet CTalonClient::ReadGroupSpecs(const CParam& filter) {
  CParam a(PARAM_OBJECT);
  a["filter"] = filter;
  return Call("readGroupSpecs", a);
}

CRet CTalonClient::SendOp(const std::string& user, const std::string& label, const COid& inst,
                          const std::string& value) {
  CParam a(PARAM_OBJECT);
  a["user"] = user;
  a["label"] = label;
  a["inst"] = inst.OidStr();
  a["value"] = value;
  return Call("sendOp", a);
}

CRet CTalonClient::SendTxn(const std::string& user, const CTxn& txn) {
  CParam a(PARAM_OBJECT);
  a["user"] = user;
  a["txn"] = txn.ToParam();
  return Call("sendTxn", a);
}

CRet CTalonClient::SendRequest(const std::string& user, const std::string& request, const CParam& value) {
  CParam a(PARAM_OBJECT);
  a["user"] = user;
  a["request"] = request;
  a["value"] = value;
  return Call("sendRequest", a);
}

bool CTalonClient::AttachThread() {
  CDataEngine::AttachThread();
  return true;
}

bool CTalonClient::DetachThread() {
  CDataEngine::DetachThread();
  return true;
}

}  // namespace Talon
