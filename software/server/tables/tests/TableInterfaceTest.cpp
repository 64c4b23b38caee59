// The table road wired by the table interface on the simulated board: the selector's
// section-list relay, packets and section lists between filter and selector, concurrent table
// reports, and destruction while a stream plays.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <random>
#include <thread>

#include "ServiceSelector.h"
#include "TableInterface.h"
#include "TableRoadTest.h"
#include "TxnExecuter.h"
#include "sysenv/testing/LogCapture.h"
#include "sysenv/testing/SpawnInRoot.h"
#include "talon/CServerDataEngine.h"

using namespace TableRoadTest;
using SimBoard::TableCapture;
using VireoTest::Packets;
using VireoTest::PatSection;
using VireoTest::PmtSection;

namespace {

// Stands in for a subscriber: each call appends the name, so the length of calls is the number of
// deliveries. The section list itself is ignored.
struct Counter {
  std::vector<std::string> calls;
  std::string name;
  void On(const Vireo::SectionList&) { calls.push_back(name); }
};

// Binds On to the address of c, so c must outlive its subscription. Two functors made for the same
// Counter count as the same receiver, which is why the unsubscribe calls below can pass a freshly
// made one.
ServiceSelector::SectionListReceiver_t Receiver(Counter& c) {
  return XP::INTERNAL::GetFunctorFactory(&Counter::On).Bind<&Counter::On>(&c);
}

// Runs a schedule on a thread of its own; a 10 ms tick keeps its waits short.
class ScheduleThread {
 public:
  explicit ScheduleThread(XP::CSchedule& schedule) : m_Schedule(schedule) {
    // The event does nothing when it fires. It repeats every 10 ms so that ProcessSchedule returns
    // often enough for the loop to notice m_Stop.
    m_Tick = schedule.AddEvent(XP::CFunctor<void()>([](const void*) {}, static_cast<const void*>(nullptr)), 10, true);
    // Started in the body, after every member has been constructed, because the loop reads m_Stop
    // and m_Schedule at once.
    m_Thread = std::thread([this] {
      while (!m_Stop) m_Schedule.ProcessSchedule();
    });
  }
  // The order matters: the stop flag ends the loop, the join waits for the pass in progress, and
  // the tick is cancelled last because it is what keeps that final wait short.
  ~ScheduleThread() {
    m_Stop = true;
    m_Thread.join();
    m_Tick.Cancel();
  }

 private:
  XP::CSchedule& m_Schedule;
  XP::CSchedule::CEvent m_Tick;
  std::atomic<bool> m_Stop{false};
  std::thread m_Thread;
};

// Wires a whole TableInterface over an in-memory engine. Build is a separate step so that a test
// can first put settings into the engine.
class RoadTest : public SimBoardTest {
 protected:
  void SetUp() override {
    SimBoardTest::SetUp();
    DeclareNeighbourVariables();
    m_Engine.reset(new Talon::CServerDataEngine(""));
    m_Mem.reset(new RecordingMem());
    m_Input = SimBoard::TsInput::ForRoot();
  }
  // The table interface was built with references to the engine, the schedule, the transactions
  // and the memory, so it goes first. The board's own teardown runs after the input has been given
  // back.
  void TearDown() override {
    m_Table.reset();
    m_Txn.Clear();
    m_Mem.reset();
    m_Engine.reset();
    m_Input.reset();
    SimBoardTest::TearDown();
  }
  // Called before Build in these tests, so the values are in the engine when the road is
  // constructed. The group is created first, then its three variables are set at instance 0.
  void SetTimeouts(unsigned int ms) {
    m_Engine->CreateGroup("TableParser", Talon::COid(0), nullptr);
    for (const char* label : {"patTimeout", "pmtTimeout", "catTimeout"})
      m_Engine->UpdateVar(label, Talon::COid(0), std::to_string(ms));
  }
  void Build() {
    m_Table.reset(new TableInterface(*m_Engine, m_Schedule, m_Txn, *m_Mem, XP::CSharedPtr<HisiAvInterface>()));
  }
  // A failed read gives "(none)", so a missing row shows up as a plain mismatch in the comparison.
  std::string Var(const std::string& label, const std::string& inst) {
    Talon::CRet r = m_Engine->GetVar(Talon::DB_AUTH_USER, label, Talon::COid(inst));
    return r.Success() ? r.Val().ToString() : "(none)";
  }
  size_t Rows(const char* list) {
    return m_Engine->GetList(Talon::DB_AUTH_USER, Talon::CParam(list), Talon::COid(0), 0).Val()[list].Length();
  }
  // Delivers on the calling thread, so a test can check the result as soon as this returns,
  // without running the schedule.
  void Primary(const std::vector<Vireo::TsPacket>& packets) {
    for (const Vireo::TsPacket& p : packets) m_Table->PrimaryTsPacketHandler(p);
  }

