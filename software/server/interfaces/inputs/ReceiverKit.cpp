// The pieces every software receiver shares (see ReceiverKit.h).
#include "ReceiverKit.h"

#include <log4cpp/Category.hh>

#include "talon/CDataEngine.h"
#include "talon/CServerDataEngine.h"
#include "talon/InternalUsers.h"

namespace {

// The first number of an instance text (".6" gives 6); 0 when there is none.
int FirstComponent(const std::string& text) {
  // The data engine's text for an unset value is caught here too, so it is not parsed as an
  // instance.
  if (text.empty() || text == "<CNotSet>") return 0;
  return static_cast<int>(Talon::COid(text).GetDigitL(0));
}

// A failed read becomes an empty text, which FirstComponent turns into 0; the getters below
// therefore never report an error of their own.
std::string ReadAtZero(Talon::CServerDataEngine& engine, const char* label) {
  Talon::CRet ret = engine.GetVar(Talon::DB_AUTH_USER, label, Talon::COid(0), true);
  return ret.Success() ? ret.Val().ToString() : std::string();
}

}  // namespace

// --- the selection ---------------------------------------------------------------------------

namespace InputSelection {

// The number is cast without a range check; GetActiveInputId sends every value other than primary
// and backup to INPUT_INVALID.
InputActive_e GetActiveInputType(Talon::CServerDataEngine& engine) {
  return static_cast<InputActive_e>(FirstComponent(ReadAtZero(engine, "inputInputActive")));
}

InputId_e GetPrimarySrcInputId(Talon::CServerDataEngine& engine) {
  return static_cast<InputId_e>(FirstComponent(ReadAtZero(engine, "inputPrimarySrc")));
}

InputId_e GetBackupSrcInputId(Talon::CServerDataEngine& engine) {
  return static_cast<InputId_e>(FirstComponent(ReadAtZero(engine, "inputBackupSrc")));
}

// Reads the data engine afresh on each call, so the answer follows a change of selection at once
// and nothing has to be invalidated.
InputId_e GetActiveInputId(Talon::CServerDataEngine& engine) {
  switch (GetActiveInputType(engine)) {
    case INPUT_ACTIVE_PRIMARY:
      return GetPrimarySrcInputId(engine);
    case INPUT_ACTIVE_BACKUP:
      return GetBackupSrcInputId(engine);
    default:
      return INPUT_INVALID;
  }
}

bool ShouldStream(Talon::CServerDataEngine& engine, InputId_e id) {
  // With the backup on air, both receivers stream: the backup as the active input, the primary by
  // the second test. With the primary on air, an input that is only the backup does not.
  return GetActiveInputId(engine) == id || GetPrimarySrcInputId(engine) == id;
}

bool IsPrimaryOrBackup(Talon::CServerDataEngine& engine, InputId_e id) {
  const std::string row = Talon::COid(static_cast<int>(id)).OidStr();
  // Compares the whole text, unlike the getters, which look at the first number only: for id 6 the
  // value must be exactly ".6".
  return ReadAtZero(engine, "inputPrimarySrc") == row || ReadAtZero(engine, "inputBackupSrc") == row;
}

}  // namespace InputSelection

// --- the receiver's own variables and adapter ------------------------------------------------

ReceiverVars::ReceiverVars(Talon::CServerDataEngine& engine, InputId_e id, const std::string& prefix)
    : m_Engine(engine), m_Instance(static_cast<int>(id)), m_Id(id), m_Prefix(prefix) {}

Talon::CParam ReceiverVars::Request(std::initializer_list<std::string> keys) {
  Talon::CParam request(Talon::PARAM_LIST);
  for (const std::string& key : keys) request.AddParam(Talon::CParam(key, false));
  return request;
}

std::string ReceiverVars::ReadText(const std::string& label, const Talon::COid& instance) const {
  Talon::CRet ret = m_Engine.GetVar(Talon::DB_AUTH_USER, label, instance, true);
  return ret.Success() ? ret.Val().ToString() : std::string();
}

int ReceiverVars::ReadNumber(const std::string& label) const { return Talon::CParam(Read(label)).ToInt32(0); }

bool ReceiverVars::GetValues(const Talon::CParam& request, Talon::CParam& result) const {
  Talon::CRet ret = m_Engine.GetVars(Talon::DB_AUTH_USER, request);
  // On failure result keeps what the caller had in it, so the return value has to be checked
  // first.
  if (!ret.Success()) return false;
  result = ret.Val();
  return true;
}

