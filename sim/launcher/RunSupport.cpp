// What the launcher's input runs share (see RunSupport.h).
#include "RunSupport.h"

#include "AdapterRow.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "ChildSpawn.h"
#include "talon/CTalonClient.h"

extern char** environ;

namespace Launcher {

// A const at namespace scope is local to its file unless declared extern before; the declaration
// in RunSupport.h makes this one visible to the other runs.
const char* const kRunUser = "talon.uigate";

// A failed read and an empty value look the same to the caller: both give an empty string.
std::string ReadVar(Talon::CTalonClient& client, const std::string& label, const std::string& inst) {
  Talon::CRet r = client.ReadValue(label, inst);
  return r.Success() ? r.Val().ToString() : std::string();
}

// A failed read, or text that does not start with a number, gives 0, so a caller that must tell
// these from a true 0 has to use ReadVar.
uint64_t ReadVarNumber(Talon::CTalonClient& client, const std::string& label, const std::string& inst) {
  return std::strtoull(ReadVar(client, label, inst).c_str(), nullptr, 10);
}

bool WaitFor(const std::function<bool()>& ready, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // The condition is tested before the clock, so it is called at least once even with ms 0, and a
  // slow condition can carry the wait past the deadline.
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

size_t CountInFile(const std::string& path, const std::string& text) {
  std::ifstream in(path);
  size_t n = 0;
  // Lines are counted, not occurrences: a line holding the text twice adds 1. A file that does not
  // exist counts 0, so a log can be polled before it is first written.
  for (std::string line; std::getline(in, line);) n += line.find(text) != std::string::npos;
  return n;
}

bool LogsHold(const std::string& root, const std::string& text, const char* what) {
  bool found = false;
  // The search goes on after a hit, so each log that holds the text is named.
  for (const char* log : {"/var/log/kestreld.log", "/var/log/syslog", "/var/config/talon/eventlog.txt"})
    if (CountInFile(root + log, text) > 0) {
      std::printf("kestrel-sim: %s%s holds the %s\n", root.c_str(), log, what);
      found = true;
    }
  return found;
}

pid_t SpawnWith(std::vector<std::string> args, int in, int out) {
  std::vector<char*> argv;
  // argv points into the strings of args, which is why args is a copy of its own and must not
  // change until the spawn is done.
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies are made in the child only; the launcher's own in and out stay open, and closing
  // them is left to the caller.
  if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, 0);
  if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawnattr_t attr;
  InitChildAttributes(attr);
  pid_t pid = -1;
  // posix_spawnp returns the error number itself and need not set errno, so the message is made
  // from rc.
  const int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    std::fprintf(stderr, "kestrel-sim: cannot start %s: %s\n", argv[0], std::strerror(rc));
    return -1;
  }
  return pid;
}

void End(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  // 100 tries of 50 ms make the 5 s. A child that ends in this time is reaped here.
  for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) != pid; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // waitpid gives 0 only while the child still runs. If the loop has reaped it, the call gives -1,
  // and no SIGKILL goes to a pid the system may have handed out again.
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  pid = -1;
}

std::string RandomSecret(size_t n) {
  // Letters and digits that are easily confused (l, o, I, O, 0, 1) are left out. That leaves 56
  // characters, and sizeof less 1 keeps the closing NUL from being drawn.
  static const char kAlphabet[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::ifstream random("/dev/urandom", std::ios::binary);
  std::string out;
  while (out.size() < n && random) out += kAlphabet[static_cast<unsigned char>(random.get()) % (sizeof kAlphabet - 1)];
  return out;
}

bool WriteAll(Talon::CTalonClient& client, const std::vector<std::pair<std::string, std::string>>& writes,
              const std::string& inst, std::string& error) {
  // The writes go out in the order given. After a refusal the earlier ones stay in force, as
  // nothing is taken back.
  for (const auto& op : writes) {
    Talon::CRet r = client.SendOp(kRunUser, op.first, Talon::COid(inst), op.second);
    if (!r.Success()) {
      error = "cannot write " + op.first + ": " + r.Msg();
      return false;
    }
  }
  return true;
}

std::string SetAdapterAddress(Talon::CTalonClient& client, const std::string& name, const std::string& address,
                              const std::string& mask, std::string& error) {
  const std::string instance = AdapterInstance(client, kRunUser, name);
  if (instance.empty()) {
    error = "the unit has no adapter " + name;
    return instance;
  }
  // networkadapterApplyNew comes last, so a refused mode, address, mask or gateway ends the list
  // before it is written.
  const bool written = WriteAll(client,
                                {{"networkadapterModeNew", "2"},
                                 {"networkadapterIpAddressNew", address},
                                 {"networkadapterSubnetMaskNew", mask},
                                 {"networkadapterGatewayNew", ""},
                                 {"networkadapterApplyNew", "1"}},
                                instance, error);
  return written ? instance : std::string();
}

bool SetEth0Loopback(Talon::CTalonClient& client, std::string& eth0, std::string& error) {
  // On failure eth0 is left empty, whatever it held before.
  eth0 = SetAdapterAddress(client, "eth0", "127.0.0.1", "255.0.0.0", error);
  return !eth0.empty();
}

bool ConnectionConditionRaised(Talon::CTalonClient& client, const std::string& root, const std::function<void()>& stop,
                               const std::string& prefix, const std::string& inst, const std::string& eventText,
                               const char* who) {
  const std::string eventLog = root + "/var/config/talon/eventlog.txt";
  const std::string condition = prefix + "ConnectionErrCond", error = prefix + "ConnectionError";
  // The count must come before stop(): with 3 matching lines already in the log, only a fourth
  // proves that this loss was logged.
  const size_t before = CountInFile(eventLog, eventText);
  stop();
  const bool raised = WaitFor(
      [&] { return ReadVar(client, condition, inst) == "2" && CountInFile(eventLog, eventText) > before; }, 30000);
  std::printf("kestrel-sim: %s stopped: %s%s = %s, %s%s = %s\n", who, condition.c_str(), inst.c_str(),
              ReadVar(client, condition, inst).c_str(), error.c_str(), inst.c_str(), ReadVar(client, error, inst).c_str());
  if (!raised) std::printf("kestrel-sim: %s was not raised and logged\n", condition.c_str());
  return raised;
}

}  // namespace Launcher
