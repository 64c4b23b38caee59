// What the Zixi stand-in's input and output share to carry a Zixi stream over SRT: the walk
// over the remotes (list order, unusable entries skipped, host names resolved to IPv4 by a
// replaceable resolver, 1 s on the steady clock after a round without a connection), the
// meaning the stand-in gives to the Zixi settings (FEC overhead as SRT's packet filter,
// crypto mode and key or password as pass phrase and key length), the connection errors
// from libsrt's reject reasons, and the statistics from srt_bstats.
// Threads: ZixiRemoteCursor is shared by a stream object's worker (Next, the outcome
// calls) and its status readers, under its own mutex; the rest are pure functions.
#pragma once

#include <srt/srt.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "CIpAddress.h"
#include "vireo/ZixiRecords.h"

namespace ZixiSrt {

typedef std::function<bool(const std::string& host, XP::CIpAddress& out)> Resolver_t;
// getaddrinfo, IPv4 only.
bool LookUpHost(const std::string& host, XP::CIpAddress& out);

struct Remote_t {
  std::string host;
  uint16_t port = 0;
};

class RemoteCursor {
 public:
  typedef std::chrono::steady_clock Clock_t;
  static constexpr unsigned ROUND_PAUSE_MS = 1000;

  RemoteCursor(std::vector<Remote_t> remotes, Resolver_t resolver);

  // True when some remote has a host and a port.
  bool HasUsable() const;
  // The next usable remote after the last one tried (the first at the start), resolved;
  // pause: how long to wait first (a round ended without a connection). False when the
  // chosen host does not resolve (counted as a failed attempt, error 2).
  bool Next(XP::CIpAddress& address, uint16_t& port, std::chrono::milliseconds& pause);
  void Connected();
  void Failed(Vireo::ZixiConnectionError_e error);
  void Lost();
  // The row number (from 1) of the connected remote, 0 while none.
  uint32_t ConnectedIndex() const;
  Vireo::ZixiConnectionError_e Error() const;

 private:
  mutable std::mutex m_Lock;
  const std::vector<Remote_t> m_Remotes;
  const Resolver_t m_Resolver;
  int m_Current = -1;        // index of the last remote tried
  bool m_Connected = false;
  int m_Attempts = 0;        // attempts since the last connection, within the round
  Vireo::ZixiConnectionError_e m_Error = Vireo::ZixiErrorNone;
};

// "fec,cols:C,rows:1" with C = round(100 / overhead) held to 2-64; empty for 0 (no FEC).
std::string PacketFilter(uint32_t fecOverhead);
// SRTO_PBKEYLEN for a crypto mode: 16, 24, 32; 0 leaves the length to the peer.
int KeyLength(Vireo::ZixiCryptoMode_e mode);
// The pass phrase: the key for modes 1 to 4, else the password (empty: no encryption).
std::string Passphrase(Vireo::ZixiCryptoMode_e mode, const std::string& key, const std::string& password);
// libsrt accepts pass phrases of 10 to 79 characters (or none).
bool PassphraseAcceptable(const std::string& passphrase);
// A failed attempt by libsrt's reject reason: 2 stream id refused (1400-1599 but 1401),
// 3 secret refused (bad secret, unsecure, 1401), 1 anything else (no answer).
Vireo::ZixiConnectionError_e Classify(int rejectReason);
// SRTO_RCVKMSTATE / SRTO_SNDKMSTATE: secured 1, no or bad secret 2, else 0.
Vireo::ZixiDecryptionState_e DecryptionState(int kmState);

// Running counters of a receiving socket: libsrt's totals and its interval counters summed
// (retransmissions and belated packets have no totals).
struct ReceiveCounters_t {
  uint64_t received = 0, receivedBytes = 0, lost = 0, naksSent = 0, dropped = 0, undecrypted = 0;
  uint64_t fecExtra = 0, fecSupply = 0, retransmitted = 0, belated = 0;
  void Add(const CBytePerfMon& interval);  // the interval counters (read with clear)
  void Totals(const CBytePerfMon& stats);  // the total counters
  ReceiveCounters_t Since(const ReceiveCounters_t& base) const;
};
// The common status's counters from counters since the reset.
void FillCounters(const ReceiveCounters_t& c, Vireo::ZixiCommonStatus_t& status);

}  // namespace ZixiSrt
