/*
 * Runs programs from an argument list without a shell or, on a simulated board, stands in for
 * those outside a fixed list of names. Run makes that choice: a real run goes to Execute, which
 * spawns the child, collects its output and errors through one pipe, then waits for its exit under
 * the same time limit. A simulated run is recorded in memory and in a log file, then answered by a
 * registered callback. One mutex guards records and answers; Execute does not take it, so a slow
 * program holds up no other caller.
 */
#include "sysenv/CommandRunner.h"

#include "sysenv/SysPath.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

extern char** environ;

namespace SysEnv {
namespace {

// Programs that only read: they run on the simulated board too.
const char* const kHostSafe[] = {"md5sum", "sha256sum", "cat", "ls", "tar", "true", "false",
                                 "echo", "printf", "sleep", "head", "tail", "wc", "grep",
                                 "unzip", "gzip", "gunzip", "cmp", "diff", "sort", "uname"};

// Monotonic time, so setting the wall clock does not move a deadline; 2 s and 345678901 ns give
// 2345.
long NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

std::string Join(const CommandRunner::Argv& argv) {
  std::string line;
  for (const auto& a : argv) {
    if (!line.empty()) line += ' ';
    line += a;
  }
  return line;
}

}  // namespace

CommandRunner& CommandRunner::Instance() {
  static CommandRunner runner;
  return runner;
}

bool CommandRunner::IsHostSafe(const std::string& program) {
  // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole name is
  // compared; "/bin/ls" is cut to "ls".
  std::string base = program.substr(program.find_last_of('/') + 1);
  return std::any_of(std::begin(kHostSafe), std::end(kHostSafe),
                     [&](const char* p) { return base == p; });
}

std::string CommandRunner::RecordFile() { return Path("/tmp/sim-commands.log"); }

CommandResult CommandRunner::Run(const Argv& argv, unsigned timeoutMs, size_t maxOutput) {
  if (argv.empty() || argv[0].empty()) return CommandResult{};
  if (!IsSimulated() || IsHostSafe(argv[0])) return Execute(argv, timeoutMs, maxOutput);

  Answer answer;
  {
    // The answer is copied under the lock and called after its release, since a callback that used
    // this runner would otherwise block on a mutex its own thread holds. The match is on argv[0]
    // as given: an answer for "ifconfig" does not serve "/sbin/ifconfig".
    std::lock_guard<std::mutex> g(m_lock);
    m_recorded.push_back(argv);
    for (const auto& a : m_answers)
      if (a.first == argv[0]) answer = a.second;
  }
  if (FILE* f = std::fopen(RecordFile().c_str(), "a")) {
    std::fprintf(f, "%s\n", Join(argv).c_str());
    std::fclose(f);
  }
  CommandResult r;
  if (answer) r = answer(argv);
  else r.status = 0;
  // Set after the callback, so the caller learns that nothing ran whatever the answer put there.
  r.ran = false;
  return r;
}

void CommandRunner::SetAnswer(const std::string& program, Answer answer) {
  std::lock_guard<std::mutex> g(m_lock);
  for (auto& a : m_answers)
    if (a.first == program) {
      a.second = std::move(answer);
      return;
    }
  m_answers.emplace_back(program, std::move(answer));
}

void CommandRunner::ClearAnswers() {
  std::lock_guard<std::mutex> g(m_lock);
  m_answers.clear();
}

std::vector<CommandRunner::Argv> CommandRunner::Recorded() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_recorded;
}

void CommandRunner::ClearRecorded() {
  std::lock_guard<std::mutex> g(m_lock);
  m_recorded.clear();
}

CommandResult CommandRunner::Execute(const Argv& argv, unsigned timeoutMs, size_t maxOutput) {
  CommandResult result;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return result;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);

  // The child starts with default signal handling and an empty mask, whatever the caller's
  // threads have blocked (the thread wake-up signal, the daemon's quit signals).
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t empty, all;
  sigemptyset(&empty);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent's copy of the write end must go, or read would not see end of file once the child
  // has exited.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    result.output = std::string("cannot run ") + argv[0] + ": " + std::strerror(rc);
    return result;
  }
  result.ran = true;

  const long deadline = timeoutMs ? NowMs() + timeoutMs : 0;
  bool killed = false;
  char buf[4096];
  for (;;) {
    int wait = -1;
    if (deadline) {
      // Worked out anew on each pass, so a program that keeps writing cannot stretch the limit; a
      // poll that times out comes back here for the kill.
      long left = deadline - NowMs();
      if (left <= 0) {
        kill(pid, SIGKILL);
        killed = true;
        break;
      }
      wait = static_cast<int>(left);
    }
    pollfd p{fds[0], POLLIN, 0};
    int n = poll(&p, 1, wait);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) continue;
    ssize_t got = read(fds[0], buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    // Output past the cap is read and dropped, so the program does not stall on a full pipe: with
    // a cap of 10, 8 bytes held and 5 read, room is 2 and 3 bytes are lost.
    size_t room = maxOutput > result.output.size() ? maxOutput - result.output.size() : 0;
    result.output.append(buf, std::min(room, static_cast<size_t>(got)));
  }
  close(fds[0]);

  // A program may close its output and go on running: the time limit holds until it has
  // exited, not only while it writes.
  // A child that cannot be waited for (SIGCHLD ignored, reaped elsewhere) has no known
  // status: that is a failure, never the zero status left in the variable.
  int status = 0;
  bool reaped = false;
  if (deadline && !killed) {
    // The pause doubles from 100 us up to 10 ms, so a quick exit is noticed early and a long wait
    // costs few wake-ups.
    long pauseUs = 100;
    for (;;) {
      const pid_t done = waitpid(pid, &status, WNOHANG);
      if (done == pid) {
        reaped = true;
        break;
      }
      if (done < 0 && errno != EINTR) break;
      if (NowMs() >= deadline) {
        kill(pid, SIGKILL);
        killed = true;
        break;
      }
      usleep(static_cast<useconds_t>(pauseUs));
      pauseUs = std::min(pauseUs * 2, 10000L);
    }
    if (killed) {
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  } else {
    // With no limit, or after a kill in the read loop, a blocking wait will do.
    pid_t done;
    while ((done = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    reaped = done == pid;
  }
  if (!killed && reaped && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  else result.status = -1;
  return result;
}

}  // namespace SysEnv
