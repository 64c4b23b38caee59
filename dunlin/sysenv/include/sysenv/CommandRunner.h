// The one place through which the system runs outside programs.
//
// Programs run argv-style (no shell), so outside input can never change what runs:
//
//   SysEnv::CommandResult r = SysEnv::CommandRunner::Instance().Run({"ifdown", "eth1"});
//   if (r.status != 0) ...
//
// On the real unit every command runs. On the simulated board (SysEnv::IsSimulated())
// only read-only programs of a fixed list run; every other command (ifconfig, ifup,
// ifdown, mount, umount, reboot, i2cdetect, ...) is recorded and answered instead: by an
// answer registered for its program with SetAnswer(), or else with status 0 and no
// output. Recorded commands are kept in memory (Recorded()) and appended, one line of
// space-joined argv each, to "<root>/tmp/sim-commands.log", so tests can check what
// another process asked for.
// Thread-safe: Run() may be called from any thread; the answers and the record are
// guarded by one mutex, never held while a program runs.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace SysEnv {

struct CommandResult {
  int status = -1;      // exit status; -1 when the program could not be started or was killed
  std::string output;   // standard output and standard error, interleaved
  bool ran = false;     // false when the command was recorded and answered, not run
};

class CommandRunner {
 public:
  using Argv = std::vector<std::string>;
  using Answer = std::function<CommandResult(const Argv&)>;

  static CommandRunner& Instance();

  // Runs argv[0] (looked up in PATH) with the given arguments; output is captured up to
  // maxOutput bytes. timeoutMs 0 waits for ever; on expiry the program is killed.
  CommandResult Run(const Argv& argv, unsigned timeoutMs = 0, size_t maxOutput = 1 << 20);

  // Simulated board: the answer for every recorded command whose argv[0] is program.
  void SetAnswer(const std::string& program, Answer answer);
  void ClearAnswers();

  // Simulated board: the commands recorded by this process, oldest first.
  std::vector<Argv> Recorded() const;
  void ClearRecorded();

  // True when argv[0] is a read-only program that also runs on the simulated board.
  static bool IsHostSafe(const std::string& program);

  // Path of the shared record of simulated commands.
  static std::string RecordFile();

 private:
  CommandRunner() = default;
  CommandResult Execute(const Argv& argv, unsigned timeoutMs, size_t maxOutput);

  mutable std::mutex m_lock;  // guards m_answers and m_recorded
  std::vector<std::pair<std::string, Answer>> m_answers;
  std::vector<Argv> m_recorded;
};

}  // namespace SysEnv
