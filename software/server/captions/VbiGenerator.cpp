/*
 * Sorts the line-21 pairs of incoming packets into one queue per field and takes them out a frame
 * at a time. ReceiveCcPacket, bound by GetSubscriber, lets packets through to SaveCcData by output
 * height; GetVbiDataForFrame drains what that stored. Both codec setters end up in
 * UpdateCodecInfo, which empties the queues, so a codec change discards pairs still waiting.
 */
#include "VbiGenerator.h"

#include "CaptionStatus.h"

using namespace Captions;

VbiGenerator::VbiGenerator(Talon::CServerDataEngine& engine)
    : m_Height(0),
      m_Overflowing(false),
      m_Engine(engine),
      m_Logger(log4cpp::Category::getInstance("kestrel.VbiGenerator.")) {
  SetVideoOutputCodecInfo(Vireo::VideoCodecInfo_t());
  SetVideoInputCodecInfo(Vireo::VideoCodecInfo_t());
}

XP::CFunctor<void(const Vireo::CcPacket_t&)> VbiGenerator::GetSubscriber() {
  return XP::INTERNAL::GetFunctorFactory(&VbiGenerator::ReceiveCcPacket).Bind<&VbiGenerator::ReceiveCcPacket>(this);
}

void VbiGenerator::ReceiveCcPacket(const Vireo::CcPacket_t& packet) {
  {
    // This scope releases m_Lock before SaveCcData takes it again; std::mutex is not recursive, so
    // holding it across the call would deadlock.
    std::lock_guard<std::mutex> guard(m_Lock);
    if (m_Height != 480) return;
  }
  SaveCcData(packet);
}

VbiGenerator::CcFieldIds_e VbiGenerator::SaveCcData(const Vireo::CcPacket_t& packet) {
  std::lock_guard<std::mutex> guard(m_Lock);
  CcFieldIds_e field = CC_FIELD_1;
  bool firstValid = true;
  unsigned int drops = 0;
  ForEachConstruct(packet.data, [&](const CcPair_t& pair) {
    if (!pair.Header->CcValid) return;
    const unsigned int type = pair.Header->CcType;
    // The first valid construct alone decides the returned field: valid types 2 then 1 give
    // CC_FIELD_1.
    if (firstValid && type == 1) field = CC_FIELD_2;
    firstValid = false;
    if (type > 1) return;
    const CCPairData_t copy{*&pair.Header, static_cast<unsigned char>(pair.CcData1),
                            static_cast<unsigned char>(pair.CcData2)};
    drops += !(type == 0 ? m_Field1Queue : m_Field2Queue).Push(copy);
  });
  // Warns at the first packet that drops pairs, then stays quiet until one passes without a drop
  // or the queues are cleared.
  if (drops && !m_Overflowing) m_Logger.warn("VbiGenerator::%s() - queue full, oldest pairs dropped", "SaveCcData");
  m_Overflowing = drops != 0;
  return field;
}

void VbiGenerator::SetVideoOutputCodecInfo(const Vireo::VideoCodecInfo_t& info) {
  uint32_t height;
  {
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Rates.out = RateCode(info);
    m_Height = height = info.height;
  }
  UpdateCodecInfo();
  m_Logger.debug("VbiGenerator::SetVideoOutputCodecInfo m_Height = %d\n", int(height));
  PublishStatus(m_Engine, "VbiFrameHeight", height);
}

void VbiGenerator::SetVideoInputCodecInfo(const Vireo::VideoCodecInfo_t& info) {
  {
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Rates.in = RateCode(info);
  }
  UpdateCodecInfo();
}

void VbiGenerator::UpdateCodecInfo() {
  std::lock_guard<std::mutex> guard(m_Lock);
  m_Field1Queue.Clear();
  m_Field2Queue.Clear();
  m_ThirdQueue.Clear();
  m_Overflowing = false;
  m_Rates.Recount(m_Logger, "VbiGenerator");
}

bool VbiGenerator::GetVbiDataForFrame(VbiDataForFrame_t& record) {
  std::lock_guard<std::mutex> guard(m_Lock);
  if (m_Field1Queue.Empty() && m_Field2Queue.Empty()) return false;
  CcQueue* queues[2] = {&m_Field1Queue, &m_Field2Queue};
  for (unsigned int f = 0; f < 2; ++f) {
    // A field whose queue is empty goes out with this null pair while the other field still has
    // data.
    CCPairData_t pair{0, NTSC_NULL_DATA, NTSC_NULL_DATA};
    queues[f]->Pop(pair);
    const CcFieldIds_e field = static_cast<CcFieldIds_e>(f);
    record.entries[f] = VbiEntry_t{static_cast<uint16_t>(f), pair.data1, pair.data2, GetFrameLine(21, field, m_Height)};
  }
  return true;
}

unsigned int VbiGenerator::GetFrameLine(const unsigned int& line, const CcFieldIds_e& field,
                                        const unsigned int& height) {
  if (field != CC_FIELD_2) return line;
  switch (height) {
    case 480:
      return line + 263;
    case 576:
      return line + 313;
    case 1080:
      return line + 563;
    default:
      return line;
  }
}

void VbiGenerator::QueueDepths(unsigned int& field1, unsigned int& field2) {
  std::lock_guard<std::mutex> guard(m_Lock);
  field1 = m_Field1Queue.Size();
  field2 = m_Field2Queue.Size();
}
