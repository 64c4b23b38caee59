// What the receivers' and the transmitter's tests stand on: an in-memory data engine with the
// rows a receiver reads (network adapters, their connectors, the input selection), under a
// temporary root of the test's own.
//   ReceiverRig     the engine and its rows (ReceiverRig.h);
//   ReceiverFixture a GoogleTest fixture: a rig, a temporary root and an unprocessed schedule.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "CSchedule.h"
#include "sysenv/SysPath.h"
#include "ReceiverRig.h"
#include "sysenv/testing/TempRoot.h"

// Two adapters on their first setting (eth0 index 0 at 10.1.0.1, eth1 index 1 at 10.2.0.1,
// both up), MPEG/IP primary and on air, None the backup, the system root at a temporary
// folder.
class ReceiverFixture : public ::testing::Test, protected ReceiverRig {
 protected:
  explicit ReceiverFixture(const std::string& own = ".2") : ReceiverRig(own) {}
  void SetUp() override {
    m_Root = m_Folder.Path();
    ASSERT_TRUE(m_Folder.Ok());
    AddAdapter(".1", "eth0", "10.1.0.1", 0);
    if (m_SecondAdapter) AddAdapter(".2", "eth1", "10.2.0.1", 1);
    Select(".2", ".11", "1");
  }
  bool m_SecondAdapter = true;  // set before SetUp runs
  SysEnv::Testing::TempRoot m_Folder{"rcv"};  // the system root while the test lives
  std::string m_Root;
  XP::CSchedule m_Schedule;  // never processed: the tests run the passes themselves
};
