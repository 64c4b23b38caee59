/*
 * Judges from the controller whether the SoC has come up, by a timer and by a probe of its
 * address, and publishes the result as engine variables. The scheduled tick advances the timer
 * and, on a time-out, cycles the SoC's power or gives up; the SoC's ready report arrives as an
 * event and ends the timer early. Both paths refresh the network state through the same probe and
 * raise the network alarm if the SoC is unreachable as the watch ends. The constructor already
 * starts the first watch.
 */
#include "HisiStartupMonitor.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include "Bind.h"
#include "HisiUpgradeSettings.h"
#include "talon/CDataEngine.h"
#include "talon/COpS.h"
#include "talon/CServerDataEngine.h"

namespace {

const char* const kCategory = "kestrel.HisiStartupMonitor";
const char* const kGroup = "HisiStartupMonitor";
const char* const kReady = "hisisystemReady";
const char* const kStartupStatus = "hisiStartupStatus";
const char* const kNetworkStatus = "hisiNetworkStatus";
const char* const kStartupFailedCond = "hisiStartupFailedCond";
const char* const kNetworkFailedCond = "hisiNetworkConnectFailedCond";
const char* const kCleared = "1";
const char* const kRaised = "2";

}  // namespace

HisiStartupMonitor::HisiStartupMonitor(Talon::CServerDataEngine& engine, XP::CSchedule& schedule,
                                       HisiSleeper* sleeper)
    : m_engine(engine),
      m_schedule(schedule),
      m_oid(0),
      m_gpio(),
      m_job(),
      m_powerCycled(false),
      m_watching(true),
      m_timeoutSec(HISI_STARTUP_TIMEOUT),
      m_elapsedSec(0),
      m_netStatus(HISI_NETWORK_UNREACHABLE),
      m_ready(false),
      m_log(log4cpp::Category::getInstance(kCategory)),
      m_sleeper(sleeper ? *sleeper : m_realSleeper) {
  // Address and port must be set before the job is added below, because its first tick may already
  // probe with them.
  const HisiUpgradeSettings_t settings = HisiUpgradeSettings_t::Load(m_log);
  m_address = settings.socAddress;
  m_probePort = settings.probePort;
  SetupDG();
  m_engine.SubscribeVar(kReady, this, ".%");
  m_job = m_schedule.AddEvent(XP::INTERNAL::GetFunctorFactory(&HisiStartupMonitor::StatusMonitor)
                                  .Bind<&HisiStartupMonitor::StatusMonitor>(this),
                              kTickSec * 1000, true);
}

HisiStartupMonitor::~HisiStartupMonitor() {
  m_engine.UnsubscribeVar(kReady, this, ".%");
  m_engine.UnsubscribeAllAndWait(this);
  m_job.CancelAndWait();
}

void HisiStartupMonitor::SetupDG() {
  m_log.debug("HisiStartupMonitor:: %s", "SetupDG");
  m_engine.CreateGroup(kGroup, m_oid, this, Talon::CParam(), Talon::CParam(), Talon::CParam());
  // The zeros match the initial m_netStatus, so a first probe that finds the SoC unreachable is no
  // change and publishes nothing.
  Publish(kStartupStatus, "0");
  Publish(kNetworkStatus, "0");
}

void HisiStartupMonitor::Initialize() {
  m_log.debug("HisiStartupMonitor:: %s", "Initialize");
  m_engine.GetVar(Talon::DB_AUTH_USER, kReady, Talon::COid(0));
}

// Each watch gets the full time-out again, but m_powerCycled is kept: once the power has been
// cycled, a later watch that times out goes straight to failed.
void HisiStartupMonitor::StartWatchStartup() {
  std::lock_guard<std::mutex> g(m_lock);
  m_watching = true;
  m_elapsedSec = 0;
}

void HisiStartupMonitor::StopWatchStartup() {
  std::lock_guard<std::mutex> g(m_lock);
  m_watching = false;
  m_elapsedSec = 0;
}

HisiStartupMonitor::HisiNetworkStatus_e HisiStartupMonitor::GetHisiNetStatus() {
  std::lock_guard<std::mutex> g(m_netLock);
  return m_netStatus;
}

