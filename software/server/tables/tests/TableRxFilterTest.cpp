// The table filter on the simulated board: the real register adapter reaches the board's
// capture block, which the test feeds with packets. The filter's waits are counted, not slept.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "TableRoadTest.h"
#include "TableRxFilter.h"
#include "TsBypass.h"
#include "talon/CServerDataEngine.h"

using namespace TableRoadTest;
using SimBoard::TableCapture;
using VireoTest::Packets;
using VireoTest::PatSection;

namespace {

// Drives TableRxFilter against the simulated capture block and checks the filter slots, the
// register writes and the delivered packets. The fixture puts a recorder between the filter and
// the registers, keeps the bitrate rows in a data engine and collects delivered packets through a
// callback. A typical test pushes packets, runs one pass with Extract and looks at the result. The
// capture takes only PIDs already in its slots, so tests run a first pass before they push. Waits
// are counted by a replaced sleep function, whose limit can also end a pass.
const TableRxFilter::InputSelection_e kPrimary = TableRxFilter::INPUT_SELECTION_PRIMARY;

std::vector<uint32_t> Slots(std::initializer_list<uint32_t> pids) {
  // Builds the whole 64-slot table, so a comparison also proves that the remaining slots are empty
  // and the order is right. The 0x2000 bit lies just above the 13-bit PID: PID 17 becomes 0x2011,
  // and PID 0 becomes 0x2000, which differs from an empty slot.
  std::vector<uint32_t> slots(64, 0);
  size_t i = 0;
  for (uint32_t pid : pids) slots[i++] = 0x2000 | pid;
  return slots;
}

Vireo::SectionList Pat(const std::vector<std::pair<uint16_t, uint16_t>>& programs, uint8_t version = 0) {
  return Vireo::SectionList(std::vector<XP::CSlice<unsigned char>>{PatSection(1, version, programs)});
}

class FilterTest : public SimBoardTest {
 protected:
  // The base class and the neighbour variables come first because the filter reads and subscribes
  // to those variables.
  void SetUp() override {
    SimBoardTest::SetUp();
    DeclareNeighbourVariables();
    m_Engine.reset(new Talon::CServerDataEngine(""));
    m_Engine->CreateList("PidBitrate", Talon::COid(1), nullptr);
    m_Mem.reset(new RecordingMem());
    m_Filter.reset(new TableRxFilter(*m_Engine, *m_Mem));
    m_Filter->SetSleep([this](unsigned int ms) {
      EXPECT_EQ(ms == TableRxFilter::kPollMs || ms == TableRxFilter::kDetectPeriodMs, true) << ms;
      // A false result tells the filter that its wait was interrupted. The count rises before the
      // comparison, so with a limit of 1000 the 1001st wait is the first to fail.
      return ++m_Sleeps <= m_SleepLimit;
    });
    m_Filter->SubscribePrimary(XP::CFunctor<void(const Vireo::TsPacket&)>(
        [](const void* self, const Vireo::TsPacket& p) {
          // The callback carries its object as a const pointer, and the cast is needed to append
          // to the list. The packet's bytes are copied, so they can be compared after the pass.
          static_cast<FilterTest*>(const_cast<void*>(self))->m_Delivered.push_back(Bytes(p));
        },
        static_cast<const void*>(this)));
    m_Input = SimBoard::TsInput::ForRoot();
  }
  void TearDown() override {
    // Taken down in the reverse order of SetUp: the filter was built on the recorder and the
    // engine, so it goes before them.
    m_Filter.reset();
    m_Mem.reset();
    m_Engine.reset();
    m_Input.reset();
    SimBoardTest::TearDown();
  }
  std::vector<uint32_t> PrimarySlots() { return m_Input->Capture().Slots(TableCapture::PRIMARY); }
  void Extract() {
    m_Filter->ExtractTable(kPrimary, TableRxFilter::MTS_CHANNEL_SOURCE_0, INPUT_MPEGIP, TableRxFilter::PORT_SELECTION_0);
  }
  void SetBitrate(uint16_t pid, unsigned int bitrate) {
    Talon::CParam values;
    values["pidbitrateBitrate"] = bitrate;
    m_Engine->InsertRow("PidBitrate", Talon::COid(1), Talon::COid(pid), values);
  }

