// Test support: a simulated board laid out in a fresh temporary root for one test, the
// process switched to the simulated board while it runs. Header-only; for tests.
#pragma once

#include "simboard/Layout.h"
#include "sysenv/SysPath.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

class SimBoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/sbXXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    m_root = dir;
    SysEnv::SetRoot(m_root);
    SysEnv::SetSimulated(true);
    std::string error;
    ASSERT_TRUE(SimBoard::CreateLayout(Options(), &error)) << error;
  }
  void TearDown() override {
    SysEnv::SetRoot("");
    std::error_code ec;
    std::filesystem::remove_all(m_root, ec);
    if (ec) ADD_FAILURE() << "cannot remove " << m_root << ": " << ec.message();
  }
  virtual SimBoard::LayoutOptions Options() const { return {}; }

  std::string m_root;
};
