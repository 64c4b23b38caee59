// The framework server: data engine, event log and client socket (see CTalonServer.h).
#include "talon/CTalonServer.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <log4cpp/Category.hh>

#include "talon/CServiceModel.h"
#include "talon/CTalonConnection.h"
#include "talon/CVarSpecFactory.h"
#include "talon/Crypto.h"
#include "talon/ITalonHandler.h"
#include "talon/TalonSocketPath.h"

namespace Talon {

namespace {

// Owns the data engine with the event log, rules and file transfer built on it, and serves clients
// on a local stream socket. StartServer starts the event log and creates a first administrator if
// no user exists; StartListening rescans the conditions, starts the rules and opens the socket. A
// single accept thread checks the user id of each peer and gives its socket to a CTalonConnection,
// kept in m_connections under m_lock. A connection that ends wakes this thread through a pipe, and
// the thread then removes it.
log4cpp::Category& Log() { return log4cpp::Category::getInstance("talon.server"); }

const char* kDefaultAdminFile = "/var/config/talon/admin.json";

void DeclareList(const std::string& name, std::initializer_list<std::pair<const char*, VarDataType_e>> vars,
                 VarAccess_e access) {
  // A group that is already declared stays as it is, so building another server in the same
  // process does not declare it twice.
  if (CVarSpecFactory::GetGroupSpec(name).IsDeclared()) return;
  CVarSpecFactory::DeclareGroup(name, true, true);
  for (const auto& v : vars) {
    CVarSpec spec(v.first, SCHEMA_SETTING, v.second);
    spec.SetStorage(VAR_STORAGE_SAVED).SetAccess(access);
    CVarSpecFactory::DeclareVar(name, spec);
  }
}

}  // namespace

CTalonServer::CTalonServer(CServerOpts& opts) : CTalonServer(opts, CServerDataEngine::DefaultDbPath()) {}

CTalonServer::CTalonServer(CServerOpts& opts, const std::string& dbPath)
    : m_opts(opts), m_engine(new CServerDataEngine(dbPath)) {
  // An empty path is not reported: no database file was asked for.
  if (!dbPath.empty() && !m_engine->IsPersistent()) {
    Log().error("settings database %s not usable: settings will not survive a restart", dbPath.c_str());
  }
  m_eventLog.reset(new CManagedEventLog(*m_engine));
  m_rules.reset(new CConditionRules(*m_engine));
  DeclareUsers();
  m_engine->CreateList("Users", COid(0), nullptr, nullptr, CParam(), CParam());
  m_engine->CreateList("UserPermissions", COid(0), nullptr, nullptr, CParam(), CParam());
  m_fileTransfer.reset(new CFileTransfer(*m_engine));
  // Both ends are non-blocking: Wake must not hang on a full pipe, and DrainWake reads until the
  // pipe is empty.
  if (pipe2(m_wakeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
    // Without the pipe, nothing could wake the accept thread from its unlimited poll, and
    // StopListening would wait for it forever.
    Log().fatal("cannot make the accept thread's wake-up pipe: %s", std::strerror(errno));
    std::abort();
  }
  // The default location is found exactly as clients find it (TALON_SOCKET as given).
  const std::string& asked = opts.GetSocketPath();
  m_socketPath = (asked.empty() || asked == TalonSocketPath()) ? ResolvedTalonSocketPath() : ResolvePath(asked);
}

// Connections use the engine and write to the pipe, so they end first; the pipe is closed last.
CTalonServer::~CTalonServer() {
  StopListening();
  m_rules->Stop();
  m_eventLog->Stop();
  close(m_wakeFds[0]);
  close(m_wakeFds[1]);
}

void CTalonServer::DeclareUsers() {
  // Password material is internal: no client reads it, whatever its rights.
  DeclareList("Users",
              {{"usersUsername", VAR_TYPE_STRING}, {"usersPasswordSalt", VAR_TYPE_STRING},
               {"usersPasswordHash", VAR_TYPE_STRING}, {"usersLoginType", VAR_TYPE_INT}},
              VAR_ACCESS_ADMIN);
  DeclareList("UserPermissions", {{"userpermissionsUsername", VAR_TYPE_STRING}, {"userpermissionsLevel", VAR_TYPE_INT}},
              VAR_ACCESS_ADMIN);
}

void CTalonServer::RegTalonEventHandler(ITalonHandler* handler) { m_engine->RegTalonEventHandler(handler); }

// Repeated calls do nothing and return true. A first administrator that cannot be created is only
// logged and does not fail the start.
bool CTalonServer::StartServer() {
  if (m_started) return true;
  m_started = true;
  m_eventLog->Start();
  CreateFirstAdministrator();
  return true;
}

void CTalonServer::CreateFirstAdministrator() {
  CRet users = m_engine->GetGroups(DB_AUTH_USER, CParam("Users"), COid(), 0);
  // The file counts only while the Users list is empty; with one user present it is not even
  // looked at.
  if (users.Val()["Users"].Length() > 0) return;
  std::string file = ResolvePath(m_opts.GetAdminFile().empty() ? kDefaultAdminFile : m_opts.GetAdminFile());
  CParam admin;
  if (access(file.c_str(), F_OK) != 0) {
    Log().warn("no web user exists: write the first administrator to %s", file.c_str());
    return;
  }
  if (!admin.DeserializeFile(file) || admin["user"].ToString().empty()) {
    Log().error("administrator file %s is not usable", file.c_str());
    return;
  }
  std::string user = admin["user"].ToString();
  std::string salt = admin["salt"].ToString();
  std::string hash = admin["hash"].ToString();
  bool clearText = admin.KeyExists("password");
  // A clear password takes precedence: it replaces a salt and hash given in the same file.
  if (clearText) {
    salt = Crypto::GenerateSalt();
    hash = Crypto::HashSha256(admin["password"].ToString(), salt);
  }
  if (salt.empty() || hash.empty()) {
    Log().error("administrator file %s holds neither a password nor a salt and hash", file.c_str());
    return;
  }
  // Both lists use the same row, derived from the user name, so the permission row belongs to the
  // user row.
  COid row = COid::Format("v", user);
  CParam values(PARAM_OBJECT);
  values["usersUsername"] = user;
  values["usersPasswordSalt"] = salt;
  values["usersPasswordHash"] = hash;
  values["usersLoginType"] = 1;
  CRet r = m_engine->InsertRow("Users", COid(0), row, values, CParam(), CParam());
  CParam perm(PARAM_OBJECT);
  perm["userpermissionsUsername"] = user;
  perm["userpermissionsLevel"] = 3;
  CRet p = m_engine->InsertRow("UserPermissions", COid(0), row, perm, CParam(), CParam());
  // Returning here also skips the removal below, so the file stays on disk after a failure.
  if (!r.Success() || !p.Success()) {
    Log().error("first administrator %s not created: %s", user.c_str(), (r.Success() ? p : r).Msg().c_str());
    return;
  }
  Log().notice("first administrator %s created", user.c_str());
  // The clear password must not stay on disk once its hash is stored.
  if (clearText && unlink(file.c_str()) != 0) {
    Log().error("could not remove %s: %s", file.c_str(), std::strerror(errno));
  }
}

bool CTalonServer::StartListening() {
  if (m_listening) return true;
  if (m_started) m_eventLog->Rescan();  // conditions the control objects declared in code
  m_rules->Start();                     // then their rules, for the values already there
  if (m_socketPath.size() >= sizeof(sockaddr_un::sun_path)) {
    Log().error("socket path too long: %s", m_socketPath.c_str());
    return false;
  }
  size_t slash = m_socketPath.rfind('/');
  // With "/run/talon/sock" the directory is "/run/talon". A name without a slash, or one directly
  // under the root (slash at 0), needs no directory.
  if (slash != std::string::npos && slash > 0 && !CServiceModel::MakeDirs(m_socketPath.substr(0, slash), 0700)) {
    Log().error("cannot make the socket directory of %s", m_socketPath.c_str());
    return false;
  }
  // Non-blocking, because a client may give up between poll and accept4, which would then block
  // the accept thread.
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, m_socketPath.c_str(), m_socketPath.size() + 1);
  unlink(m_socketPath.c_str());  // a socket left by a server that died
  // No client can connect before listen, so the mode is set between the two; the process
  // umask stays untouched (other threads create files meanwhile).
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || chmod(m_socketPath.c_str(), 0600) != 0 ||
      listen(fd, 64) != 0) {
    Log().error("cannot listen on %s: %s", m_socketPath.c_str(), std::strerror(errno));
    close(fd);
    return false;
  }
  // Throws away wake-ups left from before, which would only cost the new thread an empty round.
  DrainWake();
  // Descriptor and flag are set before the thread starts, since its loop reads both at once.
  m_listenFd = fd;
  m_listening = true;
  m_acceptThread = std::thread(&CTalonServer::AcceptLoop, this);
  Log().info("listening on %s", m_socketPath.c_str());
  return true;
}

