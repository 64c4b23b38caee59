// Test helper: runs talon_testserver in a child process under a temporary root and stops
// it by closing its standard input.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

extern char** environ;

// A client connection to the server's socket, or -1.
inline int ConnectUnix(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (path.size() >= sizeof a.sun_path) {
    close(fd);
    return -1;
  }
  std::strcpy(a.sun_path, path.c_str());
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

class ServerProcess {
 public:
  // Starts the server; root is the path root, socket its socket path.
  bool Start(const std::string& root, const std::string& socket, const std::string& adminFile = "") {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::string prog = std::string(TALON_TEST_PROGS_DIR) + "/talon_testserver";
    std::string a3 = adminFile;
    char* argv[] = {&prog[0], const_cast<char*>(root.c_str()), const_cast<char*>(socket.c_str()),
                    adminFile.empty() ? nullptr : &a3[0], nullptr};
    int rc = posix_spawn(&m_pid, prog.c_str(), &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    m_stdin = in[1];
    if (rc != 0) {
      close(out[0]);
      return false;
    }
    // Wait for "READY".
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    return line == "READY";
  }

  // Closes its input and waits; the exit status (-1 when it did not exit normally).
  int Stop() {
    if (m_pid <= 0) return -1;
    close(m_stdin);
    m_stdin = -1;
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  pid_t Pid() const { return m_pid; }

  // Kills it outright (SIGKILL), as a power cut or a crash would end it.
  void Kill() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
    close(m_stdin);
    m_stdin = -1;
  }

  ~ServerProcess() {
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    if (m_stdin >= 0) close(m_stdin);
  }

 private:
  pid_t m_pid = -1;
  int m_stdin = -1;
};