  std::unique_ptr<Talon::CServerDataEngine> m_Engine;
  std::unique_ptr<RecordingMem> m_Mem;
  XP::CSchedule m_Schedule;
  TxnExecuter m_Txn;
  // Declared after the objects it refers to, so even implicit destruction, which runs in reverse
  // order, takes it before them.
  std::unique_ptr<TableInterface> m_Table;
  std::shared_ptr<SimBoard::TsInput> m_Input;
};

}  // namespace

TEST_F(RoadTest, TheSelectorRelaysPatAndCatListsOnlyAndDropsEmptiedKeys) {
  Build();
  ServiceSelector& selector = m_Table->GetSelector();
  Counter a{{}, "a"}, b{{}, "b"}, never{{}, "never"};
  // The road has subscriptions of its own after Build, so the checks compare with this size and
  // not with zero.
  const size_t before = selector.GetPsiSubscribers().size();
  selector.PsiSubscribeSectionList(PsiTable::PMT, PsiTable::NEW, Receiver(never));
  selector.PsiSubscribeSectionList(static_cast<PsiTable::PsiTable_e>(3), PsiTable::NEW, Receiver(never));
  selector.PsipSubscribeSectionList(static_cast<PsipTable::PsipTable_e>(1), PsipTable::NEW, Receiver(never));
  EXPECT_EQ(selector.GetPsiSubscribers().size(), before);
  EXPECT_EQ(selector.GetPsipSubscribers().size(), 2u) << "the table interface's two MGT keys only";

  selector.PsiSubscribeSectionList(PsiTable::CAT, PsiTable::CLEARED, Receiver(a));
  selector.PsiSubscribeSectionList(PsiTable::PAT, PsiTable::NEW, Receiver(a));
  selector.PsiSubscribeSectionList(PsiTable::PAT, PsiTable::NEW, Receiver(b));
  // Three receivers were added but just one key is new, CAT/CLEARED. PAT/NEW was already there
  // from the road's own wiring.
  EXPECT_EQ(selector.GetPsiSubscribers().size(), before + 1);
  // An empty list is enough to trigger the relay. Receiver a is also subscribed to CAT/CLEARED, so
  // its count of 1 shows that a new PAT does not reach that key.
  selector.HandleNewPat(Vireo::SectionList());
  EXPECT_EQ(a.calls.size(), 1u);
  EXPECT_EQ(b.calls.size(), 1u);

  // A receiver never added changes nothing; the last one of a key takes the key along.
  selector.PsiUnsubscribeSectionList(PsiTable::CAT, PsiTable::CLEARED, Receiver(b));
  // Receiver b was never added under this key, so removing it must leave a in place.
  EXPECT_EQ(selector.GetPsiSubscribers().at(std::make_tuple(PsiTable::CAT, PsiTable::CLEARED)).GetSize(), 1u);
  selector.PsiUnsubscribeSectionList(PsiTable::CAT, PsiTable::CLEARED, Receiver(a));
  EXPECT_EQ(selector.GetPsiSubscribers().count(std::make_tuple(PsiTable::CAT, PsiTable::CLEARED)), 0u);
  selector.PsiUnsubscribeSectionList(PsiTable::PAT, PsiTable::NEW, Receiver(a));
  selector.PsiUnsubscribeSectionList(PsiTable::PAT, PsiTable::NEW, Receiver(b));
  // The PAT/NEW key survives the removal of a and b because the road's own receiver is still in
  // it.
  EXPECT_EQ(selector.GetPsiSubscribers().size(), before);
}

TEST_F(RoadTest, PacketsOfThePrimaryPathReachTheDemultiplexerAndThoseOfTheBackupGoNowhere) {
  Build();
  const std::vector<Vireo::TsPacket> pat = Packets(0, {PatSection(1, 0, {{1, 0x100}})});
  // The same packet goes down both paths. The counter stays at 0 after the backup call and reaches
  // 1 after the primary one, so the difference comes from the path and not from the packet.
  m_Table->GetFilter().BackupTsPacketHandler(pat[0]);
  Vireo::Demultiplexer* demux = m_Table->GetSelector().GetContainer().GetDemultiplexer();
  EXPECT_EQ(demux->GetCounters()[Vireo::Demultiplexer::COUNT_PACKETS], 0u);
  m_Table->GetFilter().PrimaryTsPacketHandler(pat[0]);
  EXPECT_EQ(demux->GetCounters()[Vireo::Demultiplexer::COUNT_PACKETS], 1u);
  EXPECT_EQ(Var("patentryPid", ".1.1"), "256");
}

