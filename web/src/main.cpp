// uigate: the web API's FastCGI responder. The web server starts it; it serves one
// request after another on one thread until the server closes its socket or SIGTERM.
#include <signal.h>
#include <sys/stat.h>

#include <string>

#include "CFs.h"
#include "RequestLoop.h"
#include "talon/CDebugLogConfig.h"
#include "talon/CTalonClient.h"
#include "talon/TalonPaths.h"
#include "talon/TalonSocketPath.h"

int main(int argc, char** argv) {
  ::umask(077);  // sessions and uploads are nobody else's
  // SIGTERM is taken only in the request loop's wait on this thread. Blocked before any
  // thread starts, so that no other thread takes it and leaves the wait asleep.
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &term, nullptr);
  Talon::CDebugLogConfig logConfig(XP::CFs::NormalizePath(VAR_CONFIG_DIR) + "uigate-log4cpp.init");
  std::string uploadPath = DEFAULT_UPLOAD_PATH;
  if (argc > 1) uploadPath = argv[1];
  // The socket path and the path root come from the process's own environment, read here
  // once, before any request is taken.
  Talon::CTalonClient client("talon.uigate", 240000, Talon::ResolvedTalonSocketPath());
  return Talon::RequestLoop::Serve(uploadPath, client);
}
