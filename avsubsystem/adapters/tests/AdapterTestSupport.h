// Shared pieces of the adapter tests: the double reset around each test, and a look for a
// line among those a log capture (LogCapture.h) took.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "decbridge/testing/DecbridgeDouble.h"

// True when the lines logged since the last look hold text (the lines are consumed).
inline bool Logged(Capture& capture, const std::string& text) {
  std::vector<std::string> lines = capture.Lines();
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}

class DoubleTest : public ::testing::Test {
 protected:
  void SetUp() override { DecbridgeDouble::Reset(); }
  void TearDown() override { DecbridgeDouble::Reset(); }

  static std::vector<std::string> Names() { return DecbridgeDouble::Names(); }
  static size_t Count(const std::string& name) { return DecbridgeDouble::CallsOf(name).size(); }
};
