// CcAdpGenerator: turns received caption constructs into one SMPTE 334 caption
// distribution packet (CDP) per output frame, wrapped as an ancillary packet (DID 0x61,
// SDID 0x01). The constructs wait in three bounded queues (field 1, field 2, CEA-708)
// between the input rate, whose packets bring a fixed number per frame, and the output
// rate, whose CDPs carry another; empty slots are filled with null constructs.
//
// Threads: SaveCcData on the receiver's thread, GetAdpContainner on the caption interrupt
// thread, the codec-info setters on the framework's threads. m_Lock guards the queues,
// rates, counts and field toggle; a CDP is built under it from one set of counts. The
// sequence counter belongs to GetAdpContainner. Status values are published outside it.
#pragma once

#include <mutex>
#include <vector>

#include <log4cpp/Category.hh>

#include "CDelegate.h"
#include "CSlicePool.h"
#include "CaptionTypes.h"
#include "vireo/AdpContainer.h"
#include "vireo/BitstreamWriter.h"
#include "vireo/CcPacket_t.h"
#include "vireo/SubtitlePesData_t.h"

namespace Talon {
class CServerDataEngine;
}

class CcAdpGenerator {
 public:
  typedef Captions::CcValidType_t CcValidType_t;
  typedef Captions::CcPair_t CcPair_t;
  typedef Captions::CcData_t CcData_t;
  typedef Captions::CcFieldIds_e CcFieldIds_e;

  explicit CcAdpGenerator(Talon::CServerDataEngine& engine);
  virtual ~CcAdpGenerator() = default;
  CcAdpGenerator(const CcAdpGenerator&) = delete;
  CcAdpGenerator& operator=(const CcAdpGenerator&) = delete;

  XP::CFunctor<void(const Vireo::CcPacket_t&)> GetSubscriber();
  void ReceiveCcPacket(const Vireo::CcPacket_t& packet);
  CcFieldIds_e SaveCcData(const Vireo::CcPacket_t& packet);

  void SetVideoOutputCodecInfo(const Vireo::VideoCodecInfo_t& info);
  void SetVideoInputCodecInfo(const Vireo::VideoCodecInfo_t& info);
  static Vireo::AncCommon::FrameRate_e Translate(const Vireo::VideoCodecInfo_t& info) {
    return Captions::RateCode(info);
  }
  void UpdateCodecInfo();

  // This frame's packet; data count 0 when there is none.
  void GetAdpContainner(Vireo::AdpContainer& container);

  void Subscribe(const XP::CFunctor<void(const Vireo::AdpContainer&)>& functor) { m_Subscribers += functor; }
  void Unsubscribe(const XP::CFunctor<void(const Vireo::AdpContainer&)>& functor) { m_Subscribers -= functor; }
  void SubscribeSubtitle(const XP::CFunctor<void(const Vireo::SubtitlePesData_t&)>& f) { m_SubtitleSubscribers += f; }
  void UnsubscribeSubtitle(const XP::CFunctor<void(const Vireo::SubtitlePesData_t&)>& f) {
    m_SubtitleSubscribers -= f;
  }
  // Wraps bytes as one ancillary packet for the container subscribers (nothing calls it).
  void CovertCcDataToAncPacket(const Vireo::Pcr& pts, unsigned int unused, XP::CSlice<unsigned char> data);

  // Constructs waiting per queue (field 1, field 2, CEA-708), for tests and the benchmark.
  void QueueDepths(unsigned int& field1, unsigned int& field2, unsigned int& cea708);
  // Constructs dropped at a full queue since start.
  uint64_t Dropped();

 private:
  void BuildCdpHeaderSection(Vireo::BitstreamWriter& writer, unsigned int length);
  void BuildCcDataSection(Vireo::BitstreamWriter& writer, CcFieldIds_e field);
  void BuildCdpFooter(Vireo::BitstreamWriter& writer, unsigned int length, XP::CSlice<unsigned char> slice,
                      unsigned char checksumStart);
  void Put(Vireo::BitstreamWriter& writer, const Captions::CCPairData_t& pair);

  Captions::CcRates m_Rates;
  XP::CDelegate<void(const Vireo::AdpContainer&)> m_Subscribers;
  XP::CDelegate<void(const Vireo::SubtitlePesData_t&)> m_SubtitleSubscribers;
  Captions::CcQueue m_Field1Queue;
  Captions::CcQueue m_Field2Queue;
  Captions::CcQueue m_708Queue;
  std::mutex m_Lock;
  unsigned char m_FrameRateByte;
  uint32_t m_FieldToggle;
  uint16_t m_SequenceCounter;
  bool m_Overflowing;
  uint64_t m_Dropped;
  // CDP buffers: the interrupt thread holds one per frame while it copies it out.
  XP::CSlicePool<unsigned char> m_Pool;
  std::vector<Vireo::AncPacket_t> m_Packets;
  Talon::CServerDataEngine& m_Engine;
  log4cpp::Category& m_Logger;
};
