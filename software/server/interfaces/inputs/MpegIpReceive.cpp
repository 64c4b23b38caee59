// The MPEG-over-IP receiver: data-engine objects, settings, selection and the
// reconfiguration of the socket input.
#include "MpegIpReceive.h"

#include "talon/CDataEngine.h"
#include "talon/COpS.h"
#include "talon/CServerDataEngine.h"
#include "talon/InternalUsers.h"

namespace {

const char* const kIgmpList = "MpegIpRxIgmp";

template <void (MpegIpReceive::*M)()>
XP::CFunctor<void()> BindJob(MpegIpReceive* owner) {
  return XP::INTERNAL::GetFunctorFactory(M).template Bind<M>(owner);
}

Vireo::TsInput::PacketFunctor_t BindPackets(MpegIpReceive* owner) {
  return XP::INTERNAL::GetFunctorFactory(&MpegIpReceive::PutTsPacket).Bind<&MpegIpReceive::PutTsPacket>(owner);
}

Vireo::TsInputIp::IpStatusFunctor_t BindIpStatus(MpegIpReceive* owner) {
  return XP::INTERNAL::GetFunctorFactory(&MpegIpReceive::UpdateIpStatus).Bind<&MpegIpReceive::UpdateIpStatus>(owner);
}

Talon::CParam Request(std::initializer_list<std::string> keys) {
  Talon::CParam request(Talon::PARAM_LIST);
  for (const std::string& key : keys) request.AddParam(Talon::CParam(key, false));
  return request;
}

// The first number of an instance text (".6" gives 6); 0 when there is none.
int FirstComponent(const std::string& text) {
  if (text.empty()) return 0;
  return static_cast<int>(Talon::COid(text).GetDigitL(0));
}

}  // namespace

MpegIpReceive::MpegIpReceive(Talon::CServerDataEngine& engine, XP::CSchedule& schedule)
    : MpegIpReceive(engine, schedule, std::unique_ptr<MpegIpSocketIo>(new MpegIpSocket())) {}

MpegIpReceive::MpegIpReceive(Talon::CServerDataEngine& engine, XP::CSchedule& schedule,
                             std::unique_ptr<MpegIpSocketIo> socket)
    : OpExecuterBase(),
      Talon::IManagedEventSink("<CNotSet>"),
      m_Socket(std::move(socket)),
      m_Schedule(schedule),
      m_Engine(engine),
      m_Instance(2),
      m_Log(log4cpp::Category::getInstance("kestrel.receive.mpegip.")) {
  SetupDG();
  m_StatusEvent = m_Schedule.AddEvent(BindJob<&MpegIpReceive::UpdateStatus>(this), STATUS_PERIOD_MS, true);
  m_Socket->SubscribeIpStatus(BindIpStatus(this));
  m_Socket->Subscribe(BindPackets(this));
  for (const char* label : {"inputInputActive", "inputPrimarySrc", "inputBackupSrc"})
    m_Engine.SubscribeVar(label, this, ".%");
}

MpegIpReceive::~MpegIpReceive() {
  m_StatusEvent.CancelAndWait();
  // Once these return the receive thread calls nothing of this object.
  m_Socket->Unsubscribe(BindPackets(this));
  m_Socket->UnsubscribeIpStatus(BindIpStatus(this));
  m_Engine.UnsubscribeAllAndWait(this);
}

