// IT6801 link equalisation: the search, the amplitude override, the failure reactions and
// the waiting flags, over one started chip with a 1080p60 source on port 0.
#include "It6801Sim.h"

#include <cstring>
#include <functional>

// The tests set the search fields of m_Info by hand and then call one protected method a known
// number of times, so a case can begin in the middle of a search. Start-up has already run when a
// test body begins, so the register contents and the flags are those the set-up left.
class It6801EqTest : public It6801Sim {
 protected:
  typedef It6801ControlHal H;

  // The base SetUp creates m_chip and m_hal and must come first. The cable object is just a
  // handle: it goes out of scope here, while the plugged source stays in the simulated board, and
  // tests reach it again through a new HdmiCable(0).
  void SetUp() override {
    It6801Sim::SetUp();
    SimBoard::HdmiCable cable(0);
    cable.IgnoreHotPlug(true);
    cable.Plug();
    cable.Send(*SimBoard::HdmiCable::FindFormat("1920x1080p60"));
    StartUp();
  }
  H::It6801EqData_t& Eq(int port) { return m_hal->m_Info.eq[port]; }
  // A running search of port 0 at a state.
  void Searching(uint8_t state) {
    // Puts the search at a state without walking there. ucErrorCount is left as it was, so a test
    // that depends on those counts has to fill them in itself.
    Eq(0).ucEQState = state;
    Eq(0).ucEqSearching = 1;
    Eq(0).ucECCvalue = Eq(0).ucECCfailCount = Eq(0).ucSatCount = 0;
  }
  void ErrorRegisters(int port, uint8_t first, bool steady) {
    const uint8_t values[5] = {first, 0, 0, 0, 0};
    SimBoard::HdmiCable(port).SetErrorRegisters(values, steady);
  }
};

// A start is accepted from state 255 outside MHL mode. States 40 and 156 stand for a search under
// way and one about to end. Comparing the whole structure and the traced writes shows that a
// refused start changes neither the bookkeeping nor the chip.
TEST_F(It6801EqTest, StartOnlyFromIdleAndNotInMhlMode) {
  struct Case {
    const char* what;
    std::function<void()> prepare;
  } cases[] = {
      {"running", [&] { Searching(40); }},
      {"ending", [&] { Eq(0).ucEQState = 156; }},
      {"MHL", [&] { SimBoard::HdmiCable(0).SetMhl(true); }},
  };
  for (const Case& c : cases) {
    c.prepare();
    const H::It6801EqData_t before = Eq(0);
    Trace();
    m_hal->HdmiStartEqDetect(&Eq(0));
    EXPECT_EQ(std::memcmp(&before, &Eq(0), sizeof before), 0) << c.what;
    EXPECT_TRUE(TracedWrites().empty()) << c.what;
    // Back to idle by hand. Otherwise the MHL case would be refused because of state 156 left by
    // the case before it, and would prove nothing about MHL.
    Eq(0).ucEQState = 255;
    Eq(0).ucEqSearching = 0;
  }
  m_hal->HdmiStartEqDetect(&Eq(0));
  EXPECT_EQ(Eq(0).ucEQState, 255) << "still MHL";
  SimBoard::HdmiCable(0).SetMhl(false);
  m_hal->HdmiStartEqDetect(&Eq(0));
  EXPECT_EQ(Eq(0).ucEQState, 1) << "state 0 and its first step";
  EXPECT_EQ(Eq(0).ucEqSearching, 1);
  // The start presets these counts to 10, the same number that four failed polls store, so a table
  // value that was never measured ranks no better than a failed one.
  EXPECT_EQ(Eq(0).ucErrorCount[0], 10);
  EXPECT_EQ(Eq(0).ucErrorCount[2], 10);
}

// A port that is not selected polls errors only, and a missing signal there is no error.
TEST_F(It6801EqTest, SearchOnThePortNotSelected) {
  Trace();
  m_hal->HdmiStartEqDetect(&Eq(1));
  EXPECT_EQ(Eq(1).ucEQState, 22);
  // The search began at 22, inside the polling range that port 0 enters at 21 after its sync
  // check. Each call moves one state on, so six calls give 28.
  for (int i = 0; i < 6; ++i) m_hal->It6801ManualEqAdjust();
  EXPECT_EQ(Eq(1).ucEQState, 28);
  EXPECT_EQ(Eq(1).ucECCfailCount, 0);
  EXPECT_EQ(Eq(1).ucECCvalue, 0);
  for (const std::string& l : Traced()) EXPECT_NE(l.substr(0, 5), "R0 95") << "no sync-check step";
  EXPECT_TRUE(Has(Traced(), "R0 BB 00"));
}

