// The table parser with the real in-memory data engine, fed through a transport-stream
// container: streams made by ffmpeg against ffprobe's view of them, and hand-built tables for
// the rest.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <set>

#include <nlohmann/json.hpp>

#include "TableParser.h"
#include "TableRoadTest.h"
#include "talon/CServerDataEngine.h"
#include "talon/CServerOpts.h"
#include "talon/CTalonClient.h"
#include "talon/CTalonServer.h"
#include "talon/CVarSpecFactory.h"
#include "vireo/Pat.h"

using namespace VireoTest;

namespace {

// Pairs of program number and PMT PID, in PAT order. A vector keeps order and duplicates, which
// the tests on reordered and repeated programs depend on.
typedef std::vector<std::pair<uint16_t, uint16_t>> Programs_t;

// One language descriptor (ISO 639, tag 0x0A).
Bytes Language(const char* code) { return Bytes{0x0A, 4, uint8_t(code[0]), uint8_t(code[1]), uint8_t(code[2]), 0}; }
// A conditional access descriptor: tag 9, four data bytes, system ID 0x0100 and, below three
// reserved bits, PID 0x100. Where it stands decides which scrambled flag it raises.
const Bytes kCa = {0x09, 4, 0x01, 0x00, 0xE1, 0x00};

// Feeds sections straight into a container and reads the result back from the engine's lists. The
// engine belongs to the fixture and keeps its content when Build replaces container and parser.
class ParserTest : public ::testing::Test {
 protected:
  void SetUp() override { Build(); }
  // The parser goes first because it was built on the container's access objects.
  void TearDown() override {
    m_Parser.reset();
    m_Container.reset();
  }
  // A new container and parser over the same engine.
  void Build() {
    // The old parser must be gone before its container is replaced on the next line, since it
    // still refers to that container's PSI and SI access.
    m_Parser.reset();
    m_Container.reset(new Vireo::TsContainer(m_Schedule, Vireo::TsContainer::PacketHook_t(), true, true, true));
    m_Parser.reset(new TableParser(Talon::COid(1), m_Engine, m_Container->GetPsiAccess(), m_Container->GetSiAccess()));
    // Counts the update signals in m_Signals. The functor carries a const void pointer, so the
    // fixture is cast back before it is changed. Build does not reset the count.
    m_Parser->SubscribeSiDbUpdate(XP::CFunctor<void()>(
        [](const void* self) { ++static_cast<ParserTest*>(const_cast<void*>(self))->m_Signals; },
        static_cast<const void*>(this)));
  }
  // Sends a one-section PAT with transport stream ID 7. The continuity counter moves on by one
  // with each call, so that a repeated PAT is not taken for a duplicate packet.
  void Pat(const Programs_t& programs, uint8_t version = 0) {
    Feed(*m_Container, Packets(0, {PatSection(7, version, programs)}, m_PatCounter));
    m_PatCounter = static_cast<uint8_t>(m_PatCounter + 1);
  }
  void Pmt(uint16_t pid, uint16_t program, uint8_t version, uint16_t pcr, const std::vector<Es>& streams,
           const Bytes& info = Bytes()) {
    // Continuity is counted per PID; the map starts an unseen PID at 0.
    Feed(*m_Container, Packets(pid, {PmtSection(program, version, pcr, streams, info)}, m_Counters[pid]++));
  }
  std::string Var(const std::string& label, const std::string& inst) {
    Talon::CRet r = m_Engine.GetVar(Talon::DB_AUTH_USER, label, Talon::COid(inst));
    return r.Success() ? r.Val().ToString() : "(none)";
  }
  // The row instances of a list, in table order, joined by blanks.
  std::string Rows(const char* list) {
    const Talon::CParam rows = m_Engine.GetList(Talon::DB_AUTH_USER, Talon::CParam(list), Talon::COid(0), 0).Val()[list];
    std::string text;
    for (size_t i = 0; i < rows.Length(); ++i) text += (i ? " " : "") + rows.GetKey(i);
    return text;
  }
  // Every row of the program's lists, for "nothing changed" comparisons.
  std::string Snapshot() {
    // Holds the program lists but not the single PAT and CAT fields such as patinfoTsId. PmtInfo
    // is included, so even a changed PMT version number in its row would show.
    std::string all;
    for (const char* list : {"PatEntry", "PmtInfo", "PmtEntry", "PmtEntryDescriptor", "SiService", "SiVideo", "SiAudio",
                             "PidBitrate", "SiDvbSubtitlesInfo", "SiTeletextInfo"})
      all += m_Engine.GetList(Talon::DB_AUTH_USER, Talon::CParam(list), Talon::COid(0), 0).Val().Serialize() + "\n";
    return all;
  }
  // Settings go in first, then Build runs again, so that the tests work with a parser constructed
  // after the change.
  void SetTimeouts(unsigned int ms) {
    m_Engine.CreateGroup("TableParser", Talon::COid(0), nullptr);
    for (const char* label : {"patTimeout", "pmtTimeout", "catTimeout"})
      m_Engine.UpdateVar(label, Talon::COid(0), std::to_string(ms));
    Build();
  }