  std::unique_ptr<Talon::CServerDataEngine> m_Engine;
  std::unique_ptr<RecordingMem> m_Mem;
  std::unique_ptr<TableRxFilter> m_Filter;
  std::shared_ptr<SimBoard::TsInput> m_Input;
  std::vector<std::vector<uint8_t>> m_Delivered;
  std::atomic<unsigned int> m_Sleeps{0};
  unsigned int m_SleepLimit = 100000;
};

}  // namespace

TEST_F(FilterTest, FirstPassProgramsPatCatAndSdtThenAnEmptyPassPollsAndProgramsNothing) {
  // A slot left from before the start is cleared too.
  m_Mem->Write(0xA62, 5);
  // Puts PID 0x123 into slot 5 by hand: the slot number was written above, this is the entry with
  // its 0x2000 bit, and 0xA61 going to 1 and back to 0 stores it.
  m_Mem->Write(0xA63, 0x2123);
  m_Mem->Write(0xA61, 1);
  m_Mem->Write(0xA61, 0);
  Extract();
  EXPECT_EQ(PrimarySlots(), Slots({0, 1, 17}));
  // Nothing was pushed, so the pass uses up all its polls before it gives up.
  EXPECT_EQ(m_Sleeps, TableRxFilter::kWaitPolls);
  EXPECT_EQ(m_Mem->Read(0xA60), 2u) << "primary input, channel source bit set";
  EXPECT_EQ(m_Mem->WritesOf(0xA65), std::vector<unsigned int>{0});

  m_Mem->Clear();
  m_Sleeps = 0;
  Extract();
  EXPECT_EQ(m_Sleeps, TableRxFilter::kWaitPolls);
  EXPECT_TRUE(m_Mem->WritesOf(0xA61).empty()) << "no flag set: the filter is not rewritten";
  EXPECT_TRUE(m_Delivered.empty());
}

TEST_F(FilterTest, PatProgramsJoinTheFilterAndPacketsArriveByteForByte) {
  // Puts PID 0 into the filter; without this pass the capture would not take the PAT pushed next.
  Extract();
  const std::vector<Vireo::TsPacket> pat = Packets(0, {PatSection(1, 0, {{1, 0x100}, {2, 0x200}})});
  Push(pat);
  // The test hands over the program list itself; the delivered packets are only collected and not
  // parsed into tables here.
  m_Filter->PsiUpdatePrimaryPmtInfo(Pat({{1, 0x100}, {2, 0x200}}));
  Extract();
  EXPECT_EQ(PrimarySlots(), Slots({0, 1, 17, 0x100, 0x200}));
  // Words 0 and 1 are the record's header; the packet is the rest, most significant byte first.
  ASSERT_EQ(m_Delivered.size(), 1u);
  EXPECT_EQ(m_Delivered[0], Bytes(pat[0]));
  EXPECT_EQ(m_Input->Capture().Buffered(TableCapture::PRIMARY), 0u) << "each packet is released";

  // A cleared PAT takes the PMT PIDs out at the next rebuild.
  m_Filter->PsiClearPrimaryPmtInfo(Pat({}));
  Extract();
  EXPECT_EQ(PrimarySlots(), Slots({0, 1, 17}));
}

TEST_F(FilterTest, TheSdtAndPsipDecisionFollowsTheBitratesOfPids17And8187) {
  m_Filter->PsiUpdatePrimaryPmtInfo(Pat({{1, 0x100}}));
  const struct {
    int sdtRate, mgtRate;  // -1: no row
    std::vector<uint32_t> slots;
  } cases[] = {
      {-1, -1, Slots({0, 1, 17, 0x100})},       // no row: the flags keep their start values
      {0, 0, Slots({0, 1, 0x100})},             // right after start-up nothing is measured yet
      {0, 5000, Slots({0, 1, 0x1FFB, 0x100})},  // PSIP
      {7000, 5000, Slots({0, 1, 17, 0x100})},   // an SDT wins over PSIP
      {7000, 0, Slots({0, 1, 17, 0x100})},
  };
  // The cases build on one another, since a bitrate row stays for those after it. The case without
  // rows therefore has to be the first.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sdtRate << " " << c.mgtRate);
    if (c.sdtRate >= 0) SetBitrate(17, static_cast<unsigned int>(c.sdtRate));
    if (c.mgtRate >= 0) SetBitrate(0x1FFB, static_cast<unsigned int>(c.mgtRate));
    // Only decides which of the two PIDs is wanted; the slots change in the Extract that follows.
    m_Filter->DetectSdtMgtPid();
    Extract();
    EXPECT_EQ(PrimarySlots(), c.slots);
  }
  EXPECT_TRUE(m_Filter->IsSdtPresent());
  EXPECT_FALSE(m_Filter->IsMgtPresent());
}

