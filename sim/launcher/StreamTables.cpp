/*
 * Settles which transport stream a run plays into the simulated board and checks that the unit's
 * status lists describe that stream correctly. ChooseStream fills a RunStream, whose spec
 * SetBoardStream saves in the board file and whose file, if there is one, is later given to
 * ffprobe. The unit's lists and ffprobe's JSON are both reduced to the same map of programs, so
 * they can be compared field by field. The two Show functions take snapshots of the lists until
 * they agree with what is expected or a deadline passes, then print and judge the last snapshot.
 */
#include "StreamTables.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "simboard/BoardConfig.h"
#include "sysenv/CommandRunner.h"
#include "talon/CTalonClient.h"

namespace Launcher {
namespace {

// One program in the form both sources are reduced to. A PID of 0 or an empty set means that
// nothing was given, and the sets make the order in which streams were reported irrelevant to a
// comparison.
struct Program {
  unsigned pmtPid = 0, pcrPid = 0;
  std::set<unsigned> video, audio;
  std::string name;  // the service name (SDT); empty when none is given
};
// Keyed by program number, so printing runs in ascending order and Same can look up counterparts
// directly.
typedef std::map<unsigned, Program> Programs;

// Runs a program found on PATH (argv, no shell); its exit status, with its output.
int Run(const std::vector<std::string>& args, std::string* output, unsigned timeoutMs) {
  const SysEnv::CommandResult result = SysEnv::CommandRunner::Instance().Run(args, timeoutMs);
  if (output) *output = result.output;
  return result.status;
}

// ffprobe gives stream ids as hexadecimal text, so "0x100" becomes 256. Text that is no number, or
// one too large, makes stoul throw and yields 0 here.
unsigned Hex(const std::string& text) {
  try {
    return static_cast<unsigned>(std::stoul(text, nullptr, 16));
  } catch (...) {
    return 0;
  }
}

// ffprobe's programs of the file; false when ffprobe cannot read it.
bool Probe(const std::string& file, Programs& programs) {
  std::string json;
  // A non-zero status leaves programs untouched; the limit for the probe is 30 seconds.
  if (Run({"ffprobe", "-v", "error", "-show_programs", "-of", "json", file}, &json, 30000) != 0) return false;
  const Talon::CParam probe(json, true);
  const Talon::CParam& list = probe["programs"];
  for (size_t i = 0; i < list.Length(); ++i) {
    const Talon::CParam& p = list[i];
    // Indexing creates the entry, so a program without streams still counts when the two maps are
    // compared.
    Program& program = programs[p["program_num"].ToUInt32()];
    program.pmtPid = p["pmt_pid"].ToUInt32();
    program.pcrPid = p["pcr_pid"].ToUInt32();
    program.name = p["tags"]["service_name"].ToString(std::string());
    const Talon::CParam& streams = p["streams"];
    for (size_t s = 0; s < streams.Length(); ++s) {
      // Other stream types, such as subtitles or data, are dropped; Listed gathers only video and
      // audio rows, so the two maps stay comparable.
      const std::string type = streams[s]["codec_type"].ToString();
      if (type == "video") program.video.insert(Hex(streams[s]["id"].ToString()));
      if (type == "audio") program.audio.insert(Hex(streams[s]["id"].ToString()));
    }
  }
  return true;
}

// The programs the status lists hold (rows 1.P and 1.P.E of the parser's instance 1).
Programs Listed(const Talon::CParam& lists) {
  Programs programs;
  // Hands each row of one list to take, with the row's key parsed as an OID. A list that is no
  // object gives no rows, so tables not yet filled simply add nothing.
  auto rows = [&](const char* list, const std::function<void(const Talon::COid&, const Talon::CParam&)>& take) {
    const Talon::CParam& l = lists[list];
    for (size_t i = 0; l.IsObject() && i < l.Length(); ++i) take(Talon::COid(l.GetKey(i)), l[i]);
  };
  rows("PatEntry", [&](const Talon::COid& row, const Talon::CParam& v) {
    // Digits count from 0: in row 1.2 digit 0 is the instance and digit 1 the program, so this
    // sets the PMT PID of program 2.
    if (row.DigitCount() == 2) programs[row.GetDigitL(1)].pmtPid = v["patentryPid"].ToUInt32();
  });
  rows("SiService", [&](const Talon::COid& row, const Talon::CParam& v) {
    if (row.DigitCount() != 2) return;
    // PatEntry and SiService rows for the same program meet in one map entry, whichever list holds
    // it first.
    programs[row.GetDigitL(1)].pcrPid = v["siservicePcrPid"].ToUInt32();
    programs[row.GetDigitL(1)].name = v["siserviceName"].ToString(std::string());
  });
  rows("SiVideo", [&](const Talon::COid& row, const Talon::CParam&) {
    // The PID is the last digit of the row itself, so the row's value is not needed: row 1.2.258
    // adds PID 258 to program 2.
    if (row.DigitCount() == 3) programs[row.GetDigitL(1)].video.insert(row.GetDigitL(2));
  });
  rows("SiAudio", [&](const Talon::COid& row, const Talon::CParam&) {
    if (row.DigitCount() == 3) programs[row.GetDigitL(1)].audio.insert(row.GetDigitL(2));
  });
  return programs;
}

bool Same(const Programs& a, const Programs& b) {
  // With equal sizes, finding every key of a in b proves that the keys are the same, so one pass
  // over a is enough.
  if (a.size() != b.size()) return false;
  for (const auto& p : a) {
    auto q = b.find(p.first);
    if (q == b.end() || q->second.pmtPid != p.second.pmtPid || q->second.pcrPid != p.second.pcrPid ||
        q->second.video != p.second.video || q->second.audio != p.second.audio)
      return false;
    // A name that ffprobe reads from the SDT must be in the lists too (an SDT the table road
    // cannot read leaves every name empty).
    if (p.second.name != q->second.name) return false;
  }
  return true;
}

// Ascending, separated by spaces: 257 and 256 give "256 257". An empty set gives "-", so the
// printed column is never blank.
std::string Pids(const std::set<unsigned>& pids) {
  std::string text;
  for (unsigned pid : pids) text += (text.empty() ? "" : " ") + std::to_string(pid);
  return text.empty() ? "-" : text;
}

void Print(const Programs& programs) {
  for (const auto& p : programs)
    std::printf("    program %u \"%s\": PMT PID %u, PCR PID %u, video %s, audio %s\n", p.first,
                p.second.name.c_str(), p.second.pmtPid, p.second.pcrPid, Pids(p.second.video).c_str(),
                Pids(p.second.audio).c_str());
}

// A PAT and the PMT of each of its programs (not the network entry, program 0).
bool Complete(const Talon::CParam& lists) {
  const Talon::CParam& pat = lists["PatEntry"];
  // Without this an empty PAT would pass, since the loop below would have nothing to object to.
  if (pat.Length() == 0) return false;
  for (size_t i = 0; i < pat.Length(); ++i)
    if (Talon::COid(pat.GetKey(i)).GetDigitL(1) != 0 && !lists["SiService"].KeyExists(pat.GetKey(i))) return false;
  return true;
}

// The service selection as a framework client reads it, and the names the lists give the
// programs (from the SDT, through the program map).
void PrintSelection(Talon::CTalonClient& client, const Talon::CParam& lists) {
  const Talon::CParam& services = lists["SiService"];
  for (size_t i = 0; services.IsObject() && i < services.Length(); ++i)
    std::printf("    SiService %s: siserviceName \"%s\"\n", services.GetKey(i).c_str(),
                services[i]["siserviceName"].ToString().c_str());
  // The selection follows the lists within one probe period (3 s) of the selector.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // With no service listed there is nothing to select and the wait is skipped. A value without
  // text counts as "0", so polling goes on until a number appears or the 5 seconds are over.
  while (services.Length() > 0 && std::chrono::steady_clock::now() < deadline &&
         client.ReadVar("talon.uigate", "serviceselectionServiceNum", Talon::COid(1), true).Val().ToString("0") == "0")
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::string line;
  for (const char* label : {"serviceselectionMode", "serviceselectionServiceName", "serviceselectionServiceNum",
                            "serviceselectionPcr", "serviceselectionVideo", "serviceselectionVideoCodecType",
                            "serviceselectionAudio1", "serviceselectionAudioCodecType"}) {
    // A label that cannot be read prints as "-", so the line keeps all its labels in the same
    // order.
    const Talon::CRet r = client.ReadVar("talon.uigate", label, Talon::COid(1), true);
    line += std::string(line.empty() ? "" : ", ") + label + " " + (r.Success() ? r.Val().ToString("-") : "-");
  }
  std::printf("  service selection: %s\n", line.c_str());
}

// Asks for all the lists in one request, so that a comparison works on one reply and not on lists
// fetched one after another.
Talon::CParam ReadLists(Talon::CTalonClient& client) {
  Talon::CParam names(Talon::PARAM_LIST);
  for (const char* list : {"PatInfo", "PatEntry", "PmtInfo", "PmtEntry", "SiService", "SiVideo", "SiAudio"})
    names.AddParam(Talon::CParam(list));
  return client.ReadGroups("talon.uigate", names, Talon::COid(0), 0).Val();
}

}  // namespace

// A file takes precedence over a UDP port, and the default stream is used only when neither is
// given.
bool ChooseStream(const std::string& root, const std::string& ts, int udpPort, RunStream& out, std::string& error) {
  std::error_code ec;
  out = RunStream();
  if (!ts.empty()) {
    // An absolute path keeps its meaning for a process with another working directory.
    out.file = std::filesystem::absolute(ts, ec).string();
    if (access(out.file.c_str(), R_OK) != 0) {
      error = "cannot read " + ts;
      return false;
    }
    out.spec = "file " + out.file;
    return true;
  }
  // Zero or a negative port means that none was asked for; 65535 is the highest accepted.
  if (udpPort > 0) {
    if (udpPort > 65535) {
      error = "no UDP port " + std::to_string(udpPort);
      return false;
    }
    out.spec = "udp 127.0.0.1:" + std::to_string(udpPort);
    return true;
  }
  const std::string dir = root + "/sim/streams", file = dir + "/three.ts";
  if (!std::filesystem::exists(file, ec)) {
    std::filesystem::create_directories(dir, ec);
    // ffmpeg writes under another name and the result is renamed once complete. An interrupted run
    // therefore leaves no partial three.ts, which the existence test above would accept from then
    // on.
    const std::string making = file + ".new.ts";
    std::printf("kestrel-sim: making the default stream %s with ffmpeg\n", file.c_str());
    std::fflush(stdout);
    // The two generated inputs are mapped three times, giving output streams 0 to 5 with video on
    // the even numbers. Each program takes the next pair, while the codec options count video and
    // audio separately: program 3 holds streams 4 and 5, which are video 2 (mpeg2video) and audio
    // 2 (ac3).
    const int rc = Run({"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y",
                        "-f", "lavfi", "-i", "testsrc=size=160x90:rate=25:duration=4",
                        "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=4",
                        "-map", "0:v", "-map", "1:a", "-map", "0:v", "-map", "1:a", "-map", "0:v", "-map", "1:a",
                        "-c:v:0", "libx264", "-c:v:1", "mpeg2video", "-c:v:2", "mpeg2video",
                        "-c:a:0", "aac", "-c:a:1", "mp2", "-c:a:2", "ac3",
                        "-program", "title=News:program_num=1:st=0:st=1",
                        "-program", "title=Sport:program_num=2:st=2:st=3",
                        "-program", "title=Movies:program_num=3:st=4:st=5",
                        "-f", "mpegts", making},
                       nullptr, 120000);
    // The rename is tried only after ffmpeg succeeded. A failure still returns true, with spec and
    // file empty, so the run goes on without a stream.
    if (rc != 0 || std::rename(making.c_str(), file.c_str()) != 0) {
      std::filesystem::remove(making, ec);
      std::printf("kestrel-sim: ffmpeg could not make the default stream; the input receives nothing\n");
      return true;
    }
  }
  out.file = file;
  out.spec = "file " + file;
  return true;
}

bool SetBoardStream(const std::string& spec, std::string& error) {
  // Loaded first so that the board's other settings are written back along with the new stream.
  SimBoard::BoardConfig config = SimBoard::BoardConfig::Load();
  config.stream = spec;
  if (!config.Save()) {
    error = "cannot write the board file";
    return false;
  }
  return true;
}

bool ShowStreamTables(const RunStream& stream, bool wait) {
  if (stream.spec.empty()) {
    std::printf("kestrel-sim: the input receives no stream\n");
    return true;
  }
  Programs probed;
  // For UDP there is no file to probe, so probedOk stays false and the wait below uses Complete
  // instead of Same.
  const bool probedOk = !stream.file.empty() && Probe(stream.file, probed);
  Talon::CTalonClient client("talon.uigate", 5000);
  Talon::CParam lists = ReadLists(client);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Without wait the loop is skipped and the single snapshot taken above is shown.
  while (wait && std::chrono::steady_clock::now() < deadline) {
    const Programs listed = Listed(lists);
    if (probedOk ? Same(listed, probed) : Complete(lists)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    lists = ReadLists(client);
  }
  const Talon::CParam& pat = lists["PatInfo"][".1"];
  std::printf("kestrel-sim: the input's stream: %s\n", stream.spec.c_str());
  std::printf("  status lists: PAT ts id %s, version %s, %u entries\n", pat["patinfoTsId"].ToString("-").c_str(),
              pat["patinfoTableVersion"].ToString("-").c_str(), static_cast<unsigned>(lists["PatEntry"].Length()));
  const Programs listed = Listed(lists);
  Print(listed);
  const Talon::CParam& entries = lists["PmtEntry"];
  for (size_t i = 0; entries.IsObject() && i < entries.Length(); ++i)
    std::printf("    PmtEntry %s: pmtentryPmtIndex %s, pmtentryEsType %s\n", entries.GetKey(i).c_str(),
                entries[i]["pmtentryPmtIndex"].ToString().c_str(), entries[i]["pmtentryEsType"].ToString().c_str());
  PrintSelection(client, lists);
  if (stream.file.empty()) {
    if (!wait) std::printf("  (the lists fill once a sender plays to the port)\n");
    // A UDP stream has no reference to compare with, so a full set of tables is all that is
    // required, and only when waiting.
    return !wait || Complete(lists);
  }
  if (!probedOk) {
    std::printf("  ffprobe cannot read %s\n", stream.file.c_str());
    return !wait;
  }
  std::printf("  ffprobe -show_programs %s:\n", stream.file.c_str());
  Print(probed);
  // Compared again because the loop above also ends at its deadline, or never runs.
  const bool same = Same(listed, probed);
  std::printf(same ? "kestrel-sim: the status lists match ffprobe's programs and PIDs\n"
                   : "kestrel-sim: the status lists differ from ffprobe's programs and PIDs\n");
  return same || !wait;
}

bool ShowExpectedProgram(unsigned number, unsigned pmtPid, const std::set<unsigned>& pids, const std::string& name,
                         const std::string& provider, bool wait) {
  // The video and audio PIDs together must equal pids, with a single video PID that also carries
  // the PCR. For pids 256 and 257 with video 256, a PCR PID of 256 matches and 257 does not.
  auto matches = [&](const Programs& listed) {
    // The size is tested first because begin() must not be dereferenced on an empty map.
    if (listed.size() != 1 || listed.begin()->first != number) return false;
    const Program& p = listed.begin()->second;
    std::set<unsigned> all = p.video;
    all.insert(p.audio.begin(), p.audio.end());
    return p.pmtPid == pmtPid && p.name == name && all == pids && p.video.size() == 1 && p.pcrPid == *p.video.begin();
  };
  Talon::CTalonClient client("talon.uigate", 5000);
  Talon::CParam lists = ReadLists(client);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // matches is tested before the clock, so lists that are right at the first read cause no delay.
  while (wait && !matches(Listed(lists)) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    lists = ReadLists(client);
  }
  std::printf("  status lists of the re-multiplexed stream:\n");
  const Programs listed = Listed(lists);
  Print(listed);
  PrintSelection(client, lists);
  std::printf("  expected: program %u \"%s\" (provider \"%s\"), PMT PID %u, PIDs %s, the video one the PCR's\n",
              number, name.c_str(), provider.c_str(), pmtPid, Pids(pids).c_str());
  const bool same = matches(listed);
  std::printf(same ? "kestrel-sim: the status lists hold the expected re-multiplex\n"
                   : "kestrel-sim: the status lists differ from the expected re-multiplex\n");
  return same || !wait;
}

}  // namespace Launcher
