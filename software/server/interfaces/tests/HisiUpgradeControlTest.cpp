// The upgrade control against loopback: socat as the SoC's receiver (the package compared
// byte for byte), the simulated command runner as mount.cifs and umount, a recording FPGA
// window, and a clock that notes every wait of the attempt thread and takes no time.
#include "HisiUpgradeControl.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <random>

#include "HisiUpgradeFixture.h"
#include "LogCapture.h"
#include "sysenv/CommandRunner.h"
#include "talon/IManagedEventSink.h"

// Each case puts package files under the temporary root, calls Build to wire a new control to
// fresh test doubles, and then Report publishes the SoC's version, which is what sets the control
// deciding. The attempt runs on a thread of its own, so the doubles guard their records with
// mutexes and the cases poll for an outcome with WaitUntil or StatusBecomes. What happened is then
// read from the status trail, the register writes and the noted waits. Order matters: a receiver
// has to listen before the report that starts a transfer, and the control has to go before the
// doubles it uses.
extern char** environ;

using namespace HisiUpgradeTest;

namespace {

// The deadline runs on real time, not on the noting clock, so a condition that is never met costs
// 20 s by default and gives false instead of a hang.
bool WaitUntil(const std::function<bool()>& ready, int ms = 20000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A fixed seed gives the same bytes on every run, so a failed comparison can be repeated.
std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(random());
  return s;
}

// The using declarations keep the base's other Read and Write overloads visible, which the
// overrides here would otherwise hide.
class RecordingFpga : public IMemAdapter {
 public:
  using IMemAdapter::Read;
  using IMemAdapter::Write;
  unsigned Read(unsigned) override { return 0; }
  void Write(unsigned reg, unsigned value) override {
    std::lock_guard<std::mutex> g(m_lock);
    // The register is noted in decimal: a write of 1 to 0x900 becomes "2304=1".
    m_writes.push_back(std::to_string(reg) + "=" + std::to_string(value));
  }
  bool IsValid() const override { return true; }
  std::vector<std::string> Writes() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_writes;
  }

 private:
  std::mutex m_lock;
  std::vector<std::string> m_writes;
};
// Compared as a whole vector, so a missing, extra or swapped write fails the case as well.
const std::vector<std::string> kPortOffThenOn{"2304=0", "2304=1"};  // register 0x900

// Every wait returns at once (after a real millisecond) and is noted.
class NotingClock : public HisiSleeper {
 public:
  bool Sleep(unsigned ms) override {
    {
      std::lock_guard<std::mutex> g(m_lock);
      // Once interrupted, a wait fails at once and is not noted.
      if (m_interrupted) return false;
      m_waits.push_back(ms);
    }
    // Slept without the lock, so Interrupt and the test's readers can get in meanwhile. The real
    // millisecond also keeps a polling thread from spinning and flooding the record.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::lock_guard<std::mutex> g(m_lock);
    // Looked at again, so an interrupt that came during the wait is reported by this call and not
    // by the next one.
    return !m_interrupted;
  }
  void Interrupt() override {
    std::lock_guard<std::mutex> g(m_lock);
    // Never cleared again, which is one reason why Build makes a new clock for each control.
    m_interrupted = true;
  }
  // The waits other than the idle thread's 1 s polls.
  std::vector<unsigned> Waits() {
    std::lock_guard<std::mutex> g(m_lock);
    std::vector<unsigned> out;
    for (unsigned w : m_waits)
      if (w != 1000) out.push_back(w);
    return out;
  }
  size_t Count(unsigned ms) {
    size_t n = 0;
    // Adds 1 for each match. The list comes from Waits, so Count(1000) is 0 whatever happened.
    for (unsigned w : Waits()) n += w == ms;
    return n;
  }

 private:
  std::mutex m_lock;
  std::vector<unsigned> m_waits;
  bool m_interrupted = false;
};

// Every value hisiUpgradeStatus takes, in order.
class StatusTrail : public Talon::IManagedEventSink {
 public:
  void HandleEvent(const std::string&, const Talon::COid&, const std::string&, const std::string& newVal,
                   const Talon::CParam&) override {
    std::lock_guard<std::mutex> g(m_lock);
    // Values are joined without a separator, which stays readable because the statuses are single
    // digits: 1, 2, 3, 4 gives "1234".
    m_trail += newVal;
  }
  std::string Trail() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_trail;
  }

 private:
  std::mutex m_lock;
  std::string m_trail;
};

