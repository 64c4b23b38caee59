// One client connection of the framework server (see CTalonConnection.h).
#include "talon/CTalonConnection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <log4cpp/Category.hh>

#include "talon/CDataEngine.h"
#include "talon/CFrameIo.h"
#include "talon/CTalonServer.h"
#include "talon/CTxn.h"
#include "talon/IManagedEventSink.h"

namespace Talon {

namespace {

// Serves one client with two threads. The reader takes request frames, has Dispatch run them on
// the data engine and answers them in order; the writer sends the changes that the sinks queue
// through Push, so whoever reports a change does not wait for a slow client. m_writeLock keeps the
// frames of both threads whole, while m_lock guards the queue, the closing flag and the sinks.
// When reading ends, the reader drops the subscriptions, closes the connection, marks it finished
// and wakes the server.
log4cpp::Category& Log() { return log4cpp::Category::getInstance("talon.server"); }

CRet Refuse(const std::string& msg) { return CRet(msg, false, 1); }

// Forwards the changes of one client subscription to the connection's push queue.
class CClientSink : public IManagedEventSink {
 public:
  CClientSink(std::weak_ptr<CTalonConnection> conn, uint64_t sub)
      : IManagedEventSink("talon.client"), m_conn(std::move(conn)), m_sub(sub) {}
  void HandleEvent(const std::string& label, const COid& inst, const std::string& oldVal, const std::string& newVal,
                   const CParam& extra) override {
    if (auto conn = m_conn.lock()) conn->Push(m_sub, label, inst.OidStr(), oldVal, newVal, extra);
  }

 private:
  // Weak, because the connection owns its sinks and a shared pointer back would form a cycle.
  std::weak_ptr<CTalonConnection> m_conn;
  uint64_t m_sub;
};

}  // namespace

CTalonConnection::CTalonConnection(CTalonServer& server, int fd) : m_server(server), m_fd(fd) {}

// The descriptor is closed only after both threads have ended, so neither can use a number that
// the system has given out again.
CTalonConnection::~CTalonConnection() {
  Close();
  Join();
  if (m_fd >= 0) close(m_fd);
}

// Kept apart from the constructor: Subscribe calls shared_from_this, which works only once a
// shared_ptr owns the connection.
void CTalonConnection::Start() {
  m_reader = std::thread(&CTalonConnection::ReaderLoop, this);
  m_writer = std::thread(&CTalonConnection::WriterLoop, this);
}

void CTalonConnection::Close() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_closing = true;
  }
  m_queued.notify_all();
  // shutdown ends reads and writes that are blocked but keeps the descriptor number taken until
  // the destructor closes it.
  shutdown(m_fd, SHUT_RDWR);
}

// A thread cannot join itself, so a call from the reader or the writer skips that thread.
void CTalonConnection::Join() {
  if (m_reader.joinable() && m_reader.get_id() != std::this_thread::get_id()) m_reader.join();
  if (m_writer.joinable() && m_writer.get_id() != std::this_thread::get_id()) m_writer.join();
}

void CTalonConnection::Push(uint64_t sub, const std::string& label, const std::string& inst,
                            const std::string& oldVal, const std::string& newVal, const CParam& extra) {
  CParam msg(PARAM_OBJECT);
  CParam& ev = msg["ev"];
  ev["sub"] = static_cast<unsigned long long>(sub);
  ev["label"] = label;
  ev["inst"] = inst;
  ev["old"] = oldVal;
  ev["new"] = newVal;
  ev["extra"] = extra;
  std::string body = msg.Serialize();
  bool overflow = false;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_closing) return;
    // A client that lets the queue fill up is cut off, not left to miss single changes without
    // knowing it.
    if (m_pushes.size() >= kMaxQueuedPushes) {
      overflow = true;
    } else {
      m_pushes.push_back(std::move(body));
    }
  }
  // Done after the guard is gone, since Close takes m_lock itself.
  if (overflow) {
    Log().warn("a client does not take its changes; connection closed");
    Close();
    return;
  }
  m_queued.notify_one();
}

void CTalonConnection::WriterLoop() {
  for (;;) {
    std::string body;
    {
      std::unique_lock<std::mutex> lock(m_lock);
      m_queued.wait(lock, [&] { return m_closing || !m_pushes.empty(); });
      // Closing wins over a filled queue: changes still waiting are discarded.
      if (m_closing) return;
      body = std::move(m_pushes.front());
      m_pushes.pop_front();
    }
    // Taken with m_lock already released, so Push can go on queueing during a slow write.
    std::lock_guard<std::mutex> w(m_writeLock);
    if (!CFrameIo::Write(m_fd, body)) {
      Close();
      return;
    }
  }
}

// The id goes back as it came, for the client to match the answer to its call; refusals of
// unreadable frames carry 0.
bool CTalonConnection::Answer(const CParam& id, const CRet& ret) {
  CParam msg(PARAM_OBJECT);
  msg["id"] = id;
  msg["ret"] = static_cast<const CParam&>(ret);
  std::lock_guard<std::mutex> w(m_writeLock);
  return CFrameIo::Write(m_fd, msg.Serialize());
}