void MpegIpReceive::SetupDG() {
  m_Log.debug("MpegIpReceive::%s", "SetupDG");
  Talon::CParam source(Talon::PARAM_OBJECT);
  source["inputsrcLabel"] = "MPEG/IP";
  source["inputsrcId"] = static_cast<int>(INPUT_MPEGIP);
  source["inputsrcBitrate"] = 0;
  source["inputsrcSync"] = 0;
  source["inputsrcState"] = "2";
  source["inputsrcMonitored"] = 2;
  m_Engine.CreateGroup("InputSrc", m_Instance, this, source, Talon::CParam(), Talon::CParam());
  m_Engine.CreateList("MpegIpRx", m_Instance, this, nullptr, Talon::CParam(), Talon::CParam());

  Talon::CParam nic;
  if (GetValues(Request({"mpegiprxNic" + m_Instance.OidStr()}), nic) &&
      nic["mpegiprxNic"][m_Instance.OidStr()].IsNull()) {
    Talon::CParam init(Talon::PARAM_OBJECT);
    init["mpegiprxEncapsulation"] = "0";
    init["mpegiprxTsPacketsPerIpPacket"] = "0";
    init["mpegiprxRtpStatus"] = "2";
    init["mpegiprxIgmpVersion"] = "0";
    Talon::CParam indexes;
    if (GetValues(Request({"networkadapterIndex.%"}), indexes)) {
      const Talon::CParam& rows = indexes["networkadapterIndex"];
      for (size_t i = 0; i < rows.Length(); ++i) {
        if (rows[i].ToString() != "0") continue;
        init["mpegiprxNic"] = rows.GetKey(i);  // the last such row wins
        m_Log.debug("Found the default NIC %s", rows.GetKey(i).c_str());
      }
    }
    m_Engine.CreateGroup("MpegIpRx", m_Instance, this, init, Talon::CParam(), Talon::CParam());
    Publish("mpegiprxRateExceedStatus", "1");
  }

  Talon::COid listInstance = m_Instance;
  listInstance += ".1.4";
  m_Engine.CreateList(kIgmpList, listInstance, this, this, Talon::CParam(), Talon::CParam());
  m_Engine.RegRecordRowHandler(kIgmpList, listInstance, this);
  m_Engine.RegRowCreateHandler(kIgmpList, listInstance, this);
  m_Engine.RegRowDestroyHandler(kIgmpList, listInstance, this);

  for (const char* label : {"mpegiprxRtpDuplicateCount", "mpegiprxRtpLostCount", "mpegiprxRtpOutOfOrderCount",
                            "mpegiprxRtpDiscontinuityCount"})
    Publish(label, "0");
  Publish("mpegiprxRtpStatus", "1");
  Publish("mpegiprxEncapsulation", "0");
  Publish("mpegiprxLastCounterReset", ReadText("datetimeNow", Talon::COid(0)));

  m_Engine.SubscribeVar("inputsrcState", this, m_Instance.OidStr());
  m_Engine.SubscribeVar("mpegiprxNic", this, m_Instance.OidStr());

  const std::string current = ReadText("mpegiprxNic", m_Instance);
  Talon::CParam indexes;
  if (GetValues(Request({"networkadapterIndex.%"}), indexes)) {
    const Talon::CParam& rows = indexes["networkadapterIndex"];
    for (size_t i = 0; i < rows.Length(); ++i) {
      const std::string instance = rows.GetKey(i);
      if (instance != current) continue;
      m_Engine.SubscribeVar("networkadapterIpAddress", this, instance);
      m_Engine.SubscribeVar("networkconnectorLinkStatus", this, instance);
      m_Log.debug("register nic address %s", instance.c_str());
    }
  }
}

bool MpegIpReceive::GetValues(const Talon::CParam& request, Talon::CParam& result) const {
  Talon::CRet ret = m_Engine.GetVars(Talon::DB_AUTH_USER, request);
  if (!ret.Success()) return false;
  result = ret.Val();
  return true;
}

std::string MpegIpReceive::ReadText(const std::string& label, const Talon::COid& instance) const {
  Talon::CRet ret = m_Engine.GetVar(Talon::DB_AUTH_USER, label, instance, true);
  return ret.Success() ? ret.Val().ToString() : std::string();
}

void MpegIpReceive::Publish(const std::string& label, const std::string& value) const {
  m_Engine.UpdateVar(label, m_Instance, value, false, Talon::CParam(Talon::PARAM_OBJECT), true);
}

MpegIpReceive::AdapterRow_t MpegIpReceive::ReadAdapter(const std::string& instance) const {
  AdapterRow_t row;
  Talon::CParam values;
  if (instance.empty() ||
      !GetValues(Request({"networkadapterName" + instance, "networkadapterIpAddress" + instance,
                          "networkconnectorLinkStatus" + instance}),
                 values))
    return row;
  // Every value of the answer counts: an instance that is a pattern answers for more rows.
  for (size_t i = 0; i < values.Length(); ++i) row.found += values[i].Length();
  const std::string key = Talon::COid(instance).OidStr();
  auto take = [&](const char* label, std::string& out) {
    const Talon::CParam& v = values[label][key];
    if (!v.IsNull()) out = v.ToString();
  };
  std::string link;
  take("networkadapterName", row.name);
  take("networkadapterIpAddress", row.address);
  take("networkconnectorLinkStatus", link);
  row.link = Talon::CParam(link).ToInt32(0);
  return row;
}

Talon::CParam MpegIpReceive::ReadAdapterTable() const {
  Talon::CRet ret = m_Engine.GetList(Talon::DB_AUTH_USER, Request({"NetworkAdapter"}), Talon::COid(0), 0);
  if (!ret.Success()) return Talon::CParam();
  return ret.Val()["NetworkAdapter"];
}

