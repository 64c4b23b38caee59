// HaivisionSrtTsInput: the plug-in's SRT receiver. One receiving socket at a time, kept by
// the connection core on the worker "Vireo-HaivSrtIn" (connects as caller, listener or
// rendezvous, builds a new socket after every failure, counts reconnections); once
// connected, its step reads one SRT message at a time into the one 1316-byte buffer, drops
// a message not led by 0x47 and hands the others, stamped with the 27 MHz clock, to the
// extractor, which delivers 188-byte packets to the subscribers.
//
// Threads: the worker (connects, reads, runs every subscriber); callers of Configure,
// Start, Stop, GetStatus and the destructor. The core's mutex guards its members (the
// forwarding switch among them); the blocking read and the hand-over to the extractor are
// made with it released. The packets-per-message list is a quiescent subscriber list.
#pragma once

#include <cstdint>

#include "CSlice.h"
#include "CSubscriberList.h"
#include "HaivisionSrtConnection.h"
#include "HaivisionSrtInputSocket.h"
#include "HaivisionSrtLog.h"
#include "vireo/SrtTsInput.h"
#include "vireo/TsExtractor.h"

class HaivisionSrtTsInput : public Vireo::SrtTsInput,
                            private HaivisionSrtConnection<Vireo::SrtInputConfig_t, HaivisionSrtInputSocket>::Owner {
 public:
  static constexpr unsigned char TS_SYNC_BYTE = 0x47;
  static constexpr unsigned int RECEIVE_BUFFER_SIZE = 1316;
  static constexpr unsigned int CONFIG_DELAY_MS = 5000;

  HaivisionSrtTsInput();
  ~HaivisionSrtTsInput() override;

  void Start() override;
  void Stop() override;
  void Configure(const Vireo::SrtInputConfig_t& config) override;
  Vireo::SrtInputStatus_t GetStatus(bool reset) override;
  void SubscribeTpPerSrtPacket(const CountFunctor_t& functor) override;
  void UnsubscribeTpPerSrtPacket(const CountFunctor_t& functor) override;

 private:
  typedef HaivisionSrtConnection<Vireo::SrtInputConfig_t, HaivisionSrtInputSocket> Connection_t;
  typedef Connection_t::Lock_t Lock_t;

  // Only a new local address needs the delay.
  static bool LocalAddressChanged(const Vireo::SrtInputConfig_t& current, const Vireo::SrtInputConfig_t& next);
  void ConnectedStep(Lock_t& lock) override { CheckPacketState(lock); }
  void CheckPacketState(Lock_t& lock);
  void DeliverExtracted(const Vireo::TsPacket& packet);
  void ProcessTsExtractorStatus(const Vireo::TsExtractor::TsExtractorStatus_t& status);

  Connection_t m_Connection;
  XP::CSlice<unsigned char> m_ReceiveBuffer;
  XP::CSubscriberList<void(unsigned int)> m_TpPerSrtPacket;
  Vireo::TsExtractor m_Extractor;
  uint64_t m_Stamp = 0;  // the message being delivered; worker only
  // A peer can send a flood of these: counted, and logged at most once per period.
  HaivisionSrtLog m_EmptyReadLog{log4cpp::Priority::WARN};
  HaivisionSrtLog m_PurgeLog{log4cpp::Priority::WARN};
};
