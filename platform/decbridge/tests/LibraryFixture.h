// A library under test: a root directory of its own (the unit's /data, /system/vendor/etc
// and /cache), the library's state reset before and after, and helpers to read its files.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "decbridge/decbridge.h"
#include "player/Internal.h"
#include "sysenv/testing/TempRoot.h"

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_Root.Ok());
    root = m_Root.Path();
    for (const char* dir : {"/data", "/system/vendor/etc", "/cache"})
      std::filesystem::create_directories(root + dir);
    DecBridge::Internal::ResetLibrary();
  }
  void TearDown() override {
    DecBridge::Internal::ResetLibrary();
  }

  void Write(const std::string& path, const std::string& text) {
    std::ofstream(root + path, std::ios::binary) << text;
  }
  std::string Read(const std::string& path) {
    std::ifstream in(root + path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The status file as key -> value.
  std::map<std::string, std::string> Status() {
    std::map<std::string, std::string> values;
    std::istringstream in(Read("/data/decbridge.status"));
    for (std::string line; std::getline(in, line);) {
      size_t eq = line.find('=');
      if (eq != std::string::npos)
        values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
  }
  // Waits up to a generous limit for a condition.
  static bool WaitFor(const std::function<bool()>& condition, int seconds = 30) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > end)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  SysEnv::Testing::TempRoot m_Root{"decbridge-"};  // the path root while the test runs
  std::string root;
};
