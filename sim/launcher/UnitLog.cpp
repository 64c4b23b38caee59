// The unit's syslog socket and the start check's look at the logs (see UnitLog.h).
#include "UnitLog.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>

#include "talon/COid.h"
#include "talon/CParam.h"
#include "talon/CTalonClient.h"

namespace Launcher {

namespace {

const size_t kShownLines = 5;

}  // namespace

bool SyslogSink::Start(const std::string& root, std::string& error) {
  // Ends any earlier run first, since assigning to m_thread while it is still joinable would
  // terminate the process.
  Stop();
  m_socketPath = root + "/dev/log";
  m_file = File(root);
  sockaddr_un addr{};
  // The terminating zero must fit too, hence >=: with the 108 bytes Linux gives sun_path, 107
  // characters pass and 108 are refused.
  if (m_socketPath.size() >= sizeof addr.sun_path) {
    error = "the syslog socket path " + m_socketPath + " is too long";
    return false;
  }
  std::error_code ec;
  std::filesystem::create_directories(root + "/dev", ec);
  std::filesystem::create_directories(root + "/var/log", ec);
  m_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, m_socketPath.c_str(), m_socketPath.size() + 1);
  unlink(m_socketPath.c_str());  // a socket left by an earlier run
  if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || pipe2(m_wake, O_CLOEXEC) != 0) {
    // The reason is read before Stop, whose close and unlink calls may change errno.
    error = "cannot serve " + m_socketPath + ": " + std::strerror(errno);
    Stop();
    return false;
  }
  // Started last, because the thread uses the descriptors and m_file without a lock.
  m_thread = std::thread(&SyslogSink::Run, this);
  return true;
}

void SyslogSink::Stop() {
  if (m_thread.joinable()) {
    const char stop = 1;
    // The byte makes the pipe readable and so wakes the poll in Run. The join has to come before
    // the descriptors are closed, as the thread uses them until it ends.
    if (write(m_wake[1], &stop, 1) != 1) std::fprintf(stderr, "kestrel-sim: cannot stop the syslog reader\n");
    m_thread.join();
  }
  for (int* fd : {&m_fd, &m_wake[0], &m_wake[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  if (!m_socketPath.empty()) unlink(m_socketPath.c_str());
  // Cleared so that a second Stop, such as the destructor's, does not unlink the path again.
  m_socketPath.clear();
}

void SyslogSink::Run() {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);  // the launcher takes its signals on its own thread
  const int out = open(m_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out < 0) std::fprintf(stderr, "kestrel-sim: cannot write %s: %s\n", m_file.c_str(), std::strerror(errno));
  // The extra byte is room for the newline after a datagram of full length.
  char buf[kMaxDatagram + 1];
  for (;;) {
    pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // The pipe is looked at before the socket, so a stop takes effect even while datagrams keep
    // arriving.
    if (fds[1].revents) break;
    // Never blocks, because a thread waiting here would not notice the stop pipe.
    const ssize_t n = recv(m_fd, buf, kMaxDatagram, MSG_DONTWAIT);
    // Without a log file the datagrams are still received and dropped, so the socket's queue does
    // not fill up.
    if (n <= 0 || out < 0) continue;
    // One datagram, one line, whatever it holds.
    for (ssize_t i = 0; i < n; ++i) {
      const unsigned char c = static_cast<unsigned char>(buf[i]);
      // A newline inside a message becomes a space and cannot split the line; bytes from 0x80 up,
      // as in UTF-8 text, are kept.
      if (c < 0x20 || c == 0x7F) buf[i] = ' ';
    }
    buf[n] = '\n';
    if (write(out, buf, static_cast<size_t>(n) + 1) < 0) std::fprintf(stderr, "kestrel-sim: syslog line lost\n");
  }
  if (out >= 0) close(out);
}

std::vector<std::string> SyslogSink::LastLines(const std::string& root, size_t n) {
  std::ifstream in(File(root));
  std::deque<std::string> last;
  for (std::string line; std::getline(in, line);) {
    last.push_back(line);
    // Holds at most n lines between steps, however long the file is. A missing file gives an empty
    // result.
    if (last.size() > n) last.pop_front();
  }
  return std::vector<std::string>(last.begin(), last.end());
}

bool CheckOemAndSyslog(const std::string& root, Talon::CTalonClient& client) {
  Talon::CParam oem;
  oem.DeserializeFile(root + "/usr/share/oem/oem.json");
  bool clean = true;
  for (const char* key : {"headerModel", "enterpriseNumber"}) {
    Talon::CRet r = client.ReadValue("oemValue", Talon::COid::Str2Oid(key).OidStr());
    const std::string value = r.Success() ? r.Val().ToString() : "";
    std::printf("  oemValue %s = %s\n", key, r.Success() ? value.c_str() : "(none)");
    // Only keys that oem.json holds are judged. A failed read counts as an empty value, so it
    // differs from any text in the file.
    if (oem.KeyExists(key) && value != oem[key].ToString()) {
      std::printf("kestrel-sim: oemValue %s reads \"%s\", the unit's oem.json holds \"%s\"\n", key, value.c_str(),
                  oem[key].ToString().c_str());
      clean = false;
    }
  }
  const std::vector<std::string> lines = SyslogSink::LastLines(root, kShownLines);
  std::printf("  syslog (%s): %s\n", SyslogSink::File(root).c_str(), lines.empty() ? "no lines yet" : "");
  for (const std::string& line : lines) std::printf("    %s\n", line.c_str());
  return clean;
}

}  // namespace Launcher
