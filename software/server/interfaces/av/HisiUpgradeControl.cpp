// HisiUpgradeControl: construction, the version decisions, the attempt thread and its two
// roads (the stream to the SoC's receiver, the copy into its SMB share), the USB sequence.
#include "HisiUpgradeControl.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <vector>

#include "Bind.h"
#include "CEnvBlock.h"
#include "CFd.h"
#include "sysenv/CommandRunner.h"
#include "sysenv/SysPath.h"
#include "talon/CDataEngine.h"
#include "talon/COpS.h"
#include "talon/CServerDataEngine.h"

namespace {

const char* const kCategory = "kestrel.HisiUpgradeControl";
const char* const kGroup = "HisiUpgradeControl";
const char* const kSoftwareVersion = "hisisystemSoftwareVersion";
const char* const kReady = "hisisystemReady";
const char* const kStatus = "hisiUpgradeStatus";
const char* const kOnlineWaiting = "hisiUpgradeOnlineWaiting";
const char* const kOnline = "hisiUpgradeOnline";
const char* const kUsb = "upgradeHisiByUsb";
// The constructor subscribes and the destructor unsubscribes from this one list, so a label added
// here is covered at both ends.
const char* const kSubscribed[] = {kSoftwareVersion, kReady, kStatus, kOnlineWaiting};
const char* const kTransferPortText = "8888";
const size_t kCopyChunk = 64 * 1024;

std::string ErrorText(int error) {
  char buffer[256];
  // The GNU form returns the text, which may or may not be the buffer.
  return strerror_r(error, buffer, sizeof buffer);
}

using Clock = std::chrono::steady_clock;

// Makes the close of a connected socket a reset, so that the peer never sees an orderly end.
void ResetOnClose(int fd) {
  // Linger on with a time of zero makes close drop whatever is still queued and send a reset.
  linger l{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

}  // namespace

// The startup monitor shares this object's sleeper, so an injected clock drives both. The attempt
// thread is only created here; Initialize starts it.
HisiUpgradeControl::HisiUpgradeControl(Talon::CServerDataEngine& engine, XP::CSchedule& schedule, IMemAdapter& fpga,
                                       HisiSleeper* sleeper)
    : m_engine(engine),
      m_schedule(schedule),
      m_oid(0),
      m_gpio(),
      m_job(),
      m_hisiVersion(),
      m_onlineHisiVersion("0"),
      m_online(false),
      m_status(HISI_UPGRADE_IDLE),
      m_mounted(false),
      m_upgradeRequested(false),
      m_usbUpgradeStarted(false),
      m_realSleeper(),
      m_sleeper(sleeper ? *sleeper : m_realSleeper),
      m_startupMonitor(engine, schedule, &m_sleeper),
      m_thread(XP::INTERNAL::GetFunctorFactory(&HisiUpgradeControl::UpgradeHisiProcess)
                   .Bind<&HisiUpgradeControl::UpgradeHisiProcess>(this),
               "UpgradeHisi", XP::CThread::GetPriority()),
      m_fpga(fpga),
      m_log(log4cpp::Category::getInstance(kCategory)),
      m_settings(HisiUpgradeSettings_t::Load(m_log)) {
  // The group comes first because the version read next is already published through it.
  SetupDG();
  GetHisiVersionFromSdcard();
  m_job = m_schedule.AddEvent(XP::INTERNAL::GetFunctorFactory(&HisiUpgradeControl::StatusMonitor)
                                  .Bind<&HisiUpgradeControl::StatusMonitor>(this),
                              2000, true);
  // Subscribed last, when the SD card version is known: a version report that met an empty
  // m_hisiVersion would be taken for a package without a version.
  for (const char* label : kSubscribed) m_engine.SubscribeVar(label, this, ".%");
}

HisiUpgradeControl::~HisiUpgradeControl() {
  // The job, the attempt thread and the subscriptions all call into this object, so each is ended
  // before the members go.
  m_job.CancelAndWait();
  Stop();
  for (const char* label : kSubscribed) m_engine.UnsubscribeVar(label, this, ".%");
  m_engine.UnsubscribeAllAndWait(this);
}

void HisiUpgradeControl::Stop() {
  // Only the first caller gets past this line, so an explicit Stop followed by the destructor's is
  // harmless.
  if (m_stopped.exchange(true)) return;
  // Set before the waits are cut short: a woken wait that still read false here would count as an
  // ordinary interruption, and the thread would go on.
  m_stopping = true;
  m_sleeper.Interrupt();
  m_thread.Cancel();
}

void HisiUpgradeControl::Initialize() {
  m_log.debug("HisiUpgradeControl:: %s", "Initialize");
  m_startupMonitor.Initialize();
  m_thread.Run();
}

void HisiUpgradeControl::SetupDG() {
  m_log.debug("HisiUpgradeControl:: %s", "SetupDG");
  m_engine.CreateGroup(kGroup, m_oid, this, Talon::CParam(), Talon::CParam(), Talon::CParam());
  Publish(kStatus, "0");
  Publish("sdcardHisiVersion", m_hisiVersion);
  Publish(kOnline, "0");
  Publish("onlineHisiVersion", m_onlineHisiVersion);
  Publish(kOnlineWaiting, "0");
}

void HisiUpgradeControl::GetHisiVersionFromSdcard() {
  // The empty default marks a package without a version, which HandleEvent refuses to send.
  const std::string version =
      XP::CEnvBlock(SysEnv::Path(HISI_UPGRADE_FILE_VERSION).c_str()).GetValue("version", "");
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_hisiVersion = version;
  }
  m_log.debug("HisiUpgradeControl::%s - hisiVersion:%s", "GetHisiVersionFromSdcard", version.c_str());
  Publish("sdcardHisiVersion", version);
}

void HisiUpgradeControl::GetHisiVersionFromOnline() {
  const std::string version =
      XP::CEnvBlock(SysEnv::Path(HISI_UPGRADE_FILE_VERSION_ONLINE).c_str()).GetValue("version", "");
  {
    std::lock_guard<std::mutex> g(m_lock);
    // Replaces the initial "0", so after this an empty string is what stands for an unknown
    // version.
    m_onlineHisiVersion = version;
  }
  m_log.debug("HisiUpgradeControl::%s - onlineHisiVersion:%s", "GetHisiVersionFromOnline", version.c_str());
  Publish("onlineHisiVersion", version);
}

HisiUpgradeStatus_e HisiUpgradeControl::GetStatus() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_status;
}

