// The shared half of the SRT sockets (see HaivisionSrtSocketBase.h).
#include "HaivisionSrtSocketBase.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include "HaivisionSrtLog.h"
#include "MyPrintf.h"

namespace {

sockaddr_in MakeAddress(const XP::CIpAddress& address, uint16_t port) {
  sockaddr_in sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(address.GetIpInt());
  return sa;
}

}  // namespace

HaivisionSrtSocketBase::HaivisionSrtSocketBase(const Vireo::SrtCommonConfig_t& config)
    : m_CallMode(config.callMode),
      m_StreamId(config.streamId),
      m_RemoteAddress(config.remoteIp),
      m_RemotePort(config.remotePort),
      m_LocalAddress(config.localIp),
      m_LocalPort(config.localPort) {}

HaivisionSrtSocketBase::~HaivisionSrtSocketBase() { Close(); }

void HaivisionSrtSocketBase::Open(const Vireo::SrtCommonConfig_t& config) {
  m_Blocking = true;
  SRTSOCKET s = srt_create_socket();
  if (s == SRT_INVALID_SOCK) {
    XP::MyPrintf("srt_socket error : %s", srt_getlasterror_str());
    return;
  }
  m_Socket.store(s);
  if (!ConfigurePreConnectOptions(config) || !ConfigureOptions() || !ConfigurePostConnectOptions()) {
    // Half-configured sockets are never used: closed, the owner sees SrtSocketClosed.
    Close();
    return;
  }
  BindToLocalAddress();
}

bool HaivisionSrtSocketBase::SetFlag(SRT_SOCKOPT option, const void* value, int length, const char* message) {
  if (srt_setsockflag(m_Socket.load(), option, value, length) == SRT_ERROR) {
    XP::MyPrintf(message, srt_getlasterror_str());
    return false;
  }
  return true;
}

bool HaivisionSrtSocketBase::ConfigurePreConnectOptions(const Vireo::SrtCommonConfig_t& config) {
  if (!SetInt(SRTO_TRANSTYPE, SRTT_LIVE, "SRTO_TRANSTYPE configuration fail : %s")) return false;
  if (config.payloadSize > 1456) {
    XP::MyPrintf("Invalid maximum payload size.");
    return false;
  }
  if (!SetInt(SRTO_MSS, static_cast<int>(config.payloadSize) + SRT_HEADER_SIZE + UDP_HEADER_SIZE,
              "SRTO_MSS configuration fail : %s"))
    return false;
  if (!SetBool(SRTO_RCVSYN, m_Blocking, "SRTO_RCVSYN configuration fail : %s")) return false;
  if (!SetBool(SRTO_SNDSYN, m_Blocking, "srt_setsockflag SRTO_SNDSYN error : %s")) return false;
  const bool rendezvous = m_CallMode == Vireo::SrtCallModeRendezvous;
  if (rendezvous && !SetBool(SRTO_RENDEZVOUS, true, "SRTO_RENDEZVOUS configuration fail : %s")) return false;
  if (m_CallMode == Vireo::SrtCallModeCaller || rendezvous) {
    int timeout = config.discoveryTimeout == 0 ? SRT_MAX_DISCOVERY_TIMEOUT : static_cast<int>(config.discoveryTimeout);
    if (rendezvous) timeout /= 10;
    if (!SetInt(SRTO_CONNTIMEO, timeout, "SRTO_CONNTIMEO configuration fail : %s")) return false;
    if (!SetFlag(SRTO_STREAMID, m_StreamId.data(), static_cast<int>(m_StreamId.size()),
                 "SRTO_STREAMID configuration fail : %s"))
      return false;
  }
  return SetBool(SRTO_REUSEADDR, true, "SRTO_REUSEADDR configuration fail : %s");
}

