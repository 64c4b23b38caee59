// The PMT aggregator: its program list and PID map through PAT and PMT changes, the
// complete-list deliveries, and its locking across the two reporting threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "CSchedule.h"
#include "PmtAggregator.h"
#include "TsTestUtil.h"
#include "vireo/TsContainer.h"

namespace {

using namespace VireoTest;
typedef PmtAggregator::PidMap_t PidMap;

Vireo::SectionList PatList(const std::vector<std::pair<uint16_t, uint16_t>>& programs, uint8_t version = 0) {
  return Vireo::SectionList(std::vector<Slice>{PatSection(1, version, programs)});
}

Vireo::SectionList PmtList(uint16_t program, uint16_t pcr, const std::vector<uint16_t>& pids) {
  std::vector<Es> streams;
  for (uint16_t pid : pids)
    streams.push_back({0x1B, pid, {}});
  return Vireo::SectionList(std::vector<Slice>{PmtSection(program, 0, pcr, streams)});
}

// Records every map it is handed.
struct MapReceiver {
  std::mutex lock;
  std::vector<PidMap> maps;
  void OnMap(const PidMap& map) {
    std::lock_guard<std::mutex> l(lock);
    maps.push_back(map);
  }
  PmtAggregator::Receiver_t Functor() {
    return XP::INTERNAL::GetFunctorFactory(&MapReceiver::OnMap).Bind<&MapReceiver::OnMap>(this);
  }
  std::vector<PidMap> Take() {
    std::lock_guard<std::mutex> l(lock);
    std::vector<PidMap> out;
    out.swap(maps);
    return out;
  }
};

class PmtAggregatorTest : public testing::Test {
 protected:
  PmtAggregatorTest()
      : container(schedule, Vireo::TsContainer::PacketHook_t(), true, false, false),
        aggregator(container.GetPsiAccess(), schedule, Talon::COid(1)) {
    aggregator.Subscribe(receiver.Functor());
  }
  XP::CSchedule schedule;
  Vireo::TsContainer container;
  PmtAggregator aggregator;
  MapReceiver receiver;
};

TEST_F(PmtAggregatorTest, CompletesOnceEveryListedProgramsPmtIsIn) {
  aggregator.HandleNewPat(PatList({{0, 0x10}, {1, 0x100}, {2, 0x200}}));  // program 0 has no PMT
  aggregator.HandleNewPmt(PmtList(1, 0x101, {0x101, 0x102}));
  aggregator.HandleNewPmt(PmtList(1, 0x101, {0x101, 0x102}));  // twice counts once
  EXPECT_TRUE(receiver.Take().empty());
  aggregator.HandleNewPmt(PmtList(2, 0x201, {0x202}));
  const PidMap full = {{0x101, 1}, {0x102, 1}, {0x201, 2}, {0x202, 2}};
  EXPECT_EQ(receiver.Take(), std::vector<PidMap>{full});
  // A PMT of a program the PAT does not list changes nothing, but the map goes out again.
  aggregator.HandleNewPmt(PmtList(9, 0x901, {0x902}));
  EXPECT_EQ(receiver.Take(), std::vector<PidMap>{full});
  // A late subscriber gets the complete map at once.
  MapReceiver late;
  aggregator.Subscribe(late.Functor());
  EXPECT_EQ(late.Take(), std::vector<PidMap>{full});
  aggregator.Unsubscribe(late.Functor());

  // A cleared PMT: the flag and the map stay, so the same map goes out again.
  aggregator.HandleClearedPmt(PmtList(2, 0x201, {0x202}));
  EXPECT_EQ(receiver.Take(), std::vector<PidMap>{full});
  // A new PAT keeps program 1's presence and drops program 2, whose PIDs stay in the map.
  aggregator.HandleNewPat(PatList({{1, 0x100}, {3, 0x300}}, 1));
  aggregator.HandleNewPmt(PmtList(3, 0x301, {0x301}));
  PidMap withThree = full;
  withThree[0x301] = 3;
  EXPECT_EQ(receiver.Take(), std::vector<PidMap>{withThree});
  // A cleared PAT sends the emptied map once more, then the list is incomplete.
  aggregator.HandleClearedPat(PatList({}));
  EXPECT_EQ(receiver.Take(), std::vector<PidMap>{PidMap()});
  aggregator.HandleClearedPmt(PmtList(3, 0x301, {0x301}));
  EXPECT_TRUE(receiver.Take().empty());
}

TEST_F(PmtAggregatorTest, EmptyPatCompletesAtTheNextPmtAndOwnersMayDeclareCompletion) {
  aggregator.HandleNewPat(PatList({}));
  aggregator.HandleNewPmt(PmtList(5, 0x501, {}));
  EXPECT_EQ(receiver.Take(), std::vector<PidMap>{PidMap()});  // sent unchanged: program 5 is not listed
  aggregator.HandleNewPat(PatList({{1, 0x100}, {2, 0x200}}, 1));
  aggregator.HandleNewPmt(PmtList(1, 0x101, {}));
  EXPECT_TRUE(receiver.Take().empty());
  aggregator.SignalCompleteList();
  EXPECT_EQ(receiver.Take(), (std::vector<PidMap>{PidMap{{0x101, 1}}}));
}

TEST_F(PmtAggregatorTest, MapOfAStreamEqualsFfprobe) {
  const std::string base = std::string(VIREO_TEST_STREAMS_DIR) + "/three";
  std::ifstream probe(base + ".json");
  if (!probe)
    GTEST_SKIP() << "no " << base << ".json";
  PidMap expected;
  const nlohmann::json probed = nlohmann::json::parse(probe);
  for (const nlohmann::json& program : probed["programs"]) {
    expected[program["pcr_pid"].get<unsigned short>()] = program["program_num"];
    for (const nlohmann::json& stream : program["streams"])
      expected[static_cast<unsigned short>(std::stoul(stream["id"].get<std::string>(), nullptr, 16))] =
          program["program_num"];
  }
  Feed(container, ReadTsFile(base + ".ts"));
  std::vector<PidMap> maps = receiver.Take();
  ASSERT_FALSE(maps.empty());
  EXPECT_EQ(maps.front(), expected);
}

// A subscriber that, while a complete map is being handed out (the aggregator's mutex held
// on this thread), lets another thread run a new PAT and then subscribes once more.
struct ReentrantReceiver {
  PmtAggregator* aggregator;
  MapReceiver* late;
  std::atomic<bool> inside{false};
  bool once = false;
  void OnMap(const PidMap&) {
    if (once)
      return;
    once = true;
    inside = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the PAT thread reaches the aggregator
    aggregator->Subscribe(late->Functor());
  }
};

TEST_F(PmtAggregatorTest, NewPatWaitsForAHandlerOnAnotherThread) {
  aggregator.HandleNewPat(PatList({{1, 0x100}}));
  MapReceiver late;
  ReentrantReceiver reentrant{&aggregator, &late};
  aggregator.Subscribe(XP::INTERNAL::GetFunctorFactory(&ReentrantReceiver::OnMap)
                           .Bind<&ReentrantReceiver::OnMap>(&reentrant));
  std::thread pmtThread([&] { aggregator.HandleNewPmt(PmtList(1, 0x101, {0x102})); });
  while (!reentrant.inside)
    std::this_thread::yield();
  std::thread patThread([&] { aggregator.HandleNewPat(PatList({{1, 0x100}, {2, 0x200}}, 1)); });
  pmtThread.join();
  patThread.join();
  // The new PAT could not reset the flag while the complete map was being handed out.
  EXPECT_EQ(late.Take(), (std::vector<PidMap>{PidMap{{0x101, 1}, {0x102, 1}}}));
}

// A subscriber that holds the delivering thread (and the aggregator's mutex) for a while.
struct SlowReceiver {
  std::atomic<bool> armed{false}, inside{false};
  void OnMap(const PidMap&) {
    if (!armed)
      return;
    inside = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
};

TEST_F(PmtAggregatorTest, SubscribeWaitsForAHandlerOnAnotherThread) {
  aggregator.HandleNewPat(PatList({{1, 0x100}}));
  aggregator.HandleNewPmt(PmtList(1, 0x101, {0x102}));
  SlowReceiver slow;
  aggregator.Subscribe(XP::INTERNAL::GetFunctorFactory(&SlowReceiver::OnMap).Bind<&SlowReceiver::OnMap>(&slow));
  slow.armed = true;
  std::thread clearing([&] { aggregator.HandleClearedPat(PatList({})); });
  while (!slow.inside)
    std::this_thread::yield();
  // The cleared PAT is being handed out: once it is done the list is incomplete, so a
  // subscriber joining now gets nothing.
  MapReceiver late;
  aggregator.Subscribe(late.Functor());
  clearing.join();
  EXPECT_TRUE(late.Take().empty());
}

}  // namespace
