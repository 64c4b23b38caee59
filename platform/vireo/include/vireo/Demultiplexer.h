// Entry of a TsContainer's packets: applies the container's packet hook, dispatches the
// packets of the table PIDs that the container's accesses want (PAT, CAT, SDT, PSIP base
// and the PMT PIDs of the current PAT) to a section assembler per PID, keeps each PID's
// continuity state and counts what it drops. Other PIDs cost one table look-up.
//
// Threads: PutTsPacket from one feeding thread at a time (or calls serialised by the
// caller); it never waits for a table receiver running on another thread. GetCounters from
// any thread. Per-PID state is the feeding thread's own and takes no lock; the PID set
// follows the container's tables through an atomic generation number.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "CFunctor.h"
#include "CSharedPtr.h"
#include "CUncopyable.h"
#include "vireo/TsPacket.h"

namespace Vireo {

class SectionAssembler;
class TableEngine;

class Demultiplexer : private XP::CUncopyable {
 public:
  typedef XP::CFunctor<TsPacket(const TsPacket&)> PacketHook_t;

  // Counts since construction. Packet counts are of every packet put in; the others are of
  // the table PIDs only.
  enum Counter_e {
    COUNT_PACKETS,            // packets put in
    COUNT_INVALID_PACKETS,    // not 188 bytes led by 0x47
    COUNT_TABLE_PACKETS,      // packets of a table PID
    COUNT_ERROR_INDICATOR,    // transport_error_indicator set: no section data taken
    COUNT_SCRAMBLED,          // scrambled table packet: no section data taken
    COUNT_BAD_ADAPTATION,     // adaptation_field_length over 183
    COUNT_NO_PAYLOAD,         // adaptation field only, or the reserved control value
    COUNT_CONTINUITY_ERRORS,  // continuity gap: the section in progress dropped
    COUNT_DUPLICATES,         // one repeated packet, ignored
    COUNT_POINTER_ERRORS,     // pointer field past the payload
    COUNT_SECTIONS_TOO_LONG,  // section_length over 1021 (PSI) or 4093
    COUNT_CUT_SECTIONS,       // a start before the section in progress was complete
    COUNT_MALFORMED_SECTIONS, // too short for its syntax, or short form where a table needs the long one
    COUNT_CRC_ERRORS,
    COUNT_SECTIONS,           // complete sections that passed the CRC
    COUNT_WRONG_TABLE_ID,     // a table id that does not belong on the PID
    COUNT_SECTION_NUMBER_ERRORS,  // section_number above last_section_number
    COUNT_LAST_SECTION_CHANGES,   // last_section_number moving within a version
    COUNT_NEXT_VERSION_SECTIONS,  // current_next_indicator 0: not used
    COUNT_UNEXPECTED_SECTIONS,    // a PMT of a program the current PAT does not put on that PID
    COUNT_DROPPED_REPORTS,        // reports refused because too many were waiting
    COUNT_MAX
  };
  typedef std::array<uint64_t, COUNT_MAX> Counters_t;

  ~Demultiplexer();

  void PutTsPacket(const TsPacket& packet);
  Counters_t GetCounters() const;

 private:
  friend class TsContainer;
  friend class TableEngine;
  friend class SectionAssembler;

  struct Slot_t;
  Demultiplexer(const XP::CSharedPtr<TableEngine>& engine, const PacketHook_t& hook);
  void Count(Counter_e counter) {
    m_Counters[counter].store(m_Counters[counter].load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }
  void Resync();
  void Dispatch(const TsPacket& packet);

  XP::CSharedPtr<TableEngine> m_Engine;
  PacketHook_t m_Hook;
  bool m_HasHook;
  uint32_t m_AppliedGeneration;
  std::array<uint8_t, 8192> m_Roles;  // the table roles of each PID, as last applied
  std::array<std::unique_ptr<Slot_t>, 8192> m_Slots;
  // Written by the feeding thread only (the engine counts on it too), read by any.
  std::array<std::atomic<uint64_t>, COUNT_MAX> m_Counters;
};

}  // namespace Vireo
