/*
 * Checks bit-field records that are laid over raw bytes. Each struct chains its fields, every one
 * naming its predecessor and its own width, starting from Begin. The tests cast a byte array to
 * such a struct, then read or assign fields and compare the bytes. Bits are counted from the top
 * of the first byte, so values spanning bytes are big-endian. A run of nested records takes its
 * length from the enclosing record's GetCount, so the array must reach as far as that count says.
 */
#include "CBitFieldSetBase.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// The video format identifier's layout: 22, 2, 4, 4 bits.
struct Format_t : XP::INTERNAL::CBitFieldSetBase {
  XP_BITFIELD_RECORD(Format_t);
  XP_BITFIELD(Resolution, Begin, 22);
  XP_BITFIELD(Scan, Resolution, 2);
  XP_BITFIELD(Aspect, Scan, 4);
  XP_BITFIELD(Rate, Aspect, 4);
  XP_BITFIELD_END(Rate);
};

struct Word_t : XP::INTERNAL::CBitFieldSetBase {
  XP_BITFIELD_RECORD(Word_t);
  XP_BITFIELD(Value, Begin, 32);
  XP_BITFIELD_END(Value);
};

// 3 + 32 + 5 bits make 40, so Value starts inside the first byte and ends inside the fifth.
struct Skewed_t : XP::INTERNAL::CBitFieldSetBase {
  XP_BITFIELD_RECORD(Skewed_t);
  XP_BITFIELD(Lead, Begin, 3);
  XP_BITFIELD(Value, Lead, 32);
  XP_BITFIELD(Tail, Value, 5);
  XP_BITFIELD_END(Tail);
};

// Caption data: flags, a 5-bit count, em_data, then count pairs of 3 bytes.
struct Pair_t : XP::INTERNAL::CBitFieldSetBase {
  XP_BITFIELD_RECORD(Pair_t);
  XP_BITFIELD(Marker, Begin, 8);
  XP_BITFIELD(Data1, Marker, 8);
  XP_BITFIELD(Data2, Data1, 8);
  XP_BITFIELD_END(Data2);
};

struct CcData_t : XP::INTERNAL::CBitFieldSetBase {
  XP_BITFIELD_RECORD(CcData_t);
  XP_BITFIELD(Reserved, Begin, 1);
  XP_BITFIELD(ProcessCc, Reserved, 1);
  XP_BITFIELD(Additional, ProcessCc, 1);
  XP_BITFIELD(Count, Additional, 5);
  XP_BITFIELD(EmData, Count, 8);
  XP_BITFIELD_RECORD_FIELD(Pairs, EmData, Pair_t);
  XP_BITFIELD_END(Pairs);
  // The parameter's type ties this count to Pairs. It is read from the 5-bit field at each call,
  // so it follows later writes and cannot exceed 31.
  unsigned GetCount(const decltype(Pairs)&) const { return static_cast<unsigned char>(Count); }
};

// A nested record after an 8-bit field (the panel's push status).
struct Status_t : XP::INTERNAL::CBitFieldSetBase {
  XP_BITFIELD_RECORD(Status_t);
  XP_BITFIELD(Id, Begin, 4);
  XP_BITFIELD(A, Id, 1);
  XP_BITFIELD(B, A, 1);
  XP_BITFIELD(C, B, 1);
  XP_BITFIELD(D, C, 1);
  XP_BITFIELD_END(D);
};

struct Push_t : XP::INTERNAL::CBitFieldSetBase {
  XP_BITFIELD_RECORD(Push_t);
  XP_BITFIELD(Op, Begin, 8);
  XP_BITFIELD_RECORD_FIELD(Data, Op, Status_t);
  XP_BITFIELD_END(Data);
};

TEST(BitField, LayoutFollowsTheWidths) {
  unsigned char bytes[4] = {};
  Format_t* f = reinterpret_cast<Format_t*>(bytes);
  // Scan follows 22 bits: 22 / 8 is byte 2, remainder bit 6. Its end is exclusive, bit 24, which
  // is byte 3 bit 0.
  EXPECT_EQ(Format_t::GetBeginUnit(f->Scan), 2u);
  EXPECT_EQ(Format_t::GetBeginBit(f->Scan), 6u);
  EXPECT_EQ(Format_t::GetEndUnit(f->Scan), 3u);
  EXPECT_EQ(Format_t::GetEndBit(f->Scan), 0u);
  EXPECT_EQ(Format_t::GetByteLength(), 4u);
  EXPECT_EQ(Pair_t::GetByteLength(), 3u);
  EXPECT_EQ(Skewed_t::GetByteLength(), 5u);
  EXPECT_EQ(f->Scan.GetBitLength(), 2u);
  // Tags sit at offsets 0, 1, 2, ... so each finds its record.
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(f->Rate.GetSelf()) - bytes, 3);
  EXPECT_EQ(f->Rate.GetParent(), f);
  EXPECT_EQ(&f->Scan, bytes + 2);
}

