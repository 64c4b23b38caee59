// The receiver of the FPGA's output copy (see TsPacketRxInterface.h).
#include "TsPacketRxInterface.h"

namespace {

// ConfigureRegister spells the same group and port out again as hex words, so a change here must
// be made there too, or the socket listens where the FPGA does not send.
const char* const kGroup = "227.10.20.85";
const unsigned short kPort = 1234;

}  // namespace

TsPacketRxInterface::TsPacketRxInterface(IMemAdapter& memory, Pause::Function_t pause)
    : m_memAdapter(memory),
      m_logger(log4cpp::Category::getInstance("vmx.tspacketrxinterface")),
      m_pause(pause ? pause : Pause::Function_t(&Pause::Sleep)) {
  m_logger.debug(" TsPacketRxInterface::%s() ", "TsPacketRxInterface");
  m_ipConfig.destinationIp = XP::CIpAddress(kGroup);
  m_ipConfig.destinationPort = kPort;
  m_socket.Subscribe(PacketFunctor());
  m_socket.SubscribeIpStatus(StatusFunctor());
  ConfigureRegister();
  Configure();
}

TsPacketRxInterface::~TsPacketRxInterface() {
  m_logger.debug(" TsPacketRxInterface::%s() ", "~TsPacketRxInterface");
  // Stopping comes first, so the copy is switched off and the socket stopped before its
  // subscriptions go.
  Stop();
  m_socket.Unsubscribe(PacketFunctor());
  m_socket.UnsubscribeIpStatus(StatusFunctor());
}

// Each call builds a new functor; the destructor's Unsubscribe therefore relies on functors bound
// to the same object and method comparing equal.
Vireo::TsInput::PacketFunctor_t TsPacketRxInterface::PacketFunctor() {
  return XP::INTERNAL::GetFunctorFactory(&TsPacketRxInterface::PutTsPacket)
      .Bind<&TsPacketRxInterface::PutTsPacket>(this);
}

Vireo::TsInputIp::IpStatusFunctor_t TsPacketRxInterface::StatusFunctor() {
  return XP::INTERNAL::GetFunctorFactory(&TsPacketRxInterface::UpdateStatus)
      .Bind<&TsPacketRxInterface::UpdateStatus>(this);
}

// Only records the name: a running receiver keeps its adapter until the next Process or
// Update(true). It also arms Update, which does nothing before a name was set.
void TsPacketRxInterface::SetNic(const std::string& name) {
  m_logger.debug(" TsPacketRxInterface::%s() Nic(%s)", "SetNic", name.c_str());
  m_ipConfig.nic = name;
  m_nicSet = true;
}

void TsPacketRxInterface::SetDestinationIp(const XP::CIpAddress& address) {
  m_logger.debug(" TsPacketRxInterface::%s() ipAddress(%s)", "SetDestinationIp", address.GetIp().c_str());
  m_ipConfig.destinationIp = address;
}

void TsPacketRxInterface::SetDestinationPort(unsigned short port) {
  m_logger.debug(" TsPacketRxInterface::%s() port(%u)", "SetDestinationPort", static_cast<unsigned>(port));
  m_ipConfig.destinationPort = port;
}

// One latch of the entry words: 1360 low, high, low, 100 ms apart.
void TsPacketRxInterface::Pulse() {
  m_memAdapter.Write(kRegEntryStrobe, 0);
  m_pause(100);
  m_memAdapter.Write(kRegEntryStrobe, 1);
  m_pause(100);
  m_memAdapter.Write(kRegEntryStrobe, 0);
}

