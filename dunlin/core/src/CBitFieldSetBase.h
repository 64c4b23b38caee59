// Packed bit-field records laid over byte buffers.
//
// A record names a sequence of fields of 1 to 32 bits; a pointer to the record is the
// address of the first byte of the buffer holding its bits. The packing is fixed and
// host-independent: bits are counted from the most significant bit of each byte, every
// field starts where its predecessor ends, no padding, fields may straddle bytes. So the
// first field of a four-byte record is the top of the big-endian value of those bytes.
//
// A record is written like this (each field names its predecessor; the first names
// Begin, the marker before the first field):
//
//   struct UhdVidFormat_t : XP::INTERNAL::CBitFieldSetBase {
//     XP_BITFIELD_RECORD(UhdVidFormat_t);
//     XP_BITFIELD(Resolution, Begin, 22);
//     XP_BITFIELD(Scan, Resolution, 2);
//     XP_BITFIELD(Aspect, Scan, 4);
//     XP_BITFIELD(Rate, Aspect, 4);
//     XP_BITFIELD_END(Rate);
//   };
//   UhdVidFormat_t* f = reinterpret_cast<UhdVidFormat_t*>(bytes);
//   f->Scan = 2; unsigned r = f->Resolution;
//
// A nested record field is declared with XP_BITFIELD_RECORD_FIELD(name, previous, Type);
// when the record defines `unsigned GetCount(const decltype(name)&) const`, the field is a run
// of Type records one after another, walked with GetBegin()/GetEnd().
//
// Field objects are one-byte tags at offsets 0, 1, 2, ... in declaration order; a tag's
// address only finds its record, the byte behind it is never read through the tag.
// Positions are compile-time constants; reads and writes touch only the field's bytes
// and allocate nothing. No locking: a write is a read-modify-write of whole bytes, so
// two threads must not write fields that share a byte.
#pragma once

#include "InheritanceTraits.h"

namespace XP {
namespace INTERNAL {

// Layout of one field, computed from its predecessor at compile time.
template <typename Record, typename Previous, unsigned Width, typename Value, bool Flag = false>
struct Field_t {
  typedef Record Record_t;
  typedef Previous Previous_t;
  typedef Value Value_t;
  static constexpr unsigned WIDTH = Width;
  static constexpr unsigned INDEX = Previous::NEXT_INDEX;
  static constexpr unsigned NEXT_INDEX = INDEX + 1;
  static constexpr unsigned BEGIN_UNIT = Previous::END_UNIT;
  static constexpr unsigned BEGIN_BIT = Previous::END_BIT;
  static constexpr unsigned END_BIT = (BEGIN_BIT + WIDTH) % 8;
  static constexpr unsigned END_UNIT = BEGIN_UNIT + (BEGIN_BIT + WIDTH) / 8;
  static constexpr unsigned GetOffset() { return INDEX; }
};

class CBitFieldSetBase {
 public:
  // The position before the first field.
  struct Begin_t {
    static constexpr unsigned NEXT_INDEX = 0;
    static constexpr unsigned END_UNIT = 0;
    static constexpr unsigned END_BIT = 0;
  };

  static constexpr unsigned GetByteLength() { return 0; }

  template <typename F>
  static constexpr unsigned GetBeginBit(const F&) { return F::Field::BEGIN_BIT; }
  template <typename F>
  static constexpr unsigned GetBeginUnit(const F&) { return F::Field::BEGIN_UNIT; }
  template <typename F>
  static constexpr unsigned GetEndBit(const F&) { return F::Field::END_BIT; }
  template <typename F>
  static constexpr unsigned GetEndUnit(const F&) { return F::Field::END_UNIT; }
};

// What value fields and record fields share: finding the record and the field's bytes.
template <typename Unit, typename FieldInfo>
class CBitFieldBaseImpl {
 public:
  typedef FieldInfo Field;
  typedef typename FieldInfo::Record_t Record_t;

  static constexpr unsigned GetOffset() { return FieldInfo::INDEX; }

  const Record_t* GetParent() const {
    return reinterpret_cast<const Record_t*>(reinterpret_cast<const Unit*>(this) - FieldInfo::INDEX);
  }
  Record_t* GetParent() {
    return reinterpret_cast<Record_t*>(reinterpret_cast<Unit*>(this) - FieldInfo::INDEX);
  }
  const CBitFieldBaseImpl* GetSelf() const { return this; }

  // Address of the field's first byte.
  const Unit* operator&() const { return Units() + FieldInfo::BEGIN_UNIT; }
  Unit* operator&() { return Units() + FieldInfo::BEGIN_UNIT; }

 protected:
  CBitFieldBaseImpl() = default;
  const Unit* Units() const { return reinterpret_cast<const Unit*>(this) - FieldInfo::INDEX; }
  Unit* Units() { return reinterpret_cast<Unit*>(this) - FieldInfo::INDEX; }
};

template <typename Unit, typename FieldInfo, bool IsRecord>
class CBitFieldBase;

// An unsigned value of 1 to 32 bits.
template <typename Unit, typename FieldInfo>
class CBitFieldBase<Unit, FieldInfo, false> : public CBitFieldBaseImpl<Unit, FieldInfo> {
  static_assert(FieldInfo::WIDTH >= 1 && FieldInfo::WIDTH <= 32, "a field has 1 to 32 bits");