void CTalonServer::AcceptLoop() {
  bool starved = false;  // accept4 failing for want of descriptors or memory
  while (m_listening) {
    pollfd p[2] = {{m_listenFd, static_cast<short>(starved ? 0 : POLLIN), 0}, {m_wakeFds[0], POLLIN, 0}};
    // While starved the listening socket stays readable: wait a little instead of spinning.
    int n = poll(p, 2, starved ? kStarvedPauseMs : -1);
    // An interrupted poll, for example, just leads back to the test of m_listening.
    if (n < 0) continue;
    if ((p[1].revents & POLLIN) != 0) {
      DrainWake();
      ReapFinished();  // a client left: its descriptor goes back now, not at the next accept
      // While starved the loop goes on to try an accept at once, as the connections just removed
      // may have freed descriptors.
      if (!starved) continue;
    }
    // Accepting stops before the table is full, which leaves descriptors for the other work of the
    // process; the client waits in the listen queue meanwhile.
    const bool spare = HasSpareDescriptors();
    int fd = spare ? accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    if (fd < 0) {
      // spare is tested first because errno says nothing about accept4 when it was not called.
      // Other errors, such as a client that has already gone, simply lead back to poll.
      if (!spare || errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Logged on entering the starved state only, not on every retry.
        if (!starved) Log().error("clients wait: no descriptor left for a new connection");
        starved = true;
      }
      continue;
    }
    if (starved) Log().notice("accepting clients again");
    starved = false;
    ucred cred{};
    socklen_t len = sizeof cred;
    // The kernel supplies the peer's user id. Only the server's own effective user and root are
    // served; a failed query counts as a refusal.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || (cred.uid != geteuid() && cred.uid != 0)) {
      Log().warn("client of user id %u refused", static_cast<unsigned>(cred.uid));
      close(fd);
      continue;
    }
    auto conn = std::make_shared<CTalonConnection>(*this, fd);
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_connections.push_back(conn);
    }
    conn->Start();
  }
}