// A PMT section of the given number of packets on one PID (long descriptors fill it).
std::vector<Vireo::TsPacket> LongPmt(uint16_t pid, size_t packets, uint8_t counter = 0) {
  std::vector<VireoTest::Es> streams;
  // Each stream entry with a 180-byte descriptor fills about one packet.
  for (size_t i = 0; i + 1 < packets; ++i)
    streams.push_back({0x06, static_cast<uint16_t>(0x300 + i), VireoTest::Bytes(180, 0x20)});
  // One stream fewer than packets is used, as the rest of the section takes up the remainder: 6
  // packets come from five streams on PIDs 0x300 to 0x304. The check on the size matters because
  // the test depends on the exact limit of six.
  std::vector<Vireo::TsPacket> out = Packets(pid, {VireoTest::PmtSection(1, 0, 0x300, streams)}, counter);
  EXPECT_EQ(out.size(), packets);
  return out;
}

TEST_F(FilterTest, APassLetsEverySectionFinishAndLeavesOutOnlyAPidThatCarriesNoTables) {
  m_Filter->PsiUpdatePrimaryPmtInfo(Pat({{1, 0x100}}));
  Extract();
  m_Delivered.clear();
  // Long tables repeated within one pass: a 5-packet SDT four times, a 6-packet PMT twice,
  // the CAT many times. All arrive and nothing is marked.
  std::vector<Vireo::TsPacket> sdt = Packets(17, {VireoTest::SdtSection(1, 0, {
      {1, 1, {}, VireoTest::Bytes(200, 'a')}, {2, 1, {}, VireoTest::Bytes(200, 'b')},
      {3, 1, {}, VireoTest::Bytes(200, 'c')}, {4, 1, {}, VireoTest::Bytes(200, 'd')}})});
  ASSERT_EQ(sdt.size(), 5u);
  std::vector<Vireo::TsPacket> pass;
  for (int i = 0; i < 4; ++i) pass.insert(pass.end(), sdt.begin(), sdt.end());
  for (int i = 0; i < 2; ++i) {
    // The second copy starts at counter 6 because the first used 0 to 5, so the continuity counter
    // runs on without a jump.
    const std::vector<Vireo::TsPacket> pmt = LongPmt(0x100, 6, static_cast<uint8_t>(6 * i));
    pass.insert(pass.end(), pmt.begin(), pmt.end());
  }
  const std::vector<Vireo::TsPacket> cat = Packets(1, {VireoTest::CatSection(0, {})});
  for (int i = 0; i < 12; ++i) pass.push_back(cat[0]);
  Push(pass);
  Extract();
  // The pass holds 20 SDT, 12 PMT and 12 CAT packets, and all 44 must arrive.
  EXPECT_EQ(m_Delivered.size(), pass.size());
  m_Mem->Clear();
  Extract();
  EXPECT_TRUE(m_Mem->WritesOf(0xA61).empty()) << "nothing was marked: the filter is not rebuilt";
  EXPECT_EQ(PrimarySlots(), Slots({0, 1, 17, 0x100}));

  // A section running past six packets is no table: the pass ends there and the next step
  // rebuilds (PMT PIDs stay in whatever their marks).
  m_Delivered.clear();
  // A PMT section has at most 1024 bytes, and six packets carry 6 times 184 less the pointer byte,
  // 1103. A section that starts a packet and needs a seventh is therefore too long to be a table.
  std::vector<Vireo::TsPacket> pes = LongPmt(0x100, 7);
  pes.push_back(cat[0]);
  Push(pes);
  Extract();
  // Of the eight packets pushed six are delivered, the seventh is taken out but not delivered, and
  // the CAT packet stays in the buffer.
  EXPECT_EQ(m_Delivered.size(), 6u);
  EXPECT_EQ(m_Input->Capture().Buffered(TableCapture::PRIMARY), 1u) << "the pass ended at the seventh packet";
  m_Mem->Clear();
  Extract();
  EXPECT_FALSE(m_Mem->WritesOf(0xA61).empty());
  EXPECT_EQ(PrimarySlots(), Slots({0, 1, 17, 0x100}));
}

