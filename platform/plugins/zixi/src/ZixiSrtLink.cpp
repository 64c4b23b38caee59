// What the Zixi stand-in's stream objects share (see ZixiSrtLink.h).
#include "ZixiSrtLink.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cmath>

namespace ZixiSrt {

namespace {

// These helpers choose the next remote to call, translate settings into SRT options, and turn
// libsrt's results into status values. RemoteCursor keeps its position, attempt count and last
// error under one mutex: Next picks and counts an attempt, then Connected or Failed records how it
// ended. Receive counters go through Add and Totals, are reduced to a difference by Since, and
// reach the status through FillCounters. Subtractions stop at zero, so counters that fall behind
// their base cannot wrap to huge values.
uint64_t Less(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }
// Clamps before the cast, as a negative counter would otherwise become an enormous unsigned one.
uint64_t NonNegative(int64_t v) { return v > 0 ? static_cast<uint64_t>(v) : 0; }

bool Usable(const Remote_t& r) { return !r.host.empty() && r.port != 0; }

}  // namespace

bool LookUpHost(const std::string& host, XP::CIpAddress& out) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* result = nullptr;
  // The lookup blocks, and out is left untouched when it fails.
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || !result) return false;
  const sockaddr_in* sa = reinterpret_cast<const sockaddr_in*>(result->ai_addr);
  out = XP::CIpAddress(static_cast<unsigned int>(ntohl(sa->sin_addr.s_addr)));
  ::freeaddrinfo(result);
  return true;
}

RemoteCursor::RemoteCursor(std::vector<Remote_t> remotes, Resolver_t resolver)
    : m_Remotes(std::move(remotes)), m_Resolver(resolver ? resolver : Resolver_t(&LookUpHost)) {}

bool RemoteCursor::HasUsable() const {
  // No lock is needed because the list is const after construction.
  for (const Remote_t& r : m_Remotes)
    if (Usable(r)) return true;
  return false;
}

bool RemoteCursor::Next(XP::CIpAddress& address, uint16_t& port, std::chrono::milliseconds& pause) {
  std::string host;
  {
    std::lock_guard<std::mutex> lock(m_Lock);
    pause = std::chrono::milliseconds(0);
    const int n = static_cast<int>(m_Remotes.size());
    int next = m_Current;
    // The search starts after the last remote tried and wraps, so it comes back to that same
    // remote when no other is usable.
    for (int i = 0; i < n; ++i) {
      next = (next + 1) % n;
      if (Usable(m_Remotes[next])) break;
    }
    // The loop can also end without finding a usable entry, hence the second test; nothing is
    // counted in that case.
    if (n == 0 || !Usable(m_Remotes[next])) return false;
    int usable = 0;
    for (const Remote_t& r : m_Remotes) usable += Usable(r);
    // A whole round of attempts without a connection: pause before the next one.
    if (m_Attempts >= usable) {
      pause = std::chrono::milliseconds(ROUND_PAUSE_MS);
      m_Attempts = 0;
    }
    ++m_Attempts;
    // The position moves before the lookup, so a host that does not resolve is passed over next
    // time.
    m_Current = next;
    m_Connected = false;
    host = m_Remotes[next].host;
    port = m_Remotes[next].port;
  }
  // Resolving happens outside the lock, so a slow lookup does not hold up status readers; Failed
  // also takes this non-recursive mutex itself.
  XP::CIpAddress resolved(host);
  if (resolved == XP::CIpAddress() && host != "0.0.0.0" && !m_Resolver(host, resolved)) {
    Failed(Vireo::ZixiErrorNotFound);
    return false;
  }
  address = resolved;
  return !(address == XP::CIpAddress());
}

void RemoteCursor::Connected() {
  std::lock_guard<std::mutex> lock(m_Lock);
  m_Connected = true;
  // Clearing the count gives a later loss a full round of immediate attempts before any pause.
  m_Attempts = 0;
  m_Error = Vireo::ZixiErrorNone;
}

void RemoteCursor::Failed(Vireo::ZixiConnectionError_e error) {
  // The attempt was already counted by Next, so only the state and the error change.
  std::lock_guard<std::mutex> lock(m_Lock);
  m_Connected = false;
  m_Error = error;
}

void RemoteCursor::Lost() { Failed(Vireo::ZixiErrorRemoteDisconnected); }

uint32_t RemoteCursor::ConnectedIndex() const {
  std::lock_guard<std::mutex> lock(m_Lock);
  // Unusable rows count too: list index 2 is reported as 3.
  return m_Connected ? static_cast<uint32_t>(m_Current + 1) : 0;
}

