// Shared pieces of the adapter tests: the double reset per test and a capture of one log
// category's lines as "<PRIORITY> <message>".
#pragma once

#include <gtest/gtest.h>
#include <log4cpp/Category.hh>
#include <log4cpp/PatternLayout.hh>
#include <log4cpp/StringQueueAppender.hh>

#include <algorithm>
#include <string>
#include <vector>

#include "decbridge/testing/DecbridgeDouble.h"

class LogLines {
 public:
  explicit LogLines(const char* category) : m_Category(log4cpp::Category::getInstance(category)) {
    m_Appender = new log4cpp::StringQueueAppender("capture");
    auto* layout = new log4cpp::PatternLayout();
    layout->setConversionPattern("%p %m");
    m_Appender->setLayout(layout);
    m_Category.addAppender(m_Appender);  // the category owns it
    m_Saved = m_Category.getPriority();
    m_Category.setPriority(log4cpp::Priority::DEBUG);
  }
  ~LogLines() {
    m_Category.removeAppender(m_Appender);
    m_Category.setPriority(m_Saved);
  }
  std::vector<std::string> Take() {
    std::vector<std::string> lines;
    auto& q = m_Appender->getQueue();
    while (!q.empty()) {
      lines.push_back(q.front());
      q.pop();
    }
    return lines;
  }
  // True when a line taken now equals text (the lines are consumed).
  bool Has(const std::string& text) {
    std::vector<std::string> lines = Take();
    return std::find(lines.begin(), lines.end(), text) != lines.end();
  }

 private:
  log4cpp::Category& m_Category;
  log4cpp::StringQueueAppender* m_Appender;
  log4cpp::Priority::Value m_Saved;
};

class DoubleTest : public ::testing::Test {
 protected:
  void SetUp() override { DecbridgeDouble::Reset(); }
  void TearDown() override { DecbridgeDouble::Reset(); }

  static std::vector<std::string> Names() { return DecbridgeDouble::Names(); }
  static size_t Count(const std::string& name) { return DecbridgeDouble::CallsOf(name).size(); }
};
