// Header fields, payload views, invalid slices and value semantics of Vireo::TsPacket.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "AllocationCounter.h"
#include "vireo/TsPacket.h"

namespace {

// Lays head over a slice filled with 0xAB, so a byte the caller did not give reads as 0xAB rather
// than zero. A head longer than size is cut off.
XP::CSlice<unsigned char> Bytes(std::vector<uint8_t> head, unsigned int size = Vireo::TsPacket::SIZE) {
  XP::CSlice<unsigned char> s(size);
  std::memset(s.GetBegin(), 0xAB, size);
  for (unsigned int i = 0; i < head.size() && i < size; ++i)
    s[i] = head[i];
  return s;
}

// Each row spells out four header bytes and the fields packed in them. In the third, 0x9F sets the
// error bit and leaves 0x1F as the upper PID bits, which with 0xFF gives 0x1FFF; 0xE5 splits into
// scrambling 3, adaptation control 2 and counter 5.
TEST(TsPacketTest, HeaderFields) {
  struct Case {
    std::vector<uint8_t> head;
    bool tei, pusi, prio;
    uint16_t pid;
    uint8_t scrambling, afc, cc;
  } cases[] = {
      {{0x47, 0x00, 0x00, 0x10}, false, false, false, 0x0000, 0, 1, 0},
      {{0x47, 0x40, 0x11, 0x1F}, false, true, false, 0x0011, 0, 1, 15},
      {{0x47, 0x9F, 0xFF, 0xE5}, true, false, false, 0x1FFF, 3, 2, 5},
      {{0x47, 0x3F, 0xFB, 0x37}, false, false, true, 0x1FFB, 0, 3, 7},
      {{0x47, 0x41, 0x00, 0x8A}, false, true, false, 0x0100, 2, 0, 10},
  };
  for (const Case& c : cases) {
    Vireo::TsPacket p(Bytes(c.head));
    SCOPED_TRACE(c.pid);
    // Stops the test here, since an invalid packet would make the field checks below meaningless.
    ASSERT_TRUE(p.IsValid());
    EXPECT_EQ(p.GetTransportErrorIndicator(), c.tei);
    EXPECT_EQ(p.GetPayloadUnitStartIndicator(), c.pusi);
    EXPECT_EQ(p.GetTransportPriority(), c.prio);
    EXPECT_EQ(p.GetPid(), c.pid);
    EXPECT_EQ(p.GetScramblingControl(), c.scrambling);
    EXPECT_EQ(p.GetAdaptationFieldControl(), c.afc);
    EXPECT_EQ(p.GetContinuityCounter(), c.cc);
  }
}

// With an adaptation field the payload starts at 4 + 1 + length, the 1 being the length byte
// itself: length 10 gives 15. Anything reaching 188 or beyond is held at 188, which leaves a
// payload size of 0.
TEST(TsPacketTest, PayloadAfterHeaderAndAdaptationField) {
  struct Case {
    uint8_t afcByte;  // byte 3
    uint8_t afLength; // byte 4
    unsigned int offset;
  } cases[] = {
      {0x10, 0xAB, 4},              // payload only: byte 4 is payload
      {0x30, 0, 5},                 // empty adaptation field
      {0x30, 10, 15},
      {0x30, 182, 187},             // one payload byte
      {0x30, 183, 188},             // adaptation field fills the packet
      {0x30, 184, 188},             // too long: no payload
      {0x30, 255, 188},
      {0x20, 183, 188},             // adaptation only
      {0x00, 0, 188},               // reserved control value
  };
  for (const Case& c : cases) {
    XP::CSlice<unsigned char> bytes = Bytes({0x47, 0x40, 0x64, c.afcByte, c.afLength});
    Vireo::TsPacket p(bytes);
    SCOPED_TRACE(testing::Message() << std::hex << int(c.afcByte) << " " << std::dec << int(c.afLength));
    EXPECT_EQ(p.GetPayloadOffset(), c.offset);
    EXPECT_EQ(p.GetPayloadSize(), 188 - c.offset);
    EXPECT_EQ(p.HasPayload(), c.offset < 188);
    XP::CSlice<unsigned char> payload = p.GetPayload();
    EXPECT_EQ(payload.GetSize(), 188 - c.offset);
    // The address is compared only when there is payload; an empty slice need not point into the
    // packet.
    if (payload.GetSize()) {
      EXPECT_EQ(payload.GetBegin(), bytes.GetBegin() + c.offset);  // a view, not a copy
    }
  }
  // Length 184 would end at 5 + 184 = 189, one byte beyond the packet, while 183 ends exactly at
  // 188.
  EXPECT_FALSE(Vireo::TsPacket(Bytes({0x47, 0, 0, 0x30, 184})).IsAdaptationFieldValid());
  EXPECT_TRUE(Vireo::TsPacket(Bytes({0x47, 0, 0, 0x30, 183})).IsAdaptationFieldValid());
  EXPECT_TRUE(Vireo::TsPacket(Bytes({0x47, 0, 0, 0x30, 1, 0x80})).GetDiscontinuityIndicator());
  // With length 0 the field has no flags byte, so the 0x80 here is already payload and must not be
  // taken for the discontinuity flag.
  EXPECT_FALSE(Vireo::TsPacket(Bytes({0x47, 0, 0, 0x30, 0, 0x80})).GetDiscontinuityIndicator());
}

// Covers empty slices, sizes one off on either side and a wrong sync byte. The filled rows carry
// 0x40 0x00, which would decode as a unit start on PID 0, so the null PID and the cleared start
// flag show that the header is not read.
TEST(TsPacketTest, InvalidSlicesReadAsNullPacketsWithoutPayload) {
  std::vector<Vireo::TsPacket> invalid = {
      Vireo::TsPacket(),
      Vireo::TsPacket(XP::CSlice<unsigned char>()),
      Vireo::TsPacket(Bytes({0x47, 0x40, 0x00, 0x10}, 187)),
      Vireo::TsPacket(Bytes({0x47, 0x40, 0x00, 0x10}, 189)),
      Vireo::TsPacket(Bytes({0x48, 0x40, 0x00, 0x10})),
  };
  for (const Vireo::TsPacket& p : invalid) {
    EXPECT_FALSE(p.IsValid());
    EXPECT_EQ(p.GetPid(), Vireo::TsPacket::NULL_PID);
    EXPECT_FALSE(p.GetPayloadUnitStartIndicator());
    EXPECT_FALSE(p.HasPayload());
    EXPECT_EQ(p.GetPayload().GetSize(), 0u);
    EXPECT_EQ(p.GetBytes(), nullptr);
  }
}

// The packet is the second half of a larger buffer, so the copies must also keep the offset of
// 188. The buffer is allocated before the counter exists and stays out of its count.
TEST(TsPacketTest, CopiesShareBytesAndAllocateNothing) {
  XP::CSlice<unsigned char> buffer(2 * Vireo::TsPacket::SIZE);
  std::memset(buffer.GetBegin(), 0, buffer.GetSize());
  buffer[188] = 0x47;
  buffer[189] = 0x01;
  {
    VireoTest::AllocationCounter counter;
    Vireo::TsPacket p(buffer.Subslice(188, 188));
    Vireo::TsPacket copy(p);
    Vireo::TsPacket assigned;
    assigned = copy;
    Vireo::TsPacket moved(std::move(copy));
    Vireo::TsPacket moveAssigned;
    moveAssigned = std::move(moved);
    EXPECT_EQ(counter.GetCount(), 0u);
    EXPECT_EQ(assigned.GetBytes(), buffer.GetBegin() + 188);
    EXPECT_EQ(moveAssigned.GetPid(), 0x100);
    // PID bytes 0x01 0x00 become 0x01 0x11, so a packet made earlier now reads 0x111.
    buffer[190] = 0x11;  // the bytes are shared, not copied
    EXPECT_EQ(assigned.GetPid(), 0x111);
  }
}

}  // namespace
