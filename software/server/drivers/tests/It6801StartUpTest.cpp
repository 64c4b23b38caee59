// IT6801 start-up as the chip sees it: the reset pulse, identification, the 78-step set-up
// over a preloaded register pattern, the EDID load with its per-port registers and the
// enable pulse; then what a real EDID parser makes of what each port's source reads.
#include "It6801Sim.h"

#include <cstdlib>
#include <fstream>
#include <sys/wait.h>

namespace {

// One read-modify-write: bits in the mask are taken from the value and the rest keep what was
// read. A step on register 0x0F selects the bank in which the following steps work, so the order
// of the table is part of its meaning.
struct SetUpStep {
  uint8_t reg, mask, value;
};

// The set-up table, kept here on its own so that a typo in the driver's copy fails.
const SetUpStep kSetUp[78] = {
    {0x0F, 0x03, 0x00}, {0x10, 0xFF, 0x08}, {0x0F, 0x03, 0x00}, {0x34, 0xFF, 0xE5}, {0x10, 0xFF, 0x17},
    {0x11, 0xFF, 0x1F}, {0x18, 0xFF, 0x1F}, {0x12, 0xFF, 0xF8}, {0x10, 0xFF, 0x10}, {0x11, 0xFF, 0xA0},
    {0x18, 0xFF, 0xA0}, {0x12, 0xFF, 0x00}, {0x0F, 0x03, 0x01}, {0xB0, 0x03, 0x01}, {0x0F, 0x03, 0x00},
    {0x17, 0xC0, 0x80}, {0x1E, 0xC0, 0x00}, {0x16, 0x08, 0x08}, {0x1D, 0x08, 0x08}, {0x2B, 0xFF, 0x07},
    {0x31, 0xFF, 0x09}, {0x49, 0xFF, 0x09}, {0x35, 0x1E, 0x14}, {0x4B, 0x1E, 0x14}, {0x54, 0xFF, 0x11},
    {0x6A, 0xFF, 0x81}, {0x74, 0xFF, 0xA0}, {0x50, 0x1F, 0x12}, {0x65, 0x0C, 0x00}, {0x7A, 0x80, 0x80},
    {0x85, 0x02, 0x02}, {0xC0, 0x43, 0x40}, {0x87, 0xFF, 0xA9}, {0x71, 0x08, 0x00}, {0x37, 0xFF, 0xA6},
    {0x4D, 0xFF, 0xA6}, {0x67, 0x80, 0x00}, {0x7A, 0x70, 0x70}, {0x77, 0x80, 0x80}, {0x77, 0x10, 0x10},
    {0x0F, 0x03, 0x01}, {0xC0, 0x8C, 0x04}, {0x0F, 0x03, 0x00}, {0x7E, 0x40, 0x40}, {0x52, 0x20, 0x20},
    {0x53, 0xCF, 0x4F}, {0x58, 0xFF, 0x33}, {0x25, 0xFF, 0x1F}, {0x3D, 0xFF, 0x1F}, {0x27, 0xFF, 0x1F},
    {0x28, 0xFF, 0x1F}, {0x29, 0xFF, 0x1F}, {0x3F, 0xFF, 0x1F}, {0x40, 0xFF, 0x1F}, {0x41, 0xFF, 0x1F},
    {0x0F, 0x03, 0x01}, {0xBC, 0xFF, 0x06}, {0xCC, 0xFF, 0x00}, {0xC6, 0x07, 0x03}, {0xB5, 0x03, 0x03},
    {0xB8, 0x80, 0x00}, {0xB6, 0x07, 0x03}, {0x28, 0xFF, 0x00}, {0x29, 0xFF, 0x00}, {0x2A, 0xFF, 0x00},
    {0x2B, 0xFF, 0x00}, {0x2C, 0xFF, 0x00}, {0x0F, 0x03, 0x00}, {0x22, 0xFF, 0x00}, {0x3A, 0xFF, 0x00},
    {0x26, 0xFF, 0x00}, {0x3E, 0xFF, 0x00}, {0x63, 0xFF, 0x3F}, {0x73, 0x08, 0x00}, {0x60, 0x40, 0x00},
    {0x2A, 0x01, 0x00}, {0x42, 0x01, 0x00}, {0x77, 0x0C, 0x08},
};

// The stored EDID.
const uint8_t kEdid[256] = {
    0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x5C, 0x36, 0xAC, 0x06, 0x01, 0x00, 0x00, 0x00, 0x34, 0x13, 0x01,
    0x03, 0x80, 0x66, 0x39, 0x78, 0x0E, 0xEE, 0x91, 0xA3, 0x54, 0x4C, 0x99, 0x26, 0x0F, 0x50, 0x54, 0xBD, 0xEF, 0x80,
    0x71, 0x4F, 0x81, 0x00, 0x81, 0x40, 0x81, 0x80, 0x95, 0x00, 0x95, 0x0F, 0xB3, 0x00, 0xA9, 0x40, 0x02, 0x3A, 0x80,
    0x18, 0x71, 0x38, 0x2D, 0x40, 0x58, 0x2C, 0x45, 0x00, 0xFC, 0x3A, 0x32, 0x00, 0x00, 0x1E, 0x66, 0x21, 0x50, 0xB0,
    0x51, 0x00, 0x1B, 0x30, 0x40, 0x70, 0x36, 0x00, 0xFC, 0x3A, 0x32, 0x00, 0x00, 0x1E, 0x00, 0x00, 0x00, 0xFD, 0x00,
    0x18, 0x4B, 0x1A, 0x51, 0x17, 0x00, 0x0A, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x00, 0x00, 0x00, 0xFC, 0x00, 0x49,
    0x54, 0x45, 0x20, 0x44, 0x45, 0x4D, 0x4F, 0x0A, 0x20, 0x20, 0x20, 0x20, 0x01, 0x77, 0x02, 0x03, 0x33, 0xF1, 0x46,
    0x90, 0x04, 0x05, 0x03, 0x20, 0x22, 0x23, 0x09, 0x07, 0x07, 0x83, 0x01, 0x00, 0x00, 0xE2, 0x00, 0x4F, 0xE3, 0x05,
    0x03, 0x00, 0x78, 0x03, 0x0C, 0x00, 0x10, 0x00, 0xB8, 0x2D, 0x20, 0xC0, 0x0E, 0x01, 0x00, 0x00, 0x12, 0x18, 0x00,
    0x28, 0x00, 0x38, 0x00, 0x58, 0x00, 0x08, 0x00, 0x01, 0x1D, 0x00, 0x72, 0x51, 0xD0, 0x1E, 0x20, 0x6E, 0x28, 0x55,
    0x00, 0xFC, 0x3A, 0x32, 0x00, 0x00, 0x1E, 0x01, 0x1D, 0x80, 0x18, 0x71, 0x1C, 0x16, 0x20, 0x58, 0x2C, 0x25, 0x00,
    0xFC, 0x3A, 0x32, 0x00, 0x00, 0x9E, 0x8C, 0x0A, 0xD0, 0x8A, 0x20, 0xE0, 0x2D, 0x10, 0x10, 0x3E, 0x96, 0x00, 0xFC,
    0x3A, 0x32, 0x00, 0x00, 0x18, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x6B,
};

// A starting value that differs between registers and between the two banks, so a step that hits
// the wrong register or drops bits outside its mask shows up. The sum wraps at 256: bank 1
// register 0xB0 starts as 0x5F, and the step with mask 0x03 and value 0x01 makes it 0x5D.
uint8_t Pattern(unsigned bank, uint8_t reg) { return static_cast<uint8_t>(reg * 7 + bank * 0x35 + 0x5A); }

// Must produce the same text as Render in the fixture, because the expected and the recorded
// traces are compared as strings.
std::string Line(char kind, unsigned bank, uint8_t reg, uint8_t value) {
  char b[16];
  std::snprintf(b, sizeof b, "%c%u %02X %02X", kind, bank, reg, value);
  return b;
}

std::string EdidLine(unsigned offset, uint8_t value) {
  char b[16];
  std::snprintf(b, sizeof b, "E %02X %02X", offset, value);
  return b;
}

}  // namespace

