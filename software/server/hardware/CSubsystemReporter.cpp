// Subsystem state words to change events.
#include "CSubsystemReporter.h"

// Splits a state word into failure bits and states, turns it into one event number and raises that
// to the subscribers. The hardware and software states remembered between calls decide what counts
// as a change, and the last raw word lets ReportChanges stay silent on a repeat.
CSubsystemReporter::CSubsystemReporter()
    : m_Reported(0), m_HwState(0), m_SwState(0), m_Raw(0),
      m_Log(log4cpp::Category::getInstance("kestrel.SubsystemReporter")) {}

unsigned int CSubsystemReporter::InterpretStateInfo(unsigned char word) {
  m_Log.debug("state=%02X", word);
  if (word == 0xFF) return 0;
  bool hwFailure = (word & 0x80) != 0;
  unsigned char hwState = (word >> 4) & 7;
  bool swFailure = (word & 0x08) != 0;
  unsigned char swState = word & 7;
  m_Log.debug("hwFailure=%s hwState=%02X swFailure=%s swState=%02X", hwFailure ? "true" : "false", hwState,
              swFailure ? "true" : "false", swState);
  // A hardware failure outranks a software one, and both outrank state changes: 0x98 gives 4
  // without looking at bit 3. Failure words leave the remembered states as they were.
  if (hwFailure) {
    static const unsigned int codes[8] = {2, 4, 6, 0, 0, 0, 0, 15};
    return codes[hwState];
  }
  if (swFailure) {
    static const unsigned int codes[8] = {6, 8, 10, 12, 14, 14, 0, 0};
    return codes[swState];
  }
  unsigned int event = 0;
  // From remembered state 0, word 0x20 gives hardware state 2 and event 3.
  if (hwState != m_HwState) {
    static const unsigned int codes[8] = {0, 1, 3, 16, 0, 0, 0, 0};
    event = codes[hwState];
    m_HwState = hwState;
  }
  if (swState != m_SwState && swState >= 1 && swState <= 5) {
    static const unsigned int codes[6] = {0, 5, 7, 9, 11, 13};
    event = codes[swState];
    m_SwState = swState;
  }
  return event;
}

void CSubsystemReporter::Report(unsigned char word) {
  unsigned int event = InterpretStateInfo(word);
  m_Source.RaiseEvent(static_cast<int>(event), nullptr, nullptr);
  m_Reported = event;
  m_Raw = word;
}

void CSubsystemReporter::ReportChanges() {
  unsigned char word = GetState();
  if (word == m_Raw) return;
  Report(word);
}

unsigned int CSubsystemReporter::GetSubsystemState() {
  ReportChanges();
  return m_Reported;
}

// Reports even an unchanged word, so subscribers get an event on each call. The answer comes from
// the remembered state, which 0xFF and failure words do not update.
unsigned int CSubsystemReporter::GetHardwareState() {
  Report(GetState());
  switch (m_HwState) {
    case 1:
      return 1;
    case 2:
      return 3;
    case 3:
      return 16;
    default:
      return 0;
  }
}

void CSubsystemReporter::SetSwFailure(bool failed) {
  unsigned char word = GetState();
  word = failed ? static_cast<unsigned char>(word | 0x08) : static_cast<unsigned char>(word & ~0x08);
  SetState(word);
}

bool CSubsystemReporter::GetSwFailure() {
  unsigned char word = GetState();
  m_Log.debug("Get State 0x%x\n", word);
  return (word & 0x08) != 0;
}