// One call from state 19 takes the decision. An amplitude of 15 is enough and 14 is not. 0x8F
// would pass as an amplitude, so in that row it is the fail count of 1 that sends the search to
// polling. Both error bits together (0xC0) cost a 300 ms pause, while 0x40 alone does not.
TEST_F(It6801EqTest, DecisionAtTheEndOfTheSyncCheck) {
  struct Case {
    const char* what;
    uint8_t receiveError;
    uint8_t amplitude;
    uint8_t failCount;
    uint8_t stateAfter;
    unsigned paused;
    bool tableValue;
  } cases[] = {
      {"ECC and deskew: CDR reset, end", 0xC0, 0x20, 0, 156, 300, false},
      {"clean with good amplitudes: end", 0x00, 15, 0, 156, 0, false},
      {"amplitude 14: polling", 0x00, 14, 0, 21, 0, false},
      {"no-signal steps: polling", 0x00, 0x8F, 1, 21, 0, false},
      {"one error bit, good amplitudes: end without reset", 0x40, 0x20, 0, 156, 0, false},
  };
  for (const Case& c : cases) {
    Searching(19);
    Eq(0).ucECCfailCount = c.failCount;
    for (int i = 0; i < 3; ++i) m_hal->m_Info.amp[0][i] = c.amplitude;
    ErrorRegisters(0, c.receiveError, false);
    Trace();
    m_hal->HdmiAdjustEq(&Eq(0));
    EXPECT_EQ(Eq(0).ucEQState, c.stateAfter) << c.what;
    EXPECT_EQ(PausedMs(), c.paused) << c.what;
    bool applied = false;
    // Five characters cover the bank and the register but not the value, so a write of anything to
    // 0x27 counts. No row expects one.
    for (const std::string& w : TracedWrites()) applied |= w.substr(0, 5) == "W0 27";
    EXPECT_EQ(applied, c.tableValue) << c.what;
    if (c.stateAfter == 156) {
      // Ending takes two calls: the decision moves to 156, and the next call returns to 255 and
      // clears the searching mark.
      m_hal->HdmiAdjustEq(&Eq(0));
      EXPECT_EQ(Eq(0).ucEQState, 255) << c.what;
      EXPECT_EQ(Eq(0).ucEqSearching, 0) << c.what;
    }
  }
}

// Four erroneous polls in a row store the errors and move to the next table value.
TEST_F(It6801EqTest, FailedPollsMoveToTheNextValue) {
  struct Case {
    uint8_t from;
    uint8_t count;       // which error count is stored
    uint8_t decision;    // state the search moves to
    int value;           // table value applied there, -1 none
  } cases[] = {{22, 0, 30, 0xFF}, {52, 0, 60, 0x9F}, {63, 1, 70, 0x83}, {72, 2, 80, -1}};
  for (const Case& c : cases) {
    Searching(c.from);
    // 99 cannot be mistaken for the stored 10, and 0x1F in 0x27 is none of the table values, so
    // both results must come from these four polls. From 22, for example, count 0 becomes 10, 0x27
    // becomes 0xFF and the search stands at 31, one past the decision state 30.
    Eq(0).ucErrorCount[0] = Eq(0).ucErrorCount[1] = Eq(0).ucErrorCount[2] = 99;
    m_chip->Poke(0, 0x27, 0x1F);
    ErrorRegisters(0, 0x01, true);
    for (int i = 0; i < 4; ++i) m_hal->HdmiAdjustEq(&Eq(0));
    EXPECT_EQ(Eq(0).ucErrorCount[c.count], 10) << int(c.from);
    EXPECT_EQ(Eq(0).ucEQState, c.decision + 1) << int(c.from);
    if (c.value >= 0) {
      EXPECT_EQ(m_chip->Peek(0, 0x27), c.value) << int(c.from);
      EXPECT_EQ(m_chip->Peek(0, 0x26) & 0x20, 0x20);
    }
    // The steady error would otherwise last beyond the loop and spoil the error-free polls from
    // state 29 below.
    ErrorRegisters(0, 0x00, false);
  }
  // Reaching a decision point by counting with few errors keeps the present setting.
  Searching(29);
  m_hal->HdmiAdjustEq(&Eq(0));
  m_hal->HdmiAdjustEq(&Eq(0));
  EXPECT_EQ(Eq(0).ucEQState, 156);
  m_hal->HdmiAdjustEq(&Eq(0));
  EXPECT_EQ(Eq(0).ucEQState, 255);
}