class It6801StartUpTest : public It6801Sim {};

TEST_F(It6801StartUpTest, ResetSetUpAndEdidAsOneTrace) {
  Capture log("kestrel.it6801controlhal");
  Trace();
  m_hal->ResetIt6801();
  // Every register the set-up touches holds a pattern, so each read-modify-write shows.
  for (const SetUpStep& s : kSetUp)
    for (unsigned bank = 0; bank < 2; ++bank)
      if (s.reg != 0x0F) m_chip->Poke(bank, s.reg, Pattern(bank, s.reg));
  m_hal->InitializeIt6801();
  m_chip->StopTrace();

  std::vector<std::string> want = {"L 927 0", "P 100", "L 927 1", "P 100"};
  const uint8_t id[4] = {0x54, 0x49, 0x02, 0x68};
  for (uint8_t r = 0; r < 4; ++r) want.push_back(Line('R', 0, r, id[r]));
  // A small model of the registers, keyed by bank and number, that predicts each read. The first
  // touch finds the pattern and a later one finds what an earlier step left: 0x10 is first read as
  // 0xCA, then as the 0x08 just written, then as 0x17.
  std::map<std::pair<unsigned, uint8_t>, uint8_t> regs;
  unsigned bank = 0;
  uint8_t bankRegister = 0;
  for (const SetUpStep& s : kSetUp) {
    uint8_t old;
    if (s.reg == 0x0F) {
      old = bankRegister;
    } else {
      auto it = regs.find({bank, s.reg});
      old = it == regs.end() ? Pattern(bank, s.reg) : it->second;
    }
    const uint8_t now = static_cast<uint8_t>((old & ~s.mask) | (s.value & s.mask));
    want.push_back(Line('R', bank, s.reg, old));
    want.push_back(Line('W', bank, s.reg, now));
    if (s.reg == 0x0F) {
      // The bank changes after both lines are recorded, because the write that switches the bank
      // is itself still traced in the old one: "W0 0F 01" is followed by "W1 0F 00" on the way
      // back.
      bankRegister = now;
      bank = now & 3;
    } else {
      regs[{bank, s.reg}] = now;
    }
  }
  std::vector<std::string> got = Traced();
  // Has to stop the test on failure, since the range taken next would otherwise run past the end
  // of the trace.
  ASSERT_GE(got.size(), want.size());
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + static_cast<long>(want.size())), want);

  // Then, writes only: hot-plug low, the EDID without bytes 127 and 255, the per-port
  // registers, the enable pulse and port 0 selected.
  std::vector<std::string> tail = {"W0 0F 01", Line('W', 1, 0xB0, regs[{1, 0xB0}]), "W1 0F 00"};
  for (unsigned i = 0; i < 127; ++i) tail.push_back(EdidLine(i, kEdid[i]));
  tail.insert(tail.end(), {"W0 C4 77", "W0 C8 77"});
  for (unsigned i = 128; i < 255; ++i) tail.push_back(EdidLine(i, kEdid[i]));
  // Bank 0's copy, not the bank 1 register of the same number. The pattern 0x9A becomes 0xD8 in
  // the set-up, so the enable pulse reads 0xF8 and then 0xD8: bit 5 goes up and down and the other
  // bits stay.
  const uint8_t c0 = regs[{0, 0xC0}];
  // 0xC1 holds the address location, 0xC2 and 0xC3 port 0's address 10 00, and 0xC6 and 0xC7 port
  // 1's 20 00. Port 1's address byte is larger by 0x10, so its block 1 checksum is smaller by as
  // much: 0x6B becomes 0x5B. Block 0 is the same for both ports, hence 77 twice.
  tail.insert(tail.end(), {"W0 C1 9E", "W0 C2 10", "W0 C3 00", "W0 C5 6B", "W0 C6 20", "W0 C7 00", "W0 C9 5B",
                           Line('W', 0, 0xC0, c0 | 0x20), "P 1", Line('W', 0, 0xC0, c0 & ~0x20), "W0 51 00"});
  std::vector<std::string> writes;
  // Reads of both kinds are dropped but markers stay, because the 1 ms pause inside the enable
  // pulse belongs to the expected sequence.
  for (size_t i = want.size(); i < got.size(); ++i)
    if (got[i][0] != 'R' && got[i][0] != 'e') writes.push_back(got[i]);
  EXPECT_EQ(writes, tail);

  std::vector<std::string> lines = log.Lines();
  EXPECT_EQ(lines.front(), "DEBUG ResetIt6801\n");
  EXPECT_TRUE(Has(lines, "DEBUG VerifyIt6801Chip OK , Find It6801 Chip I2C Addr 0x48"));
  EXPECT_TRUE(Has(lines, "ERROR SetIt6801PortHpd port:0 enable:2"));
  EXPECT_TRUE(Has(lines, "DEBUG ConfigIt6801EdidRam block1CheckSum = 0x6b vsdbAddr = 0x9e"));
  EXPECT_EQ(m_hal->m_Info.videoState, It6801ControlHal::VSTATE_INIT);
  EXPECT_EQ(m_hal->m_Info.outputConfigMode, 4u);
  // 255 is the idle state that HdmiStartEqDetect requires, so a port left at another value could
  // never begin a search.
  EXPECT_EQ(m_hal->m_Info.eq[1].ucEQState, 255);
  EXPECT_EQ(m_hal->m_Info.eq[1].ucPortID, 1);
}

