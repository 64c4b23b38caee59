// VerrinZltpTsInput: the "verrin-in" plug-in's ZLTP receiver over libzltp's exported calls.
// One session at a time, kept by the worker "Vireo-ZltpIn": it opens a session for the last
// configuration (options, authorization, local port), connects directly or by the pull
// request, and, once connected, drains every due piece into one buffer, drops a piece not
// led by 0x47 (counted) and hands the rest to the extractor, which delivers 188-byte
// packets. A session not connected within the time-out, or closed by the peer, is closed;
// a new one is opened after 1 s on the steady clock (one reconnection).
//
// Threads: the worker (opens, connects, reads, runs every subscriber, closes); callers of
// Configure, Start, Stop, GetStatus and the destructor. m_Lock guards every member but the
// worker's own buffer and counters of the delivery path; the worker holds it neither while
// connecting nor while draining, and nulls m_Session under it before closing, so a status
// read (which calls getopt under m_Lock) never overlaps a close. The packets-per-piece
// list is a quiescent subscriber list.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "CSlice.h"
#include "CSubscriberList.h"
#include "vireo/TsExtractor.h"
#include "vireo/ZltpTsInput.h"

struct zltpv3_session;
struct ChannelStats;

class VerrinZltpTsInput : public Vireo::ZltpTsInput {
 public:
  static constexpr unsigned char TS_SYNC_BYTE = 0x47;
  static constexpr unsigned int PIECE_SIZE = 1500;
  static constexpr unsigned int DEFAULT_TIMEOUT_MS = 3000;
  static constexpr unsigned int RETRY_DELAY_MS = 1000;

  VerrinZltpTsInput();
  ~VerrinZltpTsInput() override;

  void Start() override;
  void Stop() override;
  // Blocks until the worker has closed the session of the previous configuration.
  void Configure(const Vireo::ZltpInputConfig_t& config) override;
  Vireo::ZltpInputStatus_t GetStatus(bool reset) override;
  void SubscribeTpPerPacket(const CountFunctor_t& functor) override { m_TpPerPacket.Subscribe(functor); }
  void UnsubscribeTpPerPacket(const CountFunctor_t& functor) override { m_TpPerPacket.Unsubscribe(functor); }

  // The counters the status carries, as running totals over every session.
  struct Counters_t {
    uint64_t received = 0;
    uint64_t lost = 0;
    uint64_t dropped = 0;
    uint64_t reconnections = 0;
  };
  // Widens a 32-bit counter of the library that may have wrapped since last.
  static uint64_t Widen(uint64_t previous, uint32_t now);
  // The counters since a reset: each total less its value at the reset.
  static Vireo::ZltpInputStatus_t Publishable(const Counters_t& totals, const Counters_t& base,
                                              Vireo::ZltpInputStatus_t status);

 private:
  typedef std::unique_lock<std::mutex> Lock_t;
  typedef std::chrono::steady_clock Clock_t;

  void Run();
  void OpenAndConnect(Lock_t& lock);
  void Drain(Lock_t& lock);
  void CloseSession(Lock_t& lock, Vireo::ZltpConnectionError_e error);
  // Reads option 3 into the running totals; m_Lock held, a session open.
  void ReadSessionCounters(ChannelStats& stats);
  void DeliverExtracted(const Vireo::TsPacket& packet);
  void ProcessTsExtractorStatus(const Vireo::TsExtractor::TsExtractorStatus_t& status);

  std::mutex m_Lock;
  std::condition_variable m_Wake;
  Vireo::ZltpInputConfig_t m_Config;
  uint64_t m_Generation = 0;         // configurations given
  uint64_t m_AppliedGeneration = 0;  // the one the worker uses
  bool m_Configured = false;
  bool m_Idle = false;               // no attempt until the next configuration
  bool m_Quit = false;
  bool m_EverOpened = false;
  std::atomic<bool> m_Forwarding{false};
  bool m_Delivering = false;
  zltpv3_session* m_Session = nullptr;  // published once connected
  Vireo::ZltpConnectionState_e m_State = Vireo::ZltpConnectionInvalid;
  Vireo::ZltpConnectionError_e m_Error = Vireo::ZltpErrorNone;
  Clock_t::time_point m_NextAttempt;
  Clock_t::time_point m_ConnectedAt;
  // Totals over every session, the session's own last raw words, and the reset's base.
  Counters_t m_Totals, m_Base;
  uint64_t m_SessionReceived = 0, m_SessionLost = 0, m_SessionGivenUp = 0;
  std::atomic<uint64_t> m_Purged{0};  // pieces not led by 0x47
  uint64_t m_PurgedBase = 0;
  double m_Jitter = 0;
  int32_t m_LastDelay = -1;

  // Worker only.
  XP::CSlice<unsigned char> m_Piece;
  Vireo::TsExtractor m_Extractor;
  uint64_t m_Stamp = 0;
  unsigned int m_LastCount = 0;
  Clock_t::time_point m_LastCountSent;
  XP::CSubscriberList<void(unsigned int)> m_TpPerPacket;
  std::thread m_Worker;
};
