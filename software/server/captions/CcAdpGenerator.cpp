/*
 * Buffers received caption constructs by type and, on request, drains them into a caption packet
 * whose size is fixed by the output rate. ReceiveCcPacket passes packets to SaveCcData, which
 * fills the three queues; GetAdpContainner empties them through the Build methods, which must run
 * in header, data, footer order because the checksum covers what came before. A change of either
 * rate goes through UpdateCodecInfo, which discards what is queued. While either rate has no
 * counts, ReceiveCcPacket ignores its input and GetAdpContainner delivers an empty packet.
 */
#include "CcAdpGenerator.h"

#include "CaptionStatus.h"

using namespace Captions;

namespace {
constexpr unsigned int kPoolBuffers = 8;
}

CcAdpGenerator::CcAdpGenerator(Talon::CServerDataEngine& engine)
    : m_FrameRateByte(0x0F),
      m_FieldToggle(0),
      m_SequenceCounter(0),
      m_Overflowing(false),
      m_Dropped(0),
      m_Pool(kPoolBuffers, CDP_MAX_LENGTH),
      m_Packets(1),
      m_Engine(engine),
      m_Logger(log4cpp::Category::getInstance("kestrel.CcAdpGenerator.")) {
  // The setters run in the body because UpdateCodecInfo uses the queues, the engine and the
  // logger. Each call also publishes the four status values.
  SetVideoOutputCodecInfo(Vireo::VideoCodecInfo_t());
  SetVideoInputCodecInfo(Vireo::VideoCodecInfo_t());
}

XP::CFunctor<void(const Vireo::CcPacket_t&)> CcAdpGenerator::GetSubscriber() {
  return XP::INTERNAL::GetFunctorFactory(&CcAdpGenerator::ReceiveCcPacket)
      .Bind<&CcAdpGenerator::ReceiveCcPacket>(this);
}

void CcAdpGenerator::ReceiveCcPacket(const Vireo::CcPacket_t& packet) {
  {
    std::lock_guard<std::mutex> guard(m_Lock);
    // The guard's block ends before SaveCcData is called, since that locks the same non-recursive
    // mutex.
    if (m_Rates.inCount.total == 0 || m_Rates.outCount.total == 0) return;
  }
  SaveCcData(packet);
}

// Sorts the valid constructs into the queues and returns the field of the first valid one: types
// 1, 0, 2 give CC_FIELD_2, while types 2, 1 give CC_FIELD_1.
CcAdpGenerator::CcFieldIds_e CcAdpGenerator::SaveCcData(const Vireo::CcPacket_t& packet) {
  std::lock_guard<std::mutex> guard(m_Lock);
  CcFieldIds_e field = CC_FIELD_1;
  bool firstValid = true;
  unsigned int taken708 = 0;
  unsigned int drops = 0;
  ForEachConstruct(packet.data, [&](const CcPair_t& pair) {
    // Invalid constructs neither decide the field nor count towards the CEA-708 share, so the
    // padding below makes up for them.
    if (!pair.Header->CcValid) return;
    const CCPairData_t copy{*&pair.Header, static_cast<unsigned char>(pair.CcData1),
                            static_cast<unsigned char>(pair.CcData2)};
    const unsigned int type = pair.Header->CcType;
    if (firstValid && type == 1) field = CC_FIELD_2;
    firstValid = false;
    if (type == 0) {
      drops += !(m_Field1Queue).Push(copy);
    } else if (type == 1) {
      drops += !(m_Field2Queue).Push(copy);
    } else {
      // Types 2 and 3 share this queue, which keeps their order of arrival.
      drops += !(m_708Queue).Push(copy);
      ++taken708;
    }
  });
  // One input frame's worth of CEA-708 per packet, so the queue advances at the input rate.
  for (; taken708 < m_Rates.inCount.cea708; ++taken708) drops += !(m_708Queue).Push(CCPairData_t{0xFA, 0x00, 0x00});
  // Drops caused by the padding are counted along with those caused by received constructs.
  m_Dropped += drops;
  // The warning appears once per run of overflowing packets; a packet without drops, or a rate
  // change, arms it again.
  if (drops && !m_Overflowing)
    m_Logger.warn("CcAdpGenerator::%s() - queue full, oldest constructs dropped", "SaveCcData");
  m_Overflowing = drops != 0;
  return field;
}

