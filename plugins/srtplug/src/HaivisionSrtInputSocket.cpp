// The receiving SRT socket (see HaivisionSrtInputSocket.h).
#include "HaivisionSrtInputSocket.h"

#include "HaivisionSrtLog.h"

namespace {

uint64_t SignExtended(int value) { return static_cast<uint64_t>(static_cast<int64_t>(value)); }

}  // namespace

HaivisionSrtInputSocket::HaivisionSrtInputSocket(const Vireo::SrtInputConfig_t& config)
    : HaivisionSrtSocketBase(config), m_Config(&config) {
  Open(config);
  m_Config = nullptr;
}

bool HaivisionSrtInputSocket::ConfigureOptions() {
  if (!SetInt(SRTO_RCVLATENCY, static_cast<int>(m_Config->latency), "SRTO_RCVLATENCY configuration fail : %s"))
    return false;
  const int window = BUFFER_SIZE / (static_cast<int>(m_Config->payloadSize) + SRT_HEADER_SIZE);
  if (!SetInt(SRTO_FC, window, "SRTO_FC configuration fail : %s")) return false;
  if (!SetInt(SRTO_RCVBUF, BUFFER_SIZE, "SRTO_RCVBUF configuration fail : %s")) return false;
  return SetFlag(SRTO_PASSPHRASE, m_Config->passphrase.data(), static_cast<int>(m_Config->passphrase.size()),
                 "SRTO_PASSPHRASE configuration fail : %s");
}

bool HaivisionSrtInputSocket::ConfigurePostConnectOptions() {
  return SetBool(SRTO_RCVSYN, m_Blocking, "SRTO_RCVSYN configuration fail : %s");
}

int HaivisionSrtInputSocket::Read(XP::CSlice<unsigned char>& slice) {
  const SRTSOCKET s = m_Socket.load();
  if (s == INVALID_SOCK) {
    static HaivisionSrtLog noSocket(log4cpp::Priority::WARN);
    noSocket.Print("%s invalid m_Socket.", "Read");
    return 0;
  }
  const int n = srt_recvmsg(s, reinterpret_cast<char*>(slice.GetBegin()), static_cast<int>(slice.GetSize()));
  if (n == SRT_ERROR) {
    static HaivisionSrtLog readError(log4cpp::Priority::WARN);
    readError.Print("%s SRT_ERROR %s", "Read", srt_getlasterror_str());
    return 0;
  }
  return n;
}

void HaivisionSrtInputSocket::TranslateInputStats(const CBytePerfMon& stats, Vireo::SrtInputStatus_t& status) {
  TranslateStats(stats, status);
  status.bufferSize = SignExtended(stats.msRcvBuf);
  status.latency = SignExtended(stats.msRcvTsbPdDelay);
  status.naks = SignExtended(stats.pktSentNAK);
  status.receivedPackets = static_cast<uint64_t>(stats.pktRecv);
  status.receivedBytes = stats.byteRecv;
  status.lostPackets = SignExtended(stats.pktRcvLoss);
  status.uncorrectedPackets = SignExtended(stats.pktRcvDrop);
  status.linkBandwidth = stats.mbpsBandwidth > 0 ? static_cast<uint64_t>(stats.mbpsBandwidth * 1000000.0) : 0;
  // Packets dropped can outnumber those reported lost within one interval: never below 0.
  const int64_t recovered = static_cast<int64_t>(stats.pktRcvLoss) - static_cast<int64_t>(stats.pktRcvDrop);
  status.recoveredPackets = recovered > 0 ? static_cast<uint64_t>(recovered) : 0;
}

void HaivisionSrtInputSocket::GetStats(Vireo::SrtInputStatus_t& status, bool clear) {
  CBytePerfMon stats;
  if (ReadStats(stats, clear)) TranslateInputStats(stats, status);
}

void HaivisionSrtInputSocket::GetStatus(Vireo::SrtInputStatus_t& status) {
  HaivisionSrtSocketBase::GetStatus(status);
  ReadKeyState(SRTO_RCVKMSTATE, status.decryptionState);
}
