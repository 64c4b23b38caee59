// The FastCGI loop (see RequestLoop.h).
#include "RequestLoop.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>

#include <fcgiapp.h>

#include <exception>

#include "Actions.h"
#include "UigateLog.h"

extern char** environ;

namespace Talon {

namespace {

volatile sig_atomic_t s_stop = 0;

void OnTerm(int) { s_stop = 1; }

// One FastCGI request's streams.
class CFcgxRequestIo : public CRequestIo {
 public:
  explicit CFcgxRequestIo(FCGX_Request& r) : CRequestIo(r.envp), m_r(r) {}
  size_t Read(char* buf, size_t n) override {
    int got = FCGX_GetStr(buf, static_cast<int>(n > 1 << 20 ? 1 << 20 : n), m_r.in);
    return got > 0 ? static_cast<size_t>(got) : 0;
  }
  void Write(const char* data, size_t n) override {
    m_written += n;
    FCGX_PutStr(data, static_cast<int>(n), m_r.out);
  }
  // An action that answers nothing (a reboot, some logouts) still ends its request as
  // answered: otherwise the web server reports a failed responder, request line and all.
  void AnswerIfSilent() {
    static const char kNoContent[] = "Status: 204 No Content\n\n";
    if (m_written == 0) Write(kNoContent, sizeof kNoContent - 1);
  }
  // Reads what the handler left of the body, so the web server can finish sending it.
  void Drain() {
    char buf[16384];
    while (FCGX_GetStr(buf, sizeof(buf), m_r.in) > 0) {
    }
  }

 private:
  FCGX_Request& m_r;
  size_t m_written = 0;
};

void ServeSafely(CRequestIo& io, const std::string& uploadPath, CTalonClient& client) {
  // No exception crosses the loop: one bad request must not end the program.
  try {
    ServeRequest(io, uploadPath, client);
  } catch (const std::exception& e) {
    m_Log.error("request failed: %s", e.what());
  } catch (...) {
    m_Log.error("request failed");
  }
}

}  // namespace

int RequestLoop::Serve(const std::string& uploadPath, CTalonClient& client) {
  // SIGTERM is ours before the FastCGI library starts: it installs a handler of its own
  // where none is, which only notes the signal.
  struct sigaction sa {};
  sa.sa_handler = OnTerm;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGTERM, &sa, nullptr);  // no SA_RESTART: the wait returns
  if (FCGX_Init() != 0) {
    m_Log.error("FastCGI library did not start");
    return 1;
  }
  ::signal(SIGPIPE, SIG_IGN);  // a browser that went away ends its reply, not the program
  if (FCGX_IsCGI()) {
    CStdioRequestIo io(environ);
    ServeSafely(io, uploadPath, client);
    return 0;
  }
  // SIGTERM stays blocked while a request is served and is taken only while waiting for
  // the next one.
  sigset_t term, waiting;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ::sigprocmask(SIG_BLOCK, &term, &waiting);
  sigdelset(&waiting, SIGTERM);

  FCGX_Request request;
  FCGX_InitRequest(&request, 0, 0);
  while (!s_stop) {
    if (request.ipcFd < 0) {
      pollfd listen{0, POLLIN, 0};
      int n = ::ppoll(&listen, 1, nullptr, &waiting);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || (listen.revents & (POLLERR | POLLNVAL))) break;
    }
    if (FCGX_Accept_r(&request) < 0) break;
    {
      CFcgxRequestIo io(request);
      ServeSafely(io, uploadPath, client);
      io.AnswerIfSilent();
      io.Drain();
    }
    FCGX_Finish_r(&request);
  }
  FCGX_Free(&request, 1);
  m_Log.info("request loop ended");
  return 0;
}

}  // namespace Talon