void CcAdpGenerator::SetVideoOutputCodecInfo(const Vireo::VideoCodecInfo_t& info) {
  {
    std::lock_guard<std::mutex> guard(m_Lock);
    // Stored under the lock, which is released before UpdateCodecInfo takes it again.
    m_Rates.out = Translate(info);
  }
  UpdateCodecInfo();
}

void CcAdpGenerator::SetVideoInputCodecInfo(const Vireo::VideoCodecInfo_t& info) {
  {
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Rates.in = Translate(info);
  }
  UpdateCodecInfo();
}

// Applies the stored rates. The queues are emptied even if the rate is unchanged, but
// m_SequenceCounter and m_Dropped carry on.
void CcAdpGenerator::UpdateCodecInfo() {
  CcRates rates;
  {
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Field1Queue.Clear();
    m_Field2Queue.Clear();
    m_708Queue.Clear();
    // The rate code goes in the upper four bits with the lower four set: code 4 gives 0x4F.
    m_FrameRateByte = static_cast<unsigned char>(m_Rates.out * 16 + 0x0F);
    m_Rates.Recount(m_Logger, "CcAdpGenerator");
    m_FieldToggle = 0;
    m_Overflowing = false;
    // The copy lets the values be published after the lock is released.
    rates = m_Rates;
  }
  PublishStatus(m_Engine, "CcAdpCCInCount", rates.inCount.total);
  PublishStatus(m_Engine, "CcAdpCCOutCount", rates.outCount.total);
  PublishStatus(m_Engine, "CcAdpInFrameRate", rates.in);
  PublishStatus(m_Engine, "CcAdpOutFrameRate", rates.out);
}

void CcAdpGenerator::GetAdpContainner(Vireo::AdpContainer& container) {
  Vireo::AncPacket_t& packet = m_Packets[0];
  // Resetting the reused packet first leaves its data count at 0 on the paths that build nothing.
  packet = Vireo::AncPacket_t();
  {
    std::lock_guard<std::mutex> guard(m_Lock);
    // One waiting construct in any queue is enough for a full CDP; the other slots get fillers.
    const bool idle = m_Rates.inCount.total == 0 || m_Rates.outCount.total == 0 ||
                      (m_Field1Queue.Empty() && m_Field2Queue.Empty() && m_708Queue.Empty());
    XP::CSlice<unsigned char> buffer;
    if (!idle) buffer = m_Pool.Take();
    if (!idle && buffer.GetSize() == 0)
      m_Logger.error("CcAdpGenerator::%s() - no CDP buffer free", "GetAdpContainner");
    if (buffer.GetSize() != 0) {
      // 7 header bytes, 2 before the constructs and 4 of footer make 13: a total of 20 gives 73
      // bytes, and 25 gives 88, which is CDP_MAX_LENGTH.
      const unsigned int length = 13 + 3 * m_Rates.outCount.total;
      XP::CSlice<unsigned char> slice = buffer.Subslice(0, length);
      Vireo::BitstreamWriter writer(slice);
      BuildCdpHeaderSection(writer, length);
      BuildCcDataSection(writer, CC_FIELD_1);
      BuildCdpFooter(writer, length, slice, 0);
      packet.timestamp = Vireo::Pcr(0);
      packet.lineNumber = 10;
      packet.did = SMPTE_291M_DID;
      packet.sdid = SMPTE_291M_SDID_708;
      packet.dataCount = static_cast<uint16_t>(length);
      packet.data = slice;
      packet.flags = 1;
      // Advanced after the build, because header and footer must carry the same number, and not at
      // all for a frame without a CDP. It wraps from 65535 to 0.
      ++m_SequenceCounter;
    }
  }
  container.SetAncPackets(m_Packets);
  // The container holds its own copy: the buffer goes back once the caller drops it.
  packet.data = XP::CSlice<unsigned char>();
}