void HisiUpgradeControl::UpdateUpgradeStatus(HisiUpgradeStatus_e status) {
  {
    // Stored before it is published: the hand-over it may start can bring the deciding
    // version report back on another thread at once.
    std::lock_guard<std::mutex> g(m_lock);
    m_status = status;
  }
  const bool attach = !Talon::CDataEngine::IsThreadAttached();
  if (attach) Talon::CDataEngine::AttachThread();
  Publish(kStatus, std::to_string(static_cast<int>(status)));
  // The range test depends on the enum's order: the states an attempt passes through, from
  // PREPARING over COPYING and COPIED to DELIVERED, must stay together.
  const bool upgrading = status >= HISI_UPGRADE_PREPARING && status <= HISI_UPGRADE_DELIVERED;
  Publish("hisiUpgradingCond", upgrading ? "2" : "1");
  // Raised only by a failure and cleared only by a success, so the alarm stays up while a new
  // attempt runs.
  if (status == HISI_UPGRADE_FAILED) Publish("hisiUpgradeFailedCond", "2");
  if (status == HISI_UPGRADE_SUCCESS) Publish("hisiUpgradeFailedCond", "1");
  if (attach) Talon::CDataEngine::DetachThread();
}

void HisiUpgradeControl::HandleOps(Talon::COpS& op, Talon::CTxnS&, Talon::CServerDataEngine&) {
  HandleVars(op.Label(), op.Inst(), op.Value());
}

void HisiUpgradeControl::HandleVars(const std::string& label, const Talon::COid&, const Talon::CParam& value) {
  m_log.debug("%s() lable: %s value:%d", "HandleVars", label.c_str(), static_cast<int>(value.ToUInt32()));
  // The label alone triggers the sequence; the value is just logged.
  if (label == kUsb)
    UpgradeHisiByUsb();
  else
    m_log.error("%s() No handler registered for %s", "HandleVars", label.c_str());
}

