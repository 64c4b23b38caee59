// The baseband run (see BasebandRun.h).
#include "BasebandRun.h"

#include "simboard/HdmiCable.h"
#include "simboard/InputSwitch.h"
#include "simboard/RfSignal.h"
#include "talon/CTalonClient.h"
#include "talon/CTxn.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

namespace Launcher {

namespace {

// Prepare works on files and models alone: it edits the board lookup as text and then sets up the
// signal sources. Show works through the framework client alone: it sends a transaction, polls the
// status variables until they show the wanted state or time runs out, and prints the group
// whatever the outcome. The two share the channel constants and the hdmiInput flag, which has to
// be the same in both calls, since Show waits for the source that Prepare plugged in. A failed
// input does not end Show; the next one is still tried and the results are joined at the end.
const char* const kUser = "talon.uigate";
const char* const kLookup = "/usr/share/subsystems/boardlookup.json";

// A failed read gives "-", which equals no awaited value, so a poll simply goes on; Show also
// takes it as the sign that no backup source could be read.
std::string Read(Talon::CTalonClient& client, const char* label, const char* instance) {
  const Talon::CRet r = client.ReadValue(label, instance);
  return r.Success() ? r.Val().ToString("-") : std::string("-");
}

// Sets "key": false to true in the lookup's text.
bool Fit(std::string& text, const std::string& key) {
  // The match is literal, with one space after the colon, and only the first hit changes. A key
  // that is absent or already true gives false.
  const std::string off = "\"" + key + "\": false";
  const size_t at = text.find(off);
  if (at == std::string::npos) return false;
  text.replace(at, off.size(), "\"" + key + "\": true");
  return true;
}

// Each entry is variable, instance and value, and all of them travel in one transaction. The
// pointers are borrowed, so the strings behind them must outlive the call.
bool Send(Talon::CTalonClient& client, const std::vector<std::pair<const char*, std::pair<const char*, const char*>>>& ops,
          const char* what) {
  Talon::CTxn txn;
  for (const auto& op : ops) txn.AddOp(Talon::COp(op.first, op.second.first, op.second.second));
  const Talon::CRet r = client.SendTxn(kUser, txn);
  if (!r.Success()) std::printf("kestrel-sim: baseband: %s was refused: %s\n", what, r.Serialize(false).c_str());
  return r.Success();
}

// Polls until done() holds (status steps come every 2 s); false after timeoutMs.
bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The condition is tested before the deadline, so it runs at least once, and once more after the
  // last sleep. The wait can therefore overrun by one step of 250 ms plus the time of the reads.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return true;
}

void PrintGroup(Talon::CTalonClient& client, const char* title, const char* instance,
                std::initializer_list<const char*> labels) {
  std::printf("kestrel-sim: %s:", title);
  for (const char* label : labels) std::printf(" %s %s", label, Read(client, label, instance).c_str());
  std::printf("\n");
  std::fflush(stdout);
}

}  // namespace

bool BasebandRun::Prepare(const std::string& root, bool hdmiInput, std::string& error) {
  const std::string path = root + kLookup;
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  std::string lookup = text.str();
  // Fit changes only the copy in memory, so a key that is not found leaves the file as it was. A
  // file that cannot be read gives empty text and ends here too.
  if (!Fit(lookup, "AsiAvail") || !Fit(lookup, "VsbTunerAvail") || (hdmiInput && !Fit(lookup, "HdmiInputAvail"))) {
    error = "the board lookup " + path + " does not name the baseband inputs";
    return false;
  }
  // The temporary stream closes at the end of this statement, so the new lookup is on disk before
  // the signals are set up.
  std::ofstream(path, std::ios::trunc) << lookup;
  SimBoard::RfSignal carrier;
  carrier.carrier = true;
  carrier.frequencyHz = kChannelHz;
  carrier.sinceMs = SimBoard::InputSwitch::NowMs();
  if (!carrier.Save()) {
    error = "cannot play the RF carrier";
    return false;
  }
  std::printf("kestrel-sim: baseband: the board lookup fits ASI, the 8VSB tuner%s; an 8VSB carrier plays on "
              "channel %u (%u Hz)\n",
              hdmiInput ? " and the HDMI input" : "", kChannel, kChannelHz);
  if (hdmiInput) {
    SimBoard::HdmiCable cable(0);
    if (!cable.Ok()) {
      error = "no HDMI receiver on the simulated board";
      return false;
    }
    cable.Plug();
    // Show waits for hdmiinputVideoFormat 31 with this source; change the two together.
    cable.Send(*SimBoard::HdmiCable::FindFormat("1920x1080p60"));
    std::printf("kestrel-sim: baseband: a 1920x1080p60 source is on the HDMI receiver's port 0\n");
  }
  std::fflush(stdout);
  return true;
}

