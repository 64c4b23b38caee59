// The run's baseband side (see SdiRun.h).
#include "SdiRun.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "it6663/It6663SimFile.h"
#include "simboard/HdmiCable.h"
#include "sysenv/SysPath.h"
#include "sysenv/testing/SpawnInRoot.h"
#include "talon/CTalonClient.h"
#include "vidformat/SdiRasterTable.h"
#include "vidformat/UhdVidFormat.h"

namespace Launcher {

namespace {

const char* const kUser = "talon.uigate";
const char* const kSdiLabels[] = {
    "sdioutputVideoFormat",          "sdioutputVideoFormatMode",         "sdioutputClockFreqStepSize",
    "sdioutputClockFreqDisplay",     "sdioutputAudioSrc",                "sdioutputIt6801SrcStreamInfo",
    "sdioutputIt6801SrcTmdSclk",     "sdioutputIt6801SrcHActive",        "sdioutputIt6801SrcVActive",
    "sdioutputIt6801SrcHTotal",      "sdioutputIt6801SrcVTotal",         "sdioutputIt6801SrcPCLK",
    "sdioutputIt6801SrcAudioSampleRate", "sdioutputIt6801VideoOutputConfigMode",
};
const char* const kSplitterLabels[] = {"it6663Rx_5V",   "it6663Rx_HPD",           "it6663Rx_Video",
                                       "it6663Tx1_HPD", "it6663Tx2_HPD",          "it6663Tx1_SplitterMode",
                                       "it6663Tx2_SplitterMode"};

// A refused read comes back as the text "<absent>" instead of an error, so callers can tell a
// variable this unit lacks from one with an odd value by comparing strings. Every wait and check
// in Show relies on that exact text.
std::string Read(Talon::CTalonClient& client, const std::string& label, const std::string& inst) {
  Talon::CRet r = client.ReadValue(label, inst);
  return r.Success() ? r.Val().ToString() : std::string("<absent>");
}

// Where this build's A/V interface keeps the output format (instance 1; 1.1 elsewhere).
std::string CurrentFormat(Talon::CTalonClient& client) {
  const std::string at11 = Read(client, "videooutputCurrentOutputFormat", ".1.1");
  return at11 != "<absent>" ? at11 : Read(client, "videooutputCurrentOutputFormat", ".1");
}

// The raster and clock the decoded format calls for; false for a format without a row.
bool Expected(unsigned id, int c525, int c625, unsigned& raster, unsigned& clockHz) {
  // The clock starts at 148.5 MHz and drops to 148.35 MHz only when a format in kFractional has
  // the same id. It is set even when the function goes on to return false, so the caller can still
  // print and compare it.
  clockHz = 148500000;
  for (const SdiRasterTable::Format& f : SdiRasterTable::kFractional)
    if (UhdVidFormat(f.resolution, f.scan, f.aspect, f.rate).GetId() == id) clockHz = 148350000;
  // Matching the id is not enough: Applies also weighs the 525 and 625 settings, so rows sharing
  // an id can give different rasters. The first row that passes both tests wins, and raster is
  // left untouched when none does.
  for (const SdiRasterTable::Row& r : SdiRasterTable::kRows)
    if (UhdVidFormat(r.resolution, r.scan, r.aspect, r.rate).GetId() == id && SdiRasterTable::Applies(r, c525, c625)) {
      raster = r.raster;
      return true;
    }
  return false;
}

// "1920x1080p60" as the splitter shows it ("1920x1080 P60") and as the IT6801 reports it
// ("1920x1080P60"; an interlaced signal's rate is its field rate there).
std::string SplitterText(const It6663Sim::Source& s) {
  return std::to_string(s.width) + "x" + std::to_string(s.height) + " " + (s.interlaced ? "i" : "P") +
         std::to_string(s.rate);
}

}  // namespace

bool SdiRun::PlugHdmi(const std::string& format, std::string& error) {
  const std::string path = SysEnv::Path(It6663Sim::kSystemPath);
  It6663Sim::Ports ports;
  // A failed read means there is no splitter state to update; the cable is still handled and the
  // run goes on. When it succeeds, ports holds the present state, so fields not set below are
  // written back unchanged.
  const bool splitter = It6663Sim::Read(path, ports);
  SimBoard::HdmiCable cable(0);
  if (format == "none") {
    if (cable.Ok()) cable.Unplug();
    // A default-constructed Ports replaces the whole state, TX side included, not just the RX
    // source.
    if (splitter) ports = It6663Sim::Ports();
  } else {
    const SimBoard::HdmiCable::Format* f = SimBoard::HdmiCable::FindFormat(format);
    It6663Sim::Source source;
    // Both the cable's format table and the splitter's parser must accept the name before anything
    // is changed, so an unknown format leaves the cable and the splitter file as they were.
    if (!f || !It6663Sim::ParseRaster(format, source)) {
      error = "--hdmi: unknown format " + format;
      return false;
    }
    if (cable.Ok()) {
      cable.Plug();
      cable.Send(*f);
    }
    ports.rx = source;
    ports.tx[0].plugged = true;
    ports.tx[0].maxLines = 0;
  }
  // The cable has already been switched by now, so a failure here reports an error but does not
  // undo the plug or unplug.
  if (splitter && !It6663Sim::Write(path, ports)) {
    error = "cannot write " + path;
    return false;
  }
  return true;
}

bool SdiRun::Show(Talon::CTalonClient& client, const std::string& hdmi, bool checkFormat, bool check) {
  bool ok = true;
  It6663Sim::Source source;
  // A name ParseRaster rejects counts as nothing plugged, which skips the waits and the splitter
  // check below.
  const bool plugged = hdmi != "none" && It6663Sim::ParseRaster(hdmi, source);
  // The splitter is polled every second, the SDI source every two.
  if (plugged) {
    // The outcome of this wait is dropped on purpose of the flow below: a timeout only means the
    // values are printed as they stand, and the splitter check reads them again and fails then.
    SysEnv::Testing::WaitUntil([&] { return Read(client, "it6663Rx_Video", ".0") == SplitterText(source); }, 10000);
    // "0x0P0" contains an x too, so the search for an x alone would accept a report without a
    // signal; the last comparison rules it out.
    SysEnv::Testing::WaitUntil([&] { return Read(client, "sdioutputIt6801SrcStreamInfo", ".5") != "<absent>" &&
                         Read(client, "sdioutputIt6801SrcStreamInfo", ".5").find('x') != std::string::npos &&
                         Read(client, "sdioutputIt6801SrcStreamInfo", ".5") != "0x0P0"; },
            15000);
  }
  // The SDI output's presence is judged by whether its format variable can be read at all, and
  // this one answer steers the wait, the printing and the final comparison.
  const bool sdi = Read(client, "sdioutputVideoFormat", ".5") != "<absent>";
  if (sdi && checkFormat) {
    // The decoded format reaches the SDI output through the A/V interface; then the
    // measured clock is read back.
    SysEnv::Testing::WaitUntil([&] {
      const std::string id = CurrentFormat(client);
      return id != "0" && id != "<absent>";
    }, 30000);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The remainder plus one lies between 1 and 1000000, so the value sent is never 0: a count of
    // 7000000 gives 1, and 7000041 gives 42.
    const std::string stamp = std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 1000000 + 1);
    client.SendOp(kUser, "sdioutputClockFreqReadback", Talon::COid(5), stamp);
    // "Unknow" is the exact spelling the variable is compared with; correcting it here would end
    // the wait at once.
    SysEnv::Testing::WaitUntil([&] { return Read(client, "sdioutputClockFreqDisplay", ".5") != "Unknow"; }, 5000);
  }
  if (sdi) {
    std::printf("kestrel-sim: SDI output (instance .5)\n");
    for (const char* label : kSdiLabels) std::printf("  %s.5 = %s\n", label, Read(client, label, ".5").c_str());
  } else {
    std::printf("kestrel-sim: this unit has no SDI output\n");
  }
  std::printf("kestrel-sim: HDMI splitter (instance .0)\n");
  for (const char* label : kSplitterLabels) std::printf("  %s.0 = %s\n", label, Read(client, label, ".0").c_str());

