// ZixiSrtTsInput: the stand-in's "zixi-in" receiver. One receiving SRT socket at a time,
// kept by the SRT connection core on the worker "Vireo-ZixiIn": each attempt calls the next
// usable remote of the list (ZixiSrt::RemoteCursor); a failure or a lost connection moves
// to the next. Once connected, its step reads one message at a time into one buffer, drops
// a message not led by 0x47 (counted as dropped) and hands the others to the extractor,
// which delivers 188-byte packets to the subscribers.
// Threads: the worker (connects, reads, runs every subscriber); callers of Configure,
// Start, Stop, GetStatus and the destructor. The core's mutex guards its forwarding switch
// and m_Cursor; the blocking read and the hand-over to the extractor are made
// with it released. The packets-per-message list is a quiescent subscriber list.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "CSlice.h"
#include "CSubscriberList.h"
#include "HaivisionSrtConnection.h"
#include "ZixiSrtInputSocket.h"
#include "ZixiSrtLink.h"
#include "vireo/TsExtractor.h"
#include "vireo/ZixiTsInput.h"

class ZixiSrtTsInput : public Vireo::ZixiTsInput,
                       private HaivisionSrtConnection<ZixiSrtInputConfig_t, ZixiSrtInputSocket>::Owner {
 public:
  static constexpr unsigned char TS_SYNC_BYTE = 0x47;
  static constexpr unsigned int RECEIVE_BUFFER_SIZE = 1456;
  static constexpr uint32_t CONNECT_TIMEOUT_MS = 3000;

  explicit ZixiSrtTsInput(ZixiSrt::Resolver_t resolver = ZixiSrt::Resolver_t());
  ~ZixiSrtTsInput() override;

  void Start() override;
  void Stop() override;
  void Configure(const Vireo::ZixiInputConfig_t& config) override;
  Vireo::ZixiInputStatus_t GetStatus(bool reset) override;
  void SubscribeTpPerPacket(const CountFunctor_t& functor) override { m_TpPerPacket.Subscribe(functor); }
  void UnsubscribeTpPerPacket(const CountFunctor_t& functor) override { m_TpPerPacket.Unsubscribe(functor); }

  // The SRT configuration the stand-in makes of a Zixi one (without the cursor).
  static ZixiSrtInputConfig_t Translate(const Vireo::ZixiInputConfig_t& config);

 private:
  typedef HaivisionSrtConnection<ZixiSrtInputConfig_t, ZixiSrtInputSocket> Connection_t;
  typedef Connection_t::Lock_t Lock_t;

  void ConnectedStep(Lock_t& lock) override;
  void DeliverExtracted(const Vireo::TsPacket& packet);
  void ProcessTsExtractorStatus(const Vireo::TsExtractor::TsExtractorStatus_t& status);

  // libsrt started for as long as the receiver lives (libsrt counts its start-ups), so its
  // end never falls to the process's exit while its threads run.
  struct LibraryUse {
    LibraryUse();
    ~LibraryUse();
  };
  LibraryUse m_Library;
  const ZixiSrt::Resolver_t m_Resolver;
  Connection_t m_Connection;
  std::shared_ptr<ZixiSrt::RemoteCursor> m_Cursor;
  std::atomic<uint64_t> m_Purged{0};
  uint64_t m_PurgedBase = 0;
  XP::CSlice<unsigned char> m_ReceiveBuffer;
  XP::CSubscriberList<void(unsigned int)> m_TpPerPacket;
  Vireo::TsExtractor m_Extractor;
  uint64_t m_Stamp = 0;  // the message being delivered; worker only
};