bool HaivisionSrtSocketBase::BindToLocalAddress() {
  sockaddr_in sa = MakeAddress(m_LocalAddress, m_LocalPort);
  if (srt_bind(m_Socket.load(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == SRT_ERROR) {
    XP::MyPrintf("srt_bind error : %s", srt_getlasterror_str());
    Close();
    return false;
  }
  return true;
}

bool HaivisionSrtSocketBase::ConnectTo() {
  sockaddr_in sa = MakeAddress(m_RemoteAddress, m_RemotePort);
  if (srt_connect(m_Socket.load(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == SRT_ERROR) {
    static HaivisionSrtLog connectError(log4cpp::Priority::WARN);
    connectError.Print("srt_connect error : %s", srt_getlasterror_str());
    return false;
  }
  return true;
}

bool HaivisionSrtSocketBase::Connect() {
  switch (m_CallMode) {
    case Vireo::SrtCallModeCaller: {
      if (!ConnectTo()) return false;
      if (m_LocalPort == 0) {
        sockaddr_in sa;
        int length = sizeof sa;
        if (srt_getsockname(m_Socket.load(), reinterpret_cast<sockaddr*>(&sa), &length) == SRT_ERROR) {
          static HaivisionSrtLog nameError(log4cpp::Priority::WARN);
          nameError.Print("srt_getsockname error : %s", srt_getlasterror_str());
        } else {
          m_LocalPort = ntohs(sa.sin_port);
        }
      }
      return true;
    }
    case Vireo::SrtCallModeListener: {
      const SRTSOCKET s = m_Socket.load();
      srt_listen_callback(s, &HaivisionSrtSocketBase::SrtTestListenCallback, this);
      if (srt_listen(s, 1) == SRT_ERROR) {
        static HaivisionSrtLog listenError(log4cpp::Priority::WARN);
        listenError.Print("srt_listen error : %s", srt_getlasterror_str());
        return false;
      }
      return AcceptNewClient();
    }
    case Vireo::SrtCallModeRendezvous:
      return ConnectTo();
    default:
      return true;
  }
}

bool HaivisionSrtSocketBase::AcceptNewClient() {
  const SRTSOCKET listener = m_Socket.load();
  sockaddr_in sa;
  int length = sizeof sa;
  const SRTSOCKET accepted = srt_accept(listener, reinterpret_cast<sockaddr*>(&sa), &length);
  if (accepted == SRT_INVALID_SOCK) {
    static HaivisionSrtLog acceptError(log4cpp::Priority::WARN);
    acceptError.Print("srt_accept error : %s", srt_getlasterror_str());
    return false;
  }
  // Close may have run meanwhile: then the accepted socket goes too.
  SRTSOCKET expected = listener;
  if (!m_Socket.compare_exchange_strong(expected, accepted)) {
    srt_close(accepted);
    return false;
  }
  srt_close(listener);
  m_RemoteAddress = XP::CIpAddress(static_cast<unsigned int>(ntohl(sa.sin_addr.s_addr)));
  m_RemotePort = ntohs(sa.sin_port);
  return true;
}

int HaivisionSrtSocketBase::SrtTestListenCallback(void* opaque, SRTSOCKET, int, const struct sockaddr*,
                                                  const char* streamId) {
  const HaivisionSrtSocketBase* self = static_cast<const HaivisionSrtSocketBase*>(opaque);
  const std::string presented = streamId ? streamId : "";
  return presented == self->m_StreamId ? 0 : -1;
}

void HaivisionSrtSocketBase::Close() {
  const SRTSOCKET s = m_Socket.exchange(INVALID_SOCK);
  if (s != INVALID_SOCK) srt_close(s);
}

SrtSocketState_e HaivisionSrtSocketBase::GetSocketState() const {
  switch (srt_getsockstate(m_Socket.load())) {
    case SRTS_INIT:
    case SRTS_OPENED:
      return SrtSocketOpened;
    case SRTS_LISTENING:
    case SRTS_CONNECTING:
      return SrtSocketConnecting;
    case SRTS_CONNECTED:
      return SrtSocketConnected;
    case SRTS_BROKEN:
      return SrtSocketBroken;
    default:
      return SrtSocketClosed;
  }
}

Vireo::SrtConnectionError_e HaivisionSrtSocketBase::GetLastConnectionError() const {
  const int error = srt_getlasterror(nullptr);
  switch (error) {
    case SRT_ENOSERVER:
      return Vireo::SrtErrorDiscoveryTimeout;
    case SRT_ECONNLOST:
      return Vireo::SrtErrorRemoteDisconnected;
    case SRT_ECONNREJ:
    case SRT_ESECFAIL:
      return Vireo::SrtErrorRejected;
    default:
      break;
  }
  const bool other = error == -1 || error == 1000 || error == 1003 || error == 1005 || error == 2000 ||
                     error == 2002 || (error >= 3000 && error <= 3003) || (error >= 4000 && error <= 4004) ||
                     (error >= 5000 && error <= 5015) || (error >= 6000 && error <= 6004) || error == 7000;
  if (!other) return Vireo::SrtErrorNone;
  static HaivisionSrtLog otherError(log4cpp::Priority::WARN);
  otherError.Print("%s Other errors: %s", "GetLastConnectionError", srt_getlasterror_str());
  return Vireo::SrtErrorOther;
}

uint32_t HaivisionSrtSocketBase::TranslateDecryptionState(SRT_KM_STATE state) {
  const int value = static_cast<int>(state);
  return value >= 1 && value <= 4 ? static_cast<uint32_t>(value) : 0;
}

void HaivisionSrtSocketBase::GetStatus(Vireo::SrtCommonStatus_t& status) {
  int keyLength = 0;
  int length = sizeof keyLength;
  if (srt_getsockflag(m_Socket.load(), SRTO_PBKEYLEN, &keyLength, &length) != SRT_ERROR) {
    if (keyLength == 16) status.encryptionMode = Vireo::SrtEncryptionAes16;
    else if (keyLength == 32) status.encryptionMode = Vireo::SrtEncryptionAes32;
    else if (keyLength == 0) status.encryptionMode = Vireo::SrtEncryptionNone;
  }
  status.remoteIp = m_RemoteAddress;
  status.remotePort = m_RemotePort;
  status.localPort = m_LocalPort;
}

bool HaivisionSrtSocketBase::ReadStats(CBytePerfMon& stats, bool clear) {
  if (srt_bstats(m_Socket.load(), &stats, clear ? 1 : 0) != SRT_ERROR) return true;
  static HaivisionSrtLog statsError(log4cpp::Priority::WARN);
  statsError.Print("srt_bstats fail : %s", srt_getlasterror_str());
  return false;
}

void HaivisionSrtSocketBase::ReadKeyState(SRT_SOCKOPT option, Vireo::SrtDecryptionState_e& state) const {
  int value = 0;
  int length = sizeof value;
  if (srt_getsockflag(m_Socket.load(), option, &value, &length) != SRT_ERROR)
    state = static_cast<Vireo::SrtDecryptionState_e>(TranslateDecryptionState(static_cast<SRT_KM_STATE>(value)));
}

void HaivisionSrtSocketBase::TranslateStats(const CBytePerfMon& stats, Vireo::SrtCommonStatus_t& status) {
  status.upTime = static_cast<uint64_t>(stats.msTimeStamp);
  // Whole milliseconds; libsrt never reports a negative time, and a cast of one would be
  // undefined.
  status.roundTripTime = stats.msRTT > 0 ? static_cast<uint64_t>(stats.msRTT) : 0;
}