// True when a TCP socket listens on the loopback port.
bool Listening(unsigned short port) {
  char wanted[32];
  // Matches the end of the local address, an empty remote address and state 0A, which is LISTEN.
  // The port is four upper-case hex digits there: 8080 is looked for as ":1F90 00000000:0000 0A".
  std::snprintf(wanted, sizeof wanted, ":%04X 00000000:0000 0A", port);
  return Slurp("/proc/net/tcp").find(wanted) != std::string::npos;
}

// socat taking one connection on loopback into a file, as the SoC's receiver does.
class SocatReceiver {
 public:
  SocatReceiver(unsigned short port, const std::string& file) {
    const std::string listen = "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr";
    const std::string out = "OPEN:" + file + ",creat,trunc";
    const char* argv[] = {"socat", "-u", listen.c_str(), out.c_str(), nullptr};
    posix_spawnp(&m_pid, "socat", nullptr, nullptr, const_cast<char**>(argv), environ);
    // Readiness is read from /proc and not tried with a connect, because socat takes a single
    // connection and a trial would use it up.
    m_ok = WaitUntil([&] { return Listening(port); }, 10000);
  }
  ~SocatReceiver() {
    // Wait sets the pid to -1 once socat is reaped. Without this check kill(-1) would signal every
    // process the user may signal.
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      waitpid(m_pid, nullptr, 0);
    }
  }
  bool Ok() const { return m_ok; }
  // Waits for socat to end; its exit status.
  int Wait() {
    int status = 0;
    // Polled with WNOHANG so that a stuck socat cannot block the test. After a time-out the pid is
    // kept, and the destructor ends the process.
    if (!WaitUntil([&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; })) return -1;
    m_pid = -1;
    // An end by signal has no exit status and gives -1, so it cannot pass for success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t m_pid = -1;
  bool m_ok = false;
};

