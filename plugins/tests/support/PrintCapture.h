// Test support: keeps every line printed through XP::MyPrintf while it lives (the print hook
// of libdunlin, shared with every loaded module). Thread-safe.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "MyPrintf.h"

namespace PluginTest {

// Swaps XP::pPrintf for Hook on construction and puts the former hook back on destruction, so
// nested captures must end in reverse order. Hook is a static function with no object to write to,
// which is why the lock and the lines are static and shared: a new capture empties the lines of
// one still alive.
class PrintCapture {
 public:
  PrintCapture() {
    std::lock_guard<std::mutex> g(Lock());
    Lines().clear();
    m_old = XP::pPrintf;
    XP::pPrintf = &Hook;
  }
  ~PrintCapture() { XP::pPrintf = m_old; }
  PrintCapture(const PrintCapture&) = delete;
  PrintCapture& operator=(const PrintCapture&) = delete;

  std::vector<std::string> Get() const {
    std::lock_guard<std::mutex> g(Lock());
    return Lines();
  }
  // Lines holding text.
  size_t Count(const std::string& text) const {
    size_t n = 0;
    for (const std::string& l : Get()) n += l.find(text) != std::string::npos;
    return n;
  }
  std::string All() const {
    std::string all;
    for (const std::string& l : Get()) all += l;
    return all;
  }
  void Clear() {
    std::lock_guard<std::mutex> g(Lock());
    Lines().clear();
  }

 private:
  static std::mutex& Lock() {
    static std::mutex lock;
    return lock;
  }
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  // Formats before taking the lock. A text over 1023 characters is stored cut to that length,
  // while its full length is returned.
  static int Hook(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    std::lock_guard<std::mutex> g(Lock());
    Lines().push_back(buffer);
    return n;
  }

  XP::Printf_f m_old;
};

}  // namespace PluginTest
