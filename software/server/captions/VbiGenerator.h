// VbiGenerator: keeps the CEA-608 pairs of received caption packets and hands them out one
// pair per field per output frame, with the line each belongs on, for the line-21
// inserter. It queues only while the output raster has 480 lines.
//
// Threads: SaveCcData on the receiver's thread, GetVbiDataForFrame on the caption interrupt
// thread, the codec-info setters on the framework's threads; m_Lock guards the queues, the
// rates and the height.
#pragma once

#include <cstdint>
#include <mutex>

#include <log4cpp/Category.hh>

#include "CDelegate.h"
#include "CaptionTypes.h"
#include "vireo/AdpContainer.h"
#include "vireo/CcPacket_t.h"

namespace Talon {
class CServerDataEngine;
}

class VbiGenerator {
 public:
  typedef Captions::CcValidType_t CcValidType_t;
  typedef Captions::CcPair_t CcPair_t;
  typedef Captions::CcData_t CcData_t;
  typedef Captions::CcFieldIds_e CcFieldIds_e;

  struct VbiEntry_t {
    uint16_t field;
    uint8_t data1;
    uint8_t data2;
    uint32_t line;
  };
  // Field 1's entry, then field 2's; native byte order (least significant first).
  struct VbiDataForFrame_t {
    VbiEntry_t entries[2];
  };
  static_assert(sizeof(VbiDataForFrame_t) == 16, "the driver takes a 16-byte record");

  explicit VbiGenerator(Talon::CServerDataEngine& engine);
  virtual ~VbiGenerator() = default;
  VbiGenerator(const VbiGenerator&) = delete;
  VbiGenerator& operator=(const VbiGenerator&) = delete;

  XP::CFunctor<void(const Vireo::CcPacket_t&)> GetSubscriber();
  void ReceiveCcPacket(const Vireo::CcPacket_t& packet);
  CcFieldIds_e SaveCcData(const Vireo::CcPacket_t& packet);

  void SetVideoOutputCodecInfo(const Vireo::VideoCodecInfo_t& info);
  void SetVideoInputCodecInfo(const Vireo::VideoCodecInfo_t& info);
  void UpdateCodecInfo();

  // False, record untouched, when both field queues are empty.
  bool GetVbiDataForFrame(VbiDataForFrame_t& record);
  static unsigned int GetFrameLine(const unsigned int& line, const CcFieldIds_e& field, const unsigned int& height);

  void Subscribe(const XP::CFunctor<void(const Vireo::AdpContainer&)>& functor) { m_Subscribers += functor; }
  void Unsubscribe(const XP::CFunctor<void(const Vireo::AdpContainer&)>& functor) { m_Subscribers -= functor; }

  void QueueDepths(unsigned int& field1, unsigned int& field2);

 private:

  Captions::CcRates m_Rates;
  XP::CDelegate<void(const Vireo::AdpContainer&)> m_Subscribers;
  Captions::CcQueue m_Field1Queue;
  Captions::CcQueue m_Field2Queue;
  Captions::CcQueue m_ThirdQueue;
  std::mutex m_Lock;
  uint32_t m_Height;
  bool m_Overflowing;
  Talon::CServerDataEngine& m_Engine;
  log4cpp::Category& m_Logger;
};
