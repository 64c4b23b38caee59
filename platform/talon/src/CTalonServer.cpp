// The framework server: data engine, event log and client socket (see CTalonServer.h).
#include "talon/CTalonServer.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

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

log4cpp::Category& Log() { return log4cpp::Category::getInstance("talon.server"); }

const char* kDefaultAdminFile = "/var/config/talon/admin.json";

void DeclareList(const std::string& name, std::initializer_list<std::pair<const char*, VarDataType_e>> vars,
                 VarAccess_e access) {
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
  if (!dbPath.empty() && !m_engine->IsPersistent()) {
    Log().error("settings database %s not usable: settings will not survive a restart", dbPath.c_str());
  }
  m_eventLog.reset(new CManagedEventLog(*m_engine));
  m_rules.reset(new CConditionRules(*m_engine));
  DeclareUsers();
  m_engine->CreateList("Users", COid(0), nullptr, nullptr, CParam(), CParam());
  m_engine->CreateList("UserPermissions", COid(0), nullptr, nullptr, CParam(), CParam());
  m_fileTransfer.reset(new CFileTransfer(*m_engine));
  // The default location is found exactly as clients find it (TALON_SOCKET as given).
  const std::string& asked = opts.GetSocketPath();
  m_socketPath = (asked.empty() || asked == TalonSocketPath()) ? ResolvedTalonSocketPath() : ResolvePath(asked);
}

CTalonServer::~CTalonServer() {
  StopListening();
  m_rules->Stop();
  m_eventLog->Stop();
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

bool CTalonServer::StartServer() {
  if (m_started) return true;
  m_started = true;
  m_eventLog->Start();
  CreateFirstAdministrator();
  return true;
}

void CTalonServer::CreateFirstAdministrator() {
  CRet users = m_engine->GetGroups(DB_AUTH_USER, CParam("Users"), COid(), 0);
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
  if (clearText) {
    salt = Crypto::GenerateSalt();
    hash = Crypto::HashSha256(admin["password"].ToString(), salt);
  }
  if (salt.empty() || hash.empty()) {
    Log().error("administrator file %s holds neither a password nor a salt and hash", file.c_str());
    return;
  }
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
  if (slash != std::string::npos && slash > 0 && !CServiceModel::MakeDirs(m_socketPath.substr(0, slash), 0700)) {
    Log().error("cannot make the socket directory of %s", m_socketPath.c_str());
    return false;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, m_socketPath.c_str(), m_socketPath.size() + 1);
  unlink(m_socketPath.c_str());  // a socket left by a server that died
  // Owner-only from the start: no other user may connect between bind and chmod.
  mode_t old = umask(0177);
  int b = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  umask(old);
  if (b != 0 || chmod(m_socketPath.c_str(), 0600) != 0 || listen(fd, 64) != 0) {
    Log().error("cannot listen on %s: %s", m_socketPath.c_str(), std::strerror(errno));
    close(fd);
    return false;
  }
  m_listenFd = fd;
  m_listening = true;
  m_acceptThread = std::thread(&CTalonServer::AcceptLoop, this);
  Log().info("listening on %s", m_socketPath.c_str());
  return true;
}

void CTalonServer::AcceptLoop() {
  while (m_listening) {
    pollfd p{m_listenFd, POLLIN, 0};
    int n = poll(&p, 1, 200);
    if (n <= 0) continue;
    int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || (cred.uid != geteuid() && cred.uid != 0)) {
      Log().warn("client of user id %u refused", static_cast<unsigned>(cred.uid));
      close(fd);
      continue;
    }
    auto conn = std::make_shared<CTalonConnection>(*this, fd);
    std::list<std::shared_ptr<CTalonConnection>> finished;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      for (auto it = m_connections.begin(); it != m_connections.end();) {
        if ((*it)->IsFinished()) {
          finished.push_back(*it);
          it = m_connections.erase(it);
        } else {
          ++it;
        }
      }
      m_connections.push_back(conn);
    }
    conn->Start();
    finished.clear();  // joins their threads outside the lock
  }
}

void CTalonServer::StopListening() {
  if (m_listening.exchange(false)) {
    if (m_acceptThread.joinable()) m_acceptThread.join();
    close(m_listenFd);
    m_listenFd = -1;
    unlink(m_socketPath.c_str());
  }
  std::list<std::shared_ptr<CTalonConnection>> conns;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    conns.swap(m_connections);
  }
  for (auto& c : conns) c->Close();
  for (auto& c : conns) c->Join();
}

size_t CTalonServer::GetConnectionCount() {
  std::lock_guard<std::mutex> guard(m_lock);
  size_t n = 0;
  for (auto& c : m_connections) n += c->IsFinished() ? 0 : 1;
  return n;
}

}  // namespace Talon