class HisiUpgradeControlTest : public HisiUpgradeFixture {
 protected:
  void SetUp() override {
    // Comes first because it sets m_root, on which the paths below are built.
    HisiUpgradeFixture::SetUp();
    m_port = RefusingPort();
    std::filesystem::create_directories(m_root + "/usr/share/sw");
    std::filesystem::create_directories(m_root + "/var/revert/usr/share/sw");
    std::filesystem::create_directories(m_root + "/var/run");
    SysEnv::CommandRunner::Instance().ClearAnswers();
    // The runner is one instance for the whole process; commands left from an earlier case would
    // spoil the exact count of recorded ones.
    SysEnv::CommandRunner::Instance().ClearRecorded();
  }
  void TearDown() override {
    // The control goes first, while the engine, the clock and the FPGA window its thread works
    // with still exist. The sink is then unsubscribed before the base class takes the server down.
    m_control.reset();
    if (m_trail) Engine().UnsubscribeVar("hisiUpgradeStatus", m_trail.get(), ".0");
    SysEnv::CommandRunner::Instance().ClearAnswers();
    HisiUpgradeFixture::TearDown();
  }
  // An empty version writes no version file but does not remove an older one; a caller that wants
  // none has to delete it first. The package is replaced in either case.
  void Install(const std::string& version, const std::string& package, bool online = false) {
    const std::string dir = m_root + (online ? "/var/revert/usr/share/sw/" : "/usr/share/sw/");
    if (!version.empty()) std::ofstream(dir + "hisiVersion", std::ios::trunc) << "version=" << version << "\n";
    std::ofstream(dir + "update.zip", std::ios::binary | std::ios::trunc) << package;
  }
  // probePort: a refusing port makes the SoC reachable once the monitor has probed.
  void Build(const std::string& extraSettings = "", bool reachable = true) {
    // The old control holds the FPGA window and the clock that are replaced below, so it has to be
    // gone before them.
    m_control.reset();
    // The engine was given a raw pointer to the sink, so the old one is unsubscribed before it is
    // deleted.
    if (m_trail) Engine().UnsubscribeVar("hisiUpgradeStatus", m_trail.get(), ".0");
    m_trail.reset(new StatusTrail);
    m_fpga.reset(new RecordingFpga);
    m_clock.reset(new NotingClock);
    WriteSettings("socAddress=127.0.0.1\ntransferPort=" + std::to_string(m_port) +
                  "\nprobePort=" + std::to_string(RefusingPort()) + "\n" + extraSettings);
    m_control.reset(new HisiUpgradeControl(Engine(), m_schedule, *m_fpga, m_clock.get()));
    // Subscribed ahead of Initialize, so that a status change made there would show in the trail
    // too.
    Engine().SubscribeVar("hisiUpgradeStatus", m_trail.get(), ".0");
    // Nothing processes the schedule, so this one call is the probe. Without it the SoC counts as
    // unreachable, and an attempt ends with the trail "16".
    if (reachable) m_control->GetStartupMonitor().StatusMonitor();
    m_control->Initialize();
  }
  // The SoC reports its software version.
  void Report(const std::string& version) { Publish("hisisystemSoftwareVersion", version); }
  // Sees just the value of the moment and can miss one that passes quickly. Use it for a status
  // the attempt rests at, such as 4 or 6, and the trail for the steps between.
  bool StatusBecomes(const std::string& status) {
    return WaitUntil([&] { return Read("hisiUpgradeStatus") == status; });
  }
  // Goes through a transaction under the user's name, so the result tells whether that user was
  // allowed to write the label.
  Talon::CRet WriteAs(const std::string& user, const std::string& label, const std::string& value) {
    Talon::CTxn txn;
    txn.AddOp(Talon::COp(label, Talon::COid(0), Talon::CParam(value)));
    return Engine().ExecuteTxn(user, txn);
  }
  // The permission row hangs below the user's own row id, with ".1" added. In the cases here level
  // "2" is refused and level "3" accepted.
  void AddUser(const std::string& name, const std::string& level) {
    Engine().CreateList("Users", Talon::COid(0), nullptr, nullptr, Talon::CParam(), Talon::CParam());
    Engine().CreateList("UserPermissions", Talon::COid(0), nullptr, nullptr, Talon::CParam(), Talon::CParam());
    Talon::CParam u;
    u["usersUsername"] = name;
    Engine().InsertRow("Users", Talon::COid(0), Talon::COid::Format("v", name), u, Talon::CParam(), Talon::CParam());
    Talon::CParam p;
    p["userpermissionsUsername"] = name;
    p["userpermissionsLevel"] = level;
    Engine().InsertRow("UserPermissions", Talon::COid(0), Talon::COid::Format("v", name) + ".1", p, Talon::CParam(),
                       Talon::CParam());
  }

  unsigned short m_port = 0;
  XP::CSchedule m_schedule;  // never processed: the monitor's probe runs when the test says
  std::unique_ptr<RecordingFpga> m_fpga;
  std::unique_ptr<NotingClock> m_clock;
  std::unique_ptr<StatusTrail> m_trail;
  // Declared last and so destroyed first, ahead of the doubles above that it refers to.
  std::unique_ptr<HisiUpgradeControl> m_control;
};

}  // namespace

TEST_F(HisiUpgradeControlTest, AReportOfTheInstalledVersionIsSuccessAndAnUnknownOneIsLeftAlone) {
  struct Row_t {
    const char* installed;  // "" : no version file
    const char* status;
  } rows[] = {{"1.2", "5"}, {"", "0"}};
  for (const Row_t& row : rows) {
    SCOPED_TRACE(row.installed);
    // Install leaves the previous row's version file in place when the version is empty, so the
    // second row would otherwise still find 1.2.
    std::filesystem::remove(m_root + "/usr/share/sw/hisiVersion");
    Install(row.installed, "version=1.2\n");
    // Starts before Build, so that a warning given while the control is set up is caught as well.
    Capture log("kestrel.HisiUpgradeControl");
    Build();
    EXPECT_EQ(Read("sdcardHisiVersion"), row.installed);
    Report("1.2");
    EXPECT_EQ(Read("hisiUpgradeStatus"), row.status);
    // That nothing happens cannot be polled for; at about 1 ms per noted wait, 50 ms gives a
    // wrongly started attempt time to show.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(m_fpga->Writes().empty());  // no attempt
    bool warned = false;
    for (const std::string& line : log.Lines()) warned |= line.find("WARN") == 0;
    EXPECT_EQ(warned, std::string(row.installed).empty());
    m_control.reset();
    // Done after the control is gone, so nothing reacts, and the next row starts from "0" and not
    // from this row's version.
    Publish("hisisystemSoftwareVersion", "0");
  }
}

