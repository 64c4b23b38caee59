// A program clock value: 27 MHz ticks (XP::Time::GetTicks27M's unit), kept modulo the PCR
// range (a 33-bit 90 kHz base times 300). Invalid until set. Differences and order are taken
// on the circle of that range, so values either side of the wrap compare as neighbours;
// arithmetic with an invalid value gives an invalid value (and IsEarlierThan false).
// Plain value; no lock.
#pragma once

#include <cstdint>

namespace Vireo {

class Pcr {
 public:
  static constexpr uint64_t CLOCK_FREQUENCY = 27000000;
  static constexpr uint64_t BASE_FREQUENCY = 90000;
  // Ticks in the whole PCR range: 2^33 base units of 300 ticks.
  static constexpr uint64_t RANGE = (uint64_t(1) << 33) * 300;

  Pcr() : m_Value(0), m_Valid(false) {}
  Pcr(uint64_t ticks) : m_Value(ticks % RANGE), m_Valid(true) {}  // NOLINT: from a u64
  Pcr& operator=(uint64_t ticks) {
    m_Value = ticks % RANGE;
    m_Valid = true;
    return *this;
  }

  // From a 33-bit 90 kHz value (a PTS or DTS).
  static Pcr FromBase(uint64_t base) { return Pcr((base % (uint64_t(1) << 33)) * 300); }

  bool IsValid() const { return m_Valid; }
  void Invalidate() { m_Valid = false; m_Value = 0; }
  uint64_t GetValue() const { return m_Value; }
  // The 90 kHz part (33 bits) and the 27 MHz remainder (0-299).
  uint64_t GetBase() const { return m_Value / 300; }
  uint32_t GetExtension() const { return static_cast<uint32_t>(m_Value % 300); }

  // The shorter distance between the two on the circle (at most half the range).
  Pcr AbsDiff(const Pcr& other) const;
  // True when this lies less than half the range before other.
  bool IsEarlierThan(const Pcr& other) const;
  // other - this on the circle as a signed tick count (0 when either is invalid).
  int64_t SignedDiffTo(const Pcr& other) const;

  Pcr operator+(uint64_t ticks) const { return m_Valid ? Pcr(m_Value + ticks % RANGE) : Pcr(); }
  Pcr operator-(uint64_t ticks) const { return m_Valid ? Pcr(m_Value + RANGE - ticks % RANGE) : Pcr(); }
  bool operator==(const Pcr& other) const { return m_Valid == other.m_Valid && m_Value == other.m_Value; }
  bool operator!=(const Pcr& other) const { return !(*this == other); }

 private:
  uint64_t m_Value;
  bool m_Valid;
};

}  // namespace Vireo