// With the default pause this blocks its caller, the constructor included, for about 400 ms: two
// pulses of two 100 ms waits.
void TsPacketRxInterface::ConfigureRegister() {
  m_logger.debug(" TsPacketRxInterface::%s() ", "ConfigureRegister");
  // The copy stays off while the entry is rewritten in two halves; Start switches it on again.
  m_memAdapter.Write(kRegCopySwitch, 0);
  // The group's address, then its MAC (01:00:5E:0A:14:55) and the port.
  m_memAdapter.Write(kRegEntrySelect, 0);
  m_memAdapter.Write(kRegEntryWord0, 0);
  // The address byte by byte: E3 is 227, 0A is 10, 14 is 20 and 55 is 85.
  m_memAdapter.Write(kRegEntryWord1, 0xE30A1455);
  Pulse();
  m_memAdapter.Write(kRegEntrySelect, 256);
  m_memAdapter.Write(kRegEntryWord0, 0x01005E0A);
  // The MAC runs over both words: 01005E0A holds its first four bytes, 1455 its last two, and 04D2
  // is port 1234.
  m_memAdapter.Write(kRegEntryWord1, 0x145504D2);
  Pulse();
}

void TsPacketRxInterface::Configure() {
  m_logger.debug(" TsPacketRxInterface::%s() ", "Configure");
  SetDestinationIp(XP::CIpAddress(kGroup));
  SetDestinationPort(kPort);
}

bool TsPacketRxInterface::Process() {
  m_logger.debug(" TsPacketRxInterface::%s() ", "Process");
  for (size_t attempt = 0; attempt < kAttempts; ++attempt) {
    if (m_socket.ConfigureIp(m_ipConfig)) {
      m_failureLogged = false;
      Start();
      return true;
    }
    // A retried receiver logs its failures once until it starts again.
    if (!m_failureLogged) m_logger.error("%s()%d: Configuration failed.  Attempt %zu", "Process", __LINE__, attempt);
  }
  // Set only after the loop, so the first failed call logs each of its attempts, 0 to 2, and later
  // calls stay quiet until a success clears the flag.
  m_failureLogged = true;
  return false;
}

void TsPacketRxInterface::Start() {
  m_logger.debug(" TsPacketRxInterface::%s() ", "Start");
  if (m_ipConfig.nic == "eth0") {
    m_memAdapter.Write(kRegCopySwitch, 1);
    m_logger.debug(" TsPacketRxInterface::%s() --- Send to eth0 ---", "Start");
  } else if (m_ipConfig.nic == "eth1") {
    m_memAdapter.Write(kRegCopySwitch, 2);
    m_logger.debug(" TsPacketRxInterface::%s() --- Send to eth1 ---", "Start");
  }
  m_socket.Start();
  m_started.store(true);
  if (m_ipConfig.destinationIp.IsMulticast()) {
    m_logger.debug(" TsPacketRxInterface::%s() Join to multicast group", "Start");
    m_socket.SendIgmpJoin();
  }
}

// Undoes Start from the source on: the copy is switched off, then the group is left while the
// socket still runs, and the socket stops last.
void TsPacketRxInterface::Stop() {
  m_logger.debug(" TsPacketRxInterface::%s() ", "Stop");
  m_memAdapter.Write(kRegCopySwitch, 0);
  if (m_ipConfig.destinationIp.IsMulticast()) m_socket.SendIgmpLeave();
  m_socket.Stop();
  m_started.store(false);
}

void TsPacketRxInterface::Update(bool restart) {
  m_logger.debug(" TsPacketRxInterface::%s() ", "Update");
  if (!m_nicSet || !restart) return;
  Stop();
  m_logger.debug(" TsPacketRxInterface::%s() --- Stop previous Nic and Update new one ---", "Update");
  // If this fails the receiver stays stopped, and IsStarted tells the caller so.
  Process();
  m_logger.debug(" TsPacketRxInterface::%s() --- Process receiving with new nic ---", "Update");
}

void TsPacketRxInterface::UpdateStatus(const Vireo::TsInputIp::IpStatus_t& status) {
  // 0 means a shape not yet known; more than 7 cannot be sent in one 1316-byte message.
  const unsigned int count =
      status.packetsPerDatagram == 0 || status.packetsPerDatagram > 7 ? 7 : status.packetsPerDatagram;
  // Stored before the subscribers run, so GetPacketsPerFrame called from a callback already gives
  // the new count. Reports of 0 and 9 both become 7, while 4 stays 4.
  m_packetsPerFrame.store(count);
  m_packetsPerFrameStatus(count);
}