void HisiStartupMonitor::StatusMonitor() {
  bool powerCycle = false, failed = false;
  {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_watching) {
      m_elapsedSec += kTickSec;
      // The 90th tick brings the count to 180, which still passes; the 91st makes it 182 and is
      // the time-out.
      if (m_elapsedSec > m_timeoutSec) {
        if (m_powerCycled) {
          failed = true;
          m_watching = false;
          m_elapsedSec = 0;
        } else {
          m_powerCycled = true;
          m_watching = true;
          m_elapsedSec = 0;
          powerCycle = true;
        }
      }
    }
  }
  // The decisions were taken under m_lock and are carried out without it, since the power cycle
  // sleeps and an event may need the lock meanwhile.
  if (failed) {
    m_log.error("HisiStartupMonitor::%s - hisi startup failed!", "StatusMonitor");
    Publish(kStartupStatus, "0");
    Publish(kStartupFailedCond, kRaised);
  }
  if (powerCycle) {
    m_gpio.SetGpio(MIO_HISI_POWER_CONTROL, false, GpioControl::GPIO_PIN_TYPE_0);
    m_sleeper.Sleep(kPowerOffMs);  // a stop cut short still powers the SoC on again
    m_gpio.SetGpio(MIO_HISI_POWER_CONTROL, true, GpioControl::GPIO_PIN_TYPE_0);
  }
  RefreshNetworkStatus();
  // Comes after the refresh, so that the alarm rests on this tick's probe.
  if (failed) WatchEnded();
}

void HisiStartupMonitor::RefreshNetworkStatus() {
  std::lock_guard<std::mutex> g(m_netLock);
  // The probe runs with m_netLock held, so GetHisiNetStatus may wait for it to finish.
  const HisiNetworkStatus_e status = HisiNetworkStatus();
  if (status == m_netStatus) return;
  m_netStatus = status;
  Publish(kNetworkStatus, std::to_string(static_cast<int>(status)));
  Publish(kNetworkFailedCond, status == HISI_NETWORK_REACHABLE ? kCleared : kRaised);
}

void HisiStartupMonitor::WatchEnded() {
  std::lock_guard<std::mutex> g(m_netLock);
  // A SoC that has not answered since construction caused no change for RefreshNetworkStatus to
  // publish, so its alarm has to come from here.
  if (m_netStatus == HISI_NETWORK_UNREACHABLE) Publish(kNetworkFailedCond, kRaised);
}

bool HisiStartupMonitor::IsHisiIpReachable() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // The send time-out bounds the connect.
  timeval timeout{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(m_probePort);
  inet_pton(AF_INET, m_address.c_str(), &addr.sin_addr);
  const int rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  // Saved before close, which may overwrite errno.
  const int error = rc == 0 ? 0 : errno;
  close(fd);
  // A refusal proves that the SoC's network stack answers; nothing needs to listen there.
  return rc == 0 || error == ECONNREFUSED;
}

void HisiStartupMonitor::HandleOps(Talon::COpS& op, Talon::CTxnS&, Talon::CServerDataEngine&) {
  m_log.debug("%s() lable: %s value:%d", "HandleVars", op.Label().c_str(), op.Value().ToInt32());
}

void HisiStartupMonitor::HandleEvent(const std::string& label, const Talon::COid& inst, const std::string& oldVal,
                                     const std::string& newVal, const Talon::CParam&) {
  m_log.debug("%s label %s inst %s oldVal %s newVal %s", "HandleEvent", label.c_str(), inst.OidStr().c_str(),
              oldVal.c_str(), newVal.c_str());
  if (label != kReady) return;
  // Any value other than "0" counts as ready.
  const bool ready = newVal != "0";
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_ready = ready;
  }
  RefreshNetworkStatus();
  if (!ready) return;
  // A thread that was attached before stays attached; only an attachment made here is undone.
  const bool attach = !Talon::CDataEngine::IsThreadAttached();
  if (attach) Talon::CDataEngine::AttachThread();
  Publish(kStartupStatus, "1");
  if (attach) Talon::CDataEngine::DetachThread();
  Publish(kStartupFailedCond, kCleared);
  bool wasWatching;
  {
    std::lock_guard<std::mutex> g(m_lock);
    // Read and cleared in one locked step, so a repeated ready report, or one that follows a
    // time-out, does not end the same watch twice.
    wasWatching = m_watching;
    m_watching = false;
    m_elapsedSec = 0;
  }
  if (wasWatching) WatchEnded();
}

void HisiStartupMonitor::Publish(const std::string& label, const std::string& value) {
  m_engine.UpdateVar(label, m_oid, value, false, Talon::CParam(Talon::PARAM_OBJECT), true);
}
