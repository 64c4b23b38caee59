// The plug-in's limited log lines (see HaivisionSrtLog.h).
#include "HaivisionSrtLog.h"

#include <srt/srt.h>
#include <syslog.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

log4cpp::Priority::Value PriorityOfLibsrtLevel(int level) {
  switch (level) {
    case LOG_EMERG:
    case LOG_ALERT:
    case LOG_CRIT:
      return log4cpp::Priority::CRIT;
    case LOG_ERR:
      return log4cpp::Priority::ERROR;
    case LOG_WARNING:
      return log4cpp::Priority::WARN;
    case LOG_NOTICE:
      return log4cpp::Priority::NOTICE;
    case LOG_INFO:
      return log4cpp::Priority::INFO;
    default:
      return log4cpp::Priority::DEBUG;
  }
}

// libsrt logs a rejected or broken peer per attempt: a few lines per period pass, so one
// incident is told whole, and a flood is counted.
HaivisionSrtLog& LibsrtLines() {
  static HaivisionSrtLog lines(log4cpp::Priority::ERROR, HaivisionSrtLog::PERIOD_MS, 20);
  return lines;
}

void LibsrtLine(void*, int level, const char*, int, const char* area, const char* message) {
  LibsrtLines().PrintAt(PriorityOfLibsrtLevel(level), "libsrt %s: %s", area ? area : "", message ? message : "");
}

std::mutex g_RouteLock;
unsigned int g_Routes = 0;

}  // namespace

HaivisionSrtLog::HaivisionSrtLog(log4cpp::Priority::Value priority, unsigned int periodMs, unsigned int burst)
    : m_Priority(priority), m_PeriodMs(periodMs), m_Burst(burst), m_PeriodStart(-static_cast<int64_t>(periodMs)) {}

log4cpp::Category& HaivisionSrtLog::Category() {
  static log4cpp::Category& category = log4cpp::Category::getInstance("vireo.haivision");
  return category;
}

bool HaivisionSrtLog::Due(uint64_t& held) {
  const int64_t now = NowMs();
  int64_t start = m_PeriodStart.load();
  if (now - start >= m_PeriodMs && m_PeriodStart.compare_exchange_strong(start, now)) m_Lines.store(0);
  if (m_Lines.fetch_add(1) >= m_Burst) {
    m_Held.fetch_add(1);
    return false;
  }
  held = m_Held.exchange(0);
  return true;
}

void HaivisionSrtLog::Print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  PrintArgs(m_Priority, format, args);
  va_end(args);
}

void HaivisionSrtLog::PrintAt(log4cpp::Priority::Value priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  PrintArgs(priority, format, args);
  va_end(args);
}

void HaivisionSrtLog::PrintArgs(log4cpp::Priority::Value priority, const char* format, va_list args) {
  log4cpp::Category& category = Category();
  if (!category.isPriorityEnabled(priority)) return;
  uint64_t held = 0;
  if (!Due(held)) return;
  char line[256];
  std::vsnprintf(line, sizeof line, format, args);
  if (held == 0)
    category.log(priority, "%s", line);
  else
    category.log(priority, "%s (%llu more held back since the last line)", line, static_cast<unsigned long long>(held));
}

void HaivisionSrtLog::RouteLibsrtLogs() {
  std::lock_guard<std::mutex> guard(g_RouteLock);
  if (g_Routes++ > 0) return;
  srt_setloglevel(LOG_ERR);
  srt_setlogflags(SRT_LOGF_DISABLE_TIME | SRT_LOGF_DISABLE_SEVERITY | SRT_LOGF_DISABLE_EOL);
  srt_setloghandler(nullptr, &LibsrtLine);
}

void HaivisionSrtLog::RestoreLibsrtLogs() {
  std::lock_guard<std::mutex> guard(g_RouteLock);
  if (g_Routes == 0 || --g_Routes > 0) return;
  srt_setloghandler(nullptr, nullptr);
  srt_setlogflags(0);
}