void CTalonConnection::ReaderLoop() {
  CDataEngine::AttachThread();
  std::string body;
  for (;;) {
    CFrameIo::Status s = CFrameIo::Read(m_fd, body, CFrameIo::kMaxRequest, -1);
    if (s == CFrameIo::Status::TooLarge) {
      Log().warn("client %s: request above %zu bytes refused", m_clientName.c_str(), CFrameIo::kMaxRequest);
      Answer(CParam(0), Refuse("Request too large (limit " + std::to_string(CFrameIo::kMaxRequest) + " bytes)"));
      break;  // the rest of that frame cannot be skipped reliably
    }
    if (s != CFrameIo::Status::Ok) break;
    CParam msg;
    if (!msg.Deserialize(body) || !msg.IsObject()) {
      // The frame itself was read whole, so the stream is still in step and the next request can
      // be read.
      if (!Answer(CParam(0), Refuse("Malformed request: not a JSON object"))) break;
      continue;
    }
    std::string op = msg["op"].ToString();
    // A hello gets no answer. The name it gives is used as the user for readValue and for the
    // access check of subscriptions.
    if (op == "hello") {
      m_clientName = msg["args"]["name"].ToString();
      Log().debug("client %s connected", m_clientName.c_str());
      continue;
    }
    CRet ret;
    if (op.empty()) {
      ret = Refuse("Malformed request: no operation");
    } else {
      // An exception leaving the thread function would end the whole process. Its text goes to the
      // log, and the client gets only a general message.
      try {
        ret = Dispatch(op, msg["args"]);
      } catch (const std::exception& e) {
        Log().error("client %s: %s failed: %s", m_clientName.c_str(), op.c_str(), e.what());
        ret = Refuse("Internal error");
      }
    }
    if (!Answer(msg["id"], ret)) break;
  }
  DropSubscriptions();
  Close();
  CDataEngine::DetachThread();
  // Set before the wake-up, so the accept thread finds the connection finished when it looks.
  m_finished = true;
  m_server.Wake();
}

CRet CTalonConnection::Dispatch(const std::string& op, const CParam& a) {
  CServerDataEngine& e = m_server.GetDataEngine();
  const std::string user = a["user"].ToString();
  if (op == "readValue") return e.GetVar(m_clientName, a["label"].ToString(), COid(a["inst"].ToString()), true);
  if (op == "readVar") return e.GetVar(user, a["label"].ToString(), COid(a["inst"].ToString()), a["flag"].ToBool(true));
  if (op == "readVars") return e.GetVars(user, a["filter"]);
  if (op == "readVarsByValue") return e.GetVarsByValue(user, a["filter"], a["value"].ToString());
  if (op == "readBulk") return e.GetBulk(user, a["filter"], a["max"].ToUInt32(0), a["limit"].ToBool(false));
  if (op == "readGroups") {
    return e.GetGroups(user, a["filter"], COid(a["firstInst"].ToString()), a["maxRows"].ToUInt32(0));
  }
  if (op == "readStores") {
    return e.GetStores(user, a["filter"], a["revision"].ToUInt64(0), COid(a["firstInst"].ToString()),
                       a["maxRows"].ToUInt32(0));
  }
  if (op == "readPermissions") return e.GetPermissions(user, a["filter"]);
  if (op == "readVarSpecs") return e.GetVarSpecs(a["filter"]);
  if (op == "readGroupSpecs") return e.GetGroupSpecs(a["filter"]);
  if (op == "sendOp") return e.SendOp(user, a["label"].ToString(), COid(a["inst"].ToString()), a["value"]);
  if (op == "sendTxn" || op == "sendRequest") {
    // Both operations end in ExecuteTxn and differ only in the key that holds the transaction;
    // sendRequest must also name "talon.txn".
    const CParam& body = op == "sendTxn" ? a["txn"] : a["value"];
    if (op == "sendRequest" && a["request"].ToString() != "talon.txn") {
      return Refuse("Unknown request: " + a["request"].ToString());
    }
    CTxn txn;
    if (!CTxn::FromParam(body, txn)) return Refuse("Malformed transaction");
    return e.ExecuteTxn(user, txn);
  }
  if (op == "subscribe") return Subscribe(a);
  if (op == "unsubscribe") return Unsubscribe(a["sub"].ToUInt64(0));
  return Refuse("Unknown operation: " + op);
}

CRet CTalonConnection::Subscribe(const CParam& a) {
  std::string label = a["label"].ToString();
  uint64_t sub = a["sub"].ToUInt64(0);
  if (label.empty() || sub == 0) return Refuse("Malformed subscription");
  // Checked before the old subscription goes, so a refused renewal leaves the earlier one in
  // place.
  CRet access = m_server.GetDataEngine().CheckAccess(m_clientName, label, false);
  if (!access.Success()) return access;
  Unsubscribe(sub);  // a renewed subscription replaces the old one
  auto sink = std::make_shared<CClientSink>(shared_from_this(), sub);
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // The engine is handed a bare pointer; this entry keeps the sink alive until Unsubscribe or
    // DropSubscriptions takes it out.
    m_sinks[sub] = sink;
  }
  std::string inst = a["inst"].ToString();
  return m_server.GetDataEngine().SubscribeVar(label, sink.get(), inst.empty() ? ".%" : inst);
}

CRet CTalonConnection::Unsubscribe(uint64_t sub) {
  std::shared_ptr<IManagedEventSink> sink;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_sinks.find(sub);
    // An unknown number counts as success, which lets Subscribe call this for a first subscription
    // too.
    if (it == m_sinks.end()) return CRet(true);
    sink = it->second;
    m_sinks.erase(it);
  }
  // Called without m_lock: a HandleEvent still running needs that lock in Push, and waiting for it
  // with the lock held would deadlock.
  Release(sink);
  return CRet(true);
}

void CTalonConnection::DropSubscriptions() {
  std::map<uint64_t, std::shared_ptr<IManagedEventSink>> sinks;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // Emptied in one step under the lock, then released outside it for the same reason as in
    // Unsubscribe.
    sinks.swap(m_sinks);
  }
  for (auto& s : sinks) Release(s.second);
}

void CTalonConnection::Release(const std::shared_ptr<IManagedEventSink>& sink) {
  m_server.GetDataEngine().UnsubscribeAllAndWait(sink.get());
}

}  // namespace Talon