// Counts 0, 1 and 2 belong to the table values 0xFF, 0x9F and 0x83, and the lowest count wins.
// With 12, 12, 30 the tie goes to index 1, giving 0x9F; three equal counts give 0x83. The register
// starts with a value other than the winner's, so the write itself is seen.
TEST_F(It6801EqTest, BestValueLaterIndexWinsATie) {
  struct Case {
    uint8_t counts[3];
    uint8_t before27;
    uint8_t after27;
  } cases[] = {
      {{12, 12, 30}, 0xFF, 0x9F}, {{5, 12, 30}, 0x83, 0xFF}, {{30, 30, 30}, 0x9F, 0x83},
      {{12, 12, 30}, 0x1F, 0x20},  // amplitudes in use: they are written again instead
  };
  // The last row needs complete amplitudes: with any of the 0x3F bits missing, the override would
  // write nothing and 0x1F would stay in the register.
  m_hal->m_Info.ampValid[0] = 0x3F;
  m_hal->m_Info.amp[0][0] = 0x20;
  for (const Case& c : cases) {
    Searching(80);
    std::memcpy(Eq(0).ucErrorCount, c.counts, 3);
    m_chip->Poke(0, 0x27, c.before27);
    m_hal->JudgeBestEq(&Eq(0));
    EXPECT_EQ(m_chip->Peek(0, 0x27), c.after27) << int(c.counts[0]) << " " << int(c.before27);
  }
}

// Values below 3 are raised to 3 before bit 7 is dropped. So 2 becomes 0x03, but 0x81 is large
// enough to escape the raise and ends as 0x01. In MHL mode the first amplitude goes into all three
// registers, and the valid bits 0x03 are enough.
TEST_F(It6801EqTest, AmplitudesAsManualValues) {
  struct Case {
    int port;
    bool mhl;
    uint8_t amp[3];
    uint8_t reg;
    uint8_t written[3];
  } cases[] = {
      {0, false, {2, 0x85, 0x40}, 0x27, {0x03, 0x05, 0x40}},
      {0, false, {0, 3, 0x81}, 0x27, {0x03, 0x03, 0x01}},
      {1, false, {0x7F, 0xFF, 1}, 0x3F, {0x7F, 0x7F, 0x03}},
      {0, true, {0x12, 0x55, 0x66}, 0x27, {0x12, 0x12, 0x12}},
  };
  for (const Case& c : cases) {
    SimBoard::HdmiCable(0).SetMhl(c.mhl);
    m_hal->m_Info.ampValid[c.port] = c.mhl ? 0x03 : 0x3F;
    m_hal->m_Info.ampApplied[c.port] = 0;
    std::memcpy(m_hal->m_Info.amp[c.port], c.amp, 3);
    m_hal->OverWriteAmpValue2Eq(static_cast<uint8_t>(c.port));
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(m_chip->Peek(0, static_cast<uint8_t>(c.reg + i)), c.written[i]) << c.port << " " << i;
    EXPECT_EQ(m_hal->m_Info.ampApplied[c.port], 1);
    // Bit 5 goes with the manual values: 0x26 holds it for port 0 and 0x3E for port 1.
    EXPECT_EQ(m_chip->Peek(0, c.port == 0 ? 0x26 : 0x3E) & 0x20, 0x20);
  }
  // Incomplete amplitudes write nothing.
  SimBoard::HdmiCable(0).SetMhl(false);
  // 0x0F lacks the two upper bits that HDMI needs. MHL has to be off first, because 0x0F contains
  // the 0x03 that is sufficient there.
  m_hal->m_Info.ampValid[0] = 0x0F;
  Trace();
  m_hal->OverWriteAmpValue2Eq(0);
  EXPECT_TRUE(TracedWrites().empty());
}

// Both ports' done bits in one pass: port 0 now, port 1 on the next pass.
TEST_F(It6801EqTest, DoneForBothPortsHandlesPortZeroFirst) {
  Capture log("kestrel.it6801controlhal");
  m_chip->Raise(0xD0, 0x50);
  m_hal->It6801HdmiInterruptHandler();
  std::vector<std::string> lines = log.Lines();
  EXPECT_TRUE(Has(lines, "DEBUG Port 0 EQ done interrupt"));
  EXPECT_FALSE(Has(lines, "DEBUG Port 1 EQ done interrupt"));
  // Bit 4 belongs to port 0 and bit 6 to port 1. Just the handled bit is cleared; writing both
  // back would lose port 1's event.
  EXPECT_EQ(m_chip->Peek(0, 0xD0), 0x40);
  m_hal->It6801HdmiInterruptHandler();
  lines = log.Lines();
  EXPECT_TRUE(Has(lines, "DEBUG Port 1 EQ done interrupt"));
  EXPECT_FALSE(Has(lines, "DEBUG Port 0 EQ done interrupt"));
  EXPECT_EQ(m_chip->Peek(0, 0xD0), 0x00);
}