 public:
  CBitFieldBase() = default;
  CBitFieldBase(const CBitFieldBase&) = delete;

  unsigned GetBitLength() const { return FieldInfo::WIDTH; }

  static unsigned ApplyMask(unsigned value, unsigned length) {
    return value & (0xFFFFFFFFu >> (32 - length));
  }

  unsigned Get() const {
    const Unit* p = this->Units() + FieldInfo::BEGIN_UNIT;
    unsigned remaining = FieldInfo::WIDTH;
    unsigned available = 8 - FieldInfo::BEGIN_BIT;
    unsigned accumulator = 0;
    while (remaining > available) {
      accumulator = (accumulator << available) | *p++;
      remaining -= available;
      available = 8;
    }
    accumulator = (accumulator << remaining) | (static_cast<unsigned>(*p) >> (available - remaining));
    return ApplyMask(accumulator, FieldInfo::WIDTH);
  }

  void Set(unsigned value) {
    unsigned v = ApplyMask(value, FieldInfo::WIDTH);
    Unit* p = this->Units() + FieldInfo::BEGIN_UNIT;
    unsigned remaining = FieldInfo::WIDTH;
    unsigned available = 8 - FieldInfo::BEGIN_BIT;
    unsigned keep = (0xFFu << available) & 0xFFu;
    while (remaining > available) {
      remaining -= available;
      *p = static_cast<Unit>((*p & keep) | ((v >> remaining) & 0xFFu));
      ++p;
      keep = 0;
      available = 8;
    }
    const unsigned after = available - remaining;
    *p = static_cast<Unit>((*p & ((0xFFu >> (8 - after)) | keep)) | ((v << after) & 0xFFu));
  }

  operator unsigned() const { return Get(); }
  CBitFieldBase& operator=(unsigned value) {
    Set(value);
    return *this;
  }
  // Assigning one field to another copies the value, not the tag.
  CBitFieldBase& operator=(const CBitFieldBase& other) {
    Set(other.Get());
    return *this;
  }
};

// A nested record beginning at the field's first byte; when the enclosing record gives
// a count for it, a run of such records one after another.
template <typename Unit, typename FieldInfo>
class CBitFieldBase<Unit, FieldInfo, true> : public CBitFieldBaseImpl<Unit, FieldInfo> {
  static_assert(FieldInfo::BEGIN_BIT == 0, "a nested record begins on a byte boundary");

 public:
  typedef typename FieldInfo::Value_t Value_t;

  CBitFieldBase() = default;
  CBitFieldBase(const CBitFieldBase&) = delete;
  CBitFieldBase& operator=(const CBitFieldBase&) = delete;

  unsigned GetBitLength() const { return FieldInfo::WIDTH; }

  Value_t* operator->() { return reinterpret_cast<Value_t*>(&*this); }
  const Value_t* operator->() const { return reinterpret_cast<const Value_t*>(&*this); }

  class Iterator {
   public:
    Iterator(Unit* address, unsigned index) : m_Address(address), m_Index(index) {}
    Value_t& operator*() const { return *reinterpret_cast<Value_t*>(m_Address); }
    Value_t* operator->() const { return reinterpret_cast<Value_t*>(m_Address); }
    Iterator& operator++() {
      m_Address += Value_t::GetByteLength();
      ++m_Index;
      return *this;
    }
    // Equal by address or by index, so begin..end visits exactly GetCount() elements.
    bool operator==(const Iterator& other) const {
      return m_Address == other.m_Address || m_Index == other.m_Index;
    }
    bool operator!=(const Iterator& other) const { return !(*this == other); }

   private:
    Unit* m_Address;
    unsigned m_Index;
  };

  unsigned GetCount() const { return this->GetParent()->GetCount(*this); }
  Iterator GetBegin() const { return Iterator(const_cast<Unit*>(&*this), 0); }
  Iterator GetEnd() const { return Iterator(nullptr, GetCount()); }
  Iterator begin() const { return GetBegin(); }
  Iterator end() const { return GetEnd(); }
};

}  // namespace INTERNAL
}  // namespace XP

#define XP_BITFIELD_RECORD(Record) typedef Record Self_t

#define XP_BITFIELD(name, previous, width)                                                  \
  typedef ::XP::INTERNAL::Field_t<Self_t, previous##_t, width, unsigned> name##_t;           \
  ::XP::INTERNAL::CBitFieldBase<unsigned char, name##_t, false> name

#define XP_BITFIELD_RECORD_FIELD(name, previous, Type)                                      \
  typedef ::XP::INTERNAL::Field_t<Self_t, previous##_t, Type::GetByteLength() * 8, Type>     \
      name##_t;                                                                              \
  ::XP::INTERNAL::CBitFieldBase<                                                             \
      unsigned char, name##_t,                                                               \
      ::XP::InheritanceTraits_t<::XP::INTERNAL::CBitFieldSetBase, Type>::IS_DERIVED>         \
      name

#define XP_BITFIELD_END(last) \
  static constexpr unsigned GetByteLength() { return last##_t::END_UNIT; }
