/*
 * Runs a one-thread TCP receiver that turns each accepted connection into a replacement of the
 * package file. The constructor starts the thread, which binds, publishes its port and then loops:
 * wait, accept, compare the peer with the controller, receive, close. Connections are handled one
 * after another, and the next ones wait in the listen backlog. Both the wait for a connection and
 * the wait for data go through WaitReadable, which is where the stop flag set by the destructor is
 * seen. The target name changes only by the rename at the end of a transfer that ended in order.
 */
#include "HisiReceiveUpgradeFile.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <log4cpp/Category.hh>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Bind.h"
#include "CEnvBlock.h"
#include "CIpAddress.h"
#include "sysenv/SysPath.h"

namespace {

const char* const kCategory = "hisiav.HisiReceiveUpgradeFile";
const char* const kUnset = "\x01";  // no key holds it: empty values are dropped

// Dotted IPv4 text that reads back the same, or "" (the parsed form only goes on).
std::string DottedOrEmpty(const std::string& text) {
  XP::CIpAddress ip;
  return ip.SetIp(text) && ip.GetIp() == text ? ip.GetIp() : std::string();
}

}  // namespace

// Starts from the defaults and overwrites only what parses, so the error lines can print the value
// still in place as the one used.
HisiReceiveUpgradeFile::Settings_t HisiReceiveUpgradeFile::Settings_t::Load(log4cpp::Category& log) {
  Settings_t s;
  const XP::CEnvBlock block(SysEnv::Path(kFile).c_str());
  // Each key is paired with a pointer into s; at the time of an error *field.second still holds
  // the default.
  for (auto field : {std::make_pair("controllerAddress", &s.controllerAddress),
                     std::make_pair("listenAddress", &s.listenAddress)}) {
    const std::string text = block.GetValue(field.first, kUnset);
    // A missing key is no error: the default stays and nothing is logged.
    if (text == kUnset) continue;
    const std::string dotted = DottedOrEmpty(text);
    if (dotted.empty())
      log.error("HisiReceiveUpgradeFile: %s \"%s\" is not a dotted IPv4 address; %s is used", field.first,
                text.c_str(), field.second->c_str());
    else
      *field.second = dotted;
  }
  const std::string port = block.GetValue("port", kUnset);
  if (port != kUnset) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(port.c_str(), &end, 10);
    // The end pointer refuses trailing text, and the range refuses 0 and 70000. A number too long
    // for strtoul comes back as ULONG_MAX, which the range refuses as well. Port 0, any free port,
    // can thus be set through Settings_t but not from the file.
    if (port.empty() || *end != '\0' || port[0] == '-' || port[0] == '+' || value == 0 || value > 65535)
      log.error("HisiReceiveUpgradeFile: port \"%s\" is not a port; %u is used", port.c_str(), s.port);
    else
      s.port = static_cast<unsigned short>(value);
  }
  return s;
}

HisiReceiveUpgradeFile::HisiReceiveUpgradeFile()
    : HisiReceiveUpgradeFile(Settings_t::Load(log4cpp::Category::getInstance(kCategory))) {}

HisiReceiveUpgradeFile::HisiReceiveUpgradeFile(const Settings_t& settings)
    : m_log(log4cpp::Category::getInstance(kCategory)),
      m_settings(settings),
      m_thread(XP::INTERNAL::GetFunctorFactory(&HisiReceiveUpgradeFile::ReceiveUpgradeFileProcess)
                   .Bind<&HisiReceiveUpgradeFile::ReceiveUpgradeFileProcess>(this),
               "ReceiveFile", XP::CThread::GetPriority()) {
  // Started in the body, once all members are initialised, because the thread uses the settings,
  // the stop flag and the port at once.
  m_thread.Run();
}

HisiReceiveUpgradeFile::~HisiReceiveUpgradeFile() {
  // Set before Cancel, so that a thread between two polls finds the flag at its next check and
  // leaves by its own path, closing its descriptors.
  m_stop = true;
  m_thread.Cancel();
}

