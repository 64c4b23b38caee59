// Reassembly of the sections of one PID from its packets' payloads (ISO/IEC 13818-1 2.4.4):
// pointer field, sections over several packets, several in one packet, stuffing. Checks
// each section's length bound and CRC and hands it to the sink; keeps one buffer, grown to
// the largest section seen (4096 bytes at most). Feeding thread only; no lock (internal).
#pragma once

#include <cstdint>
#include <vector>

namespace Vireo {

class Demultiplexer;

class SectionSink {
 public:
  virtual ~SectionSink() {}
  // A complete section that passed its checks; the bytes live until the call returns.
  virtual void OnSection(uint16_t pid, const uint8_t* section, unsigned int size) = 0;
};

class SectionAssembler {
 public:
  SectionAssembler(uint16_t pid, Demultiplexer& demux, SectionSink& sink)
      : m_Pid(pid), m_Demux(demux), m_Sink(sink), m_InProgress(false), m_Have(0), m_Total(0) {}

  // The payload of one packet of the PID.
  void Put(const uint8_t* payload, unsigned int size, bool unitStart);
  // Forgets the section in progress (after a continuity gap).
  void Drop();
  bool IsInProgress() const { return m_InProgress; }

 private:
  // Appends to the section in progress; the bytes taken. Completes it when whole. Sets
  // broken when the section had to be dropped on its header, whose length can then not be
  // trusted to find what follows.
  unsigned int Append(const uint8_t* data, unsigned int size, bool& broken);
  void Complete();

  uint16_t m_Pid;
  Demultiplexer& m_Demux;
  SectionSink& m_Sink;
  bool m_InProgress;
  unsigned int m_Have;   // bytes of the section in progress
  unsigned int m_Total;  // its full size, 0 until its 3 header bytes are in
  std::vector<uint8_t> m_Buffer;
};

}  // namespace Vireo