TEST_F(RoadTest, EachPatAndMgtReportReachesTheFilterExactlyOnce) {
  SetTimeouts(50);
  Build();
  // SetTimeouts covers PAT, PMT and CAT; the MGT's timeout is set directly on the PSIP access.
  m_Table->GetSelector().GetContainer().GetPsipAccess().SetTimeout(Vireo::PsipAccess::PSIP_TABLE_MGT, 50);
  LogCapture log("vmx.tblrxfilter");
  // Counts lines equal to the whole text, so the trailing blank in the expected strings is part of
  // the match.
  const auto lines = [&](const std::string& line) {
    const std::vector<std::string> all = log.Lines();
    return std::count(all.begin(), all.end(), line);
  };
  Primary(Packets(0, {PatSection(1, 0, {{1, 0x100}, {2, 0x200}})}));
  Primary(Packets(0x1FFB, {VireoTest::MgtSection(0, {{0x0000, 0x1FFC}})}));
  EXPECT_EQ(lines("TableRxFilter::PsiUpdatePrimaryPmtInfo() "), 1);
  EXPECT_EQ(lines("TableRxFilter::PsipUpdatePrimaryAtscInfo() "), 1);
  ASSERT_EQ(m_Table->GetFilter().GetPmtList(TableRxFilter::INPUT_SELECTION_PRIMARY).size(), 2u);
  ASSERT_EQ(m_Table->GetFilter().GetAtscList(TableRxFilter::INPUT_SELECTION_PRIMARY).size(), 1u);
  // Running for 150 ms goes well past the 50 ms timeouts, so both the PAT and the MGT are reported
  // as cleared. The log must then name the two programs that were dropped.
  VireoTest::RunSchedule(m_Schedule, 150);
  EXPECT_EQ(lines("TableRxFilter::PsiClearPrimaryPmtInfo() ProgramCount:2"), 1);
  EXPECT_EQ(lines("TableRxFilter::PsipClearPrimaryAtscInfo() "), 1);
  EXPECT_TRUE(m_Table->GetFilter().GetPmtList(TableRxFilter::INPUT_SELECTION_PRIMARY).empty());
  EXPECT_TRUE(m_Table->GetFilter().GetAtscList(TableRxFilter::INPUT_SELECTION_PRIMARY).empty());
  EXPECT_EQ(log.Count("PsiUpdateBackup"), 0u);
}

// A PAT cleared on the schedule's thread while a pass delivers a new one: the capture mutex
// is taken before the parser's, on both threads. Repeated; the filter ends with the last PAT.
TEST_F(RoadTest, ClearedAndNewPatsOnTwoThreadsNeitherBlockNorLoseTheLastPat) {
  SetTimeouts(30);
  m_Engine->UpdateVar("inputPrimarySrc", Talon::COid(0), ".2");
  Build();
  // Timeouts fire on this thread while Push feeds the input. Being local, it is joined before
  // TearDown destroys the table interface that the schedule calls into.
  ScheduleThread scheduleThread(m_Schedule);
  m_Table->Initialize();
  // Waits until the capture's first primary slot is filled, so that the pushes below find a
  // capture already set up.
  ASSERT_TRUE(SysEnv::Testing::WaitUntil([&] { return m_Input->Capture().Slots(TableCapture::PRIMARY)[0] != 0; }));
  // The fixed seed gives the same sequence of pauses in each run; the thread timing still varies.
  std::mt19937 random(17);
  uint8_t version = 0;
  for (int round = 0; round < 30; ++round) {
    // The version field has five bits. Thirty rounds give versions 1 to 30, so each PAT differs
    // from the one before in version as well as in PMT PID.
    version = static_cast<uint8_t>((version + 1) & 0x1F);
    const uint16_t pmt = static_cast<uint16_t>(0x100 + round);
    Push(Packets(0, {PatSection(1, version, {{1, pmt}})}, static_cast<uint8_t>(round)));
    // Around the 30 ms timeout: sometimes the next PAT comes first, sometimes the clear.
    XP::CThread::Sleep(20 + random() % 25);
  }
  // From here on the PAT no longer times out: the last one must win.
  m_Table->GetSelector().GetContainer().GetPsiAccess().SetTimeout(Vireo::PsiAccess::PSI_TABLE_PAT, 0);
  const uint16_t last = 0x100 + 29;
  const auto lastList = [&] {
    const std::vector<TableRxFilter::PmtElement_t> list =
        m_Table->GetFilter().GetPmtList(TableRxFilter::INPUT_SELECTION_PRIMARY);
    return list.size() == 1 && list[0].pmtPid == last;
  };
  // Carries on from the continuity counter of the last round, 29.
  uint8_t counter = 30;
  // The last PAT is pushed again on each try, because a clear may have removed it just before the
  // timeout was switched off. Filter list, capture slots and engine row must agree: PID 0x11D is
  // expected as slot value 0x211D and as "285" in the row.
  ASSERT_TRUE(SysEnv::Testing::WaitUntil(
      [&] {
        Push(Packets(0, {PatSection(1, version, {{1, last}})}, counter++));
        XP::CThread::Sleep(5);
        const std::vector<uint32_t> slots = m_Input->Capture().Slots(TableCapture::PRIMARY);
        return lastList() && std::find(slots.begin(), slots.end(), 0x2000u | last) != slots.end() &&
               Var("patentryPid", ".1.1") == std::to_string(last);
      },
      20000));
}