TEST_F(HisiUpgradeControlTest, ADifferentVersionGetsThePackageStreamedAndTheNextReportDecides) {
  // With the 12 bytes of the version line this is 1536 * 1024 + 17 bytes, so the transfer ends in
  // a partial chunk of 17 bytes and is long enough to pass the 1025th chunk.
  const std::string package = "version=1.2\n" + RandomBytes(1536 * 1024 + 5, 7);
  Install("1.2", package);
  struct Row_t {
    const char* after;
    const char* status;
    const char* failedCond;
  } rows[] = {{"1.2", "5", "1"}, {"1.1", "6", "2"}};
  for (const Row_t& row : rows) {
    SCOPED_TRACE(row.after);
    // A new receiver for each row, since socat ends after one connection. It listens before
    // Report, or the first try would be refused and a retry wait would follow.
    SocatReceiver soc(m_port, m_root + "/received");
    ASSERT_TRUE(soc.Ok());
    Build();
    Report("1.1");
    ASSERT_TRUE(StatusBecomes("4"));
    EXPECT_EQ(soc.Wait(), 0);
    // Compared inside EXPECT_TRUE so that a mismatch does not print 1.5 MB of random bytes.
    EXPECT_TRUE(Slurp(m_root + "/received") == package);
    EXPECT_EQ(m_trail->Trail(), "1234");
    // Polled, because status 4 may be visible before the port is switched on again.
    EXPECT_TRUE(WaitUntil([&] { return m_fpga->Writes() == kPortOffThenOn; }));
    EXPECT_EQ(Read("hisiUpgradingCond"), "2");
    // The A/V interface's hand-over resets the version; the restarted SoC reports.
    Report("0");
    EXPECT_EQ(Read("hisiUpgradeStatus"), "4");
    Report(row.after);
    // The report after the restart is the verdict: 1.2 equals the installed version and gives 5,
    // while 1.1 gives 6 and raises the failure condition from "1" to "2".
    EXPECT_EQ(Read("hisiUpgradeStatus"), row.status);
    EXPECT_EQ(Read("hisiUpgradingCond"), "1");
    EXPECT_EQ(Read("hisiUpgradeFailedCond"), row.failedCond);
    // No second attempt follows a decided one.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(m_fpga->Writes(), kPortOffThenOn);
    m_control.reset();
    Publish("hisisystemSoftwareVersion", "0");
  }
}