// Only sets a flag. The attempt thread looks at it on each pass, about once a second when idle, so
// the event thread that decides never carries the transfer itself.
void HisiUpgradeControl::RequestAttempt() {
  std::lock_guard<std::mutex> g(m_lock);
  m_upgradeRequested = true;
}

// Turns two reports into decisions. A waiting online package is compared with the version the SoC
// runs now; a version report from the SoC either decides whether the current package is needed or,
// after an attempt, tells whether it worked.
void HisiUpgradeControl::HandleEvent(const std::string& label, const Talon::COid& inst, const std::string& oldVal,
                                     const std::string& newVal, const Talon::CParam&) {
  m_log.debug("HisiUpgradeControl::%s label %s inst %s oldVal %s newVal %s", "HandleEvent", label.c_str(),
              inst.OidStr().c_str(), oldVal.c_str(), newVal.c_str());
  if (label == kOnlineWaiting && newVal != "0") {
    {
      std::lock_guard<std::mutex> g(m_lock);
      m_online = true;
    }
    Publish(kOnline, "1");
    // Takes the request back at once. The event this causes carries "0", which the test above
    // drops.
    Publish(kOnlineWaiting, "0");
    GetHisiVersionFromOnline();
    HisiUpgradeStatus_e status;
    std::string online;
    {
      std::lock_guard<std::mutex> g(m_lock);
      // Status and version are copied under one lock; the engine calls below then run without it.
      status = m_status;
      online = m_onlineHisiVersion;
    }
    // An attempt under way, or no version reported yet: the next report decides.
    if (status != HISI_UPGRADE_SUCCESS && status != HISI_UPGRADE_FAILED) return;
    const std::string current = m_engine.GetVar(Talon::DB_AUTH_USER, kSoftwareVersion, Talon::COid(0)).Val().ToString();
    // Back to IDLE before the decision, so that the old result no longer counts as an attempt to
    // be confirmed. With "1.2" online and "1.1" running an attempt is requested; with "1.2" on
    // both sides the state goes to SUCCESS and nothing is sent.
    UpdateUpgradeStatus(HISI_UPGRADE_IDLE);
    if (online.empty()) {
      // A package whose version is unknown could never be confirmed: it is not sent.
      m_log.warn("HisiUpgradeControl::%s - the online package has no version; no upgrade", "HandleEvent");
      {
        std::lock_guard<std::mutex> g(m_lock);
        m_online = false;
      }
      Publish(kOnline, "0");
    } else if (online != current) {
      RequestAttempt();
    } else {
      UpdateUpgradeStatus(HISI_UPGRADE_SUCCESS);
      m_log.debug("HisiUpgradeControl::%s - upgrade hisi online success.", "HandleEvent");
    }
    return;
  }
  if (label == kSoftwareVersion && newVal != "0") {
    std::string expected;
    HisiUpgradeStatus_e status;
    bool online;
    {
      std::lock_guard<std::mutex> g(m_lock);
      online = m_online;
      // The report is measured against the package that PackagePath would send: the online one
      // while m_online is set, else the one from the SD card.
      expected = online ? m_onlineHisiVersion : m_hisiVersion;
      // A SoC that reports its version is running again, so the USB sequence may be started anew.
      m_usbUpgradeStarted = false;
      status = m_status;
    }
    // IDLE means that nothing has been tried yet. With package "2.0", a report of "1.0" in IDLE
    // requests an attempt; once the package is delivered, the report after the restart settles it,
    // "2.0" as SUCCESS and "1.0" as FAILED.
    if (status == HISI_UPGRADE_IDLE) {
      if (expected.empty()) {
        m_log.warn("HisiUpgradeControl::%s - the package has no version; no upgrade", "HandleEvent");
      } else if (newVal != expected) {
        RequestAttempt();
      } else {
        UpdateUpgradeStatus(HISI_UPGRADE_SUCCESS);
        m_log.debug("HisiUpgradeControl::%s - upgrade hisi success.", "HandleEvent");
      }
      return;
    }
    if (newVal != expected) {
      UpdateUpgradeStatus(HISI_UPGRADE_FAILED);
      m_log.debug("HisiUpgradeControl::%s - upgrade hisi failed.", "HandleEvent");
    } else {
      UpdateUpgradeStatus(HISI_UPGRADE_SUCCESS);
      m_log.debug("HisiUpgradeControl::%s - upgrade hisi success.", "HandleEvent");
    }
    // Reached only when the report settled the state. The IDLE branch returned earlier with
    // m_online kept, because the attempt it requested still has to pick the online package.
    if (online) {
      {
        std::lock_guard<std::mutex> g(m_lock);
        m_online = false;
      }
      Publish(kOnline, "0");
    }
  }
}

