// CTalonServer: the framework server inside kestreld.
//
//   Talon::CServerOpts opts(argc, argv, "", "");
//   Talon::CTalonServer server(opts);
//   Talon::CServerDataEngine& engine = server.GetDataEngine();
//   ... build the service and control objects on the engine ...
//   server.RegTalonEventHandler(txnExecuter);
//   server.StartServer();      // event log watching, first administrator
//   server.StartListening();   // condition rules applied; clients (CTalonClient) may now connect
//
// It owns the data engine (settings database at CServerDataEngine::DefaultDbPath()) and
// the managed event log, and serves clients on a local stream socket (opts'
// GetSocketPath(), resolved under the path root; its directory is made with mode 0700 and
// the socket gets mode 0600, and a peer of another user id than the server's, or root, is
// refused). The users "talon.server", "talon.uigate" and "talon.fp" have full rights: who
// may connect decides who may act as them. Web users and their rights are the rows of
// "Users" and "UserPermissions" (userpermissionsLevel 1 read, 2 operator, 3 administrator;
// the engine's CheckAccess), whose lists are created here, as is the file-transfer service
// (CFileTransfer: the list "FileTransfer" of uploads and prepared downloads).
//
// There is no built-in password. When "Users" has no row, StartServer reads the first
// administrator from the admin file (opts' GetAdminFile(), else
// "/var/config/talon/admin.json"): {"user": name, "password": text} or
// {"user": name, "salt": s, "hash": HashSha256(password, s)}. A file holding a password in
// the clear is removed once the user exists. Without the file the unit has no web user
// until one is written there (the first-run step).
//
// Threads: built, started and destroyed on the main thread; an accept thread and two
// threads per client (CTalonConnection). m_lock guards the connection list. Clients never
// take the process's last kSpareFds descriptors: when no more are left for a new client,
// the accept thread logs it once and looks again every kStarvedPauseMs, the clients
// waiting in the backlog meanwhile.
#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "talon/CConditionRules.h"
#include "talon/CFileTransfer.h"
#include "talon/CManagedEventLog.h"
#include "talon/CServerDataEngine.h"
#include "talon/CServerOpts.h"

namespace Talon {

class CTalonConnection;
class ITalonHandler;
class IManagedEventSink;

class CTalonServer {
 public:
  // How long the accept thread pauses while it cannot take a connection (no descriptor or
  // memory left); the waiting clients stay queued in the backlog meanwhile.
  static constexpr int kStarvedPauseMs = 100;
  // Descriptors a new connection never takes: the settings database's journal, logs,
  // pipes and the like still need some when clients have taken all the others.
  static constexpr int kSpareFds = 32;
  explicit CTalonServer(CServerOpts& opts);
  // dbPath: the settings database ("" keeps everything in memory).
  CTalonServer(CServerOpts& opts, const std::string& dbPath);
  ~CTalonServer();
  CTalonServer(const CTalonServer&) = delete;
  CTalonServer& operator=(const CTalonServer&) = delete;

  CServerDataEngine& GetDataEngine() { return *m_engine; }
  // The managed event log; its delegate takes subscribers with += and -=.
  CManagedEventLog& GetEventLog() { return *m_eventLog; }
  // The conditions raised and cleared by their rules; started by StartListening.
  CConditionRules& GetConditionRules() { return *m_rules; }
  // Uploads handed to the unit and files prepared for clients.
  CFileTransfer& GetFileTransfer() { return *m_fileTransfer; }
  void RegTalonEventHandler(ITalonHandler* handler);
  void RegTalonEventHandler(ITalonHandler& handler) { RegTalonEventHandler(&handler); }

  bool StartServer();
  // Binds the client socket and starts accepting; false when the socket cannot be made.
  bool StartListening();
  // Closes the socket and every client connection (also done by the destructor).
  void StopListening();

  const std::string& GetSocketPath() const { return m_socketPath; }
  size_t GetConnectionCount();
  // Called by a connection whose threads are ending, so that its socket is closed soon.
  void Wake();
  CServerOpts& GetOpts() { return m_opts; }

 private:
  void AcceptLoop();
  void ReapFinished();
  bool HasSpareDescriptors() const;
  void DrainWake();
  void DeclareUsers();
  void CreateFirstAdministrator();

  CServerOpts& m_opts;
  std::unique_ptr<CServerDataEngine> m_engine;
  std::unique_ptr<CManagedEventLog> m_eventLog;
  std::unique_ptr<CConditionRules> m_rules;
  std::unique_ptr<CFileTransfer> m_fileTransfer;
  std::string m_socketPath;

  int m_listenFd = -1;
  // Wakes the accept thread: listening stops or a client left. Open for the server's
  // lifetime, so a late wake-up never writes into a reused descriptor.
  int m_wakeFds[2] = {-1, -1};
  std::atomic<bool> m_listening{false};
  std::thread m_acceptThread;
  std::mutex m_lock;  // guards m_connections
  std::list<std::shared_ptr<CTalonConnection>> m_connections;
  bool m_started = false;
};

}  // namespace Talon