  // Declared before container and parser, so it is destroyed after them; the parser writes to it
  // by reference.
  Talon::CServerDataEngine m_Engine{""};
  XP::CSchedule m_Schedule;
  std::unique_ptr<Vireo::TsContainer> m_Container;
  std::unique_ptr<TableParser> m_Parser;
  int m_Signals = 0;
  uint8_t m_PatCounter = 0;
  std::map<uint16_t, uint8_t> m_Counters;
};

// ffprobe's codec of a stream as the lists publish it.
int VideoType(const std::string& codec) {
  return codec == "mpeg2video" ? 1 : codec == "h264" ? 2 : codec == "hevc" ? 3 : -1;
}
int AudioType(const nlohmann::json& stream) {
  const std::string codec = stream.value("codec_name", "");
  // ffprobe says mp2 for both MPEG-1 audio and its low-rate MPEG-2 extension, so the sample rate
  // decides: 48000 gives 1, 24000 gives 2. ffprobe writes the rate as a string, hence the
  // conversion.
  if (codec == "mp2") return std::stoi(stream.value("sample_rate", "0")) >= 32000 ? 1 : 2;
  if (codec == "aac") return 6;
  if (codec == "aac_latm") return 7;
  if (codec == "ac3") return 3;
  if (codec == "eac3") return 5;
  return -1;
}

// The parameter is the base name shared by a .ts file and the .json file with ffprobe's
// description of it.
class FfmpegParserTest : public ParserTest, public testing::WithParamInterface<const char*> {};

}  // namespace