bool HisiUpgradeControl::Sleep(unsigned ms) {
  // Checked before and after the wait: a stop already made starts no new wait, and one that
  // arrives during a wait that runs its full time is still noticed.
  if (m_stopping.load()) return false;
  return m_sleeper.Sleep(ms) && !m_stopping.load();
}

// Common exit of an attempt whose wait was cut short or that was stopped: unmounts the share,
// drops the request and opens the internal link again. The result is false only for a stop, so a
// wait cut short for another reason lets the thread carry on.
bool HisiUpgradeControl::EndInterrupted() {
  m_log.info("HisiUpgradeControl::%s - stopped during an upgrade attempt", "UpgradeHisiProcess");
  UnmountHisiCacheDir();
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_upgradeRequested = false;
  }
  m_fpga.Write(kRegInternalTx, 1);
  return !m_stopping.load();
}

// One pass of the attempt thread: it waits a second when nothing is requested, else runs a whole
// attempt. It returns false only once a stop is under way. After the link is closed, every way out
// must write 1 to kRegInternalTx again, or the link would stay shut for other traffic.
bool HisiUpgradeControl::UpgradeHisiProcess() {
  if (m_stopping.load()) return false;
  bool requested;
  {
    std::lock_guard<std::mutex> g(m_lock);
    requested = m_upgradeRequested;
  }
  if (!requested) return Sleep(1000) || !m_stopping.load();

  UpdateUpgradeStatus(HISI_UPGRADE_PREPARING);
  // The internal link carries only the transfer while it runs.
  m_fpga.Write(kRegInternalTx, 0);
  bool up = false;
  for (unsigned i = 0; i < kTries; ++i) {
    // Reads the result of the monitor's latest probe; no probe is started from here, so the state
    // can change only as fast as the monitor refreshes it.
    if (m_startupMonitor.GetHisiNetStatus() == HisiStartupMonitor::HISI_NETWORK_REACHABLE) {
      up = true;
      break;
    }
    if (!Sleep(kRetryMs)) return EndInterrupted();
  }
  if (!up) {
    m_log.error("HisiUpgradeControl::%s - hisi network status is abnormal!", "UpgradeHisiProcess");
    UpdateUpgradeStatus(HISI_UPGRADE_FAILED);
    {
      std::lock_guard<std::mutex> g(m_lock);
      m_upgradeRequested = false;
    }
    m_fpga.Write(kRegInternalTx, 1);
    return true;
  }

  UpdateUpgradeStatus(HISI_UPGRADE_COPYING);
  bool delivered = false;
  // The stream is tried first, up to kTries times. The share loop below starts only if all of
  // these fail, since both loops test the same flag.
  for (unsigned i = 0; i < kTries && !delivered; ++i) {
    delivered = CopyUpgradeFileToHisiByTcpSocket();
    if (!delivered && !Sleep(kRetryMs)) return EndInterrupted();
  }
  for (unsigned i = 0; i < kTries && !delivered; ++i) {
    delivered = CopyUpgradeFileToHisiBySamba();
    if (!delivered && !Sleep(kRetryMs)) return EndInterrupted();
  }
  // A stop also ends the wait for the receiver's close, after which SendFile still returns 0.
  // Without this test such a transfer would be announced as delivered during shutdown.
  if (m_stopping.load()) return EndInterrupted();

  if (delivered) {
    UpdateUpgradeStatus(HISI_UPGRADE_COPIED);
    // Does nothing after a delivery by stream, as only the share road sets m_mounted.
    UnmountHisiCacheDir();
    UpdateUpgradeStatus(HISI_UPGRADE_DELIVERED);
    m_fpga.Write(kRegInternalTx, 1);
    // The SoC now installs the package and restarts.
    m_startupMonitor.StartWatchStartup();
    std::lock_guard<std::mutex> g(m_lock);
    m_upgradeRequested = false;
    return true;
  }
  m_log.error("HisiUpgradeControl::%s - Copy Upgrade File To Hisi failed!", "UpgradeHisiProcess");
  UpdateUpgradeStatus(HISI_UPGRADE_FAILED);
  UnmountHisiCacheDir();
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_upgradeRequested = false;
  }
  m_fpga.Write(kRegInternalTx, 1);
  return true;
}