void MpegIpReceive::Initialize() {
  m_Log.debug("MpegIpReceive:: %s", "Initialize");
  const Talon::CParam table = ReadAdapterTable();
  const std::string nic = ReadText("mpegiprxNic", m_Instance);
  bool found = false;
  for (size_t i = 0; i < table.Length() && !found; ++i) found = table.GetKey(i) == nic;
  if (table.Length() > 0 && !found) {
    Publish("mpegiprxNic", table.GetKey(0));
    Publish("mpegiprxNetwork", "1");
  }
  UpdateVars();
  UpdateInput(true);
}

void MpegIpReceive::UpdateVars() {
  m_Log.debug("MpegIpReceive::%s", "UpdateVars");
  const std::string nic = ReadText("mpegiprxNic", m_Instance);
  const AdapterRow_t adapter = ReadAdapter(nic);
  m_Log.debug("MpegIpReceive::%s() %u %lu %s", "UpdateVars", static_cast<unsigned>(__LINE__),
              static_cast<unsigned long>(adapter.found), nic.c_str());
  SetNic(adapter.name);
  SetNicIpAddress(XP::CIpAddress(adapter.address));
  SetLinkStatus(static_cast<LinkStatus_e>(adapter.link));
  auto number = [&](const char* label, const Talon::COid& instance) {
    return Talon::CParam(ReadText(label, instance)).ToInt32(0);
  };
  SetInputSrcState(static_cast<Enable_e>(number("inputsrcState", m_Instance)));
  SetStreamMode(static_cast<IpStreamMode_e>(number("mpegiprxStreamMode", m_Instance)));
  SetDestinationIp(XP::CIpAddress(ReadText("mpegiprxDestinationIp", m_Instance)));
  SetDestinationPort(static_cast<unsigned short>(number("mpegiprxDestinationPort", m_Instance) & 0xFFFF));
  SetIgmpFilterMode(static_cast<IgmpFilterMode_e>(number("mpegiprxIgmpFilterMode", m_Instance)));
  SendIgmpReport();
  ResetRtpCounters();
  Publish("mpegiprxLastCounterReset", ReadText("datetimeNow", Talon::COid(0)));
}

void MpegIpReceive::HandleOps(Talon::COpS& op, Talon::CTxnS&, Talon::CServerDataEngine&) {
  const std::string instance = op.Inst().OidStr();
  m_Log.debug("MpegIpReceive::%s() label: %s inst: %s", "HandleOps", op.Label().c_str(), instance.c_str());
  HandleVars(op.Label(), Talon::COid::Str2Oid(instance), op.Value());
}

void MpegIpReceive::HandleVars(const std::string& label, const Talon::COid& instance, const Talon::CParam& value) {
  const std::string instanceText = instance.OidStr();
  m_Log.debug("MpegIpReceive::%s() label: %s inst: %s", "HandleVars", label.c_str(), instanceText.c_str());
  const int number = value.ToInt32(0);
  if (label == "inputsrcState") {
    SetInputSrcState(static_cast<Enable_e>(number));
  } else if (label == "mpegiprxNic") {
    SelectNicByInstance(value.ToString());
  } else if (label == "mpegiprxNetwork") {
    SelectNicByNetwork(value);
  } else if (label == "mpegiprxStreamMode") {
    SetStreamMode(static_cast<IpStreamMode_e>(number));
  } else if (label == "mpegiprxDestinationIp") {
    SetDestinationIp(XP::CIpAddress(value.ToString()));
  } else if (label == "mpegiprxDestinationPort") {
    SetDestinationPort(static_cast<unsigned short>(value.ToUInt32(0) & 0xFFFF));
  } else if (label == "mpegiprxIgmpFilterMode") {
    SetIgmpFilterMode(static_cast<IgmpFilterMode_e>(number));
  } else if (label == "mpegiprxSendIgmpReport") {
    SendIgmpReport();
  } else if (label == "mpegiprxCountReset") {
    ResetCounters();
  }
}

void MpegIpReceive::SelectNicByInstance(const std::string& instance) {
  const AdapterRow_t adapter = ReadAdapter(instance);
  m_Log.debug("MpegIpReceive::%s() %u %lu %s", "HandleVars", static_cast<unsigned>(__LINE__),
              static_cast<unsigned long>(adapter.found), instance.c_str());
  if (adapter.found != 3) return;
  m_Log.debug("%s() %u %lu", "HandleVars", static_cast<unsigned>(__LINE__), static_cast<unsigned long>(adapter.found));
  Publish("mpegiprxLinkStatus", std::to_string(adapter.link));
  Publish("mpegiprxNetwork", adapter.name == "eth0" ? "1" : "2");
  SetNic(adapter.name);
  SetNicIpAddress(XP::CIpAddress(adapter.address));
  SetLinkStatus(static_cast<LinkStatus_e>(adapter.link));
}

