// kestreld: the main server. Clears old core dumps, reads the framework's server options,
// sets up logging, builds the system resources, becomes a daemon unless told to stay in
// the foreground, builds the server (its constructor is the whole start-up) and parks the
// main thread until SIGINT or SIGTERM; then tears down in reverse order.
#include <log4cpp/Category.hh>

#include <memory>

#include "CDaemon.h"
#include "CoreDumps.h"
#include "KestrelServer.h"
#include "SimulatedBoard.h"
#include "SystemResources.h"
#include "sysenv/SysPath.h"
#include "talon/CDebugLogConfig.h"
#include "talon/CServerOpts.h"

int main(int argc, char** argv) {
  RemoveCoreDumps();
  std::unique_ptr<Talon::CServerOpts> options(new Talon::CServerOpts(argc, argv, "", ""));
  std::unique_ptr<Talon::CDebugLogConfig> logConfig(
      new Talon::CDebugLogConfig(options->GetDebugLogConfig()));
  log4cpp::Category& logger = log4cpp::Category::getInstance("vmx.server.main");
  SimulatedBoard::Load();  // on the simulated board only: its devices and command answers

  std::unique_ptr<SystemResources> resources(new SystemResources());
  std::unique_ptr<XP::CDaemon> daemon(
      new XP::CDaemon(options->IsForeground(), SysEnv::Path(options->GetPidFile())));
  std::unique_ptr<KestrelServer> server(new KestrelServer(*options, *resources));

  int status = 0;
  if (server->IsListening()) {
    daemon->Block();
    logger.error("exiting");
  } else {
    logger.error("exiting: the server cannot be reached");
    status = 1;
  }

  server.reset();
  daemon.reset();  // removes the pid file
  resources.reset();
  logConfig.reset();
  options.reset();
  return status;
}