void CcAdpGenerator::BuildCdpHeaderSection(Vireo::BitstreamWriter& writer, unsigned int length) {
  writer.PutBits(CDP_HEADER_ID_FIRST_BYTE, 8);
  writer.PutBits(CDP_HEADER_ID_SEC_BYTE, 8);
  writer.PutBits(length, 8);
  writer.PutBits(m_FrameRateByte, 8);
  writer.PutBits(0x43, 8);
  writer.PutBits(m_SequenceCounter, 16);
}

void CcAdpGenerator::Put(Vireo::BitstreamWriter& writer, const CCPairData_t& pair) {
  writer.PutBits(pair.header, 8);
  writer.PutBits(pair.data1, 8);
  writer.PutBits(pair.data2, 8);
}

// Writes exactly outCount.total constructs whatever the queues hold, as the length in the header
// was computed from that count. The field argument is not used; m_FieldToggle decides.
void CcAdpGenerator::BuildCcDataSection(Vireo::BitstreamWriter& writer, CcFieldIds_e) {
  const CcCount_t& out = m_Rates.outCount;
  writer.PutBits(CDP_CCDATA_ID, 8);
  writer.PutBits(CDP_CCDATA_MARKER_BITS_3 | out.total, 8);
  unsigned int field = 0;
  // With a single CEA-608 slot, successive CDPs alternate between the fields. With two or three
  // slots each CDP starts at field 1, so three slots serve fields 1, 2, 1.
  if (out.cea608 < 2) {
    field = m_FieldToggle;
    m_FieldToggle ^= 1;
  }
  for (unsigned int slot = 0; slot < out.cea608; ++slot) {
    CCPairData_t pair;
    // The filler header is 0xFC for field 1 and 0xFD for field 2: valid bit set, type 0 or 1.
    if (!(field == 0 ? m_Field1Queue : m_Field2Queue).Pop(pair))
      pair = CCPairData_t{static_cast<unsigned char>(0xFC + field), NTSC_NULL_DATA, NTSC_NULL_DATA};
    Put(writer, pair);
    field ^= 1;
  }
  for (unsigned int slot = 0; slot < out.cea708; ++slot) {
    CCPairData_t pair;
    // 0xFA has the valid bit clear and type 2, the same filler SaveCcData pads with.
    if (!m_708Queue.Pop(pair)) pair = CCPairData_t{0xFA, 0x00, 0x00};
    Put(writer, pair);
  }
}

void CcAdpGenerator::BuildCdpFooter(Vireo::BitstreamWriter& writer, unsigned int length,
                                    XP::CSlice<unsigned char> slice, unsigned char checksumStart) {
  writer.PutBits(CDP_FOOTER_ID, 8);
  writer.PutBits(m_SequenceCounter, 16);
  unsigned char checksum = checksumStart;
  // Subtracting every byte but the last makes the whole packet sum to 0 modulo 256 when
  // checksumStart is 0: a sum ending in 0x34 gives checksum 0xCC.
  for (unsigned int i = 0; i + 1 < length; ++i) checksum = static_cast<unsigned char>(checksum - slice[i]);
  writer.PutBits(checksum, 8);
}

// Goes straight to the subscribers, past the queues and m_Lock; the bytes are not checked to be a
// CDP.
void CcAdpGenerator::CovertCcDataToAncPacket(const Vireo::Pcr& pts, unsigned int, XP::CSlice<unsigned char> data) {
  Vireo::AncPacket_t packet;
  packet.timestamp = pts;
  packet.did = SMPTE_291M_DID;
  packet.sdid = SMPTE_291M_SDID_708;
  packet.dataCount = static_cast<uint16_t>(data.GetSize());
  packet.data = data;
  Vireo::AdpContainer container;
  container.SetAncPackets(std::vector<Vireo::AncPacket_t>(1, packet));
  container.SetPts(pts);
  m_Subscribers(container);
}

void CcAdpGenerator::QueueDepths(unsigned int& field1, unsigned int& field2, unsigned int& cea708) {
  // One lock for all three sizes, so they describe the same moment.
  std::lock_guard<std::mutex> guard(m_Lock);
  field1 = m_Field1Queue.Size();
  field2 = m_Field2Queue.Size();
  cea708 = m_708Queue.Size();
}

uint64_t CcAdpGenerator::Dropped() {
  std::lock_guard<std::mutex> guard(m_Lock);
  return m_Dropped;
}