// Holds the destruction of the selector open for a while once it has begun, so that a
// filter thread still running then is seen calling its waits.
class SelectorGoing : public LogCapture {
 public:
  SelectorGoing() : LogCapture("kestrel.input.ts.serviceselector.1") {}
  std::atomic<bool> going{false};

 protected:
  // Runs on the thread that logs, here the one destroying the selector, so the sleep holds the
  // destructor. The flag is set before the sleep so that a wait starting during those 60 ms is
  // counted.
  void _append(const log4cpp::LoggingEvent& event) override {
    LogCapture::_append(event);
    if (event.message.find("~ServiceSelector") == std::string::npos) return;
    going = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
  }
};

TEST_F(RoadTest, DestroyingTheRoadWhileAStreamPlaysIsClean) {
  const std::string file = std::string(VIREO_TEST_STREAMS_DIR) + "/three.ts";
  std::vector<Vireo::TsPacket> stream = VireoTest::ReadTsFile(file);
  if (stream.empty()) {  // no ffmpeg: a hand-made program
    stream = Packets(0, {PatSection(1, 0, {{1, 0x100}})});
    for (const Vireo::TsPacket& p : Packets(0x100, {PmtSection(1, 0, 0x101, {{0x02, 0x101, {}}})}))
      stream.push_back(p);
  }
  // Loss timeouts longer than the selector's table selections (400 ms of swap pauses on the
  // filter's thread after each table change), so the tables settle while the stream plays.
  SetTimeouts(5000);
  m_Engine->UpdateVar("inputPrimarySrc", Talon::COid(0), ".2");
  std::atomic<bool> playing{true};
  std::thread player([&] {
    while (playing) {
      // Sends 50 packets, then pauses 2 ms; the last batch may be shorter. With 120 packets the
      // batches are 0-49, 50-99 and 100-119, after which the outer loop starts over.
      for (size_t i = 0; i < stream.size() && playing; i += 50) {
        for (size_t j = i; j < std::min(stream.size(), i + 50); ++j) m_Input->Push(stream[j].GetBytes(), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
  });
  {
    ScheduleThread scheduleThread(m_Schedule);
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE(round);
      // The engine outlives the rounds. Without this, rows left by the previous round would end
      // the wait below before the new road had done anything.
      m_Engine->RemoveAllRows("SiService", Talon::COid(1));
      Build();
      SelectorGoing selector;
      std::atomic<int> lateWaits{0};
      // Installed before Initialize, so the filter's waits go through it from the start. The
      // lambda refers to two locals of this round, which outlive the reset of m_Table below.
      m_Table->GetFilter().SetSleep([&](unsigned int ms) {
        if (selector.going) ++lateWaits;
        return XP::CThread::Sleep(ms);
      });
      m_Table->Initialize();
      // An EXPECT and not an ASSERT: returning early would destroy the player thread while it is
      // still joinable, which ends the process.
      EXPECT_TRUE(SysEnv::Testing::WaitUntil([&] { return Rows("SiService") > 0; }, 20000));
      m_Txn.Clear();
      m_Table.reset();
      // The filter's threads end before any part of the road goes.
      EXPECT_TRUE(selector.going);
      EXPECT_EQ(lateWaits, 0);
    }
  }
  // The player loops until this flag falls, so it must be cleared before the join.
  playing = false;
  player.join();
}