bool CTalonServer::HasSpareDescriptors() const {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return true;
  // Counted without opening any (a probe that opened some would take them from the other
  // threads at that moment): poll marks a descriptor that is not open POLLNVAL.
  constexpr rlim_t kChunk = 256;
  pollfd chunk[kChunk];
  int spare = 0;
  for (rlim_t base = 0; base < lim.rlim_cur; base += kChunk) {
    // The last chunk may be shorter: with a limit of 1000 the chunks hold 256, 256, 256 and 1000 -
    // 768 = 232 numbers.
    const rlim_t n = std::min(kChunk, lim.rlim_cur - base);
    for (rlim_t i = 0; i < n; ++i) chunk[i] = pollfd{static_cast<int>(base + i), 0, 0};
    if (poll(chunk, static_cast<nfds_t>(n), 0) < 0) return true;  // cannot tell: accept4 decides
    for (rlim_t i = 0; i < n; ++i) {
      // The search ends at the first free number beyond kSpareFds, so with a mostly empty table it
      // rarely gets past the first chunk.
      if ((chunk[i].revents & POLLNVAL) != 0 && ++spare > kSpareFds) return true;
    }
  }
  return false;
}

void CTalonServer::ReapFinished() {
  std::list<std::shared_ptr<CTalonConnection>> finished;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto it = m_connections.begin(); it != m_connections.end();) {
      if ((*it)->IsFinished()) {
        // This second reference keeps the connection alive through the erase, so its destructor
        // does not run under m_lock.
        finished.push_back(*it);
        it = m_connections.erase(it);
      } else {
        ++it;
      }
    }
  }
  finished.clear();  // joins their threads and closes their sockets outside the lock
}

// Called from the reader threads of connections and from StopListening. The byte has no meaning;
// only the pipe becoming readable counts.
void CTalonServer::Wake() {
  char c = 0;
  if (write(m_wakeFds[1], &c, 1) < 0) {
    // the pipe is full: the accept thread has wake-ups pending already
  }
}

// Empties the pipe, so several wake-ups are handled in one round of the accept loop.
void CTalonServer::DrainWake() {
  char buf[64];
  while (read(m_wakeFds[0], buf, sizeof buf) > 0) {
  }
}

void CTalonServer::StopListening() {
  // exchange lets only one call take the socket down. The flag is cleared before the wake-up so
  // that the woken thread sees it, and the descriptor is closed only after the join, when no poll
  // uses it any more.
  if (m_listening.exchange(false)) {
    Wake();
    if (m_acceptThread.joinable()) m_acceptThread.join();
    close(m_listenFd);
    m_listenFd = -1;
    unlink(m_socketPath.c_str());
  }
  std::list<std::shared_ptr<CTalonConnection>> conns;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // The accept thread has ended by now, so no new connection can join the list after the swap.
    conns.swap(m_connections);
  }
  // Every connection is told to close before the first join, so they wind down side by side and
  // not one after another.
  for (auto& c : conns) c->Close();
  for (auto& c : conns) c->Join();
}

size_t CTalonServer::GetConnectionCount() {
  std::lock_guard<std::mutex> guard(m_lock);
  size_t n = 0;
  // Finished connections may still be in the list until the accept thread removes them, so they
  // are left out of the count.
  for (auto& c : m_connections) n += c->IsFinished() ? 0 : 1;
  return n;
}

}  // namespace Talon
