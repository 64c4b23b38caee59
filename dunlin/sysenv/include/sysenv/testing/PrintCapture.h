// Test support (needs libdunlin): keeps every line printed through XP::MyPrintf while it
// lives, instead of letting it reach the console. The print hook is a plain function, so the
// lines live in one store per process: one capture at a time. The previous hook comes back
// when the capture goes. Header-only; for tests.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "MyPrintf.h"

namespace SysEnv {
namespace Testing {

class PrintCapture {
 public:
  PrintCapture() : m_Previous(XP::pPrintf) {
    Clear();
    XP::Init(&Hook);
  }
  ~PrintCapture() { XP::Init(m_Previous); }
  PrintCapture(const PrintCapture&) = delete;
  PrintCapture& operator=(const PrintCapture&) = delete;

  // One entry per call of the hook, as printed (MyPrintf ends each with '\n').
  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> guard(Shared().lock);
    return Shared().lines;
  }
  // Everything printed, as one text.
  std::string Text() const {
    std::string all;
    for (const std::string& line : Lines()) all += line;
    return all;
  }
  // Number of lines holding text.
  unsigned int Count(const std::string& text) const {
    unsigned int n = 0;
    for (const std::string& line : Lines()) n += line.find(text) != std::string::npos;
    return n;
  }
  bool Has(const std::string& text) const { return Count(text) > 0; }
  void Clear() {
    std::lock_guard<std::mutex> guard(Shared().lock);
    Shared().lines.clear();
  }

 private:
  struct Store {
    std::mutex lock;
    std::vector<std::string> lines;
  };
  static Store& Shared() {
    static Store store;
    return store;
  }
  static int Hook(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string line(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(&line[0], line.size() + 1, format, again);
    va_end(again);
    std::lock_guard<std::mutex> guard(Shared().lock);
    Shared().lines.push_back(std::move(line));
    return n;
  }

  XP::Printf_f m_Previous;
};

}  // namespace Testing
}  // namespace SysEnv
