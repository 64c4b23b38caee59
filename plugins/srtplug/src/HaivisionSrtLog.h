// HaivisionSrtLog: one repeated message of the plug-in, logged into the plug-in's log4cpp
// category "vireo.haivision" and never to the console. A message that a peer can make
// once per SRT message or per connection attempt (a hostile peer floods it) is counted and
// logged at most once per period, with how many were held back since its last line; a held
// back message is not even formatted. The class also hands libsrt's own log lines to that
// category (RouteLibsrtLogs), through one such limit.
//
// Threads: any; Print is lock-free until a line is due (log4cpp then takes its own locks).
#pragma once

#include <log4cpp/Category.hh>
#include <log4cpp/Priority.hh>

#include <atomic>
#include <cstdint>

class HaivisionSrtLog {
 public:
  static constexpr unsigned int PERIOD_MS = 10000;

  // burst: lines let through per period.
  explicit HaivisionSrtLog(log4cpp::Priority::Value priority, unsigned int periodMs = PERIOD_MS,
                           unsigned int burst = 1);
  HaivisionSrtLog(const HaivisionSrtLog&) = delete;
  HaivisionSrtLog& operator=(const HaivisionSrtLog&) = delete;

  void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // As Print, at another priority than the object's.
  void PrintAt(log4cpp::Priority::Value priority, const char* format, ...) __attribute__((format(printf, 3, 4)));

  static log4cpp::Category& Category();

  // libsrt's log lines go to Category() from now on (at libsrt's level, errors only, so the
  // packet path formats nothing that would be dropped); Restore gives libsrt back its own
  // handler. Each module's life brackets one pair.
  static void RouteLibsrtLogs();
  static void RestoreLibsrtLogs();

 private:
  void PrintArgs(log4cpp::Priority::Value priority, const char* format, va_list args);
  // True when a line is due now; held then counts the messages held back before it.
  bool Due(uint64_t& held);

  const log4cpp::Priority::Value m_Priority;
  const int64_t m_PeriodMs;
  const unsigned int m_Burst;
  std::atomic<int64_t> m_PeriodStart;  // so long ago that the first line is due
  std::atomic<unsigned int> m_Lines{0};
  std::atomic<uint64_t> m_Held{0};
};
