// boardprobe run as a process on a simulated board in a temporary root.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "simboard/SimBoardTest.h"
#include "simunit/SimUnit.h"
#include "sysenv/testing/SpawnInRoot.h"
#include "talon/CParam.h"

namespace {

// Runs the boardprobe binary with m_root as its root directory and judges it by exit status, its
// two output streams and the files it leaves. SetUp installs a simulated unit whose EEPROM starts
// erased, so tests that need content first run an update with -u. The unit's own description file
// is the source of those updates and, loaded into m_description, the tree that written files are
// compared with. Paths handed to the tool are as it sees them; the helpers put m_root in front.
const char* const kEeprom = "/sys/devices/soc0/amba/e0004000.i2c/i2c-0/0-0056/eeprom";

using SysEnv::Testing::Slurp;
using Result = SysEnv::Testing::RunResult;

class BoardProbeTest : public SimBoardTest {
 protected:
  void SetUp() override {
    SimBoardTest::SetUp();
    ASSERT_TRUE(SimUnit::Install(SimUnit::Full, m_root));
    m_description.DeserializeFile(m_root + "/tmp/systemconfig.json");
    ASSERT_TRUE(m_description.KeyExists("Boards"));
  }
  Result Run(const std::vector<std::string>& args) {
    std::vector<std::string> argv{BOARDPROBE_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return SysEnv::Testing::RunInRoot(argv, m_root, 30000);
  }
  std::string Eeprom() { return Slurp(m_root + kEeprom); }
  Talon::CParam Written(const std::string& path) {
    Talon::CParam p;
    EXPECT_TRUE(p.DeserializeFile(m_root + path)) << path;
    return p;
  }
  // The temporary stream closes at the end of the statement, so the text is in the file before the
  // tool starts.
  void WriteFile(const std::string& path, const std::string& text) { std::ofstream(m_root + path) << text; }

  Talon::CParam m_description;
};

TEST_F(BoardProbeTest, UpdateThenWriteGivesTheDescriptionBack) {
  const std::string erased = Eeprom();
  ASSERT_EQ(erased, std::string(512, '\xFF'));
  Result r = Run({"-u", "/tmp/systemconfig.json"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Updating EEPROM...\n"), std::string::npos);
  EXPECT_NE(r.out.find("EEPROM Update Status: 0\n"), std::string::npos);
  const std::string image = Eeprom();
  ASSERT_EQ(image.size(), 512u);
  // Twelve bytes: two markers, the 8-byte record of "200534", then tag and length of the next. The
  // literal is split because a hex escape would swallow the digits after it.
  EXPECT_EQ(image.substr(0, 12), std::string("\x05\x01\x07\x06" "200534\x08\x04" "00", 12));
  // 2 marker bytes, 45 of board info, 59 of configuration, 3 markers, 10 of date and 26 of unit
  // records make 145, so the end mark sits at index 145.
  EXPECT_EQ(image.find('\xFF'), 145u) << "the unit's records take 145 bytes";
  EXPECT_EQ(image.substr(146), std::string(512 - 146, '\0'));

  r = Run({"-w", "/tmp/written.json"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Read EEPROM & extract board info...\n"), std::string::npos);
  EXPECT_NE(r.out.find("Reading EEPROM\nReading EEPROM Done\n"), std::string::npos);
  EXPECT_NE(r.out.find("Create /tmp/systemconfig.json file...Success\n"), std::string::npos);
  EXPECT_EQ(Written("/tmp/written.json"), m_description);

  // Without a file -w writes the system configuration file.
  std::filesystem::remove(m_root + "/tmp/systemconfig.json");
  // The file was removed first, so a match can only come from this run.
  ASSERT_EQ(Run({"-w"}).status, 0);
  EXPECT_EQ(Written("/tmp/systemconfig.json"), m_description);
}

TEST_F(BoardProbeTest, ArgumentsAreReadLeftToRightAndMinusWEndsThem) {
  ASSERT_EQ(Run({"-u", "/tmp/systemconfig.json"}).status, 0);
  // Serves as the sign that -d took effect: the line appears when -d is reached and is absent when
  // -w has ended the arguments first.
  const std::string shown = "0534 C 200534 K534041917 02:4b:45:53:00:10 \n";

  Result r = Run({"-d", "-w", "/tmp/a.json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Written("/tmp/a.json"), m_description);
  EXPECT_NE(r.err.find("Boards found 1\n" + shown), std::string::npos) << r.err;

  r = Run({"-w", "/tmp/b.json", "-d"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Written("/tmp/b.json"), m_description);
  EXPECT_EQ(r.err.find(shown), std::string::npos) << "-d after -w's file is not read";

  // The same -x gives status 1 in the table below, where it is reached.
  r = Run({"-w", "/tmp/c.json", "-x"});
  EXPECT_EQ(r.status, 0) << "nothing after -w's file is looked at";
  EXPECT_EQ(Written("/tmp/c.json"), m_description);

  r = Run({"-h", "-d"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find(" \n" + std::string(79, '*') + "\n boardprobe usage\n"), 0u) << r.out;
  EXPECT_NE(r.out.find("            Defaults to /tmp/systemconfig.json\n"), std::string::npos);
  EXPECT_NE(r.out.find(" -h Print this menu \n " + std::string(79, '*') + "\n \n"), std::string::npos);
  // Unlike -w, -h lets the arguments after it be read.
  EXPECT_NE(r.err.find(shown), std::string::npos);

  struct Case {
    std::vector<std::string> args;
    const char* err;
  } usage[] = {
      {{}, "Must pass in some arguments\n"},
      {{"-d", "-x"}, "Command Not Recognized -x by software/boardprobe/boardprobe\n"},
      {{"-u"}, "Source file missing for updating EEPROM\n"},
  };
  for (const Case& c : usage) {
    r = Run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
}

TEST_F(BoardProbeTest, DumpShowsTheImageInHex) {
  ASSERT_EQ(Run({"-u", "/tmp/systemconfig.json"}).status, 0);
  Result r = Run({"-g", "-w", "/tmp/x.json"});
  ASSERT_EQ(r.status, 0);
  // The two markers, 8 bytes and 6 bytes fill the first line of 16, so the third record, 09 04,
  // opens the second.
  EXPECT_NE(r.out.find("From EEPROM\n05 01 07 06 32 30 30 35 33 34 08 04 30 30 30 31 \n09 04 "), std::string::npos)
      << r.out;
  r = Run({"-g", "-u", "/tmp/systemconfig.json"});
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Compressed JSON File\n05 01 07 06 "), std::string::npos);
  // Bytes 496 to 511 lie behind the end mark at 145; they fill the last line, so the status starts
  // on a line of its own.
  EXPECT_NE(r.out.find("00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 \nEEPROM Update Status: 0"), std::string::npos);
}

TEST_F(BoardProbeTest, RefusedSourcesLeaveTheEepromAsItWas) {
  ASSERT_EQ(Run({"-u", "/tmp/systemconfig.json"}).status, 0);
  const std::string before = Eeprom();
  const std::string unit = Slurp(m_root + "/tmp/systemconfig.json");
  std::string date = unit;
  date.replace(date.find("\"14\""), 4, "\"014\"");
  std::string twoBoards = m_description.Serialize();
  // Puts an empty second board in front of the first; the text stays valid JSON, so the refusal is
  // about the number of boards.
  twoBoards.replace(twoBoards.find("\"1\":"), 4, "\"2\":{},\"1\":");
  // Padded below with blanks, which JSON allows after a value, so that length alone decides: 1024
  // bytes are refused, 1023 are taken.
  std::string compact = m_description.Serialize();
  struct Case {
    const char* name;
    std::string text;
    int status;
  } cases[] = {
      {"not JSON", "{\"Boards\": ", 5},
      {"1024 bytes", compact + std::string(1024 - compact.size(), ' '), 5},
      {"two boards", twoBoards, 1},
      {"bad date", date, 1},
      {"no Boards", R"({"Unit": {}})", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile("/tmp/source.json", c.text);
    Result r = Run({"-u", "/tmp/source.json"});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.out.find("EEPROM Update Status: " + std::to_string(c.status)), std::string::npos);
    EXPECT_EQ(Eeprom(), before);
  }
  // One byte less is taken, and text after an 0xFF byte is not part of the source.
  WriteFile("/tmp/source.json", compact + std::string(1023 - compact.size(), ' ') + "\xFF" + std::string(2000, 'x'));
  EXPECT_EQ(Run({"-u", "/tmp/source.json"}).status, 0);
  Result r = Run({"-u", "/tmp/missing.json"});
  EXPECT_EQ(r.status, 4);
  EXPECT_NE(r.err.find("Error opening /tmp/missing.json File "), std::string::npos) << r.err;
}

TEST_F(BoardProbeTest, EepromThatCannotBeWrittenOrReadFailsTheUpdate) {
  const std::string path = m_root + kEeprom;
  std::filesystem::remove(path);
  // A directory in the file's place cannot be opened for writing even by a privileged user, which
  // permission bits would not ensure.
  std::filesystem::create_directory(path);
  Result r = Run({"-u", "/tmp/systemconfig.json"});
  EXPECT_EQ(r.status, 6);
  EXPECT_NE(r.err.find(std::string("Error opening  EEPROM ") + kEeprom), std::string::npos) << r.err;

  // Unreadable: an empty object is written (not null: readers look keys up in it), and
  // there is no board to display.
  r = Run({"-d", "-w", "/tmp/empty.json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Written("/tmp/empty.json").IsObject());
  EXPECT_EQ(Written("/tmp/empty.json").Length(), 0u);
  EXPECT_NE(r.err.find("No 'Boards' node found."), std::string::npos);

  // A short EEPROM file is refused rather than read as far as it goes.
  std::filesystem::remove(path);
  // A complete stream in itself, with board marker, end of boards, unit and end mark, so its size
  // is the sole ground for refusing it.
  std::ofstream(path, std::ios::binary) << std::string("\x05\x06\x03\xFF", 4);
  r = Run({"-w", "/tmp/short.json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Success"), std::string::npos) << r.out;
  EXPECT_TRUE(Written("/tmp/short.json").IsObject());
  EXPECT_EQ(Written("/tmp/short.json").Length(), 0u);
  EXPECT_NE(r.err.find("4 bytes, 512 expected"), std::string::npos) << r.err;
}

TEST_F(BoardProbeTest, ErasedEepromGivesNoBoards) {
  // Byte 0 is already the end mark, so the boards object stays empty. -d comes after -w's file and
  // is not read, so the lack of a board to display does not affect the status.
  Result r = Run({"-w", "/tmp/erased.json", "-d"});
  EXPECT_EQ(r.status, 0);
  Talon::CParam expected;
  ASSERT_TRUE(expected.Deserialize(R"({"Boards": {}})"));
  EXPECT_EQ(Written("/tmp/erased.json"), expected);
}

}  // namespace
