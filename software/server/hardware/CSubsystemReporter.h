// Turns a subsystem's one-byte state word into numbered change events for subscribers.
// State word: bit 7 hardware failure, bits 6-4 hardware state, bit 3 software failure,
// bits 2-0 software state; 0xFF means the subsystem is absent. Subclasses for each kind
// of subsystem read and write the word (GetState/SetState); this base gives 0.
// Threads: one thread, no lock.
#pragma once

#include "CEventSource.h"

#include <log4cpp/Category.hh>

class CSubsystemReporter {
 public:
  CSubsystemReporter();
  virtual ~CSubsystemReporter() {}
  virtual unsigned char GetState() { return 0; }
  virtual void SetState(unsigned char) {}

  void Subscribe(CEventHandler* handler) { m_Source.RegisterEventHandler(handler); }
  void Unsubscribe(CEventHandler* handler) { m_Source.DeregisterEventHandler(handler); }

  void ReportChanges();
  unsigned int GetSubsystemState();
  unsigned int GetReportedSubsystemState() const { return m_Reported; }
  unsigned int GetHardwareState();
  void SetSwFailure(bool failed);
  bool GetSwFailure();

 private:
  unsigned int InterpretStateInfo(unsigned char word);
  void Report(unsigned char word);

  CEventSource m_Source;
  unsigned int m_Reported;
  unsigned char m_HwState;
  unsigned char m_SwState;
  unsigned char m_Raw;
  log4cpp::Category& m_Log;
};
