// Test support: captures the lines of one log4cpp category as "<PRIORITY> <message>", at
// debug level while it lives.
#pragma once

#include <log4cpp/Category.hh>
#include <log4cpp/PatternLayout.hh>
#include <log4cpp/StringQueueAppender.hh>

#include <string>
#include <vector>

class Capture {
 public:
  explicit Capture(const char* category) : m_Category(log4cpp::Category::getInstance(category)) {
    m_Appender = new log4cpp::StringQueueAppender("capture");
    auto* layout = new log4cpp::PatternLayout();
    layout->setConversionPattern("%p %m");
    m_Appender->setLayout(layout);
    m_Category.addAppender(m_Appender);  // the category owns it
    m_Saved = m_Category.getPriority();
    m_Category.setPriority(log4cpp::Priority::DEBUG);
  }
  ~Capture() {
    m_Category.removeAppender(m_Appender);
    m_Category.setPriority(m_Saved);
  }
  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    auto& q = m_Appender->getQueue();
    while (!q.empty()) {
      lines.push_back(q.front());
      q.pop();
    }
    return lines;
  }

 private:
  log4cpp::Category& m_Category;
  log4cpp::StringQueueAppender* m_Appender;
  log4cpp::Priority::Value m_Saved;
};

