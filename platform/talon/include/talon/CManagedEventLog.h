// CManagedEventLog: the framework server's managed event log, managed alarms and system
// conditions.
//
// It watches every condition (kind 4) and event (kind 5) variable of the data model. When
// one changes, it asks the message builder registered under "kestrel.logmsg.<label>" in
// the functor-creator map for the entry's text and transition (parameters "newVal",
// "inst", "extData", "evtlogInst"), and the instance-name functor "kestrel.<area>" for the
// entry's location (the area comes from the label's prefix, SetArea). A change without a
// builder, or whose builder fails, makes no entry. Each entry:
//   {"id", "time" (s since the epoch), "label", "inst", "value", "msg", "transition",
//    "location"}
// is kept in memory (the newest kMaxEntries) and appended as one text line (GetText's form)
// to EVENT_LOG_FILE, which other programs read (CLogActions); past kMaxFileBytes the file
// is renamed to "<file>.1" (replacing the older one) and a new one begun. Raised/cleared transitions (3/2) set the
// managed alarm of that condition: row COid::Str2Oid(label) + inst of the list
// "ManagedAlarms" (alarmState = the transition, alarmTime) and of "SysConditions"
// (syscondName = the text, syscondLoc = the location). Then every subscriber of the log's
// delegate (operator+=) is called with the entry and the extra data: kestreld hands them
// to CSyslog::AddManEvent.
//
// Threads: HandleEvent runs on the writer's thread; builders, the alarm writes and the
// subscribers run without the log's mutex, which guards the entries, the delegate and the
// areas. Subscribe with operator+= before Start and unsubscribe after Stop or at any time.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "CDelegate.h"
#include "CFunctor.h"
#include "talon/COid.h"
#include "talon/CParam.h"
#include "talon/IManagedEventSink.h"

namespace Talon {

class CServerDataEngine;

class CManagedEventLog : public IManagedEventSink {
 public:
  enum MsgTransition_e { MSG_TRANSITION_ONE_SHOT = 1, MSG_TRANSITION_CLEARED = 2, MSG_TRANSITION_RAISED = 3 };
  typedef XP::CFunctor<void(CParam, CParam)> Functor_t;

  static constexpr size_t kMaxEntries = 10000;
  static constexpr long kMaxFileBytes = 1 << 20;

  // One entry as a line of text (no newline).
  static std::string EntryLine(const CParam& entry);

  explicit CManagedEventLog(CServerDataEngine& engine);
  ~CManagedEventLog() override;
  CManagedEventLog(const CManagedEventLog&) = delete;
  CManagedEventLog& operator=(const CManagedEventLog&) = delete;

  // Creates the alarm lists and subscribes to every condition and event variable declared.
  void Start();
  void Stop();
  // Watches the condition and event variables declared since (CTalonServer does this again
  // when it starts listening, after the control objects declared theirs).
  void Rescan();
  // Watches one more variable (of another kind, or declared later).
  void Watch(const std::string& label);

  CManagedEventLog& operator+=(const Functor_t& subscriber);
  CManagedEventLog& operator-=(const Functor_t& subscriber);
  unsigned int GetSize() const;

  // Area word of the labels that start with prefix (the longest matching prefix wins).
  void SetArea(const std::string& prefix, const std::string& area);
  std::string GetArea(const std::string& label) const;

  // The newest limit entries (0: all kept), oldest first, as a list.
  CParam GetEntries(size_t limit = 0) const;
  // The same as text, one line per entry: time, transition word, location, text.
  std::string GetText(size_t limit = 0) const;
  void Clear();

  void HandleEvent(const std::string& label, const COid& inst, const std::string& oldVal, const std::string& newVal,
                   const CParam& extra) override;

 private:
  void SetAlarm(const std::string& label, const COid& inst, int transition, const std::string& msg,
                const std::string& location, int64_t now);
  std::string Location(const std::string& label, const COid& inst);
  void AppendToFile(const std::string& line);

  CServerDataEngine& m_engine;
  mutable std::mutex m_lock;  // guards everything below
  XP::CDelegate<void(CParam, CParam)> m_delegate;
  std::deque<CParam> m_entries;
  uint64_t m_nextId = 1;
  std::map<std::string, std::string> m_areas;
  std::set<std::string> m_watched;
  bool m_started = false;
  std::mutex m_fileLock;  // one writer of the event-log file at a time
};

}  // namespace Talon
