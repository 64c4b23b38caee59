// A simulated unit in a fresh temporary root for one test of the board classes.
#pragma once

#include "simboard/Layout.h"
#include "sysenv/SysPath.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

class SimRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/hwXXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    m_root = dir;
    SysEnv::SetRoot(m_root);
    SysEnv::SetSimulated(true);
    std::string error;
    ASSERT_TRUE(SimBoard::CreateLayout(Options(), &error)) << error;
  }
  void TearDown() override {
    SysEnv::SetRoot("");
    std::string cmd = "rm -rf " + m_root;  // our own temporary folder
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << m_root;
  }
  virtual SimBoard::LayoutOptions Options() const { return {}; }
  std::string m_root;
};
