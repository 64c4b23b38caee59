/*
 * Joins the controller and the A/V SoC on one PC and checks how they got on. Open lays out both
 * file trees, then makes two pseudo-terminals and starts a relay thread that carries bytes between
 * them until Close stops it. The Check functions are independent of that object: two poll the
 * controller's variables through a client until a deadline, and one searches the SoC program's log
 * that Open's settings direct into the root.
 */
#include "AvLink.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include "talon/CTalonClient.h"
#include "sysenv/testing/LoopbackPort.h"

namespace Launcher {
namespace {

// A pty whose slave is open, raw (no echo of what the far end sends before a program
// configures the port), and linked at link.
bool MakePty(const std::string& link, int& master, int& slave, std::string& error) {
  // Non-blocking, so that the relay's single thread cannot hang on one side whose reader is slow.
  master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    error = "cannot make a pseudo-terminal for " + link;
    return false;
  }
  // ptsname returns a buffer that the next call may overwrite, so the path is copied at once.
  const std::string slavePath = ptsname(master);
  slave = open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios t{};
  if (slave < 0 || tcgetattr(slave, &t) != 0) {
    error = "cannot open " + slavePath;
    return false;
  }
  cfmakeraw(&t);
  tcsetattr(slave, TCSANOW, &t);
  std::error_code ec;
  // symlink fails when the name exists, so a link left by an earlier run has to go first.
  std::filesystem::remove(link, ec);
  if (symlink(slavePath.c_str(), link.c_str()) != 0) {
    error = "cannot link " + link;
    return false;
  }
  return true;
}

// The value of "version=" in a key=value file; "" when absent.
std::string VersionIn(const std::string& file) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("version=", 0) == 0) return line.substr(8);
  return "";
}

// The temporary stream is closed at the end of its statement, so the text is flushed before the
// mode changes. If the file could not be created, chmod fails as well and the result is false.
bool WriteOwnerOnly(const std::string& file, const std::string& text) {
  std::ofstream(file, std::ios::trunc) << text;
  return chmod(file.c_str(), 0600) == 0;
}

}  // namespace