std::string HisiUpgradeControl::PackagePath() {
  bool online;
  {
    std::lock_guard<std::mutex> g(m_lock);
    // Asked anew for each try, so the path follows m_online as it stands at that moment.
    online = m_online;
  }
  return SysEnv::Path(online ? HISI_UPGRADE_FILE_ONLINE : HISI_UPGRADE_FILE);
}

bool HisiUpgradeControl::CopyUpgradeFileToHisiByTcpSocket() {
  const std::string port = m_settings.transferPort == HisiUpgradeSettings_t::kDefaultTransferPort
                               ? std::string(kTransferPortText)
                               : std::to_string(m_settings.transferPort);
  return SendFile(m_settings.socAddress.c_str(), port.c_str(), PackagePath().c_str()) == 0;
}

// Sends the package over one connection and returns 0, or -1 after logging. The file is opened
// before the socket, so a missing package never makes the receiver see an empty connection.
int HisiUpgradeControl::SendFile(const char* address, const char* port, const char* path) {
  m_log.info("HisiUpgradeControl::%s() - Start send file:%s !", "SendFile", path);
  XP::CFd file(open(path, O_RDONLY | O_CLOEXEC));
  if (!file.IsOpen()) {
    m_log.error("HisiUpgradeControl::%s() - Error: call open faild: %s!", "SendFile", ErrorText(errno).c_str());
    return SendFailed();
  }
  // Non-blocking, so that the connect and every write wait in short polls a stop can end.
  XP::CFd sock(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!sock.IsOpen()) {
    m_log.error("HisiUpgradeControl::%s() - Error: call socket %s!", "SendFile", ErrorText(errno).c_str());
    return SendFailed();
  }
  if (!ConnectToReceiver(sock.Get(), address, port)) return SendFailed();
  if (!StreamFile(file.Get(), sock.Get())) {
    // The receiver takes the end of the stream for the end of the package, so an orderly close
    // after a partial transfer would pass off a truncated file as complete.
    ResetOnClose(sock.Get());
    return SendFailed();
  }
  m_log.info("HisiUpgradeControl::send_file() - close connect!");
  AwaitReceiverClose(sock.Get());
  m_log.info("HisiUpgradeControl::%s() - send file successfule!", "SendFile");
  return 0;
}

int HisiUpgradeControl::SendFailed() {
  m_log.error("HisiUpgradeControl::%s() - send file failed!", "SendFile");
  return -1;
}

bool HisiUpgradeControl::ConnectToReceiver(int sock, const char* address, const char* port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(std::atoi(port)));
  // An address that is not dotted IPv4 fails as EINVAL and no connect is tried.
  const int error = inet_pton(AF_INET, address, &addr.sin_addr) == 1 ? ConnectWithin(sock, addr) : EINVAL;
  if (error != 0) {
    m_log.error("HisiUpgradeControl::%s() - Error: call connect %s!", "SendFile", ErrorText(error).c_str());
    return false;
  }
  return true;
}

