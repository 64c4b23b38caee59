// HisiAvInterface: construction and stop, the receive thread, the watchdog, the ready
// check and the senders of its own. The data groups are in HisiAvDataGroups.cpp.
#include "HisiAvInterface.h"

#include <log4cpp/Category.hh>

#include "Bind.h"
#include "link/HisiSystemOps.h"
#include "link/SsDataTables.h"
#include "Str.h"
#include "talon/CDataEngine.h"
#include "talon/COpS.h"
#include "talon/CServerDataEngine.h"
#include "talon/CTalonServer.h"

namespace {

const char* const kCategory = "kestrel52.hisiavinterface";

const unsigned kUpgradeDelivered = 4;  // hisiUpgradeStatus: package delivered

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

HisiAvInterface::HisiAvInterface(Talon::CServerDataEngine& engine, bool uhd4kDecodingAvail,
                                 bool playbackRecordingAvail, bool ac3DecodingAvail, unsigned audioCountAnalog,
                                 unsigned audioDecodeCount, unsigned audioSdiGroupCount)
    : HisiAvInterface(engine, uhd4kDecodingAvail, playbackRecordingAvail, ac3DecodingAvail, audioCountAnalog,
                      audioDecodeCount, audioSdiGroupCount, Seams_t()) {}

HisiAvInterface::HisiAvInterface(Talon::CServerDataEngine& engine, bool uhd4kDecodingAvail,
                                 bool playbackRecordingAvail, bool ac3DecodingAvail, unsigned audioCountAnalog,
                                 unsigned audioDecodeCount, unsigned audioSdiGroupCount, const Seams_t& seams)
    : SsOpInterface(engine, kCategory, Talon::COid(1)),
      m_uart(CUartAdapter::UART_PORT_4, CUartAdapter::BAUD_115200),
      m_rxQueue(static_cast<int>(kRxQueueLimit)),
      m_rxThread(engine, [this] { return ReceiveThread(); }, XP::CThread::GetValidPriority(3), "Hisi Rx"),
      m_chipStatusThread(XP::INTERNAL::GetFunctorFactory(&HisiAvInterface::ChipStatusThread)
                             .Bind<&HisiAvInterface::ChipStatusThread>(this),
                         "hisichipstatus", 3),
      m_statusOid(0),
      m_dogCounter(kFirstCountdownSec),
      m_heartBeatCount(0),
      m_checkReady(true),
      m_checkReadyThread(XP::INTERNAL::GetFunctorFactory(&HisiAvInterface::CheckHisiReady)
                             .Bind<&HisiAvInterface::CheckHisiReady>(this),
                         "checkhisiready", 3),
      m_uhd4kDecodingAvail(uhd4kDecodingAvail),
      m_playbackRecordingAvail(playbackRecordingAvail),
      m_ac3DecodingAvail(ac3DecodingAvail),
      m_audioCountAnalog(audioCountAnalog),
      m_audioDecodeCount(audioDecodeCount),
      m_audioSdiGroupCount(audioSdiGroupCount),
      m_log(log4cpp::Category::getInstance(kCategory)),
      m_sleeper(seams.sleeper),
      m_link(seams.link ? *seams.link : static_cast<CommBus&>(m_uart)) {
  m_uart.RegisterOpHandler(this);
  SetUpHisiSystemDg();
  AddEventHandler("hisisystemReady", Talon::COid(0).OidStr());
  AddEventHandler("hisiUpgradeStatus", Talon::COid(0).OidStr());
  SetupHisiAvDataGroups();
  Publish("avssconfigPlaybackRecordingAvail", Talon::COid(1), m_playbackRecordingAvail ? "1" : "0");
  AddFormats(true, true, true, true, m_uhd4kDecodingAvail);
  AddAudio(m_audioCountAnalog, m_audioDecodeCount, m_audioSdiGroupCount, false, false, false, m_ac3DecodingAvail);
  m_checkReadyThread.Run();
}

HisiAvInterface::~HisiAvInterface() { Stop(); }

void HisiAvInterface::Stop() {
  if (m_stopped.exchange(true)) return;
  m_stopping = true;
  // Nothing new comes in from the framework...
  m_engine.UnregTalonEventHandler(this);
  RemoveEventHandler("hisisystemReady", Talon::COid(0).OidStr());
  RemoveEventHandler("hisiUpgradeStatus", Talon::COid(0).OidStr());
  m_engine.UnsubscribeAllAndWait(this);  // a change being delivered on another thread ends first
  // ...then the threads end: sleeps are cut short, the link's own threads stop before the
  // handler leaves its list, and the receive thread drains nothing more.
  if (m_sleeper) m_sleeper->Interrupt();
  m_checkReadyThread.Cancel();
  m_chipStatusThread.Cancel();
  m_uart.TerminateReceiveOps();
  m_uart.UnregisterOpHandler(this);
  m_rxThread.Cancel();
}

void HisiAvInterface::Initialize(Talon::CTalonServer& server) {
  m_log.debug("HisiAvInterface Init");
  server.RegTalonEventHandler(this);
  m_chipStatusThread.Run();
  StartReceive();
  ClearDecodeStatus();
}

void HisiAvInterface::StartReceive() {
  m_rxThread.Run();
  m_uart.StartReceiveOps();
}

void HisiAvInterface::PauseReceive() {
  m_uart.TerminateReceiveOps();
  m_rxThread.Pause();
}

void HisiAvInterface::HandleCommOp(XP::CSharedPtr<SsOp> op) {
  if (m_rxQueue.Enqueue(op)) return;
  // A peer flooding the line must not grow memory nor the log: drop, count, say so at
  // most once a second.
  const uint64_t dropped = ++m_rxDropped;
  const int64_t now = NowMs();
  int64_t last = m_lastDropLogMs.load();
  if (now - last >= 1000 && m_lastDropLogMs.compare_exchange_strong(last, now))
    m_log.error("HandleCommOp: receive queue full (%u operations); %llu operations dropped so far", kRxQueueLimit,
                static_cast<unsigned long long>(dropped));
}

bool HisiAvInterface::ReceiveThread() {
  XP::CThread::SetName("Hisi Rx");
  XP::CSharedPtr<SsOp> op;
  if (!m_rxQueue.Dequeue(500, op)) return true;
  switch (op->GetOpId()) {
    case HISI_OP_RESET:
      m_log.error("Hisiss reset");
      break;
    case HISI_OP_HEARTBEAT:
      HandleHeartBeat();
      break;
    case HISI_OP_VERSION: {
      const std::string version = op->GetDataString();
      m_log.debug("Hisi software version: %s", version.c_str());
      Publish("hisisystemSoftwareVersion", m_statusOid, version);
      // A restarted SoC announces itself with its version; should its ready report not
      // follow, the check asks for it (after the usual period, so that a ready report
      // that does follow ends the check before its first request).
      RearmCheckReady(kCheckReadyPeriodSec);
      break;
    }
    case HISI_OP_READY:
      HandleReady();
      break;
    case HISI_OP_STATUS_CLEAR_DONE:
      m_log.debug("Hisi system status clear done!");
      Talon::CDataEngine::AttachThread();
      Publish("inputClearBufferState", Talon::COid(".0"), "2");
      Talon::CDataEngine::DetachThread();
      break;
    default:
      HandleStatusUpdate(op);
      break;
  }
  return true;
}

void HisiAvInterface::HandleHeartBeat() {
  m_log.debug("Feed dog!");
  m_dogCounter = kCountdownSec;
  ++m_heartBeatCount;
  Publish("hisisystemHeartBeatCount", m_statusOid, std::to_string(m_heartBeatCount));
}

void HisiAvInterface::HandleReady() {
  m_log.debug("HisiSS is ready, start to receive it's status");
  Publish("hisisystemReady", m_statusOid, "1");
  const std::string reported =
      m_engine.GetVar(Talon::DB_AUTH_USER, "hisisystemSoftwareVersion", Talon::COid(0)).Val().ToString();
  const std::string installed =
      m_engine.GetVar(Talon::DB_AUTH_USER, "sdcardHisiVersion", Talon::COid(0)).Val().ToString();
  m_checkReady = false;
  // No installed version known (no package on the card): nothing to upgrade to, so the
  // SoC is configured rather than left unconfigured for good.
  if (reported != installed && !installed.empty()) return;
  m_log.debug("start send config to hisi");
  SendFeaturesToSs("AvSsConfig", Talon::COid(".1"), avSsConfigSsData);
  RequestSsStatus(HISI_OP_STATUS_ENABLE, true);
  HandleStartup();
}

void HisiAvInterface::HandleStartup() {
  m_log.debug("%s", "HandleStartup");
  SendAllHisiParamsToHisiSs();
}

void HisiAvInterface::SendAllHisiParamsToHisiSs() {
  m_log.debug("%s", "SendAllHisiParamsToHisiSs");
  SendSettingsToSs();
}

bool HisiAvInterface::ChipStatusThread() {
  m_log.debug("ChipStatusThread Start");
  while (m_dogCounter.load() > 0) {
    --m_dogCounter;
    if (!Sleep(1000)) return false;
  }
  m_log.debug("HisiSS did not start, or no heartbeat msg received, reprogramming...");
  ReprogramSubsystem();
  // An interrupted sleep means the interface stops: park rather than run the body again,
  // which would spin at this thread's real-time priority until the cancel gets through.
  return !m_stopping.load();
}

void HisiAvInterface::ReprogramSubsystem() {
  m_log.debug("Start to reprogram HisiSS...");
  m_log.debug("Waiting %ds for the HisiSS to start...", static_cast<int>(kReprogramWaitSec));
  // A silent SoC may have restarted without its ready report: ask for it.
  RearmCheckReady(0);
  if (!Sleep(kReprogramWaitSec * 1000)) return;
  m_log.debug("Now reset dogCounter to %ds", static_cast<int>(kCountdownSec));
  m_dogCounter = kCountdownSec;
}

// One request at once (or after the re-arm's hold), then one every 4 s while the check is
// armed. A disarmed check waits a second at a time for a re-arm instead of parking, so
// that a re-arm can never be lost to the thread going to sleep at the same moment.
bool HisiAvInterface::CheckHisiReady() {
  bool armed = false;
  unsigned untilRequest = 0;
  for (;;) {
    if (!m_checkReady.load()) {
      armed = false;
      if (!Sleep(1000)) return false;
      continue;
    }
    const int hold = m_checkReadyHold.exchange(-1);
    if (!armed) {
      armed = true;
      untilRequest = hold > 0 ? static_cast<unsigned>(hold) : 0;
    }
    if (untilRequest == 0) {
      SendDirect(HISI_OP_CHECK_READY, 1);
      untilRequest = kCheckReadyPeriodSec;
    }
    --untilRequest;
    if (!Sleep(1000)) return false;
  }
}

void HisiAvInterface::RearmCheckReady(unsigned holdSec) {
  if (m_checkReady.load()) return;
  m_checkReadyHold = static_cast<int>(holdSec);
  m_checkReady = true;
}

bool HisiAvInterface::Sleep(unsigned ms) {
  if (m_stopping.load()) return false;
  return m_sleeper ? m_sleeper->Sleep(ms) : XP::CThread::Sleep(ms);
}

void HisiAvInterface::SendDirect(unsigned opId, unsigned char value) {
  SsOp op = MakeDirectOp(opId);
  op.SetDataU8(value);
  SendOpAndTransactionEnd(op);
}

void HisiAvInterface::UpdateDecodeServiceInfo(unsigned opId, unsigned char value) { SendDirect(opId, value); }

void HisiAvInterface::UpdateDecodeServiceInfo(unsigned opId, unsigned short value) {
  SsOp op = MakeDirectOp(opId);
  op.SetDataU16(value);
  SendOpAndTransactionEnd(op);
}

void HisiAvInterface::UpdateDecodeServiceInfo(unsigned opId, const std::string& value) {
  SsOp op = MakeDirectOp(opId);
  op.SetDataU8(value);
  SendOpAndTransactionEnd(op);
}

void HisiAvInterface::ClearDecodeStatus() { SendDirect(HISI_OP_STATUS_CLEAR, 1); }

void HisiAvInterface::SetHisiUpgrade() { SendDirect(HISI_OP_UPDATE, 1); }

void HisiAvInterface::ExecuteOp(Talon::COpS& op, Talon::CTxnS& txn, Talon::CServerDataEngine& engine) {
  m_log.debug("%s(): %s%s = %s", "ExecuteOp", op.Label().c_str(), op.Inst().OidStr().c_str(),
              op.Value().ToString().c_str());
  SsOpInterface::ExecuteOp(op, txn, engine);
}

void HisiAvInterface::SendSettingToSs(CMappedBase* item, const Talon::CParam& value) {
  m_log.debug("%s opValue = %d", "SendSettingToSs", static_cast<int>(value.ToUInt32()));
  SsOpInterface::SendSettingToSs(item, value);
}

void HisiAvInterface::SendOpToSS(SsOp& op) {
  unsigned attempt = 1;
  for (;; ++attempt) {
    if (m_link.SendOperation(op)) return;
    // A link without its line (the device could not be opened) fails again at once; pausing
    // would only hold the caller, often the shared schedule that also runs input failover.
    if (attempt >= kSendAttempts || m_stopping.load() || !m_link.IsOpen()) break;
    XP::CThread::Sleep(kSendRetryMs);
  }
  m_log.error("SendOpToSS: opId %u (type %d) given up after %u attempts", op.GetOpId(),
              static_cast<int>(op.GetOpType()), attempt);
}

void HisiAvInterface::HandleTalonEvent(int, const std::string&, const Talon::COid&) {
  m_log.debug("%s", "HandleTalonEvent");
}

void HisiAvInterface::HandleEvent(const std::string& label, const Talon::COid& inst, const std::string& oldVal,
                                  const std::string& newVal, const Talon::CParam&) {
  m_log.debug("%s label %s inst %s oldVal %s newVal %s", "HandleEvent", label.c_str(), inst.OidStr().c_str(),
              oldVal.c_str(), newVal.c_str());
  if (label != "hisiUpgradeStatus") return;
  unsigned status = 0;
  XP::Str::ToNum(status, newVal);
  if (status != kUpgradeDelivered) return;
  m_log.debug("HisiAvInterface::%s -  SetHisiUpgrade", "HandleEvent");
  SetHisiUpgrade();
  Publish("hisisystemSoftwareVersion", m_statusOid, "0");
  Publish("hisisystemReady", m_statusOid, "0");
  // The SoC installs and restarts; it may come back without its ready report. The first
  // request waits a period, so that it does not reach the SoC before the restart.
  RearmCheckReady(kCheckReadyPeriodSec);
}

void HisiAvInterface::Publish(const std::string& label, const Talon::COid& inst, const std::string& value) {
  m_engine.UpdateVar(label, inst, value, false, Talon::CParam(Talon::PARAM_OBJECT), true);
}