TEST_F(HisiUpgradeControlTest, ARefusingReceiverSendsThePackageThroughTheShare) {
  const std::string package = "version=2.0\n" + RandomBytes(300000, 9);
  Install("2.0", package);
  std::filesystem::create_directories(m_root + "/mnt/hisi_cache");  // the share, as mounted
  struct Mount_t {
    std::vector<std::string> argv;
    std::string credentials;
    unsigned mode = 0;
  };
  std::mutex lock;
  std::vector<Mount_t> mounts;
  SysEnv::CommandRunner::Instance().SetAnswer("mount.cifs", [&](const SysEnv::CommandRunner::Argv& argv) {
    Mount_t m;
    m.argv = argv;
    const std::string option = argv.size() > 4 ? argv[4] : "";
    const std::string key = "credentials=";
    const size_t at = option.find(key);
    if (at != std::string::npos) {
      // Takes everything after "credentials=" as the path, so that option has to be the last in
      // the string.
      const std::string path = option.substr(at + key.size());
      // Read while the mount command is being answered, the one moment at which the file can be
      // seen.
      m.credentials = Slurp(path);
      struct stat st;
      if (stat(path.c_str(), &st) == 0) m.mode = st.st_mode & 0777;
    }
    std::lock_guard<std::mutex> g(lock);
    mounts.push_back(m);
    SysEnv::CommandResult r;
    r.status = 0;
    return r;
  });
  // The comma would split a mount option string and the second '=' could cut the value short, so
  // this password shows that both come through whole.
  Build("smbPassword=se,cret=x\n");
  Report("1.0");
  ASSERT_TRUE(StatusBecomes("4"));
  EXPECT_EQ(m_trail->Trail(), "1234");
  EXPECT_TRUE(WaitUntil([&] { return m_fpga->Writes() == kPortOffThenOn; }));
  // Ten tries on the stream, 3 s apart, then the share at the first try.
  EXPECT_EQ(m_clock->Count(3000), 10u);
  EXPECT_TRUE(Slurp(m_root + "/mnt/hisi_cache/update.zip") == package);
  EXPECT_FALSE(std::filesystem::exists(m_root + "/mnt/hisi_cache/.update.zip.part"));
  struct stat st;
  ASSERT_EQ(stat((m_root + "/mnt/hisi_cache/update.zip").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  std::lock_guard<std::mutex> g(lock);
  ASSERT_EQ(mounts.size(), 1u);
  const std::vector<std::string>& argv = mounts[0].argv;
  ASSERT_EQ(argv.size(), 5u);
  EXPECT_EQ(argv[1], "//127.0.0.1/cache");
  EXPECT_EQ(argv[2], m_root + "/mnt/hisi_cache");
  // rfind with position 0 can match at the start only, which makes this a prefix test.
  EXPECT_EQ(argv[4].rfind("vers=1.0,credentials=", 0), 0u) << argv[4];
  for (const std::string& a : argv) EXPECT_EQ(a.find("se,cret"), std::string::npos) << a;
  // The password, comma and all, only in the owner's file, which is gone after the mount.
  EXPECT_EQ(mounts[0].credentials, "password=se,cret=x\n");
  EXPECT_EQ(mounts[0].mode, 0600u);
  EXPECT_TRUE(std::filesystem::is_empty(m_root + "/var/run/hisi-smb"));
  // Mounted once, let go once.
  const auto recorded = SysEnv::CommandRunner::Instance().Recorded();
  // Entry 0 is the mount already checked above, and entry 1 has to be the umount.
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[1], (SysEnv::CommandRunner::Argv{"umount", m_root + "/mnt/hisi_cache"}));
}

TEST_F(HisiUpgradeControlTest, NoRoadOrNoNetworkEndsInFailureWithThePortBackOn) {
  struct Row_t {
    const char* name;
    bool reachable;
    const char* settings;
    const char* trail;
    size_t waits;  // 3 s waits
  } rows[] = {
      // 30 s of an unreachable SoC.
      {"network", false, "", "16", 10},
      // Ten refused streams, then ten copies into a share that is not there.
      {"roads", true, "", "126", 20},
  };
  Install("3.0", "version=3.0\n");
  for (const Row_t& row : rows) {
    SCOPED_TRACE(row.name);
    Build(row.settings, row.reachable);
    Report("2.0");
    ASSERT_TRUE(StatusBecomes("6"));
    // The port has to come back on after a failure too, or the SoC would stay cut off.
    EXPECT_TRUE(WaitUntil([&] { return m_fpga->Writes() == kPortOffThenOn; })) << m_fpga->Writes().size();
    // "16" never reaches 2, as no transfer is tried without a network; "126" gets to 2 but not to
    // 3, since neither road delivers the package.
    EXPECT_EQ(m_trail->Trail(), row.trail);
    // Ten waits of 3 s make the 30 s of the first row; the second has ten for the stream and ten
    // for the share, 20 in all.
    EXPECT_EQ(m_clock->Count(3000), row.waits);
    EXPECT_EQ(Read("hisiUpgradeFailedCond"), "2");
    m_control.reset();
    Publish("hisisystemSoftwareVersion", "0");
  }
}

TEST_F(HisiUpgradeControlTest, TheOnlinePackageIsAnAdministratorsRequest) {
  Install("1.2", "version=1.2\n");
  const std::string online = "version=1.3\n" + RandomBytes(50000, 3);
  Install("1.3", online, true);
  AddUser("op", "2");
  AddUser("adm", "3");
  Build();
  Report("1.2");
  ASSERT_EQ(Read("hisiUpgradeStatus"), "5");
  EXPECT_FALSE(WriteAs("op", "hisiUpgradeOnlineWaiting", "1").Success());
  EXPECT_EQ(Read("hisiUpgradeOnline"), "0");
  SocatReceiver soc(m_port, m_root + "/received");
  ASSERT_TRUE(soc.Ok());
  // The value 7 shows that the request need not be exactly 1. The label reads "0" again
  // afterwards, and hisiUpgradeOnline carries the request from there.
  ASSERT_TRUE(WriteAs("adm", "hisiUpgradeOnlineWaiting", "7").Success());
  EXPECT_EQ(Read("hisiUpgradeOnline"), "1");
  EXPECT_EQ(Read("hisiUpgradeOnlineWaiting"), "0");
  EXPECT_EQ(Read("onlineHisiVersion"), "1.3");
  ASSERT_TRUE(StatusBecomes("4"));
  EXPECT_EQ(soc.Wait(), 0);
  EXPECT_TRUE(Slurp(m_root + "/received") == online);
  Report("0");
  Report("1.3");
  EXPECT_EQ(Read("hisiUpgradeStatus"), "5");
  EXPECT_EQ(Read("hisiUpgradeOnline"), "0");
  // The first 5 is the verdict on the installed package, 0 is the request starting afresh, and
  // 12345 is the online attempt through to its verdict.
  EXPECT_EQ(m_trail->Trail(), "5012345");
  // The same online version again: decided at once, no transfer.
  Capture log("kestrel.HisiUpgradeControl");
  ASSERT_TRUE(WriteAs("adm", "hisiUpgradeOnlineWaiting", "1").Success());
  EXPECT_EQ(Read("hisiUpgradeStatus"), "5");
  // The second request adds just "05" to the trail: the reset and the immediate verdict, with no 1
  // to 4 between them.
  EXPECT_EQ(m_trail->Trail(), "501234505");
  bool said = false;
  for (const std::string& line : log.Lines()) said |= line.find("upgrade hisi online success.") != std::string::npos;
  EXPECT_TRUE(said);
  EXPECT_EQ(m_fpga->Writes(), kPortOffThenOn);
}

TEST_F(HisiUpgradeControlTest, UsbUpgradeRunsOncePerVersionReportAndOnlyForAnAdministrator) {
  Install("1.0", "version=1.0\n");
  AddUser("op", "2");
  AddUser("adm", "3");
  Build();
  EXPECT_FALSE(WriteAs("op", "upgradeHisiByUsb", "1").Success());
  EXPECT_TRUE(m_clock->Waits().empty());
  ASSERT_TRUE(WriteAs("adm", "upgradeHisiByUsb", "1").Success());
  // Power off, boot mode low, power on, 5 s, boot mode high.
  EXPECT_EQ(m_clock->Waits(), (std::vector<unsigned>{500, 500, 5000}));
  EXPECT_EQ(Power(), "1\n");
  EXPECT_EQ(Slurp(m_root + "/sys/class/gpio/gpio957/value"), "1\n");
  ASSERT_TRUE(WriteAs("adm", "upgradeHisiByUsb", "1").Success());
  EXPECT_EQ(m_clock->Waits().size(), 3u);  // started already: nothing
  // A version report allows the next USB upgrade. It equals the installed version, so no package
  // attempt adds waits of its own, and the count goes from 3 to 6.
  Report("1.0");
  ASSERT_TRUE(WriteAs("adm", "upgradeHisiByUsb", "1").Success());
  EXPECT_EQ(m_clock->Waits().size(), 6u);
}

TEST_F(HisiUpgradeControlTest, ThePausesOfATransferFollowEvery1025thChunk) {
  Build();
  const std::string file = m_root + "/package";
  struct Row_t {
    size_t chunks;
    size_t pauses;
  } rows[] = {{1024, 0}, {1025, 1}, {2050, 2}};
  // The pauses are the chunk count divided by 1025, rounded down: 1024 gives 0, 1025 gives 1 and
  // 2050 gives 2. Packages are whole multiples of 1024 bytes, so no partial chunk blurs the limit.
  for (const Row_t& row : rows) {
    SCOPED_TRACE(row.chunks);
    const std::string package = RandomBytes(row.chunks * 1024, static_cast<unsigned>(row.chunks));
    std::ofstream(file, std::ios::binary | std::ios::trunc) << package;
    // The clock keeps the waits of earlier rows, so the difference is what is checked.
    const size_t before = m_clock->Count(100);
    SocatReceiver soc(m_port, m_root + "/received");
    ASSERT_TRUE(soc.Ok());
    // Called straight from the test thread. No version was reported, so no attempt sends or pauses
    // at the same time.
    EXPECT_EQ(m_control->SendFile("127.0.0.1", std::to_string(m_port).c_str(), file.c_str()), 0);
    EXPECT_EQ(soc.Wait(), 0);
    EXPECT_TRUE(Slurp(m_root + "/received") == package);
    EXPECT_EQ(m_clock->Count(100) - before, row.pauses);
  }
  EXPECT_EQ(m_control->SendFile("127.0.0.1", std::to_string(m_port).c_str(), (file + ".none").c_str()), -1);
}

// Every way a transfer ends closes the package file and the socket.
TEST_F(HisiUpgradeControlTest, ATransferLeavesNoDescriptorOpenHoweverItEnds) {
  Build();
  const std::string file = m_root + "/package";
  // 3000 bytes are two full chunks and a last one of 952.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << RandomBytes(3000, 7);
  auto open = [] {
    // The iterator's own descriptor is in each count, so it cancels out in the comparison.
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                             std::filesystem::directory_iterator()));
  };
  // Taken after Build, so that what the server and the control hold open belongs to the baseline.
  const size_t before = open();
  const std::string refusing = std::to_string(RefusingPort());
  // Repeated so that a descriptor lost per call adds up and stands out from a passing difference.
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(m_control->SendFile("127.0.0.1", refusing.c_str(), (file + ".none").c_str()), -1);  // no file
    EXPECT_EQ(m_control->SendFile("127.0.0.1", refusing.c_str(), file.c_str()), -1);   // refused
    EXPECT_EQ(m_control->SendFile("not-an-address", refusing.c_str(), file.c_str()), -1);
    SocatReceiver soc(m_port, m_root + "/received");
    ASSERT_TRUE(soc.Ok());
    EXPECT_EQ(m_control->SendFile("127.0.0.1", std::to_string(m_port).c_str(), file.c_str()), 0);
    EXPECT_EQ(soc.Wait(), 0);
  }
  // Other threads of the process may hold a descriptor for a moment.
  for (int i = 0; i < 100 && open() != before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(open(), before);
}

