// Test helpers: a temporary path root with small files, and a capture of log lines.
#pragma once

#include <gtest/gtest.h>
#include <log4cpp/AppenderSkeleton.hh>
#include <log4cpp/Category.hh>
#include <log4cpp/LoggingEvent.hh>
#include <log4cpp/Priority.hh>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "sysenv/SysPath.h"

namespace ConfigTest {

// Records every log line of the process while it lives.
class LogCapture {
 public:
  struct Line {
    std::string category;
    int priority;
    std::string message;
  };

  LogCapture() : m_Appender(new Appender(this)) {
    log4cpp::Category& root = log4cpp::Category::getRoot();
    m_SavedPriority = root.getPriority();
    root.setPriority(log4cpp::Priority::DEBUG);
    root.addAppender(m_Appender);  // the category owns it
  }
  ~LogCapture() {
    log4cpp::Category& root = log4cpp::Category::getRoot();
    root.removeAppender(m_Appender);
    root.setPriority(m_SavedPriority);
  }

  std::vector<Line> Lines() const {
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Lines;
  }
  bool Contains(const std::string& message) const {
    for (const Line& line : Lines())
      if (line.message == message) return true;
    return false;
  }
  // Lines at warning level or more severe.
  std::vector<std::string> Warnings() const {
    std::vector<std::string> found;
    for (const Line& line : Lines())
      if (line.priority <= log4cpp::Priority::WARN) found.push_back(line.category + ": " + line.message);
    return found;
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Lines.clear();
  }

 private:
  class Appender : public log4cpp::AppenderSkeleton {
   public:
    explicit Appender(LogCapture* owner) : log4cpp::AppenderSkeleton("capture"), m_Owner(owner) {}
    void close() override {}
    bool reopen() override { return true; }
    bool requiresLayout() const override { return false; }
    void setLayout(log4cpp::Layout* layout) override { delete layout; }

   protected:
    void _append(const log4cpp::LoggingEvent& event) override {
      std::lock_guard<std::mutex> guard(m_Owner->m_Lock);
      m_Owner->m_Lines.push_back({event.categoryName, event.priority, event.message});
    }

   private:
    LogCapture* m_Owner;
  };

  mutable std::mutex m_Lock;  // guards m_Lines
  std::vector<Line> m_Lines;
  Appender* m_Appender;
  log4cpp::Priority::Value m_SavedPriority;
};

// A fresh path root under /tmp (short, so local socket paths stay short), removed at the end.
class TempRoot {
 public:
  TempRoot() {
    char name[] = "/tmp/kcfgXXXXXX";
    const char* made = mkdtemp(name);
    if (made != nullptr) m_Root = made;
    SysEnv::SetRoot(m_Root);
  }
  ~TempRoot() {
    SysEnv::SetRoot("");
    std::error_code ignored;
    if (!m_Root.empty()) std::filesystem::remove_all(m_Root, ignored);
  }
  const std::string& Root() const { return m_Root; }

  // Writes text at the system path (under the root), creating folders.
  void Write(const std::string& systemPath, const std::string& text) const {
    const std::filesystem::path path = m_Root + systemPath;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  void Remove(const std::string& systemPath) const {
    std::error_code ignored;
    std::filesystem::remove(m_Root + systemPath, ignored);
  }

 private:
  std::string m_Root;
};

}  // namespace ConfigTest