// The connect gets a bound of its own, in short polls so that a stop ends it.
int HisiUpgradeControl::ConnectWithin(int sock, const sockaddr_in& addr) {
  if (connect(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return 0;
  int error = errno;
  // On a non-blocking socket this error only means that the connect is still under way; any other
  // is final.
  if (error != EINPROGRESS) return error;
  // Stands as the result if the loop ends without an answer, whether by the deadline or by a stop.
  error = ETIMEDOUT;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kConnectTimeoutMs);
  while (Clock::now() < deadline && !m_stopping.load()) {
    pollfd p{sock, POLLOUT, 0};
    if (poll(&p, 1, 100) > 0) {
      socklen_t len = sizeof error;
      // Writable only says that the connect has ended. SO_ERROR tells how: 0 for a connection,
      // else the reason, such as ECONNREFUSED.
      getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &len);
      break;
    }
  }
  return error;
}

// The pacing counts chunks of kChunk bytes; up to kBatchChunks of them go in one read and one
// write, never across a pause, so the pauses fall where chunk-sized writes put them. True at
// the end of the file; a failure is logged.
bool HisiUpgradeControl::StreamFile(int file, int sock) {
  char buffer[kChunk * kBatchChunks];
  unsigned chunks = 0;
  for (;;) {
    // Stops the batch at the next pause. If kBatchChunks were 4 and kChunksPerPause 9, the reads
    // would take 4, 4 and then min(4, 10 - 8) = 2 chunks, and the pause would follow the tenth. At
    // this point chunks is at most kChunksPerPause, so room is at least 1; a read of 0 bytes would
    // look like the end of the file.
    const unsigned room = std::min(kBatchChunks, kChunksPerPause + 1 - chunks);
    const ssize_t n = read(file, buffer, room * kChunk);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      m_log.error("HisiUpgradeControl::%s() - Error: call read: %s!", "SendFile", ErrorText(errno).c_str());
      return false;
    }
    int writeError = WriteAll(sock, buffer, static_cast<size_t>(n));
    // Rounded up, so a part of a chunk counts as a whole one: kChunk + 1 bytes count as 2.
    chunks += static_cast<unsigned>((static_cast<size_t>(n) + kChunk - 1) / kChunk);
    if (writeError == 0 && chunks > kChunksPerPause) {
      chunks = 0;
      // A stop during the pause becomes an error code, so it leaves through the same logged
      // failure as a broken write and the caller resets the connection.
      if (!Sleep(kPauseMs)) writeError = ECANCELED;
    }
    if (writeError != 0) {
      m_log.error("HisiUpgradeControl::%s() - Error: call write: %s!", "SendFile", ErrorText(writeError).c_str());
      return false;
    }
  }
}