// True means the next call on fd has something to report, data, an end or an error. False with
// idle set means the limit passed; false without it means a stop. A limitMs of 0 waits without
// limit. The limit is counted in poll rounds: with 30000 and 200 it is reached after 150 empty
// ones. Each call counts from zero, so it bounds the silence between two reads and not the length
// of a transfer.
bool HisiReceiveUpgradeFile::WaitReadable(int fd, unsigned limitMs, bool& idle) {
  idle = false;
  unsigned waited = 0;
  while (!m_stop.load()) {
    pollfd p{fd, POLLIN, 0};
    const int n = poll(&p, 1, static_cast<int>(m_settings.pollMs));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return true;  // the call that follows reports it
    waited += m_settings.pollMs;
    if (limitMs != 0 && waited >= limitMs) {
      idle = true;
      return false;
    }
  }
  return false;
}

bool HisiReceiveUpgradeFile::ReceiveUpgradeFileProcess() {
  XP::CThread::SetName("ReceiveFile");
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) {
    m_log.error("HisiReceiveUpgradeFile::ReceiveUpgradeFileProcess() - Error: call socket %s!\n", strerror(errno));
    return false;
  }
  // A restarted program listens at once, past connections of its last run.
  const int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(m_settings.port);
  inet_pton(AF_INET, m_settings.listenAddress.c_str(), &addr.sin_addr);
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, kBacklog) != 0) {
    m_log.error("HisiReceiveUpgradeFile::ReceiveUpgradeFileProcess() - Error: call bind or listen %s!\n",
                strerror(errno));
    close(listener);
    return false;
  }
  // With port 0 the kernel picks the port, so the real one is read back. It is stored only after
  // listen succeeded: whoever sees a nonzero GetPort() can connect.
  socklen_t len = sizeof addr;
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  m_port = ntohs(addr.sin_port);

  in_addr controller{};
  inet_pton(AF_INET, m_settings.controllerAddress.c_str(), &controller);
  bool idle = false;
  for (;;) {
    // The limit is 0, so idle cannot be set here and false can only mean a stop.
    if (!WaitReadable(listener, 0, idle)) break;  // stopped
    sockaddr_in peer{};
    socklen_t peerLen = sizeof peer;
    const int connection = accept4(listener, reinterpret_cast<sockaddr*>(&peer), &peerLen, SOCK_CLOEXEC);
    if (connection < 0) {
      if (errno == EINTR)
        m_log.error("HisiReceiveUpgradeFile::ReceiveUpgradeFileProcess() - Error: call accept failed by EINTR!\n");
      else if (errno != EAGAIN)
        m_log.error("HisiReceiveUpgradeFile::ReceiveUpgradeFileProcess() - Error: call accept %s!\n", strerror(errno));
      continue;
    }
    // Only the controller may replace the package; the file is not touched for anyone else.
    if (peer.sin_family != AF_INET || peer.sin_addr.s_addr != controller.s_addr) {
      char text[INET_ADDRSTRLEN] = "?";
      inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
      m_log.warn("HisiReceiveUpgradeFile::ReceiveUpgradeFileProcess() - connection from %s refused", text);
      close(connection);
      continue;
    }
    // The result is not needed: Receive has logged the outcome, and a failure must not end the
    // loop.
    Receive(connection);
    close(connection);
  }
  close(listener);
  m_port = 0;
  return false;
}

