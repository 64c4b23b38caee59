// The board tools before kestreld (see BoardTools.h).
#include "BoardTools.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "ChildSpawn.h"
#include "RootSetup.h"
#include "sysenv/testing/SpawnInRoot.h"
#include "talon/CParam.h"

// Runs the tools one after another as child processes and judges each by its exit status and by
// what it left behind: the configuration file for boardprobe, the log for fabload. RunTool waits
// for its child, so each tool finds the finished work of the one before. A step that fails prints
// its reason and clears the result, but the later steps still run, so one start shows all the
// failures.
extern char** environ;

namespace Launcher {

using SysEnv::Testing::Slurp;

namespace {

const char kEeprom[] = "/sys/devices/soc0/amba/e0004000.i2c/i2c-0/0-0056/eeprom";
const char kConfig[] = "/tmp/systemconfig.json";

// Runs a tool of the build in the root to its end; its exit status (-1 when it did not
// start or ended on a signal). Standard output and error go to the end of its log.
int RunTool(const std::string& root, const std::string& build, const std::string& tool,
            const std::vector<std::string>& args) {
  std::vector<std::string> all{build + "/software/" + tool + "/" + tool};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<std::string> env;
  // The launcher's own values of the two variables are left out before the new ones are added;
  // otherwise the child would get the names twice and might read the old value.
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "KESTREL_ROOT=", 13) != 0 && std::strncmp(*e, "KESTREL_SIMULATED=", 18) != 0)
      env.push_back(*e);
  env.push_back("KESTREL_ROOT=" + root);
  env.push_back("KESTREL_SIMULATED=1");
  // These arrays point into all and env, which must not change until the spawn has returned.
  std::vector<char*> argv, envp;
  for (const std::string& a : all) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const std::string log = LogFile(root, tool);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // Must follow the open of descriptor 1, because it copies what descriptor 1 is at that moment.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attr;
  InitChildAttributes(attr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself, so strerror takes rc and not errno.
  if (rc != 0) {
    std::printf("kestrel-sim: cannot start %s: %s\n", argv[0], std::strerror(rc));
    return -1;
  }
  int status = 0;
  // A signal handled by the launcher can interrupt the wait; only EINTR repeats it.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

bool RunBoardTools(const std::string& root, const std::string& build) {
  bool clean = true;
  Talon::CParam description;
  // Loaded before any tool runs, because boardprobe -w writes this same file.
  description.DeserializeFile(root + kConfig);
  // Erased means exactly 512 bytes of 0xFF; a missing file or one of another length is not
  // programmed.
  if (Slurp(root + kEeprom) == std::string(512, '\xFF')) {
    std::printf("kestrel-sim: the board EEPROM is erased: boardprobe -u programs the unit's description\n");
    // The tool gets the path without the root, which it learns from KESTREL_ROOT.
    const int status = RunTool(root, build, "boardprobe", {"-u", kConfig});
    if (status != 0) {
      std::printf("kestrel-sim: boardprobe -u ended with status %d (%s)\n", status, LogFile(root, "boardprobe").c_str());
      clean = false;
    }
  }
  const int probed = RunTool(root, build, "boardprobe", {"-w"});
  Talon::CParam written;
  written.DeserializeFile(root + kConfig);
  if (probed != 0 || written != description) {
    std::printf("kestrel-sim: boardprobe -w ended with status %d; %s %s the unit's description\n", probed, kConfig,
                written == description ? "equals" : "differs from");
    clean = false;
  } else {
    std::printf("  boardprobe -w: %s from the EEPROM equals the unit's description\n", kConfig);
  }
  const int loaded = RunTool(root, build, "fabload", {});
  // Status 0 alone does not pass: the log must also hold this text, spelled exactly as here.
  const bool verified = Slurp(LogFile(root, "fabload")).find("Crc Verify is successfully") != std::string::npos;
  if (loaded != 0 || !verified) {
    std::printf("kestrel-sim: fabload ended with status %d%s (%s)\n", loaded,
                verified ? "" : " without a verified load", LogFile(root, "fabload").c_str());
    clean = false;
  } else {
    std::printf("  fabload: the subsystem image is in the DDR memory (Crc Verify is successfully)\n");
  }
  std::fflush(stdout);
  return clean;
}

}  // namespace Launcher