// The rows follow the order of precedence: a port already waiting gets its counter raised by one,
// a pending event starts a wait of 3, a running search is left alone, and when none of these holds
// the polarity bit 7 of bank 1 register 0xB9 is flipped and equalisation triggered again.
TEST_F(It6801EqTest, FailedEqualisation) {
  typedef It6801ControlHal C;
  struct Case {
    const char* what;
    uint8_t flags;
    uint8_t wait;
    uint8_t searching;
    uint8_t flagsAfter, waitAfter;
    bool toggled;
  } cases[] = {
      {"waiting: one more step", C::B_PORT0_TMDSEvent | C::B_PORT0_Waiting, 2, 0,
       C::B_PORT0_TMDSEvent | C::B_PORT0_Waiting, 3, false},
      {"event pending: wait", C::B_PORT0_TMDSEvent, 0, 0, C::B_PORT0_TMDSEvent | C::B_PORT0_Waiting, 3, false},
      {"search runs: nothing", 0, 0, 1, 0, 0, false},
      {"amplitudes missing: polarity", 0, 0, 0, 0, 0, true},
  };
  SimBoard::HdmiCable(0).SetEqualisation(SimBoard::HdmiSource::EQ_FAILED, 0x00, 0, 0, 0);
  for (const Case& c : cases) {
    m_hal->m_Info.eqEventFlags = c.flags;
    m_hal->m_Info.waitCount[0] = c.wait;
    Eq(0).ucEqSearching = c.searching;
    // Read anew for each row, because the flip is relative: the XOR with the later value shows a
    // change whichever way the bit stood.
    const uint8_t polarity = m_chip->Peek(1, 0xB9);
    Trace();
    m_hal->HdmiRxInterruptEqFail(0);
    EXPECT_EQ(m_hal->m_Info.eqEventFlags, c.flagsAfter) << c.what;
    EXPECT_EQ(m_hal->m_Info.waitCount[0], c.waitAfter) << c.what;
    EXPECT_EQ(m_chip->Peek(1, 0xB9) ^ polarity, c.toggled ? 0x80 : 0x00) << c.what;
    if (c.toggled) {
      EXPECT_TRUE(InOrder(TracedWrites(), {"W0 22 38", "W0 22 3C", "W0 22 38"})) << "equalisation again";
      EXPECT_EQ(m_chip->Peek(0, 0xD0) & 0x20, 0x20) << "and it fails again, as the cable says";
    }
    if (std::string(c.what) == "waiting: one more step") {
      EXPECT_TRUE(TracedWrites().empty());
    }
  }
  SimBoard::HdmiCable(0).Unplug();
  // The same flags made the second row start a wait, so the missing 5 V is what makes the
  // difference here.
  m_hal->m_Info.eqEventFlags = C::B_PORT0_TMDSEvent;
  m_hal->HdmiRxInterruptEqFail(0);
  EXPECT_EQ(m_hal->m_Info.eqEventFlags, C::B_PORT0_TMDSEvent) << "no 5 V: nothing";
}

// A wait counter of 3 holds the triggers for four steps; the clock-on event waiting behind
// them is handled on the fifth.
TEST_F(It6801EqTest, WaitingHoldsTriggersForFourSteps) {
  typedef It6801ControlHal C;
  m_hal->m_Info.eqEventFlags = C::B_PORT0_Waiting | C::B_PORT0_TMDSEvent;
  m_hal->m_Info.waitCount[0] = 3;
  for (int step = 1; step <= 4; ++step) {
    m_hal->It6801HdmiEventManager();
    // The flag survives three steps and drops in the fourth, yet the search has not started by
    // then: ending the wait and handling the event take separate steps.
    EXPECT_EQ(m_hal->m_Info.eqEventFlags & C::B_PORT0_Waiting, step < 4 ? C::B_PORT0_Waiting : 0) << step;
    EXPECT_EQ(Eq(0).ucEqSearching, 0) << step;
  }
  m_hal->It6801HdmiEventManager();
  EXPECT_EQ(m_hal->m_Info.eqEventFlags, 0);
  EXPECT_EQ(Eq(0).ucEqSearching, 1);
}
