// The A/V SoC's start-up monitor and upgrade control in process: a framework server on the
// shipped data model in a temporary root with the board's sysfs GPIO, the settings file
// pointing at loopback, and loopback helpers (a port that refuses, a port whose accept
// queue is full, a receiver that keeps what it reads).
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HisiSleeper.h"
#include "simboard/Gpio.h"
#include "sysenv/SysPath.h"
#include "sysenv/testing/TempRoot.h"
#include "talon/CServerDataEngine.h"
#include "talon/CServerOpts.h"
#include "talon/CTalonServer.h"
#include "talon/CTxn.h"
#include "sysenv/testing/LoopbackPort.h"

namespace HisiUpgradeTest {

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A loopback port nothing listens on: a connect is refused.
inline unsigned short RefusingPort() { return SysEnv::Testing::FreeLoopbackPort(); }

// A listener that never accepts, its queue filled: further connects get no answer.
class FullQueue {
 public:
  explicit FullQueue(unsigned short port = 0) {
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(m_listener, 0);
    getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
    // The kernel queues backlog + 1 connections; a few more non-blocking ones fill it.
    for (int i = 0; i < 4; ++i) {
      const int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
      m_clients.push_back(c);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~FullQueue() {
    for (int c : m_clients) close(c);
    close(m_listener);
  }
  unsigned short Port() const { return m_port; }

 private:
  int m_listener = -1;
  unsigned short m_port = 0;
  std::vector<int> m_clients;
};

class HisiUpgradeFixture : public ::testing::Test {
 protected:
  SysEnv::Testing::TempRoot m_tmp{"hisiup"};  // the path root while the fixture lives
  void SetUp() override {
    ASSERT_TRUE(m_tmp.Ok());
    m_root = m_tmp.Path();
    SysEnv::SetSimulated(true);
    ASSERT_TRUE(SimBoard::Gpio::Create());
    std::filesystem::create_directories(m_root + "/var/config");
    char arg0[] = "kestreld";
    char* argv[] = {arg0, nullptr};
    m_opts.reset(new Talon::CServerOpts(1, argv, "kestreld", ""));
    m_server.reset(new Talon::CTalonServer(*m_opts, ""));
    ASSERT_TRUE(m_server->StartServer());
  }
  void TearDown() override {
    m_server.reset();
  }

  void WriteSettings(const std::string& text) {
    std::ofstream(m_root + "/var/config/hisiupgrade.conf", std::ios::trunc) << text;
  }
  Talon::CServerDataEngine& Engine() { return m_server->GetDataEngine(); }
  std::string Read(const std::string& label) {
    return Engine().GetVar(Talon::DB_AUTH_USER, label, Talon::COid(0)).Val().ToString();
  }
  void Publish(const std::string& label, const std::string& value) {
    Engine().UpdateVar(label, Talon::COid(0), value, false, Talon::CParam(Talon::PARAM_OBJECT), true);
  }
  // The level of GPIO pin 27 (Linux number 933) as the board's model holds it.
  std::string Power() { return Slurp(m_root + "/sys/class/gpio/gpio933/value"); }
  std::string EventLog() { return m_server->GetEventLog().GetText(); }

  std::string m_root;
  std::unique_ptr<Talon::CServerOpts> m_opts;
  std::unique_ptr<Talon::CTalonServer> m_server;
};

}  // namespace HisiUpgradeTest