TEST_F(It6801StartUpTest, AChipThatDoesNotIdentifyIsSetUpAllTheSame) {
  m_chip->Poke(0, 0x02, 0x01);  // another device id
  Capture log("kestrel.it6801controlhal");
  Trace();
  StartUp();
  size_t idReads = 0;
  // Counts the bank 0 reads of registers 0x00 to 0x03. Three attempts of four reads make at least
  // 12, matching the three errors logged.
  for (const std::string& l : Traced()) idReads += l.compare(0, 3, "R0 ") == 0 && l[3] == '0' && l[4] <= '3';
  int errors = 0;
  for (const std::string& l : log.Lines()) errors += l == "ERROR VerifyIt6801Chip Addr:0x48 Can not find It6801 Chip";
  EXPECT_EQ(errors, 3);
  EXPECT_GE(idReads, 12u);
  // 0x34 is written by the fourth set-up step and the EDID is enabled at the end of start-up, so
  // the two together show that the failed identification stopped neither part.
  EXPECT_EQ(m_chip->Peek(0, 0x34), 0xE5);
  EXPECT_TRUE(m_chip->EdidEnabled());
}

namespace {

// Runs edid-decode on the bytes; its output, or "" when it cannot run.
std::string EdidDecode(const std::string& dir, const std::vector<uint8_t>& edid) {
  std::string file = dir + "/edid.bin", out = dir + "/edid.txt";
  // The stream is a temporary, destroyed at the end of the statement, so the file is written out
  // and closed before the child process opens it.
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(edid.data()),
                                               static_cast<std::streamsize>(edid.size()));
  pid_t pid = ::fork();
  if (pid == 0) {
    // Redirects standard output in the child alone. If the program cannot be started the child
    // leaves with 127 through _exit, which skips the exit handlers and buffers it shares with the
    // test process.
    FILE* f = std::freopen(out.c_str(), "w", stdout);
    (void)f;
    ::execlp("edid-decode", "edid-decode", "--check", file.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Only 127 or an abnormal end gives the empty string. Other exit codes still return the text, so
  // a report that lists failures reaches the caller's checks.
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 127) return "";
  std::ifstream in(out);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool OnPath(const char* program) {
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  size_t from = 0;
  while (from <= path.size()) {
    size_t colon = path.find(':', from);
    // With "/usr/bin:/bin" the first pass takes the 8 characters before the colon and continues at
    // 9. The second finds no colon, takes the rest and ends the loop. An unset PATH is treated as
    // an empty string.
    std::string dir = path.substr(from, colon == std::string::npos ? std::string::npos : colon - from);
    if (::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    if (colon == std::string::npos) break;
    from = colon + 1;
  }
  return false;
}

}  // namespace

// A real EDID parser reads what the source on each port read: valid checksums, the port's
// own physical address.
TEST_F(It6801StartUpTest, EdidDecodeReadsEachPortsEdid) {
  if (!OnPath("edid-decode")) GTEST_SKIP() << "edid-decode is not installed";
  SimBoard::HdmiCable(0).Plug();
  StartUp();
  Step();  // the 5 V event raises hot-plug and the source reads the EDID
  ASSERT_EQ(m_chip->HotPlugRises(), 1u);
  // Port 0 is judged by what its source really read when hot-plug rose. Port 1 has no cable, so
  // the bytes the chip would present there stand in for a read.
  std::vector<uint8_t> port0 = m_chip->EdidReadAtHotPlug(), port1 = m_chip->PresentedEdid(1);
  ASSERT_EQ(port0.size(), 256u);
  ASSERT_EQ(port1.size(), 256u);
  struct Case {
    // A reference, so port0 and port1 must outlive the table; both live until the end of the test.
    const std::vector<uint8_t>& edid;
    const char* address;
  } cases[] = {{port0, "Source physical address: 1.0.0.0"}, {port1, "Source physical address: 2.0.0.0"}};
  for (const Case& c : cases) {
    // Both rounds use the same two file names under m_root. That works because EdidDecode waits
    // for its child and has read the whole output before it returns.
    std::string text = EdidDecode(m_root, c.edid);
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.find(c.address), std::string::npos) << text;
    // Each port's EDID conforms: nothing a source could misread (a VIC index past the
    // video block, reserved bits), and each checksum matches what the port presents.
    EXPECT_EQ(text.find("(should be"), std::string::npos) << text;
    EXPECT_EQ(text.find("Invalid checksum"), std::string::npos) << text;
    EXPECT_EQ(text.find("Failures:"), std::string::npos) << text;
    EXPECT_NE(text.find("EDID conformity: PASS"), std::string::npos) << text;
    // The checksum of block 0, equal on both ports because the physical address, the one thing
    // that differs, lies in block 1.
    EXPECT_NE(text.find("Checksum: 0x77"), std::string::npos) << text;
  }
}
