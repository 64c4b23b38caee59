/*
 * Takes closed-caption packets from a network receiver and hands them, as the 708 and 608 switches
 * allow, to two converters, m_Cdp and m_Vbi. Containers from m_Cdp come back to this object, to
 * which the FPGA adapter is subscribed. Written settings go through HandleVars to UpdateAnc, while
 * changes of output format or input frame rate go through HandleEvent to both converters. Both
 * routes end in EnableCC708 and EnableCC608, which clear an adapter buffer when their kind is off.
 * The switches are shared with the packet path, which tests them for each packet.
 */
#include "VancControl.h"

#include <cstdio>

#include "HisiUpgradeSettings.h"
#include "Str.h"
#include "talon/COpS.h"
#include "talon/CServerDataEngine.h"

namespace {

// The constructor and destructor both walk this list, and HandleEvent has a branch for each label;
// one added here without a branch there would be ignored.
const char* const kFollowed[] = {"sdioutputVideoFormat", "videoFrameRate"};

Vireo::VideoCodecInfo_t Info(uint32_t height, uint32_t num, uint32_t den) {
  Vireo::VideoCodecInfo_t info;
  info.height = height;
  info.frameRateNumerator = num;
  info.frameRateDenominator = den;
  return info;
}

// Empty or unreadable text gives 0 with ok false, which lets a caller tell it from a real "0".
uint32_t ToUnsigned(const std::string& text, bool& ok) {
  uint32_t value = 0;
  ok = !text.empty() && XP::Str::ToNum(value, text);
  return ok ? value : 0;
}

}  // namespace

VancControl::VancControl(Talon::CServerDataEngine& engine, XP::CSchedule& schedule, IMemAdapter& fpga)
    : VancControl(engine, schedule, fpga, Seams_t()) {}

VancControl::VancControl(Talon::CServerDataEngine& engine, XP::CSchedule& schedule, IMemAdapter& fpga, Seams_t seams)
    : OpExecuterBase(),
      Talon::IManagedEventSink("<CNotSet>"),
      m_Containers(),
      m_CdpDelegate(),
      m_VbiDelegate(),
      m_Receiver(m_FpgaAdapter, engine),
      m_Cdp(engine),
      m_Vbi(engine),
      m_FpgaAdapter(engine, schedule, fpga, m_Cdp, m_Vbi),
      m_Engine(engine),
      m_Oid(0),
      m_Schedule(schedule),
      m_Fpga(fpga),
      m_708State(ENABLE_DISABLED),
      m_608State(ENABLE_DISABLED),
      m_708Line(9),
      m_Changed(false),
      m_Logger(log4cpp::Category::getInstance("kestrel.VancControl.")) {
  Construct(seams);
}

// The receiver's address and the device are set, and the packet path is joined up, before
// Initialize, so nothing received early lacks a taker. The device is moved out of the seams, which
// cannot supply it a second time.
void VancControl::Construct(Seams_t& seams) {
  UserDataAdapter::Config_t receiver;
  if (seams.receiver) {
    receiver = *seams.receiver;
  } else {
    receiver.peer = HisiUpgradeSettings_t::Load(m_Logger).socAddress;
    receiver.port = USER_DATA_PORT;
  }
  m_Receiver.SetConfig(receiver);
  if (seams.device) m_FpgaAdapter.SetDevice(std::move(seams.device));
  m_CdpDelegate = m_Cdp.GetSubscriber();
  m_VbiDelegate = m_Vbi.GetSubscriber();
  m_Cdp.Subscribe(ContainerRelay());
  Subscribe(FpgaRelay());
  m_Receiver.Subscribe(PacketRouter());
  Initialize();
  // Engine events are asked for last, so HandleEvent finds the adapter and both converters already
  // set up.
  for (const char* label : kFollowed) m_Engine.SubscribeVar(label, this, ".%");
}

// Takes down the links made in Construct, using functors built by the same helpers so that they
// match the subscribed ones. Engine callbacks must be over before the members go, because
// HandleEvent uses the adapter and the converters.
VancControl::~VancControl() {
  m_Cdp.Unsubscribe(ContainerRelay());
  m_Receiver.Unsubscribe(PacketRouter());
  Unsubscribe(FpgaRelay());
  for (const char* label : kFollowed) m_Engine.UnsubscribeVar(label, this, ".%");
  m_Engine.UnsubscribeAllAndWait(this);
  m_Receiver.Stop();
}

XP::CFunctor<void(const Vireo::AdpContainer&)> VancControl::ContainerRelay() {
  return XP::INTERNAL::GetFunctorFactory(&VancControl::GetAdpContainer).Bind<&VancControl::GetAdpContainer>(this);
}