// Collects the stream in memory batches, writes them to the ".part" file and renames that over the
// target. The caller keeps ownership of the connection and closes it. Every failure after the file
// is made passes through the one cleanup that removes the temporary file.
HisiReceiveUpgradeFile::Result_e HisiReceiveUpgradeFile::Receive(int connection) {
  const std::string target = SysEnv::Path(m_settings.target);
  const std::string temporary = target + ".part";
  // The temporary name is ours alone: whatever a cut transfer or anyone else left there (a
  // link included) goes, and the file is made afresh, never opened through a link.
  unlink(temporary.c_str());
  // If unlink could not clear the name, for instance because a directory holds it, O_EXCL makes
  // this open fail rather than reuse what is there.
  const int file = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (file < 0) {
    // This connection fails; the next one may find the file system in order again.
    m_log.error("HisiReceiveUpgradeFile::ReceiveUpgradeFileProcess() - Error: call open faild: %s!\n",
                strerror(errno));
    m_log.error("HisiReceiveUpgradeFile::ReceiveUpgradeFileProcess() - recv file failed!\n");
    return FAILED;
  }
  // Readable by an installer of another user, writable by nobody else, whatever the umask.
  fchmod(file, 0644);

  std::vector<unsigned char> batch;
  // A batch is below 65536 bytes before a chunk of at most 1536 is added, so it stays within this
  // reserve and is not reallocated.
  batch.reserve(kWriteBatch + kReadChunk);
  // Repeats after a partial write or a signal until the batch is out. An empty batch succeeds
  // without a write, which is how an empty stream becomes an empty file.
  auto flush = [&] {
    size_t done = 0;
    while (done < batch.size()) {
      const ssize_t n = write(file, batch.data() + done, batch.size() - done);
      if (n > 0)
        done += static_cast<size_t>(n);
      else if (n < 0 && errno != EINTR)
        return false;
    }
    batch.clear();
    return true;
  };

  bool ended = false, failed = false;
  unsigned char chunk[kReadChunk];
  while (!ended && !failed) {
    bool idle = false;
    // A stop also lands here, without the timeout line, and counts as failed so that the partial
    // file is removed.
    if (!WaitReadable(connection, m_settings.idleMs, idle)) {
      if (idle)
        m_log.error("HisiReceiveUpgradeFile::ReceiveUpgradeFileProcess() - Error: call read: %s!\n",
                    strerror(ETIMEDOUT));
      failed = true;
      break;
    }
    const ssize_t n = read(connection, chunk, sizeof chunk);
    if (n > 0) {
      batch.insert(batch.end(), chunk, chunk + n);
      if (batch.size() >= kWriteBatch && !flush()) failed = true;
    } else if (n == 0) {
      // A read of 0 is the sender's orderly close and the only way to set ended; a reset arrives
      // as an error and fails the transfer.
      ended = true;
    } else if (errno != EINTR) {
      m_log.error("HisiReceiveUpgradeFile::ReceiveUpgradeFileProcess() - Error: call read: %s!\n", strerror(errno));
      failed = true;
    }
  }
  if (ended) {
    m_log.info("HisiReceiveUpgradeFile::ReceiveUpgradeFileProcess() - close connect!\n");
    // Writes the remainder that never filled a batch, then forces the data to disk before the
    // rename, so that after a power loss the target name does not stand for unwritten data.
    if (!flush() || fsync(file) != 0) failed = true;
  }
  // Closed on the failed path too. An error here counts, since some file systems report a failed
  // write only at close.
  if (close(file) != 0) failed = true;
  // Both names lie in one directory, so the rename replaces the old package in one step: a reader
  // opens either the old file or the new one, never a mixture.
  if (!failed && rename(temporary.c_str(), target.c_str()) != 0) failed = true;
  if (failed) {
    unlink(temporary.c_str());
    m_log.error("HisiReceiveUpgradeFile::ReceiveUpgradeFileProcess() - recv file failed!\n");
    return FAILED;
  }
  // "/cache/update.zip" gives "/cache/". Without a slash, rfind returns npos, npos + 1 is 0, and
  // the empty result stands for the current directory.
  const std::string dir = target.substr(0, target.rfind('/') + 1);
  const int d = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d >= 0) {
    // Syncing the directory makes the rename itself durable. Its result does not change the
    // outcome, as the new package is already in place.
    fsync(d);
    close(d);
  }
  m_log.info("HisiReceiveUpgradeFile::ReceiveUpgradeFileProcess() - recv file successfule!\n");
  return RECEIVED;
}