void MpegIpReceive::SelectNicByNetwork(const Talon::CParam& value) {
  const std::string wanted = value.ToInt32(0) == NETWORK_1 ? "eth0" : "eth1";
  const Talon::CParam table = ReadAdapterTable();
  for (size_t i = 0; i < table.Length(); ++i) {
    const std::string instance = table.GetKey(i);
    const AdapterRow_t adapter = ReadAdapter(instance);
    if (adapter.found != 3 || adapter.name != wanted) continue;
    Publish("mpegiprxLinkStatus", std::to_string(adapter.link));
    SetNic(adapter.name);
    SetNicIpAddress(XP::CIpAddress(adapter.address));
    SetLinkStatus(static_cast<LinkStatus_e>(adapter.link));
    Publish("mpegiprxNic", instance);
  }
}

void MpegIpReceive::HandleEvent(const std::string& label, const Talon::COid& instance, const std::string& oldValue,
                                const std::string& newValue, const Talon::CParam&) {
  m_Log.debug("%s label %s inst %s oldVal %s newVal %s", "HandleEvent", label.c_str(), instance.OidStr().c_str(),
              oldValue.c_str(), newValue.c_str());
  if (label != "inputPrimarySrc" && label != "inputBackupSrc") return;
  if (newValue == m_Instance.OidStr()) {
    m_Log.debug("%s Primary or Backup Input Src is MpegIpRx", "HandleEvent");
    Initialize();
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    m_ClearBufferRequest = true;
  } else {
    {
      std::lock_guard<std::recursive_mutex> lock(m_Lock);
      m_ClearBufferRequest = false;
    }
    m_Log.debug("%s Primary or Backup Input Src is not MpegIpRx", "HandleEvent");
  }
}

void MpegIpReceive::DoApplySettings(const VarCache&) {
  bool request;
  {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    request = m_ClearBufferRequest;
  }
  if (request) {
    // Written without m_Lock: InputInterface's handlers run on this thread and call back in.
    Talon::CDataEngine::AttachThread();
    m_Engine.UpdateVar("inputClearBufferState", Talon::COid(0), "1", false, Talon::CParam(Talon::PARAM_OBJECT), true);
    Talon::CDataEngine::DetachThread();
  }
  UpdateInput(true);
}

void MpegIpReceive::UpdateInput(bool force) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_Log.debug(
      "MpegIpReceive::%s() - m_OldReceiveState:%d - m_ReceiveState:%d - m_OldLinkStatus:%d -  m_LinkStatus:%d - "
      "m_DirtyFlag:%d",
      "UpdateInput", static_cast<int>(m_OldReceiveState), static_cast<int>(m_ReceiveState),
      static_cast<int>(m_OldLinkStatus), static_cast<int>(m_LinkStatus), m_DirtyFlag ? 1 : 0);
  const bool changed =
      m_ReceiveState != m_OldReceiveState || m_LinkStatus != m_OldLinkStatus || m_DirtyFlag || force;
  const bool wasRunning = m_OldReceiveState == ENABLE_ENABLED && m_OldLinkStatus == LINK_STATUS_UP;
  if (changed && (wasRunning || m_Running)) Stop();

  bool failed = false;
  if (changed && m_ReceiveState == ENABLE_ENABLED && m_LinkStatus == LINK_STATUS_UP) {
    // On air, or the primary while the backup plays, so that its return can be seen.
    const bool selected = GetActiveInputId() == INPUT_MPEGIP || GetPrimarySrcInputId() == INPUT_MPEGIP;
    if (selected) {
      if (m_Config.destinationIp.IsMulticast() &&
          m_Config.igmpFilterMode == Vireo::IpPayloadReceive::IgmpFilterInclude && m_Config.igmpFilterList.empty())
        m_Log.warn("MpegIpReceive::%s() include filter without sources on %s: nothing is received", "UpdateInput",
                   m_Config.destinationIp.GetIp().c_str());
      m_Socket->SetFecEnabled(m_FecEnabled);
      bool configured = false;
      for (size_t attempt = 0; attempt < CONFIGURE_ATTEMPTS && !configured; ++attempt) {
        configured = m_Socket->ConfigureIp(m_Config);
        if (!configured)
          m_Log.error("MpegIpReceive::%s()%d: Configuration failed.  Attempt %zu", "UpdateInput", __LINE__, attempt);
      }
      // A refused configuration is not started: it stays dirty, so the next UpdateInput
      // (or the status pass) tries again. Its cause shows in the status, not only the log.
      Publish("mpegiprxConfigError", m_Socket->GetConfigureError());
      if (configured)
        Start();
      else
        failed = true;
    }
  }
  m_DirtyFlag = failed;
  m_ConfigureFailed = failed;
  m_OldReceiveState = m_ReceiveState;
  m_OldLinkStatus = m_LinkStatus;
}

