/*
 * Sorts transport packets by PID and feeds the payloads of table PIDs to one section assembler per
 * PID. PutTsPacket passes the packet through the hook if there is one; Dispatch then filters,
 * counts and checks continuity. The engine decides which PIDs matter and also receives the
 * finished sections.
 */
#include "vireo/Demultiplexer.h"

#include "SectionAssembler.h"
#include "TableEngine.h"

namespace Vireo {

struct Demultiplexer::Slot_t {
  Slot_t(uint16_t pid, Demultiplexer& demux, SectionSink& sink) : assembler(pid, demux, sink) {}
  SectionAssembler assembler;
  bool hasCounter = false;
  uint8_t lastCounter = 0;
  bool duplicateSeen = false;
};

Demultiplexer::Demultiplexer(const XP::CSharedPtr<TableEngine>& engine, const PacketHook_t& hook)
    : m_Engine(engine), m_Hook(hook), m_HasHook(!(hook == PacketHook_t())), m_AppliedGeneration(0), m_Roles{} {
  for (std::atomic<uint64_t>& c : m_Counters)
    c.store(0, std::memory_order_relaxed);
  Resync();
}

Demultiplexer::~Demultiplexer() {}

Demultiplexer::Counters_t Demultiplexer::GetCounters() const {
  Counters_t counters;
  for (int i = 0; i < COUNT_MAX; ++i)
    counters[i] = m_Counters[i].load(std::memory_order_relaxed);
  // This count is kept by the engine, so its value replaces the local one.
  counters[COUNT_DROPPED_REPORTS] = m_Engine->GetDroppedReports();
  return counters;
}

// Slots that are still wanted stay untouched, so a section half assembled on such a PID survives a
// change of roles elsewhere.
void Demultiplexer::Resync() {
  m_AppliedGeneration = m_Engine->CopyPidRoles(m_Roles);
  for (unsigned int pid = 0; pid < m_Roles.size(); ++pid) {
    if (m_Roles[pid] && !m_Slots[pid])
      m_Slots[pid].reset(new Slot_t(static_cast<uint16_t>(pid), *this, *m_Engine.GetRawPtr()));
    else if (!m_Roles[pid] && m_Slots[pid])
      m_Slots[pid].reset();
  }
}

void Demultiplexer::PutTsPacket(const TsPacket& packet) {
  Count(COUNT_PACKETS);
  if (m_HasHook)
    Dispatch(m_Hook(packet));
  else
    Dispatch(packet);
}

void Demultiplexer::Dispatch(const TsPacket& packet) {
  if (!packet.IsValid()) {
    Count(COUNT_INVALID_PACKETS);
    return;
  }
  // This has to precede the role lookup: the slot dereferenced below exists because Resync keeps
  // slots and roles in step.
  if (m_Engine->GetPidGeneration() != m_AppliedGeneration)
    Resync();
  const uint16_t pid = packet.GetPid();
  if (!m_Roles[pid])
    return;
  Slot_t& slot = *m_Slots[pid];
  Count(COUNT_TABLE_PACKETS);
  if (packet.GetTransportErrorIndicator()) {
    Count(COUNT_ERROR_INDICATOR);
    return;
  }
  if (!packet.IsAdaptationFieldValid()) {
    Count(COUNT_BAD_ADAPTATION);
    return;
  }
  if (!packet.HasPayload()) {
    Count(COUNT_NO_PAYLOAD);
    return;
  }
  if (packet.GetScramblingControl()) {
    Count(COUNT_SCRAMBLED);
    return;
  }
  // Continuity: one repeated packet is ignored; any other step but +1 loses the section in
  // progress, unless the discontinuity indicator announces it.
  const uint8_t counter = packet.GetContinuityCounter();
  // After counter 5, a second 5 is ignored, while a third fails the next test because 6 is due.
  // The mask lets 0 follow 15.
  if (slot.hasCounter && !packet.GetDiscontinuityIndicator()) {
    if (counter == slot.lastCounter && !slot.duplicateSeen) {
      slot.duplicateSeen = true;
      Count(COUNT_DUPLICATES);
      return;
    }
    if (counter != ((slot.lastCounter + 1) & 0x0F)) {
      Count(COUNT_CONTINUITY_ERRORS);
      // The packet itself is still used, so a section that starts in it is not lost.
      slot.assembler.Drop();
    }
  } else if (slot.hasCounter) {
    // An announced jump drops the partial section too, but is not counted as an error.
    slot.assembler.Drop();
  }
  slot.hasCounter = true;
  slot.lastCounter = counter;
  slot.duplicateSeen = false;
  slot.assembler.Put(packet.GetBytes() + packet.GetPayloadOffset(), packet.GetPayloadSize(),
                     packet.GetPayloadUnitStartIndicator());
}

}  // namespace Vireo