// Writes wait for progress in short polls; a receiver that takes nothing for kWriteTimeoutMs,
// or a stop, ends the transfer. 0 or the error.
int HisiUpgradeControl::WriteAll(int sock, const char* data, size_t size) {
  // Restarted by every send that moves data, so the limit applies to a stall and not to the whole
  // transfer; a slow but steady receiver is not cut off.
  auto lastProgress = Clock::now();
  while (size > 0) {
    // MSG_NOSIGNAL turns a connection closed by the peer into EPIPE; otherwise SIGPIPE could end
    // the whole process.
    const ssize_t n = send(sock, data, size, MSG_NOSIGNAL);
    if (n > 0) {
      // A send may take only part: 1000 of 4096 bytes leave 3096, starting at data + 1000.
      data += n;
      size -= static_cast<size_t>(n);
      lastProgress = Clock::now();
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return errno;
    // Reached only when the socket takes nothing at the moment. While data flows, a stop is
    // noticed at the next pause in StreamFile.
    if (m_stopping.load()) return ECANCELED;
    if (Clock::now() - lastProgress > std::chrono::milliseconds(kWriteTimeoutMs)) return ETIMEDOUT;
    pollfd p{sock, POLLOUT, 0};
    poll(&p, 1, 100);
  }
  return 0;
}

// The end of the stream is the end of the package. The receiver closes its end once the
// package is in place; waiting for that (bounded) keeps the install request that follows from
// overtaking the file.
void HisiUpgradeControl::AwaitReceiverClose(int sock) {
  // Closes the sending side only, so the receiver's own close can still be read here.
  shutdown(sock, SHUT_WR);
  const auto deadline = Clock::now() + std::chrono::milliseconds(kReceiverCloseMs);
  while (Clock::now() < deadline && !m_stopping.load()) {
    pollfd p{sock, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char ignored[256];
    const ssize_t r = recv(sock, ignored, sizeof ignored, 0);
    // Zero bytes are the receiver's close, and a real error ends the wait too. Data it sends is
    // read and dropped, as unread data would keep poll returning at once.
    if (r == 0 || (r < 0 && errno != EINTR && errno != EAGAIN)) break;
  }
}

bool HisiUpgradeControl::CopyUpgradeFileToHisiBySamba() {
  if (!MountHisiCacheDir()) return false;
  return CopyIntoShare(PackagePath());
}

// Writes the password file for mount.cifs and returns its path, or an empty string if it cannot be
// written privately and whole. The caller must delete the file.
std::string HisiUpgradeControl::WriteCredentials() {
  const std::string& password = m_settings.smbPassword;
  // A line end would start another key of the file; mount.cifs reads no NUL.
  if (password.find('\n') != std::string::npos || password.find('\0') != std::string::npos) {
    m_log.error("HisiUpgradeControl::%s - the SMB password holds a line end or a NUL; no mount", "MountHisiCacheDir");
    return "";
  }
  const std::string dir = SysEnv::Path(kCredentialsDir);
  // The result is not checked, because the folder may be there already; the next test judges what
  // is really at that path.
  mkdir(dir.c_str(), 0700);
  struct stat st;
  // lstat does not follow a symbolic link, so a link to a folder is refused. The folder must
  // belong to this process's user, and chmod tightens one that was left with wider rights.
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || chmod(dir.c_str(), 0700) != 0) {
    m_log.error("HisiUpgradeControl::%s - %s is not a private folder; no mount", "MountHisiCacheDir", dir.c_str());
    return "";
  }
  const std::string file = dir + "/credentials";
  // Clears a file left by an earlier run, on which O_EXCL would fail. O_EXCL then guarantees a
  // newly created file, so the mode 0600 really applies.
  unlink(file.c_str());
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return "";
  const std::string text = "password=" + password + "\n";
  // A short write counts as a failure, since a cut-off password would only make the mount fail
  // later.
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  if (!written) {
    unlink(file.c_str());
    return "";
  }
  return file;
}

bool HisiUpgradeControl::MountHisiCacheDir() {
  const std::string credentials = WriteCredentials();
  bool mounted = false;
  if (!credentials.empty()) {
    // The password goes in a file of the folder above, never on the command line.
    const SysEnv::CommandResult r = SysEnv::CommandRunner::Instance().Run(
        {"mount.cifs", "//" + m_settings.socAddress + "/cache", SysEnv::Path(HISI_UPGRADE_DIR), "-o",
         "vers=1.0,credentials=" + credentials},
        60000);
    // Deleted whether the mount worked or not, so the password is on disk only while the command
    // runs.
    unlink(credentials.c_str());
    mounted = r.status == 0;
  }
  if (mounted) {
    m_log.debug("HisiUpgradeControl::%s - Mount Hisi Cache Dir successfully! ", "MountHisiCacheDir");
    std::lock_guard<std::mutex> g(m_lock);
    // Tells UnmountHisiCacheDir that there is something to unmount.
    m_mounted = true;
  } else {
    m_log.debug("HisiUpgradeControl::%s - Mount Hisi Cache Dir failed! ", "MountHisiCacheDir");
  }
  return mounted;
}

bool HisiUpgradeControl::CopyIntoShare(const std::string& package) {
  const std::string dir = SysEnv::Path(HISI_UPGRADE_DIR);
  const size_t slash = package.rfind('/');
  // For a package "/a/b/pkg.bin" the name is "pkg.bin", the target ends in "/pkg.bin" and the
  // temporary file in "/.pkg.bin.part". Both lie in the same folder, so the rename stays within
  // one file system.
  const std::string name = slash == std::string::npos ? package : package.substr(slash + 1);
  const std::string target = dir + "/" + name;
  const std::string temporary = dir + "/." + name + ".part";
  const int in = open(package.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    m_log.error("HisiUpgradeControl::%s - %s: %s", "CopyUpgradeFileToHisiBySamba", package.c_str(),
                ErrorText(errno).c_str());
    return false;
  }
  // The SoC's installer sees the package whole or not at all: written under another name,
  // flushed, then renamed into place.
  const int out = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  int error = out < 0 ? errno : 0;
  if (out >= 0) {
    // The umask may have narrowed the mode given to open, and a file left by an earlier try keeps
    // its old mode.
    fchmod(out, 0644);
    std::vector<char> buffer(kCopyChunk);
    for (;;) {
      const ssize_t n = read(in, buffer.data(), buffer.size());
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        error = errno;
        break;
      }
      ssize_t done = 0;
      // A write may take fewer bytes than offered, so the rest is offered again until the chunk is
      // out or an error occurs.
      while (done < n && error == 0) {
        const ssize_t w = write(out, buffer.data() + done, static_cast<size_t>(n - done));
        if (w > 0)
          done += w;
        else if (w < 0 && errno != EINTR)
          error = errno;
      }
      if (error != 0) break;
      // Looked at after each chunk of up to 64 KiB, so a stop need not wait for the whole package.
      if (m_stopping.load()) {
        error = ECANCELED;
        break;
      }
    }
    // On a network share a failed write may surface only at the flush or the close, so both must
    // succeed before the rename. The first error is the one kept for the log.
    if (error == 0 && fsync(out) != 0) error = errno;
    if (close(out) != 0 && error == 0) error = errno;
    if (error == 0 && rename(temporary.c_str(), target.c_str()) != 0) error = errno;
    // Also covers a failed rename, so no partial file stays in the share.
    if (error != 0) unlink(temporary.c_str());
  }
  close(in);
  if (error != 0) {
    m_log.error("HisiUpgradeControl::%s - %s: %s", "CopyUpgradeFileToHisiBySamba", target.c_str(),
                ErrorText(error).c_str());
    return false;
  }
  const int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d >= 0) {
    // Flushes the folder entry made by the rename. This is an extra: the copy counts as done even
    // if the folder cannot be opened or flushed.
    fsync(d);
    close(d);
  }
  return true;
}

