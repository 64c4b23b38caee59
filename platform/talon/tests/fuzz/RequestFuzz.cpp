// libFuzzer target of the framework server's client side: bytes a client sends go through
// one connection (frame reader, request decoder, dispatcher) to a fresh server over the
// demo model, and what comes back must be frames of JSON objects, each an answer
// ({"id", "ret"}) or a push ({"ev"}), ending when the client's side closes.
//
// Input: when the first byte is 0xFF the rest is the raw byte stream (frames and all);
// otherwise each line is one request body, framed here, so the dispatcher sees mostly
// well-formed frames. Built by the clang stage (KESTREL_FUZZ); seeds in corpus/.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <log4cpp/Category.hh>
#include <log4cpp/Priority.hh>

#include "../server/DemoModel.h"
#include "sysenv/SysPath.h"
#include "talon/CParam.h"
#include "talon/CServerOpts.h"
#include "talon/CTalonConnection.h"
#include "talon/CTalonServer.h"

namespace {

std::string Frame(const std::string& body) {
  const uint32_t n = static_cast<uint32_t>(body.size());
  std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                  static_cast<char>(n)};
  return out + body;
}

// What the client side sends: the raw stream, or each line framed.
std::string Stream(const uint8_t* data, size_t size) {
  if (size > 0 && data[0] == 0xFF) return std::string(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string text(reinterpret_cast<const char*>(data), size), out;
  for (size_t from = 0; from <= text.size();) {
    size_t nl = text.find('\n', from);
    if (nl == std::string::npos) nl = text.size();
    if (nl > from) out += Frame(text.substr(from, nl - from));
    from = nl + 1;
  }
  return out;
}

// Every frame the server sent is a JSON object that is an answer or a push.
void CheckAnswers(const std::string& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    if (bytes.size() - at < 4) abort();  // a frame cut short
    const auto* h = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    const size_t n = (size_t(h[0]) << 24) | (size_t(h[1]) << 16) | (size_t(h[2]) << 8) | h[3];
    if (bytes.size() - at - 4 < n) abort();
    Talon::CParam msg;
    if (!msg.Deserialize(bytes.substr(at + 4, n)) || !msg.IsObject()) abort();
    // A result with nothing set (a plain success) travels as null.
    const bool answer = msg.KeyExists("id") && msg.KeyExists("ret") && (msg["ret"].IsObject() || msg["ret"].IsNull());
    const bool push = msg.KeyExists("ev") && msg["ev"].IsObject();
    if (answer == push) abort();
    at += 4 + n;
  }
}

struct Setup {
  Setup() {
    char tmpl[] = "/tmp/talonfuzzXXXXXX";
    root = mkdtemp(tmpl) ? tmpl : "/nonexistent";
    SysEnv::SetRoot(root);
    SysEnv::SetSimulated(true);
    log4cpp::Category::getRoot().setPriority(log4cpp::Priority::FATAL);
    Demo::DeclareModel();
  }
  std::string root;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  char* args[] = {const_cast<char*>("talonfuzz"), nullptr};
  Talon::CServerOpts opts(1, args, "talonfuzz", "");
  Talon::CTalonServer server(opts, "");  // settings in memory: each input starts afresh
  Demo::Handler handler(server.GetDataEngine());

  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  auto conn = std::make_shared<Talon::CTalonConnection>(server, fds[0]);  // owns fds[0]
  conn->Start();

  // One thread feeds the requests and takes the answers, so neither side ever waits on a
  // full socket buffer.
  const std::string out = Stream(data, size);
  std::string in;
  size_t sent = 0;
  fcntl(fds[1], F_SETFL, O_NONBLOCK);
  if (out.empty()) shutdown(fds[1], SHUT_WR);
  for (;;) {
    pollfd p{fds[1], static_cast<short>(POLLIN | (sent < out.size() ? POLLOUT : 0)), 0};
    // libFuzzer's time-out alarm (SIGALRM) interrupts the wait; only a quiet 10 s is a hang.
    const int ready = poll(&p, 1, 10000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) abort();  // the server neither answers nor ends
    if ((p.revents & POLLOUT) && sent < out.size()) {
      ssize_t w = send(fds[1], out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (w > 0) sent += static_cast<size_t>(w);
      if (w < 0 && errno != EAGAIN && errno != EINTR) sent = out.size();  // the server closed
      if (sent == out.size()) shutdown(fds[1], SHUT_WR);
    }
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      char buf[65536];
      ssize_t r = recv(fds[1], buf, sizeof buf, 0);
      if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) break;
      if (r > 0) in.append(buf, static_cast<size_t>(r));
    }
  }
  conn->Close();
  conn->Join();
  conn.reset();
  close(fds[1]);
  CheckAnswers(in);
  return 0;
}