// Does not attach the calling thread to the data engine; PublishRate and RequestClearBuffer wrap
// their writes in AttachThread and DetachThread for that reason.
void ReceiverVars::Publish(const std::string& label, const std::string& value) const {
  m_Engine.UpdateVar(label, m_Instance, value, false, Talon::CParam(Talon::PARAM_OBJECT), true);
}

void ReceiverVars::CreateInputSrcRow(const std::string& label, Talon::ITalonHandler* handler) const {
  Talon::CParam source(Talon::PARAM_OBJECT);
  source["inputsrcLabel"] = label;
  source["inputsrcId"] = static_cast<int>(m_Id);
  source["inputsrcBitrate"] = 0;
  source["inputsrcSync"] = 0;
  source["inputsrcState"] = "2";
  source["inputsrcMonitored"] = 2;
  m_Engine.CreateGroup("InputSrc", m_Instance, handler, source, Talon::CParam(), Talon::CParam());
}

// Callers rely on found to tell a usable row. Three labels at one instance give 3; a row without a
// link value gives 2, and a pattern matching two complete rows gives 6. An empty instance or a
// failed read gives 0.
ReceiverVars::AdapterRow_t ReceiverVars::ReadAdapter(const std::string& instance) const {
  AdapterRow_t row;
  Talon::CParam values;
  if (instance.empty() ||
      !GetValues(Request({"networkadapterName" + instance, "networkadapterIpAddress" + instance,
                          "networkconnectorLinkStatus" + instance}),
                 values))
    return row;
  // Every value of the answer counts: an instance that is a pattern answers for more rows.
  for (size_t i = 0; i < values.Length(); ++i) row.found += values[i].Length();
  // The answer is looked up by the normal text form of the instance, which may differ from the
  // text passed in.
  const std::string key = Talon::COid(instance).OidStr();
  auto take = [&](const char* label, std::string& out) {
    const Talon::CParam& v = values[label][key];
    // A missing value leaves its field at the default, so a partial row comes back with empty
    // texts instead of an error.
    if (!v.IsNull()) out = v.ToString();
  };
  std::string link;
  take("networkadapterName", row.name);
  take("networkadapterIpAddress", row.address);
  take("networkconnectorLinkStatus", link);
  row.link = Talon::CParam(link).ToInt32(0);
  return row;
}

Talon::CParam ReceiverVars::ReadAdapterTable() const {
  Talon::CRet ret = m_Engine.GetList(Talon::DB_AUTH_USER, Request({"NetworkAdapter"}), Talon::COid(0), 0);
  if (!ret.Success()) return Talon::CParam();
  return ret.Val()["NetworkAdapter"];
}

void ReceiverVars::CheckNicAgainstTable() const {
  const Talon::CParam table = ReadAdapterTable();
  const std::string nic = Read(m_Prefix + "Nic");
  bool found = false;
  for (size_t i = 0; i < table.Length() && !found; ++i) found = table.GetKey(i) == nic;
  // An empty table, which is also how a failed read looks here, changes nothing; otherwise a read
  // error would throw away a valid setting.
  if (table.Length() > 0 && !found) {
    Publish(m_Prefix + "Nic", table.GetKey(0));
    Publish(m_Prefix + "Network", "1");
  }
}

void ReceiverVars::Apply(const AdapterRow_t& adapter, const AdapterHooks_t& hooks) {
  // Name and address are set before the link, so a receiver that reacts to the link already has
  // the adapter it belongs to.
  hooks.setNic(adapter.name);
  hooks.setAddress(XP::CIpAddress(adapter.address));
  hooks.setLink(static_cast<LinkStatus_e>(adapter.link));
}

void ReceiverVars::SelectNicByInstance(const std::string& instance, const AdapterHooks_t& hooks) const {
  const AdapterRow_t adapter = ReadAdapter(instance);
  // Anything but one complete row is ignored: neither the labels nor the receiver change.
  if (adapter.found != 3) return;
  // The link first, as the network: a reader of the network finds the link already set.
  Publish(m_Prefix + "LinkStatus", std::to_string(adapter.link));
  Publish(m_Prefix + "Network", adapter.name == "eth0" ? "1" : "2");
  Apply(adapter, hooks);
}

