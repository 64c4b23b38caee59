// Test support (needs log4cpp): keeps the messages logged to one log4cpp category while it
// lives (the category's other appenders still get them).
#pragma once

#include <log4cpp/AppenderSkeleton.hh>
#include <log4cpp/Category.hh>
#include <log4cpp/Priority.hh>

#include <mutex>
#include <string>
#include <vector>

class LogCapture : public log4cpp::AppenderSkeleton {
 public:
  explicit LogCapture(const std::string& category)
      : AppenderSkeleton("capture"), m_category(log4cpp::Category::getInstance(category)) {
    m_oldPriority = m_category.getPriority();
    m_category.setPriority(log4cpp::Priority::DEBUG);
    m_category.addAppender(*this);  // not owned: removed in the destructor
  }
  ~LogCapture() override {
    m_category.removeAppender(this);
    m_category.setPriority(m_oldPriority);
  }
  void close() override {}
  bool reopen() override { return true; }
  bool requiresLayout() const override { return false; }
  void setLayout(log4cpp::Layout*) override {}

  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_lines;
  }
  // Number of messages holding text.
  size_t Count(const std::string& text) {
    size_t n = 0;
    for (const std::string& l : Lines()) n += l.find(text) != std::string::npos;
    return n;
  }
  bool Has(const std::string& text) { return Count(text) > 0; }
  void Clear() {
    std::lock_guard<std::mutex> g(m_lock);
    m_lines.clear();
  }

 protected:
  void _append(const log4cpp::LoggingEvent& event) override {
    std::lock_guard<std::mutex> g(m_lock);
    m_lines.push_back(event.message);
  }

 private:
  log4cpp::Category& m_category;
  log4cpp::Priority::Value m_oldPriority;
  std::mutex m_lock;
  std::vector<std::string> m_lines;
};