TEST_F(FilterTest, ARebuildPassReadsWithThePmtPidsAlreadyInTheFilter) {
  // This pass does the start-up programming, so the rebuild below is caused by the new PAT alone.
  Extract();
  m_Delivered.clear();
  // The PMT arrives while the rebuild pass waits for data: the capture takes only PIDs that
  // its filter holds at that moment.
  const std::vector<Vireo::TsPacket> pmt = Packets(0x200, {VireoTest::PmtSection(2, 0, 0x201, {})});
  bool sent = false;
  m_Filter->SetSleep([&](unsigned int) {
    // Sent at the first wait only; a packet at every wait would keep giving the pass new data.
    if (!sent) Push(pmt);
    sent = true;
    return true;
  });
  m_Filter->PsiUpdatePrimaryPmtInfo(Pat({{1, 0x100}, {2, 0x200}}));
  Extract();
  ASSERT_EQ(m_Delivered.size(), 1u) << "the PMT was captured in the pass that programmed its PID";
  EXPECT_EQ(m_Delivered[0], Bytes(pmt[0]));
}

TEST_F(FilterTest, APatOfManyProgramsFillsTheSixtyFourSlotsAndNoMore) {
  std::vector<std::pair<uint16_t, uint16_t>> programs;
  // Program p has PMT PID 0x100 + p, so a slot's content shows which program it came from.
  for (uint16_t p = 1; p <= 70; ++p) programs.push_back({p, static_cast<uint16_t>(0x100 + p)});
  m_Filter->PsiUpdatePrimaryPmtInfo(Pat(programs));
  Extract();
  for (unsigned int slot : m_Mem->WritesOf(0xA62)) EXPECT_LT(slot, 64u);
  const std::vector<uint32_t> slots = PrimarySlots();
  EXPECT_EQ(slots[3], 0x2000u | 0x101);
  // PIDs 0, 1 and 17 take the first three slots, which puts program p in slot p + 2. Slot 63 holds
  // program 61, and programs 62 to 70 find no room.
  EXPECT_EQ(slots[63], 0x2000u | (0x100 + 61));
}

