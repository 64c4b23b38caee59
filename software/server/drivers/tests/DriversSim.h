// A simulated unit in a fresh temporary root, with a data engine, for one driver test.
#pragma once

#include "simboard/I2cBus.h"
#include "simboard/Layout.h"
#include "simboard/SimBoardTest.h"
#include "sysenv/SysPath.h"
#include "talon/CServerDataEngine.h"

#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <chrono>

class DriversSim : public SimBoardTest {
 protected:
  void SetUp() override {
    SimBoardTest::SetUp();
    m_engine.reset(new Talon::CServerDataEngine(""));
  }
  void TearDown() override {
    m_engine.reset();
    SimBoardTest::TearDown();
  }

  std::string Var(const std::string& label, const std::string& inst) {
    Talon::CRet ret = m_engine->GetVar(Talon::DB_AUTH_USER, label, Talon::COid(inst), true);
    return ret.Success() ? ret.Val().ToString("") : std::string("<absent>");
  }

  // Waits for a condition a background thread brings about; false after about 10 s.
  static bool Eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 1000; ++i) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
  }

  // Register writes (register, value) to one address since the journal was cleared.
  static std::vector<std::pair<int, int>> Writes(int bus, uint16_t address) {
    std::vector<std::pair<int, int>> out;
    for (const SimBoard::I2cJournalEntry& e : SimBoard::I2cBus::Get(bus).Journal()) {
      if (e.address == address && !e.read && e.bytes.size() == 2) out.emplace_back(e.bytes[0], e.bytes[1]);
    }
    return out;
  }
  static size_t Accesses(int bus, uint16_t address) {
    size_t n = 0;
    for (const SimBoard::I2cJournalEntry& e : SimBoard::I2cBus::Get(bus).Journal()) n += e.address == address;
    return n;
  }

  std::unique_ptr<Talon::CServerDataEngine> m_engine;
};
