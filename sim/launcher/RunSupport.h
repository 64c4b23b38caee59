// What the launcher's input runs (--srt, --zltp) share: reads through a framework client,
// waiting, counting lines of the unit's logs, starting and ending the outside programs that
// play the peers, secrets drawn for the run, and eth0 given 127.0.0.1 through the framework
// (the board answers the commands: the host's interfaces are not touched).
// Threads: the caller's.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Talon {
class CTalonClient;
}

namespace Launcher {

extern const char* const kRunUser;  // "talon.uigate"

std::string ReadVar(Talon::CTalonClient& client, const std::string& label, const std::string& inst);
uint64_t ReadVarNumber(Talon::CTalonClient& client, const std::string& label, const std::string& inst);
// Polls every 100 ms until ready or ms passed.
bool WaitFor(const std::function<bool()>& ready, int ms);
size_t CountInFile(const std::string& path, const std::string& text);
// True when one of the unit's logs (its own, syslog, the event log) holds text: each such
// file is named, what is printed never holds text.
bool LogsHold(const std::string& root, const std::string& text, const char* what);
// A program found on PATH (or by its path) with stdin/stdout from in/out when >= 0.
pid_t SpawnWith(std::vector<std::string> args, int in, int out);
// SIGTERM, then SIGKILL after 5 s; pid becomes -1.
void End(pid_t& pid);
// n letters and digits from the system's random source.
std::string RandomSecret(size_t n);
// The adapter called name at a static address; its row instance, or "" with a reason in error.
std::string SetAdapterAddress(Talon::CTalonClient& client, const std::string& name, const std::string& address,
                              const std::string& mask, std::string& error);
// eth0 at 127.0.0.1 (static); its row instance in eth0Row. False with a reason in error.
bool SetEth0Loopback(Talon::CTalonClient& client, std::string& eth0Row, std::string& error);
// Writes each (label, value) at inst; false with a reason in error at the first refusal.
bool WriteAll(Talon::CTalonClient& client, const std::vector<std::pair<std::string, std::string>>& writes,
              const std::string& inst, std::string& error);

// The peer goes (stop()): the input's connection condition (prefix + "ConnectionErrCond"
// at inst) must be raised and the event log gain a line holding eventText within 30 s.
// Prints what it saw; who names the peer in that line.
bool ConnectionConditionRaised(Talon::CTalonClient& client, const std::string& root, const std::function<void()>& stop,
                               const std::string& prefix, const std::string& inst, const std::string& eventText,
                               const char* who);

}  // namespace Launcher