bool HisiUpgradeControl::UnmountHisiCacheDir() {
  bool mounted;
  {
    std::lock_guard<std::mutex> g(m_lock);
    mounted = m_mounted;
    // Taken and cleared in one locked step, so a second call runs no second umount. The command's
    // result is not looked at.
    m_mounted = false;
  }
  if (mounted) SysEnv::CommandRunner::Instance().Run({"umount", SysEnv::Path(HISI_UPGRADE_DIR)}, 60000);
  return true;
}

void HisiUpgradeControl::UpgradeHisiByUsb() {
  m_log.debug("HisiUpgradeControl:: %s", "UpgradeHisiByUsb");
  {
    std::lock_guard<std::mutex> g(m_lock);
    // A repeated request is ignored until the SoC reports a version again, which resets the flag
    // in HandleEvent.
    if (m_usbUpgradeStarted) return;
    m_usbUpgradeStarted = true;
  }
  // The SoC restarts with its boot-mode pin held low for 5 s.
  m_gpio.SetGpio(MIO_HISI_POWER_CONTROL, false, GpioControl::GPIO_PIN_TYPE_0);
  // Waits on m_sleeper directly and ignores the result, so a wait cut short still goes on to
  // restore power and boot pin. Run in full, the waits hold the calling thread for 500 + 500 +
  // 5000 ms, 6 s in all.
  m_sleeper.Sleep(500);
  // Pulled low while the power is off, so the level is already there when the SoC starts.
  m_gpio.SetGpio(MIO_HISI_BOOT_MODE, false, GpioControl::GPIO_PIN_TYPE_0);
  m_sleeper.Sleep(500);
  m_gpio.SetGpio(MIO_HISI_POWER_CONTROL, true, GpioControl::GPIO_PIN_TYPE_0);
  m_sleeper.Sleep(5000);
  m_gpio.SetGpio(MIO_HISI_BOOT_MODE, true, GpioControl::GPIO_PIN_TYPE_0);
}

void HisiUpgradeControl::Publish(const std::string& label, const std::string& value) {
  m_engine.UpdateVar(label, m_oid, value, false, Talon::CParam(Talon::PARAM_OBJECT), true);
}
