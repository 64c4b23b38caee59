// The A/V link of the simulated board, made once for every SoC program: the controller's
// "<root>/dev/ttyUL2" and the SoC's "<root>/soc/dev/ttyAMA2" are the slaves of two
// pseudo-terminals whose masters a relay thread joins. Both slaves stay open (raw) for the
// whole run, so a program that opens, closes or restarts on either end never ends the
// relay; bytes that the far end's input cannot take are lost, as on a line nobody reads.
// The SoC program runs in "<root>/soc" (KESTREL_ROOT), which holds its version file, the
// property file of its A/V library (boot completed, the internal interface), a process
// entry of its Samba server and its log configuration (the log goes to
// "<root>/var/log/plover.log"). The SoC's software version is the unit's package version
// ("<root>/usr/share/sw/hisiVersion") unless the run names another, so that the run shows
// the whole upgrade. The package road: both ends' upgrade settings name loopback and a free
// port for the SoC's receiver, "<root>/soc/cache" is where it writes, and the controller's
// share mount point "<root>/mnt/hisi_cache" links there (the mount itself is only recorded).
//
// Threads: Open and Close on the launcher's thread; the relay on its own.
#pragma once

#include <string>
#include <thread>

namespace Talon {
class CTalonClient;
}

namespace Launcher {

// The start check of the A/V SoC: it reported ready and, configured, sends its heartbeat
// (waits up to a minute) and goes on sending it (the count rises within 6 s); prints its state
// and what it reports of the decoded service. False when it did not.
bool CheckAvSoc(Talon::CTalonClient& client);
// plover's log holds no failure of the A/V library's start-up; prints the failures.
bool CheckSocLog(const std::string& root);
// The A/V SoC's upgrade: waits (up to two minutes) until it is decided, prints the statuses
// it went through (from the server's log) and the upgrade and start-up variables. False
// when it ended in failure or not at all.
bool CheckAvUpgrade(Talon::CTalonClient& client, const std::string& root);

class AvLink {
 public:
  // The version text of the SoC's software on the simulated board.
  static constexpr const char* kSocVersion = "1.0.0-sim";
  // The SoC's internal interface on a PC (the library's "decbridge.interface").
  static constexpr const char* kSocInterface = "127.0.0.1";

  AvLink() = default;
  ~AvLink() { Close(); }
  AvLink(const AvLink&) = delete;
  AvLink& operator=(const AvLink&) = delete;

  // The SoC's internal interface for this run (before Open; kSocInterface by default).
  void SetSocInterface(const std::string& address) { m_SocInterface = address; }
  // Lays out the SoC's root and links the two device paths; socVersion "" takes the unit's
  // package version. False with a reason in error.
  bool Open(const std::string& root, const std::string& socVersion, std::string& error);
  void Close();

  // The SoC's root of a run, and the program that runs there.
  static std::string SocRoot(const std::string& root) { return root + "/soc"; }
  static std::string SocProgram(const std::string& build) { return build + "/avsubsystem/plover"; }
  // The SoC model, which a run can take instead (--av-model) to play faults plover cannot.
  static std::string ModelProgram(const std::string& build) { return build + "/sim/avmodel/avmodel"; }

 private:
  std::string m_SocInterface = kSocInterface;
  void Relay();

  int m_master[2] = {-1, -1};
  int m_slave[2] = {-1, -1};
  int m_stop = -1;  // eventfd that ends the relay
  std::string m_links[2];
  std::thread m_relay;
};

}  // namespace Launcher