TEST_F(FilterTest, ThePrimarySourceDecidesWhetherAndHowTheCaptureIsRead) {
  const struct {
    const char* source;
    bool touched;
    bool streamIdWritten;
  } cases[] = {{".2", true, true}, {".7", true, true}, {".10", true, true}, {".1", true, false},
               {".3", true, false}, {".4", false, false}, {".5", false, false}, {".11", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    m_Engine->UpdateVar("inputPrimarySrc", Talon::COid(0), c.source);
    // Cleared after the variable is set, because an input change itself pulses the capture resets
    // 0xA66 and 0xB66, which lie inside the range counted below.
    m_Mem->Clear();
    m_Filter->PrimaryPsiExtractProcess();
    bool touched = false;
    for (const auto& w : m_Mem->Writes()) touched = touched || (w.first >= 0xA60 && w.first <= 0xB6A);
    // Reads count as well as writes: a pass that only polls an unchanged filter would otherwise
    // look as if it had left the capture alone.
    for (unsigned int r : m_Mem->Reads()) touched = touched || (r >= 0xA60 && r <= 0xB6A);
    EXPECT_EQ(touched, c.touched);
    EXPECT_EQ(m_Mem->WritesOf(0xA65).size(), c.streamIdWritten ? 1u : 0u);
  }
}

TEST_F(FilterTest, AnInputOrOutputChangePulsesBothCaptureResetsPrimaryFirst) {
  // PID 0 has to be in the filter for the packets pushed below to be buffered.
  Extract();
  for (const char* label : {"inputInputActive", "inputPrimarySrc", "inputBackupSrc", "outputTransmitSrc"}) {
    SCOPED_TRACE(label);
    Push(Packets(0, {PatSection(1, 0, {{1, 0x100}})}));
    ASSERT_EQ(m_Input->Capture().Buffered(TableCapture::PRIMARY), 1u);
    m_Mem->Clear();
    // The value only has to differ from the present one. The resets are checked right after this
    // call, so they must be written before it returns.
    m_Engine->UpdateVar(label, Talon::COid(3), std::string("x") + label);
    // Each reset is written as 0, 1, 0, so the register rises whatever it held before. Comparing
    // the full list also fixes the order and rules out other writes.
    const std::vector<RecordingMem::Write_t> expected = {{0xA66, 0}, {0xA66, 1}, {0xA66, 0},
                                                         {0xB66, 0}, {0xB66, 1}, {0xB66, 0}};
    EXPECT_EQ(m_Mem->Writes(), expected);
    EXPECT_EQ(m_Input->Capture().Buffered(TableCapture::PRIMARY), 0u);
  }
}

TEST_F(FilterTest, AStuckCountEndsThePassAtTheCountReadWhenItBegan) {
  // An FPGA that is not loaded: the count never falls and every packet fails the sync check.
  m_Input->Capture().SetStuckCount(TableCapture::PRIMARY, 5);
  m_SleepLimit = 1000;  // ends a pass that would never end by itself
  m_Filter->FilterAndProcessPacket(kPrimary);
  // Five groups of 0, 1, 0, one release for each packet of the count read at the start. A pass
  // that waited for the count to reach 0 would go on until the sleep limit.
  EXPECT_EQ(m_Mem->WritesOf(0xA67), (std::vector<unsigned int>{0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0}));
  EXPECT_EQ(m_Sleeps, 5u);
  EXPECT_TRUE(m_Delivered.empty());
}

TEST_F(FilterTest, AnInterruptedWaitEndsThePass) {
  // With a limit of 0 the very first wait reports an interruption.
  m_SleepLimit = 0;
  m_Filter->FilterAndProcessPacket(kPrimary);
  EXPECT_EQ(m_Sleeps, 1u);
  // The single read comes before the wait; after the interruption no register is read again.
  EXPECT_EQ(m_Mem->Reads().size(), 1u);
}

TEST_F(FilterTest, StopEndsTheThreadsWhileAPassWaitsForPackets) {
  // Both are atomic because the filter's own threads write them while the test thread reads them.
  std::atomic<bool> interrupted{false};
  std::atomic<unsigned int> polls{0};
  m_Filter->SetSleep([&](unsigned int ms) {
    if (ms == TableRxFilter::kPollMs) ++polls;
    // This test sleeps for real, since only a real sleep can be interrupted by Stop; a false
    // result is noted and passed on to the filter.
    const bool slept = XP::CThread::Sleep(ms);
    if (!slept) interrupted = true;
    return slept;
  });
  // Set before the threads start, with a source for which the capture is read, so that a pass
  // really polls.
  m_Engine->UpdateVar("inputPrimarySrc", Talon::COid(0), ".2");
  m_Filter->Initialize();
  while (polls < 3) XP::CThread::Sleep(5);
  m_Filter->Stop();
  EXPECT_TRUE(interrupted);
  // Fewer polls than a full wait show that Stop cut the pass short and did not let it run out.
  EXPECT_LT(polls, TableRxFilter::kWaitPolls) << "the pass ended at its interrupted wait";
}

TEST_F(FilterTest, MgtTablesOfTheCurrentTvctAreKeptAndChangeTheTableList) {
  Extract();
  // Two of the three entries have table type 0x0000, the current TVCT, and they are kept in their
  // order in the MGT; the 0x0100 entry is left out.
  const Vireo::SectionList mgt(std::vector<XP::CSlice<unsigned char>>{
      VireoTest::MgtSection(0, {{0x0000, 0x1FFC}, {0x0100, 0x1D00}, {0x0000, 0x1D01}})});
  m_Filter->PsipUpdatePrimaryAtscInfo(mgt);
  const std::vector<TableRxFilter::AtscElement_t> tables = m_Filter->GetAtscList(kPrimary);
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(tables[0].tablePid, 0x1FFC);
  EXPECT_EQ(tables[1].tablePid, 0x1D01);
  // 200 is 0xC8, the table id of a TVCT, which is not the table type carried in the MGT.
  EXPECT_EQ(tables[0].tableId, 200);
  m_Mem->Clear();
  Extract();
  EXPECT_FALSE(m_Mem->WritesOf(0xA61).empty()) << "a new MGT rebuilds the filter";
  m_Filter->PsipClearPrimaryAtscInfo(mgt);
  EXPECT_TRUE(m_Filter->GetAtscList(kPrimary).empty());
}

TEST_F(FilterTest, TheBypassSetUpWritesItsTwoRegistersInOrder) {
  TsBypass bypass(*m_Mem);
  bypass.Initialize();
  // The comparison takes in the order and the number of writes, so an additional register write
  // would fail it too.
  const std::vector<RecordingMem::Write_t> expected = {{0xA00, 1}, {0xA01, 0}};
  EXPECT_EQ(m_Mem->Writes(), expected);
}
