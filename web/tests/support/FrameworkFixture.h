// Test support: a framework server of the web API tests (uigate_testserver: the real data
// model, users admin/oper/viewer/nobody and tacuser, alarms) in a process of its own,
// under a fresh temporary path root that the test shares with the uigate it runs.
// Header-only; for tests.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "ProcessRun.h"

namespace UigateTest {

class FrameworkFixture {
 public:
  FrameworkFixture() = default;
  ~FrameworkFixture() {
    Stop();
    std::error_code ec;
    if (!m_root.empty()) std::filesystem::remove_all(m_root, ec);
  }
  FrameworkFixture(const FrameworkFixture&) = delete;
  FrameworkFixture& operator=(const FrameworkFixture&) = delete;

  // Makes the root and starts the server; true once it accepts clients.
  bool Start() {
    char tmpl[] = "/tmp/uigXXXXXX";
    if (!mkdtemp(tmpl)) return false;
    m_root = tmpl;
    int err = -1;
    SpawnOptions_t opts;
    opts.errorFile = m_root + "/testserver.log";  // its log, for a failing test to look at
    m_pid = Spawn({UIGATE_TESTSERVER, m_root}, InheritedEnv(), m_stdin, m_stdout, err, opts);
    if (m_pid < 0) return false;
    close(err);
    std::string line;
    char c;
    while (read(m_stdout, &c, 1) == 1 && c != '\n') line += c;
    return line == "READY";
  }

  // Closes the server's input and waits for it.
  void Stop() {
    if (m_pid <= 0) return;
    close(m_stdin);
    close(m_stdout);
    WaitExit(m_pid);
    m_pid = -1;
  }

  // Sends one command line to the server (see uigate_testserver.cpp); true when it
  // answered "OK".
  bool Command(const std::string& line) {
    const std::string text = line + "\n";
    if (write(m_stdin, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return false;
    std::string answer;
    char c;
    while (read(m_stdout, &c, 1) == 1 && c != '\n') answer += c;
    return answer == "OK";
  }

  const std::string& Root() const { return m_root; }
  std::string SocketPath() const { return m_root + "/var/run/talon/talon.sock"; }

 private:
  std::string m_root;
  pid_t m_pid = -1;
  int m_stdin = -1, m_stdout = -1;
};

}  // namespace UigateTest