// Bound to the adapter and not to this object, so a published container goes straight into
// FpgaCcAdapter.
XP::CFunctor<void(const Vireo::AdpContainer&)> VancControl::FpgaRelay() {
  return XP::INTERNAL::GetFunctorFactory(&FpgaCcAdapter::GetAdpContainer)
      .Bind<&FpgaCcAdapter::GetAdpContainer>(&m_FpgaAdapter);
}

XP::CFunctor<void(const Vireo::CcPacket_t&)> VancControl::PacketRouter() {
  return XP::INTERNAL::GetFunctorFactory(&VancControl::GetCcPacket).Bind<&VancControl::GetCcPacket>(this);
}

// The order matters: the groups are created before UpdateVars reads the settings, and the adapter
// is initialised before UpdateAnc gives it the line number and clears its buffers.
bool VancControl::Initialize() {
  m_Logger.debug("VancControl::%s() - Initialize", "Initialize");
  SetupOutputDG();
  m_FpgaAdapter.Initialize();
  m_Receiver.Initialize();
  UpdateVars();
  UpdateAnc();
  return true;
}

void VancControl::StopThreads() {
  // The receiver goes first, so no new packets come in while the adapter stops.
  m_Receiver.Stop();
  m_FpgaAdapter.Stop();
}

void VancControl::SetupOutputDG() {
  m_Engine.CreateGroup("Anc", m_Oid, this, Talon::CParam(), Talon::CParam(), Talon::CParam());
  m_Engine.CreateGroup("AncStatus", m_Oid, this, Talon::CParam(), Talon::CParam(), Talon::CParam());
}

void VancControl::UpdateVars() {
  bool ok = false;
  // A failed read or a text that is not a number gives 0, for the line number too, so the
  // constructor's 9 does not outlive it.
  auto read = [&](const char* label) {
    Talon::CRet ret = m_Engine.GetVar(Talon::DB_AUTH_USER, label, m_Oid, true);
    return ret.Success() ? ToUnsigned(ret.Val().ToString(""), ok) : 0u;
  };
  m_708State = read("cc708State");
  m_708Line = read("cc708LineNum");
  m_608State = read("cc608State");
  // Set whatever was read, so the first UpdateAnc passes the settings on even when they equal the
  // constructor's values.
  m_Changed = true;
  std::printf("cc708Enable: %d - lineNum:%d - cc608Enable: %d \n", int(m_708State), int(m_708Line),
              int(m_608State));
  std::fflush(stdout);
  m_Logger.debug("VancControl::%s() cc708Enable: %d - lineNum:%d - cc608Enable: %d", "UpdateVars", int(m_708State),
                 int(m_708Line), int(m_608State));
}

void VancControl::UpdateAnc() {
  // Testing and clearing in one step, before the settings are read, means a change flagged during
  // the calls below is kept for the next call.
  if (!m_Changed.exchange(false)) return;
  m_FpgaAdapter.SetEmbedLineNum(m_708Line);
  EnableCC708(static_cast<Enable_e>(m_708State.load()));
  EnableCC608(static_cast<Enable_e>(m_608State.load()));
}

// Nothing is left to do here, as HandleOps puts each write into effect at once.
void VancControl::DoApplySettings(const VarCache&) {}

void VancControl::HandleOps(Talon::COpS& op, Talon::CTxnS&, Talon::CServerDataEngine&) {
  m_Logger.debug("VancControl::%s() label: %s inst: %s", "HandleOps", op.Label().c_str(), op.Inst().OidStr().c_str());
  HandleVars(op.Label(), op.Inst(), op.Value());
}

void VancControl::HandleVars(const std::string& label, const Talon::COid& instance, const Talon::CParam& value) {
  m_Logger.debug("VancControl::%s() label: %s inst: %s", "HandleVars", label.c_str(), instance.OidStr().c_str());
  const uint32_t number = value.ToUInt32(0);
  if (label == "cc708State") {
    // The value is stored before the flag is raised, so whoever sees the flag in UpdateAnc also
    // reads the new value.
    m_708State = number;
    m_Changed = true;
  } else if (label == "cc708LineNum") {
    m_708Line = number;
    m_Changed = true;
  } else if (label == "cc608State") {
    m_608State = number;
    m_Changed = true;
  }
  UpdateAnc();
}