bool BasebandRun::Show(Talon::CTalonClient& client, bool hdmiInput, bool asi, bool check) {
  // Named strings, because the transactions below hold pointers into them.
  const std::string channel = std::to_string(kChannel), hz = std::to_string(kChannelHz);
  bool ok = Send(client, {{"vsbinputRfChannel", {".3", channel.c_str()}}, {"inputsrcState", {".3", "1"}}},
                 "the tuner's channel");
  // Read before the first change of the backup source, so that the end of the run can put it back.
  const std::string backup = Read(client, "inputBackupSrc", ".0");
  ok = ok && Send(client, {{"inputBackupSrc", {".0", ".3"}}}, "8VSB as backup");
  // Lock alone is not enough: the selected frequency must also read "479000000", so a lock held on
  // another channel does not count.
  const bool tuned = ok && WaitFor([&] {
                       return Read(client, "vsbinputRfLock", ".3") == "1" &&
                              Read(client, "vsbinputSelectedFrequency", ".3") == hz;
                     },
                     20000);
  PrintGroup(client, "8VSB (.3, backup)", ".3",
             {"vsbinputRfLock", "vsbinputSelectedFrequency", "vsbinputRfLevel", "vsbinputMer", "vsbinputDemodAgc",
              "vsbinputErrorsPackets", "vsbinputMonitored"});
  if (!tuned) std::printf("kestrel-sim: baseband: the tuner did not lock at %s Hz\n", hz.c_str());
  bool pass = tuned;
  if (hdmiInput) {
    // ok starts afresh here, so HDMI is tried even when the tuner failed; pass keeps the earlier
    // failure.
    ok = Send(client, {{"inputBackupSrc", {".0", ".4"}}}, "HDMI as backup");
    const bool locked = ok && WaitFor([&] {
                          return Read(client, "hdmiinputLockStatus", ".4") == "1" &&
                                 Read(client, "hdmiinputVideoFormat", ".4") == "31";
                        },
                        20000);
    PrintGroup(client, "HDMI (.4, backup)", ".4",
               {"hdmiinputLockStatus", "hdmiinputMode", "hdmiinputVideoFormat", "hdmiinputEncryption",
                "hdmiinputAudioSampleRate", "inputsrcSync"});
    if (!locked) std::printf("kestrel-sim: baseband: the HDMI input did not lock on 1920x1080p60 (format 31)\n");
    pass = pass && locked;
  }
  if (asi) {
    // ASI becomes the enabled backup in a first transaction, and the switchover goes out only when
    // that one was accepted, as it puts the backup on air.
    ok = Send(client, {{"inputBackupSrc", {".0", ".1"}}, {"inputsrcState", {".1", "1"}}}, "ASI as backup") &&
         Send(client, {{"inputManualSwitchover", {".0", "1"}}}, "the switchover to ASI");
    const bool locked = ok && WaitFor([&] {
                          // Active input 2 is the backup and 1 the primary, which the wait after
                          // the second switchover looks for.
                          return Read(client, "inputInputActive", ".0") == "2" &&
                                 Read(client, "asiinputLockStatus", ".1") == "1";
                        },
                        20000);
    PrintGroup(client, "ASI (.1, backup on air)", ".1", {"asiinputLockStatus", "inputsrcState"});
    if (!locked) std::printf("kestrel-sim: baseband: the ASI input did not lock while on air\n");
    // Sent even when ASI did not lock, so that the unit does not stay on the backup.
    ok = Send(client, {{"inputManualSwitchover", {".0", "1"}}}, "the switchover back to the primary");
    ok = ok && WaitFor([&] { return Read(client, "inputInputActive", ".0") == "1"; }, 10000);
    if (!ok) std::printf("kestrel-sim: baseband: the primary did not come back on air\n");
    pass = pass && locked && ok;
  } else if (backup != "-") {
    // Only a run without ASI comes here; after the ASI part the backup source stays .1.
    Send(client, {{"inputBackupSrc", {".0", backup.c_str()}}}, "the backup's return");
  }
  if (check) std::printf("kestrel-sim: baseband inputs %s\n", pass ? "lock" : "did not all lock");
  std::fflush(stdout);
  // Without check a failed lock is printed but does not fail the run.
  return pass || !check;
}

}  // namespace Launcher