  if (plugged) {
    // TX1's "High" answers to the sink that PlugHdmi puts on tx[0], so this tests both the source
    // on the RX and the sink behind it.
    const bool splitterSees = Read(client, "it6663Rx_Video", ".0") == SplitterText(source) &&
                              Read(client, "it6663Tx1_HPD", ".0") == "High";
    if (!splitterSees) std::printf("kestrel-sim: the splitter does not show the HDMI source %s\n", hdmi.c_str());
    ok = splitterSees && ok;
  }
  if (sdi && checkFormat) {
    const std::string id = CurrentFormat(client);
    unsigned raster = 0, clockHz = 0;
    // Text that is not a number, such as "<absent>", converts to 0 in these calls, so a variable
    // that cannot be read acts like a zero setting.
    const bool row = Expected(static_cast<unsigned>(std::strtoul(id.c_str(), nullptr, 10)),
                              std::atoi(Read(client, "composite525Std", ".1").c_str()),
                              std::atoi(Read(client, "composite625Std", ".1").c_str()), raster, clockHz);
    // A format without a row is not a failure by itself: the SDI output is then expected to say
    // "Unknow" as its raster, while the clock is still compared with the value Expected has set.
    const std::string wantRaster = row ? std::to_string(raster) : std::string("Unknow");
    const bool match = Read(client, "sdioutputVideoFormat", ".5") == wantRaster &&
                       Read(client, "sdioutputClockFreqDisplay", ".5") == std::to_string(clockHz);
    std::printf("kestrel-sim: the A/V SoC plays format %s: SDI raster %s and clock %u Hz expected: %s\n", id.c_str(),
                wantRaster.c_str(), clockHz, match ? "as published" : "NOT as published");
    ok = match && ok;
  }
  std::fflush(stdout);
  // Without check the result is true whatever was found, so a mismatch is printed but does not
  // fail the run.
  return ok || !check;
}

}  // namespace Launcher