void MpegIpReceive::Start() {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_Socket->Start();
  if (m_DestinationIp.IsMulticast()) m_Socket->SendIgmpJoin();
  m_Running = true;
}

void MpegIpReceive::Stop() {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  if (m_DestinationIp.IsMulticast()) m_Socket->SendIgmpLeave();
  m_Socket->Stop();
  m_Running = false;
}

void MpegIpReceive::SetReceiveState(Enable_e state) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_ReceiveState = state;
}

void MpegIpReceive::SetInputSrcState(Enable_e state) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_InputSrcState = state;
  m_ReceiveState = state;
  m_DirtyFlag = true;
}

Enable_e MpegIpReceive::GetInputSrcState() {
  const Enable_e state = static_cast<Enable_e>(Talon::CParam(ReadText("inputsrcState", m_Instance)).ToInt32(0));
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_InputSrcState = state;
  return state;
}

void MpegIpReceive::SetLinkStatus(LinkStatus_e link) {
  Publish("mpegiprxLinkStatus", std::to_string(static_cast<int>(link)));
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_LinkStatus = link;
  m_DirtyFlag = true;
}

void MpegIpReceive::SetNic(const std::string& nic) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  if (m_StreamMode == IP_STREAM_MODE_UNICAST) m_Config.destinationIp = m_NicIpAddress;
  m_Config.nic = nic;
  m_DirtyFlag = true;
}

std::string MpegIpReceive::GetNic() const {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  return m_Config.nic;
}

void MpegIpReceive::SetNicIpAddress(const XP::CIpAddress& address) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_NicIpAddress = address;
  if (m_StreamMode == IP_STREAM_MODE_UNICAST) {
    m_Config.destinationIp = address;
    m_DirtyFlag = true;
  }
}

void MpegIpReceive::SetStreamMode(IpStreamMode_e mode) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_StreamMode = mode;
  m_Config.destinationIp = mode == IP_STREAM_MODE_UNICAST ? m_NicIpAddress : m_DestinationIp;
  m_DirtyFlag = true;
}

void MpegIpReceive::SetDestinationIp(const XP::CIpAddress& address) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_DestinationIp = address;
  if (m_StreamMode == IP_STREAM_MODE_MULTICAST) {
    m_Config.destinationIp = address;
    m_DirtyFlag = true;
  }
}

void MpegIpReceive::SetDestinationPort(unsigned short port) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_Config.destinationPort = port;
  m_DirtyFlag = true;
}

void MpegIpReceive::HandleFecState(Enable_e state) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_FecEnabled = state == ENABLE_ENABLED;
  m_DirtyFlag = true;
}

InputActive_e MpegIpReceive::GetActiveInputType() const {
  return static_cast<InputActive_e>(FirstComponent(ReadText("inputInputActive", Talon::COid(0))));
}

InputId_e MpegIpReceive::GetPrimarySrcInputId() const {
  return static_cast<InputId_e>(FirstComponent(ReadText("inputPrimarySrc", Talon::COid(0))));
}

InputId_e MpegIpReceive::GetBackupSrcInputId() const {
  return static_cast<InputId_e>(FirstComponent(ReadText("inputBackupSrc", Talon::COid(0))));
}

InputId_e MpegIpReceive::GetActiveInputId() const {
  switch (GetActiveInputType()) {
    case INPUT_ACTIVE_PRIMARY:
      return GetPrimarySrcInputId();
    case INPUT_ACTIVE_BACKUP:
      return GetBackupSrcInputId();
    default:
      return INPUT_INVALID;
  }
}

Vireo::IpPayloadReceive::IpConfig_t MpegIpReceive::GetConfig() const {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  return m_Config;
}

bool MpegIpReceive::IsDirty() const {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  return m_DirtyFlag;
}

bool MpegIpReceive::IsRunning() const {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  return m_Running;
}