// Polls the status every 200 ms for up to 120 s. Both "5" and "6" end the wait, but only "5"
// counts as success; a timeout returns false with the last status printed.
bool CheckAvUpgrade(Talon::CTalonClient& client, const std::string& root) {
  auto value = [&](const char* label) {
    Talon::CRet r = client.ReadValue(label, ".0");
    return r.Success() ? r.Val().ToString() : std::string("(none)");
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  std::string status;
  while ((status = value("hisiUpgradeStatus")) != "5" && status != "6" && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // The statuses the upgrade control went through, as its change handler logged them.
  std::ifstream log(root + "/var/log/kestreld.log");
  // The text must match the change handler's log line exactly, or the printed trail stays empty;
  // the result does not depend on it.
  const std::string marker = "HisiUpgradeControl::HandleEvent label hisiUpgradeStatus inst .0 oldVal ";
  std::string trail;
  for (std::string line; std::getline(log, line);) {
    const size_t at = line.find(marker);
    if (at == std::string::npos) continue;
    const size_t newVal = line.find(" newVal ", at);
    // " newVal " is 8 characters long, so a line ending in "oldVal 3 newVal 4" adds " 4" to the
    // trail.
    if (newVal != std::string::npos) trail += " " + line.substr(newVal + 8);
  }
  std::printf("  hisiUpgradeStatus.0 = %s (went:%s)\n", status.c_str(), trail.empty() ? " none" : trail.c_str());
  for (const char* label : {"sdcardHisiVersion", "onlineHisiVersion", "hisiUpgradeOnline", "hisiStartupStatus",
                            "hisiNetworkStatus", "hisisystemSoftwareVersion"})
    std::printf("  %s.0 = %s\n", label, value(label).c_str());
  if (status != "5") std::printf("kestrel-sim: the A/V SoC's upgrade did not succeed\n");
  return status == "5";
}

// Passes in two stages: within 60 s the SoC must be ready with a heartbeat count above 0, then the
// count must rise within 6 s. A variable that cannot be read becomes "(none)", which atoi turns
// into 0, so it counts as no heartbeat.
bool CheckAvSoc(Talon::CTalonClient& client) {
  auto value = [&](const char* label, const char* inst) {
    Talon::CRet r = client.ReadValue(label, inst);
    return r.Success() ? r.Val().ToString() : std::string("(none)");
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool ready = false;
  while (!(ready = value("hisisystemReady", ".0") == "1" &&
                   std::atoi(value("hisisystemHeartBeatCount", ".0").c_str()) > 0) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The heartbeat keeps coming: the count rises within two polls of the SoC.
  auto beats = [&] { return std::atoi(value("hisisystemHeartBeatCount", ".0").c_str()); };
  // The baseline for the second stage: with 7 here, a later count of 8 passes and another 7 fails.
  // When the SoC is not ready the wait is skipped.
  const int first = beats();
  const auto rising = std::chrono::steady_clock::now() + std::chrono::seconds(6);
  while (ready && beats() <= first && std::chrono::steady_clock::now() < rising)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const int later = beats();
  for (const auto& v : {std::make_pair("hisisystemReady", ".0"), std::make_pair("hisisystemSoftwareVersion", ".0")})
    std::printf("  %s%s = %s\n", v.first, v.second, value(v.first, v.second).c_str());
  std::printf("  hisisystemHeartBeatCount.0 = %d, then %d\n", first, later);
  std::printf("  videooutputCurrentOutputFormat.1 = %s\n", value("videooutputCurrentOutputFormat", ".1").c_str());
  // What the SoC reports of the decoded service.
  for (const auto& v : {std::make_pair("selectedserviceServiceName", ".1"), std::make_pair("selectedserviceVideoPid", ".1"),
                        std::make_pair("selectedserviceVideoType", ".1"), std::make_pair("videooutputDecode", ".1"),
                        std::make_pair("videoWidth", ".1"), std::make_pair("videoHeight", ".1"),
                        std::make_pair("videoFrameRate", ".1"), std::make_pair("videoScanType", ".1"),
                        std::make_pair("selectedaudioPid", ".1.1"), std::make_pair("audiosrvSamplingRate", ".1.1"),
                        std::make_pair("audiosrvDecoding", ".1.1")})
    std::printf("  %s%s = %s\n", v.first, v.second, value(v.first, v.second).c_str());
  if (!ready) std::printf("kestrel-sim: the A/V SoC did not report ready\n");
  if (ready && later <= first) std::printf("kestrel-sim: the A/V SoC's heartbeat stopped\n");
  return ready && later > first;
}

bool CheckSocLog(const std::string& root) {
  std::ifstream log(root + "/var/log/plover.log");
  bool clean = true;
  // Reads on after the first match, so that every matching line is printed. A log that cannot be
  // opened gives no lines and the result stays true.
  for (std::string line; std::getline(log, line);) {
    if (line.find(" ERROR hisiav.decoderchip ") == std::string::npos) continue;
    std::printf("kestrel-sim: plover's log shows \"%s\"\n", line.c_str());
    clean = false;
  }
  return clean;
}

// The files are written before the terminals exist, and the relay thread starts last, when
// everything it polls is open. On a false return, descriptors already made stay in the members,
// where Close can release them.
bool AvLink::Open(const std::string& root, const std::string& socVersion, std::string& error) {
  const std::string soc = SocRoot(root);
  std::error_code ec;
  for (const std::string& dir : {root + "/dev", root + "/var/log", soc + "/dev", soc + "/var/run",
                                 soc + "/system/vendor/etc", soc + "/data/var/run", soc + "/proc/1", soc + "/proc/812",
                                 soc + "/cache", root + "/mnt", root + "/var/config"}) {
    std::filesystem::create_directories(dir, ec);
    if (ec) {
      error = "cannot make " + dir + ": " + ec.message();
      return false;
    }
  }
  const std::string installed = VersionIn(root + "/usr/share/sw/hisiVersion");
  // The caller's version wins, then the one installed under root, then the built-in default.
  const std::string version = !socVersion.empty() ? socVersion : !installed.empty() ? installed : kSocVersion;
  std::ofstream(soc + "/system/vendor/etc/version", std::ios::trunc) << "version=" << version << "\n";
  // The package road on loopback, on a port of this run's own.
  const std::string port = std::to_string(SysEnv::Testing::FreeLoopbackPort());
  // Both sides get the same port, one as the port to transfer to and the other as the port to
  // listen on; they must stay equal for a package to arrive.
  if (!WriteOwnerOnly(root + "/var/config/hisiupgrade.conf", "socAddress=127.0.0.1\ntransferPort=" + port + "\n") ||
      !WriteOwnerOnly(soc + "/system/vendor/etc/hisiupgrade.conf",
                      "controllerAddress=127.0.0.1\nlistenAddress=127.0.0.1\nport=" + port + "\n")) {
    error = "cannot write the upgrade settings";
    return false;
  }
  // An update package left by an earlier run is removed, so this run does not find it.
  std::filesystem::remove(soc + "/cache/update.zip", ec);
  // The old link has to go before the new one can be made. Each call resets ec, so the test below
  // judges only the creation of the link.
  std::filesystem::remove(root + "/mnt/hisi_cache", ec);
  std::filesystem::create_directory_symlink(soc + "/cache", root + "/mnt/hisi_cache", ec);
  if (ec) {
    error = "cannot link " + root + "/mnt/hisi_cache: " + ec.message();
    return false;
  }
  // The SoC has booted, its internal interface is known (loopback unless the simulated
  // network gives it its own), and its Samba server runs.
  std::ofstream(soc + "/data/decbridge.properties", std::ios::trunc)
      << "sys.boot_completed=1\ndecbridge.interface=" << m_SocInterface << "\n";
  std::ofstream(soc + "/proc/1/comm", std::ios::trunc) << "init\n";
  std::ofstream(soc + "/proc/812/comm", std::ios::trunc) << "smbd\n";
  // The log path is the one CheckSocLog reads, and priority DEBUG also lets the ERROR lines it
  // looks for through.
  std::ofstream(soc + "/system/vendor/etc/plover-log4cpp.init", std::ios::trunc)
      << "appender root basic file " << root << "/var/log/plover.log\npriority root DEBUG\n";
  // Each run's logs start empty.
  std::filesystem::remove(soc + "/var/run/avmodel.ops", ec);
  // Without this, CheckSocLog could report errors of an earlier run.
  std::filesystem::remove(root + "/var/log/plover.log", ec);
  // Index 0 is the controller's port and index 1 the SoC's; links, masters and slaves share this
  // numbering, and Relay crosses from i to 1 - i.
  m_links[0] = root + "/dev/ttyUL2";
  m_links[1] = soc + "/dev/ttyAMA2";
  for (int i = 0; i < 2; ++i)
    if (!MakePty(m_links[i], m_master[i], m_slave[i], error)) return false;
  m_stop = eventfd(0, EFD_CLOEXEC);
  if (m_stop < 0) {
    error = "cannot make the relay's stop event";
    return false;
  }
  // The thread works on this object's descriptors, so the object must not move or go away before
  // Close has joined it.
  m_relay = std::thread(&AvLink::Relay, this);
  return true;
}

void AvLink::Close() {
  // The thread is joinable only if Open got to its end; after a partial Open there is nothing to
  // wake, and just the descriptors and links are released.
  if (m_relay.joinable()) {
    const uint64_t one = 1;
    if (write(m_stop, &one, sizeof one) != sizeof one) {
      // Cannot happen for an eventfd below its maximum.
    }
    // The join comes before the closes, so Relay never polls a descriptor that is closed or
    // already reused for something else.
    m_relay.join();
  }
  // Resetting each to -1 makes a second Close skip them.
  for (int* fd : {&m_master[0], &m_master[1], &m_slave[0], &m_slave[1], &m_stop}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  std::error_code ec;
  for (std::string& link : m_links) {
    if (!link.empty()) std::filesystem::remove(link, ec);
    link.clear();
  }
}

// What a program writes to one slave comes out of that side's master, and writing it to the other
// master delivers it to the program on the other slave. The slaves held open by Open keep a master
// from reporting a hangup when no program has the port open.
void AvLink::Relay() {
  unsigned char buffer[4096];
  for (;;) {
    pollfd fds[3] = {{m_master[0], POLLIN, 0}, {m_master[1], POLLIN, 0}, {m_stop, POLLIN, 0}};
    if (poll(fds, 3, -1) < 0) {
      // A signal that interrupts poll is not an error; any other failure ends the relay.
      if (errno == EINTR) continue;
      return;
    }
    // The event is never read, so it stays signalled once Close has written to it. It is tested
    // before the ports, so steady traffic cannot delay the stop.
    if (fds[2].revents) return;
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      // Takes at most 4096 bytes a turn; what is left keeps the master readable, and the next poll
      // returns at once.
      const ssize_t n = read(m_master[i], buffer, sizeof buffer);
      if (n <= 0) continue;
      // Non-blocking: what the far side cannot take now is dropped.
      if (write(m_master[1 - i], buffer, static_cast<size_t>(n)) < 0) continue;
    }
  }
}

}  // namespace Launcher