void VancControl::HandleEvent(const std::string& label, const Talon::COid& instance, const std::string& oldValue,
                              const std::string& newValue, const Talon::CParam&) {
  m_Logger.debug("VancControl::%s label %s inst %s oldVal %s newVal %s", "HandleEvent", label.c_str(),
                 instance.OidStr().c_str(), oldValue.c_str(), newValue.c_str());
  bool ok = false;
  const uint32_t code = ToUnsigned(newValue, ok);
  // A value that is not a number is a code outside the tables.
  const int parsed = ok ? static_cast<int>(code) : -1;
  Vireo::VideoCodecInfo_t info;
  if (label == "sdioutputVideoFormat") {
    // Clears both buffers before the format changes, so captions buffered for the old one are not
    // carried over. m_708State and m_608State stay untouched, which lets the calls at the end
    // return to the configured choice.
    EnableCC708(ENABLE_DISABLED);
    EnableCC608(ENABLE_DISABLED);
    Translate(static_cast<SdiVideoFormat_e>(parsed), info);
    SetVideoOutputCodecInfo(info);
    m_FpgaAdapter.SetVideoFormat(static_cast<SdiVideoFormat_e>(parsed));
  } else if (label == "videoFrameRate") {
    EnableCC708(ENABLE_DISABLED);
    EnableCC608(ENABLE_DISABLED);
    m_Logger.debug("VancControl::HandleEvent() - input video frame rate = %d\n", parsed);
    Translate(static_cast<VideoFrameRate_e>(parsed), info);
    SetVideoInputCodecInfo(info);
  } else {
    return;
  }
  EnableCC708(static_cast<Enable_e>(m_708State.load()));
  EnableCC608(static_cast<Enable_e>(m_608State.load()));
}

// The switches are independent: a packet may go to both converters, to one or to neither. Any
// state other than ENABLE_ENABLED counts as off.
void VancControl::GetCcPacket(const Vireo::CcPacket_t& packet) {
  if (m_708State == ENABLE_ENABLED) m_CdpDelegate(packet);
  if (m_608State == ENABLE_ENABLED) m_VbiDelegate(packet);
}

// Both converters are told whatever the switches say, so a kind turned on later already has the
// current format.
void VancControl::SetVideoOutputCodecInfo(const Vireo::VideoCodecInfo_t& info) {
  m_Cdp.SetVideoOutputCodecInfo(info);
  m_Vbi.SetVideoOutputCodecInfo(info);
}

void VancControl::SetVideoInputCodecInfo(const Vireo::VideoCodecInfo_t& info) {
  m_Cdp.SetVideoInputCodecInfo(info);
  m_Vbi.SetVideoInputCodecInfo(info);
}

// Only turning off needs work here, since GetCcPacket tests the switch itself. Buffer 0 belongs to
// 708 and buffer 1 to 608.
void VancControl::EnableCC708(Enable_e state) {
  if (state != ENABLE_ENABLED) m_FpgaAdapter.ClearBuf(0);
}

void VancControl::EnableCC608(Enable_e state) {
  if (state != ENABLE_ENABLED) m_FpgaAdapter.ClearBuf(1);
}

void VancControl::Translate(VideoFrameRate_e rate, Vireo::VideoCodecInfo_t& info) {
  static const uint32_t kRates[9][2] = {{0, 1},     {24000, 1001}, {24, 1},       {25, 1}, {30000, 1001},
                                        {30, 1},    {50, 1},       {60000, 1001}, {60, 1}};
  // Codes outside 1 to 8 fall back to row 0: code 4 gives 30000/1001, about 29.97 frames per
  // second, while 9 or -1 gives 0/1.
  const int r = rate >= 1 && rate <= 8 ? rate : 0;
  info = Vireo::VideoCodecInfo_t();
  info.frameRateNumerator = kRates[r][0];
  info.frameRateDenominator = kRates[r][1];
}

void VancControl::Translate(SdiVideoFormat_e format, Vireo::VideoCodecInfo_t& info) {
  // Switching on the plain number lets codes outside the enum, such as the -1 from HandleEvent,
  // reach the default. Several codes share a result: 7 and 12 both give 1080 lines at 24000/1001.
  switch (static_cast<int>(format)) {
    case 0: case 1: info = Info(480, 30000, 1001); break;
    case 2: case 3: info = Info(576, 25, 1); break;
    case 4: info = Info(720, 50, 1); break;
    case 5: info = Info(720, 60000, 1001); break;
    case 6: info = Info(720, 60, 1); break;
    case 7: case 12: info = Info(1080, 24000, 1001); break;
    case 8: case 13: info = Info(1080, 24, 1); break;
    case 9: case 14: info = Info(1080, 25, 1); break;
    case 10: case 15: info = Info(1080, 30000, 1001); break;
    case 11: case 16: info = Info(1080, 30, 1); break;
    case 17: info = Info(1080, 50, 1); break;
    case 18: info = Info(1080, 60000, 1001); break;
    case 19: info = Info(1080, 60, 1); break;
    // An unknown format has height 0 and rate 0; the denominator stays 1, so dividing by it is
    // still defined.
    default: info = Info(0, 0, 1); break;
  }
}