TEST(BitField, WritesTouchOnlyTheFieldsBits) {
  unsigned char bytes[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  Format_t* f = reinterpret_cast<Format_t*>(bytes);
  // Scan is the two lowest bits of byte 2: 10101010 becomes 10101011, 0xAB. Storing 5 (binary 101)
  // then keeps only 01 and gives 10101001, 0xA9.
  f->Scan = 0x3;
  EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + 4), (std::vector<unsigned char>{0xAA, 0xAA, 0xAB, 0xAA}));
  f->Scan = 5;  // wider than the field: only the low bits are stored
  EXPECT_EQ(f->Scan, 1u);
  EXPECT_EQ(bytes[2], 0xA9);

  std::memset(bytes, 0, sizeof bytes);
  f->Resolution = 0x3FFFFF;
  f->Aspect = 0x5;
  f->Rate = 0xC;
  // The 22 ones fill FF FF and the top six bits of FC, leaving Scan zero; Aspect and Rate are the
  // high and low halves of 5C.
  EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + 4), (std::vector<unsigned char>{0xFF, 0xFF, 0xFC, 0x5C}));
  EXPECT_EQ(f->Resolution, 0x3FFFFFu);
  EXPECT_EQ(f->Scan, 0u);
  EXPECT_EQ(f->Aspect, 5u);
  EXPECT_EQ(f->Rate, 12u);
}

TEST(BitField, ThirtyTwoBitFields) {
  unsigned char bytes[4] = {0x12, 0x34, 0x56, 0x78};
  // At full width a mask cannot be built as (1 << 32) - 1, because shifting a 32-bit value by its
  // own width is undefined.
  Word_t* w = reinterpret_cast<Word_t*>(bytes);
  EXPECT_EQ(w->Value, 0x12345678u);
  w->Value = 0xCAFEBABE;
  EXPECT_EQ(bytes[0], 0xCA);
  EXPECT_EQ(bytes[3], 0xBE);

  // Straddling five bytes, with neighbours on both sides kept.
  unsigned char skew[5] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  Skewed_t* s = reinterpret_cast<Skewed_t*>(skew);
  s->Value = 0;
  // Lead keeps the top three bits of the first byte (E0) and Tail the low five of the last (1F).
  EXPECT_EQ(std::vector<unsigned char>(skew, skew + 5), (std::vector<unsigned char>{0xE0, 0, 0, 0, 0x1F}));
  EXPECT_EQ(s->Lead, 7u);
  EXPECT_EQ(s->Tail, 31u);
  s->Value = 0xFFFFFFFF;
  EXPECT_EQ(s->Value, 0xFFFFFFFFu);
  EXPECT_EQ(skew[0], 0xFF);
  EXPECT_EQ(skew[4], 0xFF);
}

TEST(BitField, RunsOfRecordsFollowTheCount) {
  // process flag set, count 3, em_data 0xFF, then three pairs.
  std::vector<unsigned char> bytes = {0x43, 0xFF, 0xFC, 0x94, 0x20, 0xFD, 0x80, 0x80, 0xFA, 0x01, 0x02};
  CcData_t* cc = reinterpret_cast<CcData_t*>(bytes.data());
  // 0x43 is 0 1 0 00011 in bits: Reserved, ProcessCc, Additional, Count.
  EXPECT_EQ(cc->ProcessCc, 1u);
  EXPECT_EQ(cc->Count, 3u);
  EXPECT_EQ(cc->Pairs.GetCount(), 3u);
  std::vector<unsigned> firsts;
  const unsigned char* third = nullptr;
  // Each step advances by the record's 3 bytes, so the pairs are found at offsets 2, 5 and 8.
  for (auto it = cc->Pairs.GetBegin(); it != cc->Pairs.GetEnd(); ++it) {
    firsts.push_back((*it).Marker);
    third = reinterpret_cast<const unsigned char*>(&*it);
  }
  EXPECT_EQ(firsts, (std::vector<unsigned>{0xFC, 0xFD, 0xFA}));
  EXPECT_EQ(third, bytes.data() + 2 + 6);
  EXPECT_EQ(cc->Pairs->Data1, 0x94u);

  // The pair bytes are still in the array; only the count decides that the run is now empty.
  cc->Count = 0;
  unsigned visited = 0;
  for (auto it = cc->Pairs.GetBegin(); it != cc->Pairs.GetEnd(); ++it) ++visited;
  EXPECT_EQ(visited, 0u);
}

TEST(BitField, NestedRecordBeginsAtItsUnit) {
  unsigned char bytes[2] = {0x07, 0x00};
  Push_t* p = reinterpret_cast<Push_t*>(bytes);
  EXPECT_EQ(Push_t::GetByteLength(), 2u);
  // Data starts at byte 1, after the 8 bits of Op. Id is its high half and D its lowest bit,
  // giving 0xA1.
  p->Data->Id = 0xA;
  p->Data->D = 1;
  EXPECT_EQ(bytes[0], 0x07);
  EXPECT_EQ(bytes[1], 0xA1);
  EXPECT_EQ(p->Op, 7u);
}

}  // namespace