void ReceiverVars::SelectNicByNetwork(int network, const AdapterHooks_t& hooks) const {
  const std::string wanted = network == NETWORK_1 ? "eth0" : "eth1";
  const Talon::CParam table = ReadAdapterTable();
  // There is no early exit, so if several rows bear the wanted name, each is applied in turn and
  // the last one stays.
  for (size_t i = 0; i < table.Length(); ++i) {
    const std::string instance = table.GetKey(i);
    const AdapterRow_t adapter = ReadAdapter(instance);
    if (adapter.found != 3 || adapter.name != wanted) continue;
    // The link status is published once, by the receiver's own SetLinkStatus.
    Apply(adapter, hooks);
    Publish(m_Prefix + "Nic", instance);
  }
}

void ReceiverVars::RequestClearBuffer() const {
  // The request may come from a thread the data engine does not know, so the thread is attached
  // for this one write and detached again.
  Talon::CDataEngine::AttachThread();
  m_Engine.UpdateVar("inputClearBufferState", Talon::COid(0), "1", false, Talon::CParam(Talon::PARAM_OBJECT), true);
  Talon::CDataEngine::DetachThread();
}

uint64_t ReceiverVars::PublishRate(uint64_t bitrate) const {
  Talon::CDataEngine::AttachThread();
  // The limit itself is still normal: 31457280 gives "1" and 31457281 gives "2".
  Publish(m_Prefix + "RateExceedStatus", bitrate <= kRateLimit ? "1" : "2");
  Talon::CDataEngine::DetachThread();
  return bitrate;
}

std::string ReceiverVars::AlarmStatus(uint64_t count, uint64_t& previous) {
  // For counts 3, 5, 5, 0, 1 starting from a previous value of 3, the answers are "1", "2", "1",
  // "1", "2": the drop to 0 is normal and becomes the new base.
  const bool grew = count > previous;
  previous = count;
  return grew ? "2" : "1";
}

void RunUpdateInput(ReceiveState& state, bool& dirty, bool force, bool shouldStream, const ReceiverSteps_t& steps,
                    log4cpp::Category& log, const char* name, const char* what) {
  log.debug("%s::%s() ", name, "UpdateInput");
  // All three are taken before any step runs and stay fixed, so every branch below judges the same
  // transition. When nothing changed and neither dirty nor force is set, no step runs; a change of
  // shouldStream alone therefore needs one of those flags.
  const bool runnable = state.Runnable();
  const bool wasRunning = state.WasRunning();
  const bool changed = state.Changed();
  // WasRunning speaks of the applied state and link, not of a start that took place, so stop may
  // be called on an input that was set up but left idle.
  if ((changed || dirty || force) && wasRunning) {
    log.debug("%s::%s() - Stop() ", name, "UpdateInput");
    steps.stop();
  }
  // A dirty configuration alone skips this block: the same object is stopped, configured and
  // started again. A lost link passes through it and ends after the tear-down, since the receiver
  // is no longer runnable.
  if (changed || force) {
    log.debug("%s::%s() - state or link status changed", name, "UpdateInput");
    if (wasRunning && steps.hasReceiver()) {
      log.debug("%s::%s() - tear down the %s input", name, "UpdateInput", what);
      steps.tearDown();
    }
    if (runnable && !steps.hasReceiver()) {
      log.debug("%s::%s() - set up the %s input", name, "UpdateInput", what);
      steps.setUp();
    }
  }
  // A runnable receiver that should not stream keeps its object but is neither configured nor
  // started.
  if ((changed || dirty || force) && runnable && shouldStream) {
    if (steps.remoteMissing()) {
      log.warn("%s::%s() - no remote address or port: the %s input stays idle", name, "UpdateInput", what);
    } else {
      log.debug("%s::%s() - Configure() ", name, "UpdateInput");
      steps.configure();
      log.debug("%s::%s() - Start() ", name, "UpdateInput");
      steps.start();
    }
  }
  // Cleared on the idle path as well, so a missing remote is warned about once and not tried again
  // until something changes or force is given.
  dirty = false;
  state.MarkApplied();
}

void ReceiverVars::SubscribeSelection(Talon::IManagedEventSink* sink) const {
  for (const char* label : {"inputInputActive", "inputPrimarySrc", "inputBackupSrc"})
    m_Engine.SubscribeVar(label, sink, ".%");
}

// A change of inputInputActive is subscribed as well but answers false here, and selected is then
// left unwritten; callers may read it only after true.
bool ReceiverVars::IsSelectionEvent(const std::string& label, const std::string& newValue, bool& selected) const {
  if (label != "inputPrimarySrc" && label != "inputBackupSrc") return false;
  selected = newValue == m_Instance.OidStr();
  return true;
}