Vireo::ZixiConnectionError_e RemoteCursor::Error() const {
  std::lock_guard<std::mutex> lock(m_Lock);
  // Next does not clear the error, so the last failure stays visible until a connection succeeds.
  return m_Error;
}

std::string PacketFilter(uint32_t fecOverhead) {
  if (fecOverhead == 0) return std::string();
  // An overhead of 20 gives 5 columns, 30 gives 3, 1 is held to 64 and 80 is raised to 2.
  long cols = std::lround(100.0 / fecOverhead);
  if (cols < 2) cols = 2;
  if (cols > 64) cols = 64;
  return "fec,cols:" + std::to_string(cols) + ",rows:1";
}

int KeyLength(Vireo::ZixiCryptoMode_e mode) {
  switch (mode) {
    case Vireo::ZixiCryptoAes128:
      return 16;
    case Vireo::ZixiCryptoAes192:
      return 24;
    case Vireo::ZixiCryptoAes256:
      return 32;
    default:
      return 0;
  }
}

std::string Passphrase(Vireo::ZixiCryptoMode_e mode, const std::string& key, const std::string& password) {
  return mode == Vireo::ZixiCryptoNone ? password : key;
}

bool PassphraseAcceptable(const std::string& passphrase) {
  return passphrase.empty() || (passphrase.size() >= 10 && passphrase.size() <= 79);
}

Vireo::ZixiConnectionError_e Classify(int reason) {
  // 1401 must be tested before the range below, which contains it.
  if (reason == SRT_REJ_BADSECRET || reason == SRT_REJ_UNSECURE || reason == 1401) return Vireo::ZixiErrorNotAuthorized;
  if (reason >= 1400 && reason <= 1599) return Vireo::ZixiErrorNotFound;
  return Vireo::ZixiErrorDiscoveryTimeout;
}

Vireo::ZixiDecryptionState_e DecryptionState(int kmState) {
  if (kmState == SRT_KM_S_SECURED) return Vireo::ZixiDecryptionOk;
  if (kmState == SRT_KM_S_NOSECRET || kmState == SRT_KM_S_BADSECRET) return Vireo::ZixiDecryptionFailed;
  return Vireo::ZixiDecryptionNone;
}

void ReceiveCounters_t::Add(const CBytePerfMon& s) {
  // These are summed, so passing the same interval twice would count it twice.
  retransmitted += NonNegative(s.pktRcvRetrans);
  belated += NonNegative(s.pktRcvBelated);
}

void ReceiveCounters_t::Totals(const CBytePerfMon& s) {
  // Totals are overwritten, so repeating this call is harmless.
  received = NonNegative(s.pktRecvTotal);
  receivedBytes = s.byteRecvTotal;
  lost = NonNegative(s.pktRcvLossTotal);
  naksSent = NonNegative(s.pktSentNAKTotal);
  dropped = NonNegative(s.pktRcvDropTotal);
  undecrypted = NonNegative(s.pktRcvUndecryptTotal);
  fecExtra = NonNegative(s.pktRcvFilterExtraTotal);
  fecSupply = NonNegative(s.pktRcvFilterSupplyTotal);
}

ReceiveCounters_t ReceiveCounters_t::Since(const ReceiveCounters_t& b) const {
  ReceiveCounters_t d;
  d.received = Less(received, b.received);
  d.receivedBytes = Less(receivedBytes, b.receivedBytes);
  d.lost = Less(lost, b.lost);
  d.naksSent = Less(naksSent, b.naksSent);
  d.dropped = Less(dropped, b.dropped);
  d.undecrypted = Less(undecrypted, b.undecrypted);
  d.fecExtra = Less(fecExtra, b.fecExtra);
  d.fecSupply = Less(fecSupply, b.fecSupply);
  d.retransmitted = Less(retransmitted, b.retransmitted);
  d.belated = Less(belated, b.belated);
  return d;
}

void FillCounters(const ReceiveCounters_t& c, Vireo::ZixiCommonStatus_t& s) {
  s.fecPackets = c.fecExtra;
  s.fecRecoveredPackets = c.fecSupply;
  s.arqRequests = c.naksSent;
  s.arqPackets = c.retransmitted;
  s.arqDuplicatePackets = c.belated;
  // Belated packets count as duplicates, not recoveries. With 10 lost, 3 rebuilt by FEC, 6
  // retransmitted and 1 belated, ARQ recovered 5 and 10 - (3 + 5) = 2 stay missing.
  s.arqRecoveredPackets = Less(c.retransmitted, c.belated);
  s.droppedPackets = c.dropped + c.undecrypted;
  // Uses arqRecoveredPackets, so it must come after that assignment.
  s.notRecoveredPackets = Less(c.lost, c.fecSupply + s.arqRecoveredPackets);
}

}  // namespace ZixiSrt