TEST_P(FfmpegParserTest, ListsEqualFfprobesProgramsPidsAndCodecs) {
  const std::string base = std::string(VIREO_TEST_STREAMS_DIR) + "/" + GetParam();
  std::ifstream probe(base + ".json");
  if (!probe) GTEST_SKIP() << "no " << base << ".json (ffmpeg missing when the streams were made)";
  const nlohmann::json expected = nlohmann::json::parse(probe);
  const std::vector<Vireo::TsPacket> packets = ReadTsFile(base + ".ts");
  // The whole file goes in at once. The test does not run the schedule itself, so it compares the
  // lists as they stand right after the last packet.
  Feed(*m_Container, packets);

  // These two rows exist without any program: PID 17 carries the SDT and PID 8187 (0x1FFB) the
  // PSIP tables. The loop adds the rows that come from the programs.
  std::set<std::string> bitrateRows = {".17", ".8187"};
  std::set<std::string> patRows, videoRows, audioRows, entryRows;
  for (const nlohmann::json& program : expected["programs"]) {
    // Row instances start with .1, the instance the parser was built with, followed by the program
    // number and, for streams, the PID.
    const std::string p = ".1." + std::to_string(program["program_num"].get<unsigned>());
    SCOPED_TRACE(p);
    const unsigned pmtPid = program["pmt_pid"], pcrPid = program["pcr_pid"];
    patRows.insert(p);
    EXPECT_EQ(Var("patentryPid", p), std::to_string(pmtPid));
    EXPECT_EQ(Var("siserviceNum", p), std::to_string(program["program_num"].get<unsigned>()));
    EXPECT_EQ(Var("siservicePmtPid", p), std::to_string(pmtPid));
    EXPECT_EQ(Var("siservicePcrPid", p), std::to_string(pcrPid));
    EXPECT_EQ(Var("pmtinfoPcrPid", p), std::to_string(pcrPid));
    EXPECT_EQ(Var("siserviceScrambled", p), "0");
    // The PCR often travels on the video PID. The set then merges the two entries, just as the
    // list has a single row per program and PID.
    bitrateRows.insert(p + "." + std::to_string(pcrPid));
    bitrateRows.insert(p + "." + std::to_string(pmtPid));
    unsigned index = 0;
    for (const nlohmann::json& stream : program["streams"]) {
      // ffprobe gives the PID as hexadecimal text, so "0x101" becomes 257, the form used in the
      // row instances.
      const unsigned pid = std::stoul(stream["id"].get<std::string>(), nullptr, 16);
      const std::string e = p + "." + std::to_string(pid);
      entryRows.insert(e);
      // Counts through the program's streams whatever their type, so a stream that is neither
      // video nor audio still takes an index.
      EXPECT_EQ(Var("pmtentryPmtIndex", e), std::to_string(index++));
      if (stream["codec_type"] == "video") {
        videoRows.insert(e);
        bitrateRows.insert(e);
        EXPECT_EQ(Var("sivideoPid", e), std::to_string(pid));
        EXPECT_EQ(Var("sivideoType", e), std::to_string(VideoType(stream["codec_name"])));
      } else if (stream["codec_type"] == "audio") {
        audioRows.insert(e);
        bitrateRows.insert(e);
        EXPECT_EQ(Var("siaudioPid", e), std::to_string(pid));
        EXPECT_EQ(Var("siaudioType", e), std::to_string(AudioType(stream))) << stream["codec_name"];
      }
    }
  }
  // Plain byte order puts ".1.1.256" before ".17", because '.' sorts below '7', and would put
  // ".1.10" before ".1.2". The literal lists in the tests below follow the same order.
  auto join = [](const std::set<std::string>& rows) {
    // The engine's table order is byte order, as std::set's.
    std::string text;
    for (const std::string& r : rows) text += (text.empty() ? "" : " ") + r;
    return text;
  };
  // Comparing whole lists also catches surplus rows, which the lookups by instance above would
  // miss.
  EXPECT_EQ(Rows("PatEntry"), join(patRows));
  EXPECT_EQ(Rows("SiService"), join(patRows));
  EXPECT_EQ(Rows("PmtInfo"), join(patRows));
  EXPECT_EQ(Rows("PmtEntry"), join(entryRows));
  EXPECT_EQ(Rows("SiVideo"), join(videoRows));
  EXPECT_EQ(Rows("SiAudio"), join(audioRows));
  EXPECT_EQ(Rows("PidBitrate"), join(bitrateRows));
  EXPECT_EQ(Var("siprogramCount", ".1"), std::to_string(expected["programs"].size()));
  // The PAT's own fields, as the media layer reads them from the file.
  for (const Vireo::TsPacket& packet : packets) {
    if (packet.GetPid() != 0 || !packet.GetPayloadUnitStartIndicator()) continue;
    const XP::CSlice<unsigned char> payload = packet.GetPayload();
    // The first payload byte of a packet that starts a section is the pointer field, the number of
    // bytes to skip. With 0 the section begins at payload byte 1.
    const unsigned char* s = payload.GetBegin() + 1 + payload[0];
    EXPECT_EQ(Var("patinfoTsId", ".1"), std::to_string((s[3] << 8) | s[4]));
    // The version sits in bits 1 to 5, between two reserved bits and the current/next flag: 0xC7
    // shifted right is 0x63, and masked with 0x1F it gives 3.
    EXPECT_EQ(Var("patinfoTableVersion", ".1"), std::to_string((s[5] >> 1) & 0x1F));
    // The first PAT packet is enough, as the row is compared with one version and one stream ID.
    break;
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, FfmpegParserTest, testing::Values("single", "three", "eight"));

TEST_F(ParserTest, ThePatListsItsProgramsAndTheBitrateRowsOfSdtAndPsipExistFromTheStart) {
  // Checked before any packet is fed, so these values are what the parser writes on construction:
  // -1 for an unknown ID and 0 programs.
  EXPECT_EQ(Rows("PidBitrate"), ".17 .8187");
  EXPECT_EQ(Var("patinfoTsId", ".1"), "-1");
  EXPECT_EQ(Var("siprogramCount", ".1"), "0");
  EXPECT_EQ(m_Parser->GetPatTimeout(), 5000u) << "the declared default";
  Pat({{1, 0x100}, {2, 0x200}}, 3);
  EXPECT_EQ(Rows("PatEntry"), ".1.1 .1.2");
  EXPECT_EQ(Var("patentryPid", ".1.1"), "256");
  EXPECT_EQ(Var("patentryPid", ".1.2"), "512");
  EXPECT_EQ(Var("siprogramCount", ".1"), "2");
  EXPECT_EQ(Var("patinfoTsId", ".1"), "7");
  EXPECT_EQ(Var("patinfoTableVersion", ".1"), "3");
  // One PAT gives one signal, however many programs it lists.
  EXPECT_EQ(m_Signals, 1);
  // Both programs' PMTs are followed.
  Pmt(0x100, 1, 0, 0x101, {{0x02, 0x101, {}}});
  Pmt(0x200, 2, 0, 0x201, {{0x1B, 0x201, {}}});
  EXPECT_EQ(Rows("SiService"), ".1.1 .1.2");
}

TEST_F(ParserTest, OnlyAChangeOfPcrOrStreamsRewritesAProgram) {
  Pat({{1, 0x100}});
  Pmt(0x100, 1, 0, 0x101, {{0x02, 0x101, Language("eng")}, {0x03, 0x102, Language("eng")}});
  // Every case below is compared with this first state and not with the case before it, so the one
  // that rewrites has to come last.
  const std::string written = Snapshot();
  const int signals = m_Signals;
  const struct {
    const char* what;
    uint8_t version;
    uint16_t pcr;
    std::vector<Es> streams;
    Bytes info;
    bool rewritten;
  } cases[] = {
      {"the same PMT again", 0, 0x101, {{0x02, 0x101, Language("eng")}, {0x03, 0x102, Language("eng")}}, {}, false},
      {"a new version only", 1, 0x101, {{0x02, 0x101, Language("eng")}, {0x03, 0x102, Language("eng")}}, {}, false},
      {"a new language", 2, 0x101, {{0x02, 0x101, Language("eng")}, {0x03, 0x102, Language("fra")}}, {}, false},
      {"a new program-info loop", 3, 0x101, {{0x02, 0x101, Language("eng")}, {0x03, 0x102, Language("fra")}}, kCa,
       false},
      {"another audio PID", 4, 0x101, {{0x02, 0x101, {}}, {0x03, 0x103, {}}}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Pmt(0x100, 1, c.version, c.pcr, c.streams, c.info);
    // The third and fourth cases change descriptors alone, and the rows keep the old ones. PIDs,
    // stream types and the PCR PID are what count as a change.
    EXPECT_EQ(Snapshot() != written, c.rewritten);
    EXPECT_EQ(m_Signals != signals, c.rewritten);
  }
  // The whole program was written again, its bitrate rows included.
  EXPECT_EQ(Rows("SiAudio"), ".1.1.259");
  // PID 258 has gone together with its audio stream and 259 (0x103) has taken its place. The rows
  // for the PMT PID 256 and the PCR PID 257 are there again.
  EXPECT_EQ(Rows("PidBitrate"), ".1.1.256 .1.1.257 .1.1.259 .17 .8187");
  // The last case carries no descriptors, so those of the first PMT must not survive the rewrite.
  EXPECT_EQ(Rows("PmtEntryDescriptor"), "");
  // The row jumps from version 0 to 4: versions 1 to 3 changed nothing that counts and were not
  // written.
  EXPECT_EQ(Var("pmtinfoTableVersion", ".1.1"), "4");
}

// A program without video or audio whose PCR PID moves: the old PCR PID's bitrate row goes.
TEST_F(ParserTest, APcrPidThatMovesLeavesNoBitrateRowBehind) {
  Pat({{1, 0x100}});
  // The 0x06 stream on PID 258 gets no bitrate row, so the rows come from the PMT PID 256 and the
  // PCR PID 257 alone.
  Pmt(0x100, 1, 0, 0x101, {{0x06, 0x102, {}}});
  EXPECT_EQ(Rows("PidBitrate"), ".1.1.256 .1.1.257 .17 .8187");
  // Moving the PCR to 0x105 must replace row 257 by 261. The stream list is unchanged, so the PCR
  // PID alone triggers the rewrite.
  Pmt(0x100, 1, 1, 0x105, {{0x06, 0x102, {}}});
  EXPECT_EQ(Rows("PidBitrate"), ".1.1.256 .1.1.261 .17 .8187");
}

// The rows that a PAT gives (index, PMT PID, the PMT PID's bitrate row) follow a PAT that
// only reorders its programs or moves a PMT whose content stays.
TEST_F(ParserTest, RowsTakenFromThePatFollowAReorderAndAPmtMovedWithItsContentUnchanged) {
  Pat({{1, 0x100}, {2, 0x200}});
  Pmt(0x100, 1, 0, 0x101, {{0x02, 0x101, {}}});
  Pmt(0x200, 2, 0, 0x201, {{0x02, 0x201, {}}});
  EXPECT_EQ(Var("siservicePatIndex", ".1.2"), "1");
  // No PMT follows this PAT, so the new indexes, which count from 0, must come from the PAT
  // itself.
  Pat({{2, 0x200}, {1, 0x100}}, 1);
  EXPECT_EQ(Var("siservicePatIndex", ".1.2"), "0");
  EXPECT_EQ(Var("pmtinfoPatIndex", ".1.2"), "0");
  EXPECT_EQ(Var("siservicePatIndex", ".1.1"), "1");
  EXPECT_EQ(Var("pmtinfoPatIndex", ".1.1"), "1");

  Pat({{2, 0x200}, {1, 0x110}}, 2);
  // 0x110 is 272. The row must show the new PID as soon as the PAT arrives, before a PMT has been
  // seen there.
  EXPECT_EQ(Var("siservicePmtPid", ".1.1"), "272");
  // The new PID takes over the old one's continuity count, as if the same PMT packets had simply
  // moved.
  m_Counters[0x110] = m_Counters[0x100];
  Pmt(0x110, 1, 0, 0x101, {{0x02, 0x101, {}}});
  EXPECT_EQ(Var("siservicePmtPid", ".1.1"), "272");
  // Row 256, the old PMT PID of program 1, has been replaced by 272, while the PCR row 257 stays.
  EXPECT_EQ(Rows("PidBitrate"), ".1.1.257 .1.1.272 .1.2.512 .1.2.513 .17 .8187");
}

TEST_F(ParserTest, ScrambledFlagsCodecTypesAndDescriptorRows) {
  Pat({{1, 0x100}, {2, 0x200}});
  // Two entries of five bytes: language, then a byte with type and magazine, then the page. 0x09
  // splits into type 1 (upper five bits) and magazine 1 (lower three); page byte 0x88 is 136. In
  // the second entry the magazine bits are 0, which stands for magazine 8.
  Bytes teletext = {0x56, 10, 'e', 'n', 'g', 0x09, 0x88, 'd', 'e', 'u', 0x10, 0x00};
  // One entry of eight bytes: the language, type 0x10 (16), composition page 2 and ancillary page
  // 3.
  Bytes subtitles = {0x59, 8, 'f', 'r', 'a', 0x10, 0x00, 0x02, 0x00, 0x03};
  // Three descriptors on one stream, teletext last. The teletext rows checked below end in .3.1
  // and .3.2, one for each of its two languages.
  Bytes two = Language("eng");
  two.insert(two.end(), kCa.begin(), kCa.end());
  two.insert(two.end(), teletext.begin(), teletext.end());
  Pmt(0x100, 1, 0, 0x101,
      {{0x80, 0x101, {}}, {0x81, 0x102, kCa}, {0x06, 0x103, two}, {0x06, 0x104, subtitles}});
  // Program 2 has the descriptor in its program loop, which sets siserviceScrambled, and on the
  // video stream too. Program 1 has it on the audio stream alone, so its service flag stays 0.
  Pmt(0x200, 2, 0, 0x201, {{0x42, 0x201, kCa}, {0x0F, 0x202, {}}}, kCa);

  const struct {
    const char* label;
    const char* inst;
    const char* value;
  } cases[] = {
      {"siserviceScrambled", ".1.1", "0"},  // CA descriptors on streams only
      {"sivideoScrambled", ".1.1.257", "0"},
      {"siaudioScrambled", ".1.1.258", "1"},
      {"siserviceScrambled", ".1.2", "1"},
      {"sivideoScrambled", ".1.2.513", "1"},
      {"sivideoType", ".1.1.257", "1"},  // stream_type 0x80: MPEG-2 video
      {"sivideoType", ".1.2.513", "0"},  // 0x42 (AVS) is video with no codec code
      {"siaudioType", ".1.1.258", "3"},  // AC-3
      {"siaudioType", ".1.2.514", "6"},  // AAC
      {"siaudioPmtIndex", ".1.2.514", "1"},
      {"siteletextinfoLang", ".1.1.259.3.1", "eng"},
      {"siteletextinfoLang", ".1.1.259.3.2", "deu"},
      {"siteletextinfoTeletextType", ".1.1.259.3.1", "1"},
      {"siteletextinfoMagazineNumber", ".1.1.259.3.1", "1"},
      {"siteletextinfoPageNumber", ".1.1.259.3.1", "136"},
      {"siteletextinfoMagazineNumber", ".1.1.259.3.2", "8"},
      {"sidvbsubtitlesinfoLang", ".1.1.260.1", "fra"},
      {"sidvbsubtitlesinfoSubtitleType", ".1.1.260.1", "16"},
      {"sidvbsubtitlesinfoCompPageId", ".1.1.260.1", "2"},
      {"sidvbsubtitlesinfoAncPageId", ".1.1.260.1", "3"},
      {"pmtentryEsType", ".1.1.259", "12"},  // teletext
  };
  // The label and instance are printed on failure, since the loop would otherwise not show which
  // row was wrong.
  for (const auto& c : cases) EXPECT_EQ(Var(c.label, c.inst), c.value) << c.label << c.inst;
  EXPECT_EQ(Rows("SiTeletextInfo"), ".1.1.259.3.1 .1.1.259.3.2");
  EXPECT_EQ(Rows("SiVideo"), ".1.1.257 .1.2.513");
  // One row per tag: the CA descriptor's data byte for byte.
  EXPECT_EQ(Var("pmtentrydescriptorValue", ".1.1.258.9"), std::string("\x01\x00\xE1\x00", 4));
}

// Programs that leave the PAT lose every row, their bitrate rows included, and get them back
// when they return; a cleared PAT empties the lists.
TEST_F(ParserTest, ProgramsLeavingThePatOrACleardPatTakeTheirRowsAlong) {
  SetTimeouts(60);
  // Sends the PAT and then a PMT for each program. Video sits on the PMT PID plus 1 and audio on
  // plus 2, so program 2 with PMT PID 512 has 513 and 514.
  auto play = [&](const Programs_t& programs, uint8_t version) {
    Pat(programs, version);
    for (const auto& p : programs)
      Pmt(p.second, p.first, 0, static_cast<uint16_t>(p.second + 1),
          {{0x02, static_cast<uint16_t>(p.second + 1), {}}, {0x03, static_cast<uint16_t>(p.second + 2), {}}});
  };
  play({{1, 0x100}, {2, 0x200}}, 0);
  EXPECT_EQ(Rows("SiService"), ".1.1 .1.2");
  // Program 1 leaves, 2 stays and 3 is new. Program 2's PMT is sent again unchanged, and its rows
  // must still be there.
  play({{2, 0x200}, {3, 0x300}}, 1);
  for (const char* list : {"PatEntry", "PmtInfo", "SiService"}) EXPECT_EQ(Rows(list), ".1.2 .1.3") << list;
  EXPECT_EQ(Rows("SiVideo"), ".1.2.513 .1.3.769");
  EXPECT_EQ(Rows("PidBitrate"), ".1.2.512 .1.2.513 .1.2.514 .1.3.768 .1.3.769 .1.3.770 .17 .8187");
  // Program 1 returns with the very PMT it had before, still at version 0. Its rows can come back
  // only if the parser forgot that PMT when the program left.
  play({{1, 0x100}, {2, 0x200}}, 2);
  EXPECT_EQ(Rows("SiService"), ".1.1 .1.2");
  EXPECT_EQ(Rows("SiAudio"), ".1.1.258 .1.2.514");

  // Silence: the PMTs and then the PAT time out.
  Feed(*m_Container, Packets(1, {CatSection(4, {})}));
  // The CAT has to be seen as present first, or the -1 after the timeout would prove nothing.
  EXPECT_EQ(Var("catinfoVersion", ".1"), "4");
  // 200 ms without packets is more than three times the 60 ms timeout, which leaves time for the
  // PMTs and the PAT to run out one after the other.
  RunSchedule(m_Schedule, 200);
  EXPECT_EQ(Var("patinfoTsId", ".1"), "-1");
  EXPECT_EQ(Var("patinfoTableVersion", ".1"), "-1");
  EXPECT_EQ(Var("siprogramCount", ".1"), "0");
  EXPECT_EQ(Var("catinfoVersion", ".1"), "-1");
  for (const char* list : {"PatEntry", "PmtInfo", "PmtEntry", "SiService", "SiVideo", "SiAudio"})
    EXPECT_EQ(Rows(list), "") << list;
  // The two fixed rows belong to no program, so clearing the PAT must leave them.
  EXPECT_EQ(Rows("PidBitrate"), ".17 .8187");
  // They come back with the stream.
  play({{2, 0x200}}, 3);
  EXPECT_EQ(Rows("SiService"), ".1.2");
}

TEST_F(ParserTest, AProgramNamedTwiceIsFollowedOnceAndLeavesNoSubscriptionBehind) {
  // The second entry repeats both program number and PID, so it must add neither a row nor another
  // subscription.
  Pat({{1, 0x100}, {1, 0x100}});
  EXPECT_EQ(Rows("PatEntry"), ".1.1");
  Pmt(0x100, 1, 0, 0x101, {{0x02, 0x101, {}}});
  EXPECT_EQ(Rows("SiService"), ".1.1");
  // A second pair of subscriptions would outlive the parser: the next PMT would call it.
  m_Parser.reset();
  // The container is still alive and delivers this PMT. It has a new version and another stream,
  // so a subscription left behind would be called for it.
  Pmt(0x100, 1, 1, 0x101, {{0x02, 0x102, {}}});
  // Getting here without a crash is the result being tested.
  SUCCEED();
}

TEST_F(ParserTest, ADescriptorOfAnyBytesReachesAFrameworkClient) {
  // A writable array, because mkdtemp replaces the six X characters in place.
  char dir[] = "/tmp/tpXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  SysEnv::SetRoot(dir);
  char* argv[] = {const_cast<char*>("kestreld"), nullptr};
  {
    // The inner block makes client, parser, container and server go before the root is reset and
    // the directory removed. The parser is declared after the server because it writes to the
    // server's engine.
    Talon::CServerOpts options(1, argv, "", "");
    Talon::CTalonServer server(options, "");
    XP::CSchedule schedule;
    Vireo::TsContainer container(schedule, Vireo::TsContainer::PacketHook_t(), true, true, true);
    TableParser parser(Talon::COid(1), server.GetDataEngine(), container.GetPsiAccess(), container.GetSiAccess());
    ASSERT_TRUE(server.StartServer());
    ASSERT_TRUE(server.StartListening());
    Feed(container, Packets(0, {PatSection(1, 0, {{1, 0x100}})}));
    // Tag 0xE0 (224) with five bytes that are not valid text: a zero, 0xFF, which UTF-8 does not
    // use, and 0xC3, whose following byte 0x28 is no continuation byte.
    const Bytes odd = {0xE0, 5, 0x00, 0xFF, 'a', 0xC3, 0x28};
    Feed(container, Packets(0x100, {PmtSection(1, 0, 0x101, {{0x02, 0x101, odd}})}));
    Talon::CTalonClient client("talon.uigate", 5000);
    Talon::CRet value = client.ReadValue("pmtentrydescriptorValue", ".1.1.257.224");
    ASSERT_TRUE(value.Success()) << value.Msg();
    const std::string text = value.Val().ToString();
    // The value must begin with the zero byte, so it was not cut there as a C string would be.
    EXPECT_EQ(text.size() > 0 && text[0] == '\0', true);
    // The letter stands behind the invalid 0xFF, so finding it shows that the text goes on past
    // that byte.
    EXPECT_NE(text.find('a'), std::string::npos);
    // The rest of the reply is whole.
    EXPECT_EQ(client.ReadValue("sivideoPid", ".1.1.257").Val().ToString(), "257");
    server.StopListening();
  }
  SysEnv::SetRoot("");
  std::filesystem::remove_all(dir);
}

TEST(TableModelTest, TheLossTimeoutsAreSavedSettingsOfTheirDeclaredRangeOnly) {
  for (const char* label : {"patTimeout", "pmtTimeout", "catTimeout"}) {
    SCOPED_TRACE(label);
    const Talon::CVarSpec spec = Talon::CVarSpecFactory::GetVarSpec(label);
    EXPECT_EQ(spec.GetSchemaType(), Talon::SCHEMA_SETTING);
    EXPECT_TRUE(spec.IsSaved());
    // CheckValue answers with an empty string for an accepted value and with a message otherwise.
    // Both ends of the range, 0 and 600000, are accepted.
    for (const char* good : {"0", "5000", "600000"}) EXPECT_EQ(spec.CheckValue(good), "") << good;
    // One step outside each end, a number with a unit and an empty value must be refused.
    for (const char* bad : {"-1", "600001", "5s", ""}) EXPECT_NE(spec.CheckValue(bad), "") << bad;
  }
}
