// The Zixi stand-in's receiving SRT socket (see ZixiSrtInputSocket.h).
#include "ZixiSrtInputSocket.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include <log4cpp/Category.hh>

// Each socket is built and configured inside its constructor, then connected, read and polled for
// statistics by its owner. Connect takes a remote from the shared cursor and reports the outcome
// back to it, which decides where a later attempt goes. Read returns single messages and keeps a
// jitter figure that GetStats picks up through an atomic. GetStats turns libsrt's counters into
// values since a movable base. m_Config is valid only while Open runs, since the caller's
// configuration may not outlive the constructor.
ZixiSrtInputSocket::ZixiSrtInputSocket(const ZixiSrtInputConfig_t& config)
    : HaivisionSrtSocketBase(config), m_Config(&config), m_Cursor(config.cursor) {
  Open(config);
  m_Config = nullptr;
}

int ZixiSrtInputSocket::ReceiveBufferBytes(uint32_t latencyMs) {
  // The buffer holds the latency plus one second of stream: 1000 ms gives 3932160 * 2000 / 1000 =
  // 7864320 bytes. The 64-bit product cannot overflow for any 32-bit latency.
  const uint64_t bytes = RATE_BYTES_PER_S * (static_cast<uint64_t>(latencyMs) + 1000) / 1000;
  return static_cast<int>(bytes < static_cast<uint64_t>(BUFFER_SIZE) ? bytes : BUFFER_SIZE);
}

bool ZixiSrtInputSocket::ConfigureOptions() {
  const ZixiSrtInputConfig_t& c = *m_Config;
  const int buffer = ReceiveBufferBytes(c.latency);
  if (!SetInt(SRTO_RCVLATENCY, static_cast<int>(c.latency), "SRTO_RCVLATENCY configuration fail : %s")) return false;
  // libsrt limits the receive buffer to the flow window, which counts packets, so the window must
  // be set before SRTO_RCVBUF.
  if (!SetInt(SRTO_FC, buffer / (static_cast<int>(c.payloadSize) + SRT_HEADER_SIZE) + 32, "SRTO_FC configuration fail : %s"))
    return false;
  if (!SetInt(SRTO_RCVBUF, buffer, "SRTO_RCVBUF configuration fail : %s")) return false;
  if (!c.packetFilter.empty() && !SetFlag(SRTO_PACKETFILTER, c.packetFilter.data(), static_cast<int>(c.packetFilter.size()),
                                          "SRTO_PACKETFILTER configuration fail : %s"))
    return false;
  if (c.keyLength != 0 && !SetInt(SRTO_PBKEYLEN, c.keyLength, "SRTO_PBKEYLEN configuration fail : %s")) return false;
  // A peer whose secret does not match is rejected at connection, which Connect then sees as a
  // reject reason.
  if (!SetBool(SRTO_ENFORCEDENCRYPTION, true, "SRTO_ENFORCEDENCRYPTION configuration fail : %s")) return false;
  return SetFlag(SRTO_PASSPHRASE, c.passphrase.data(), static_cast<int>(c.passphrase.size()),
                 "SRTO_PASSPHRASE configuration fail : %s");
}

bool ZixiSrtInputSocket::ConfigurePostConnectOptions() {
  return SetBool(SRTO_RCVSYN, m_Blocking, "SRTO_RCVSYN configuration fail : %s");
}

bool ZixiSrtInputSocket::Connect() {
  std::chrono::milliseconds pause(0);
  XP::CIpAddress address;
  uint16_t port = 0;
  const bool found = m_Cursor && m_Cursor->Next(address, port, pause);
  // The pause is waited out even when no address was found, so a list of unresolvable hosts does
  // not spin.
  if (pause.count() > 0) std::this_thread::sleep_for(pause);
  if (!found) return false;
  m_RemoteAddress = address;
  m_RemotePort = port;
  const bool connected = HaivisionSrtSocketBase::Connect() && GetSocketState() == SrtSocketConnected;
  // A found address implies a cursor, so it needs no null check here.
  if (connected)
    m_Cursor->Connected();
  else
    m_Cursor->Failed(ZixiSrt::Classify(srt_getrejectreason(m_Socket.load())));
  return connected;
}

int ZixiSrtInputSocket::Read(XP::CSlice<unsigned char>& slice) {
  const SRTSOCKET s = m_Socket.load();
  if (s == INVALID_SOCK) return 0;
  SRT_MSGCTRL control = srt_msgctrl_default;
  const int n = srt_recvmsg2(s, reinterpret_cast<char*>(slice.GetBegin()), static_cast<int>(slice.GetSize()), &control);
  if (n == SRT_ERROR) return 0;
  // Jitter of the source times against the arrival times, smoothed by 1/16 (RFC 3550).
  const int64_t arrival = srt_time_now();
  if (m_LastArrival >= 0 && control.srctime != 0) {
    // An arrival gap of 1300 us against a source gap of 1000 us gives d = 300, moving a jitter of
    // 0 to 18.75, published as 18.
    const int64_t d = (arrival - m_LastArrival) - (control.srctime - m_LastSource);
    m_Jitter += (static_cast<double>(std::llabs(d)) - m_Jitter) / 16.0;
    m_JitterUs.store(static_cast<uint64_t>(m_Jitter));
  }
  m_LastArrival = arrival;
  m_LastSource = control.srctime;
  return n;
}

void ZixiSrtInputSocket::GetStats(ZixiCoreStatus_t& status, bool reset) {
  CBytePerfMon stats;
  // This read clears libsrt's interval counters, so each interval must go through Add exactly
  // once, whether or not a reset is asked.
  if (!ReadStats(stats, true)) return;
  m_Counters.Add(stats);
  m_Counters.Totals(stats);
  const ZixiSrt::ReceiveCounters_t since = m_Counters.Since(m_Base);
  Vireo::ZixiInputStatus_t& z = status.zixi;
  z.upTime = static_cast<uint64_t>(stats.msTimeStamp > 0 ? stats.msTimeStamp : 0);
  z.roundTripTime = stats.msRTT > 0 ? static_cast<uint64_t>(stats.msRTT) : 0;
  z.jitter = m_JitterUs.load();
  z.receivedPackets = since.received;
  z.receivedBytes = since.receivedBytes;
  ZixiSrt::FillCounters(since, z);
  // Moving the base last lets the resetting call still report everything counted up to it.
  if (reset) m_Base = m_Counters;
}

void ZixiSrtInputSocket::GetStatus(ZixiCoreStatus_t& status) {
  int km = 0;
  int length = sizeof km;
  if (srt_getsockflag(m_Socket.load(), SRTO_RCVKMSTATE, &km, &length) != SRT_ERROR)
    status.zixi.decryptionState = ZixiSrt::DecryptionState(km);
}
