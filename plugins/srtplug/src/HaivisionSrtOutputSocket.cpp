// The sending SRT socket (see HaivisionSrtOutputSocket.h).
#include "HaivisionSrtOutputSocket.h"

#include "HaivisionSrtLog.h"
#include "MyPrintf.h"

namespace {

uint64_t SignExtended(int value) { return static_cast<uint64_t>(static_cast<int64_t>(value)); }
uint64_t BitsPerSecond(double mbps) { return mbps > 0 ? static_cast<uint64_t>(mbps * 1000000.0) : 0; }

}  // namespace

HaivisionSrtOutputSocket::HaivisionSrtOutputSocket(const Vireo::SrtOutputConfig_t& config)
    : HaivisionSrtSocketBase(config), m_Config(&config) {
  Open(config);
  m_Config = nullptr;
}

bool HaivisionSrtOutputSocket::ConfigureOptions() {
  const Vireo::SrtOutputConfig_t& c = *m_Config;
  if (!SetBool(SRTO_SENDER, true, "srt_setsockflag SRTO_SENDER error : %s")) return false;
  const int64_t maxBandwidth = 0;
  if (!SetFlag(SRTO_MAXBW, &maxBandwidth, sizeof maxBandwidth, "srt_setsockflag SRTO_MAXBW error : %s")) return false;
  if (!SetInt(SRTO_PEERLATENCY, static_cast<int>(c.latency), "SRTO_PEERLATENCY configuration fail : %s")) return false;
  if (!SetInt(SRTO_SNDBUF, BUFFER_SIZE, "SRTO_SNDBUF configuration fail : %s")) return false;
  if (!SetInt(SRTO_IPTTL, c.timeToLive, "srt_setsockflag SRTO_IPTTL error : %s")) return false;
  if (!SetInt(SRTO_IPTOS, c.typeOfService, "srt_setsockflag SRTO_IPTOS error : %s")) return false;
  int keyLength = 0;
  if (!c.passphrase.empty()) {
    if (c.encryptionMode == Vireo::SrtEncryptionAes16) keyLength = 16;
    else if (c.encryptionMode == Vireo::SrtEncryptionAes32) keyLength = 32;
  }
  if (!SetInt(SRTO_PBKEYLEN, keyLength, "srt_setsockflag SRTO_PBKEYLEN error : %s")) return false;
  static const std::string kNone;
  const std::string& passphrase = c.encryptionMode != Vireo::SrtEncryptionNone ? c.passphrase : kNone;
  return SetFlag(SRTO_PASSPHRASE, passphrase.data(), static_cast<int>(passphrase.size()),
                 "SRTO_PASSPHRASE configuration fail : %s");
}

bool HaivisionSrtOutputSocket::ConfigurePostConnectOptions() {
  const Vireo::SrtOutputConfig_t& c = *m_Config;
  if (!SetBool(SRTO_SNDSYN, m_Blocking, "srt_setsockflag SRTO_SNDSYN error : %s")) return false;
  if (!SetInt(SRTO_SNDTIMEO, 0, "srt_setsockflag SRTO_SNDTIMEO error : %s")) return false;
  if (c.bandwidthOverhead < 5 || c.bandwidthOverhead > 100) {
    XP::MyPrintf("Invalid bandwidth overhead.");
    return false;
  }
  return SetInt(SRTO_OHEADBW, static_cast<int>(c.bandwidthOverhead), "srt_setsockflag SRTO_OHEADBW error : %s");
}

int HaivisionSrtOutputSocket::Write(const XP::CSlice<unsigned char>& slice) {
  const int n =
      srt_send(m_Socket.load(), reinterpret_cast<const char*>(slice.GetBegin()), static_cast<int>(slice.GetSize()));
  if (n == SRT_ERROR) {
    static HaivisionSrtLog writeError(log4cpp::Priority::WARN);
    writeError.Print("%s fail %s", "Write", srt_getlasterror_str());
    return 0;
  }
  return n;
}

void HaivisionSrtOutputSocket::TranslateOutputStats(const CBytePerfMon& stats, Vireo::SrtOutputStatus_t& status) {
  TranslateStats(stats, status);
  status.bufferSize = SignExtended(stats.msSndBuf);
  status.latency = SignExtended(stats.msSndTsbPdDelay);
  status.naks = SignExtended(stats.pktRecvNAK);
  status.sentPackets = static_cast<uint64_t>(stats.pktSent);
  status.sentBytes = stats.byteSent;
  status.resentPackets = SignExtended(stats.pktRetrans);
  status.resentBytes = stats.byteRetrans;
  status.droppedPackets = SignExtended(stats.pktSndDrop);
  status.maximumBandwidth = BitsPerSecond(stats.mbpsMaxBW);
  status.pathMaximumBandwidth = BitsPerSecond(stats.mbpsBandwidth);
}

void HaivisionSrtOutputSocket::GetStats(Vireo::SrtOutputStatus_t& status, bool clear) {
  CBytePerfMon stats;
  if (ReadStats(stats, clear)) TranslateOutputStats(stats, status);
}

void HaivisionSrtOutputSocket::GetStatus(Vireo::SrtOutputStatus_t& status) {
  HaivisionSrtSocketBase::GetStatus(status);
  ReadKeyState(SRTO_SNDKMSTATE, status.remoteDecryptionState);
}