TEST_F(HisiUpgradeControlTest, AStopMidTransferResetsTheStreamAndPutsThePortBackOn) {
  // 64 MiB is far more than the socket buffers take, so the sender is sure to be held up in the
  // middle of the package.
  Install("5.0", std::string(64 << 20, 'k'));
  // A receiver that takes a little and then nothing, so the sender is mid-stream.
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(m_port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  Build();
  Report("4.0");
  const int connection = accept(listener, nullptr, nullptr);
  ASSERT_GE(connection, 0);
  char buffer[4096];
  // The first bytes prove that the stream has begun before the stop is given.
  ASSERT_GT(read(connection, buffer, sizeof buffer), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the sender fills the buffers
  m_control->Stop();
  // The receiver drains what was sent and then sees a reset, never an orderly end.
  ssize_t n;
  while ((n = read(connection, buffer, sizeof buffer)) > 0) {
  }
  // An orderly close would end the loop with 0, and a receiver that reads to the end of the stream
  // would take the cut package for a whole one. A reset gives -1.
  EXPECT_EQ(n, -1);
  EXPECT_EQ(errno, ECONNRESET);
  // Checked without polling: by the time Stop returns, the port has to be on again.
  EXPECT_EQ(m_fpga->Writes(), kPortOffThenOn);
  close(connection);
  close(listener);
}
