// The programmer over fake loaders, and the completion of a single subsystem's description.
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "CSSInfoFiller.h"
#include "CSSProgrammer.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// A loader whose pieces succeed from a given attempt on (0: never), journalling each call.
class FakeLoader : public ISubsystem {
 public:
  // The journal is held by reference and shared by all loaders of a test, which gives one order of
  // calls across them. It must outlive the loaders.
  FakeLoader(const std::string& name, int succeedsAt, std::vector<std::string>& journal, bool initializes = true)
      : m_Name(name), m_SucceedsAt(succeedsAt), m_Journal(journal), m_Initializes(initializes) {}
  bool Initialize() override {
    m_Journal.push_back(m_Name + " init");
    return m_Initializes;
  }
  bool IsReady() override { return true; }
  uint32_t WriteMaxDataChunk(bool& done, bool) override {
    // The first piece after ResetData is logged as "piece", a later one without it as
    // "piece-continued". A journal with only "piece" therefore proves that every round started the
    // image over.
    m_Journal.push_back(m_Name + (m_Fresh ? " piece" : " piece-continued"));
    m_Fresh = false;
    // With succeedsAt 2 the first call counts to 1 and fails, and the second counts to 2, sets
    // done and returns 100. With 0 the test stops short and done stays false.
    done = m_SucceedsAt > 0 && ++m_Attempts >= m_SucceedsAt;
    return done ? 100 : 0;
  }
  // Only logs and returns 0. Tests see that the programmer chose this path, not that anything was
  // written.
  uint32_t WriteTillDone(bool) override {
    m_Journal.push_back(m_Name + " till-done");
    return 0;
  }
  // The name "unverified" selects the loader whose pieces succeed but whose final check does not.
  bool IsDone() override { return m_Name != "unverified"; }
  void Reset() override {}
  void SetReset() override {}
  void ClearReset() override {}
  void ResetData() override { m_Fresh = true; }

 private:
  std::string m_Name;
  int m_SucceedsAt;
  int m_Attempts = 0;
  bool m_Fresh = true;
  std::vector<std::string>& m_Journal;
  bool m_Initializes;
};

// Takes ownership of loader: it is deleted with the last reference to the entry's pointer. The
// main board's location is what messages print as slot 1.
Subsystem_t Entry(ISubsystem* loader, const std::string& description) {
  Subsystem_t s;
  s.subsystem = XP::CSharedPtr<ISubsystem>(loader);
  s.location = VmxSysConfigTypes::LOCATION_MAIN_BOARD;
  s.description = description;
  return s;
}

TEST(CSSProgrammerTest, LoadsInTurnAndDropsOneThatKeepsFailing) {
  std::vector<std::string> journal;
  // B would need a third piece but gets only one. In round 2 it is the only one left and goes
  // through WriteTillDone instead.
  std::list<Subsystem_t> list{Entry(new FakeLoader("F", 0, journal), "F"), Entry(new FakeLoader("A", 2, journal), "A"),
                              Entry(new FakeLoader("B", 3, journal), "B")};
  CSSProgrammer programmer;
  CaptureStderr();
  programmer.Program(list);
  const std::string err = GetCapturedStderr();
  // Program takes every entry off the list, whether it loaded or was dropped.
  EXPECT_TRUE(list.empty());
  // Round 1: every piece fails. Round 2: F is dropped, A finishes, B is the last one left
  // and is written to its end. Each round starts an image over.
  EXPECT_EQ(journal, (std::vector<std::string>{"F piece", "A piece", "B piece", "F piece", "A piece", "B till-done"}));
  // Only F is reported. B's WriteTillDone returned 0, but its IsDone says true, so no message
  // follows.
  EXPECT_EQ(err, "Subsystem at slot 1 (F) failed to load in 2 rounds and is left out\n");
}

TEST(CSSProgrammerTest, TwoLoadersThatNeverSucceedStillEnd) {
  std::vector<std::string> journal;
  std::list<Subsystem_t> list{Entry(new FakeLoader("X", 0, journal), "X"), Entry(new FakeLoader("Y", 0, journal), "Y")};
  CSSProgrammer programmer;
  CaptureStderr();
  programmer.Program(list);
  GetCapturedStderr();
  // X is dropped after its second failure, which leaves Y as the last one. Y is written to its end
  // once, with no further rounds, so the programmer stops even though nothing ever loads.
  EXPECT_EQ(journal, (std::vector<std::string>{"X piece", "Y piece", "X piece", "Y till-done"}));
}

TEST(CSSProgrammerTest, InitializationFailuresAndUnverifiedLoadsAreReported) {
  std::vector<std::string> journal;
  std::list<Subsystem_t> list{Entry(new FakeLoader("bad", 1, journal, false), "bad"),
                              Entry(new FakeLoader("unverified", 1, journal), "u"),
                              Entry(new FakeLoader("good", 1, journal), "g")};
  // An unknown location is printed as "none" in place of a slot number.
  list.front().location = VmxSysConfigTypes::LOCATION_UNKNOWN;
  CSSProgrammer programmer;
  CaptureStderr();
  programmer.Initialize(list);
  // The entry whose Initialize failed is removed, so Program no longer sees it and the journal
  // gets no piece from it.
  EXPECT_EQ(list.size(), 2u);
  programmer.Program(list);
  EXPECT_EQ(GetCapturedStderr(),
            "Initialization failure for subsystem at slot none\n"
            "Data written, but program verification failed at slot 1\n");
  // Its pointer holds no loader, so the single-entry calls must check that before using it.
  Subsystem_t empty;
  programmer.Initialize(empty);  // nothing to do for an empty entry
  programmer.Program(empty);
}

TEST(CSSInfoFillerTest, CompletesFromTheFirstMatchingEntry) {
  ProgSubsystemInfo_t main;
  main.location = VmxSysConfigTypes::LOCATION_MAIN_BOARD;
  main.description = "HISI_AV";
  main.binFile = "/usr/share/sw/update.zip";
  main.boardId = 0x534;
  // A copy, so both entries share location and board id. A search by location alone therefore
  // finds main, which comes first and has no type.
  ProgSubsystemInfo_t vixs = main;
  vixs.description = "MAIN_VIXS";
  vixs.type = VmxSysConfigTypes::PROGRAM_TYPE_SPI_VIXS_SW;
  vixs.binFile = "/usr/share/sw/vixs.bin";
  vixs.bitFile = "/usr/share/sw/vixs.bit";
  const std::list<ProgSubsystemInfo_t> list{main, vixs};
  const auto L1 = VmxSysConfigTypes::LOCATION_MAIN_BOARD, L0 = VmxSysConfigTypes::LOCATION_UNKNOWN;
  const auto T1 = VmxSysConfigTypes::PROGRAM_TYPE_SPI_VIXS_SW, T0 = VmxSysConfigTypes::PROGRAM_TYPE_NONE;
  // Fields the caller gave are kept and only missing ones are filled in. The type plays no part in
  // the search: location 1 with the spivixssw type still finds the untyped first entry and takes
  // its update.zip. An unknown description fails without a message.
  struct Case {
    const char* name;
    VmxSysConfigTypes::Location_e location;
    const char* description;
    VmxSysConfigTypes::ProgramType_e type;
    const char* bin;
    bool ok;
    const char* message;
    const char* binAfter;
    const char* descriptionAfter;
  } cases[] = {
      {"nothing to find by", L0, "", T1, "/x.bin", false, "Need at least location or description for single subsystem programming.\n", "", ""},
      {"location: the first entry, which has no type", L1, "", T0, "", false, "Missing type for single subsystem programming.\n", "", ""},
      {"location and type: the first entry's image", L1, "", T1, "", true, "", "/usr/share/sw/update.zip", "HISI_AV"},
      {"given image kept", L1, "", T1, "/x.bin", true, "", "/x.bin", "HISI_AV"},
      {"description", L0, "MAIN_VIXS", T0, "", true, "", "/usr/share/sw/vixs.bin", "MAIN_VIXS"},
      {"both must match", L1, "MAIN_VIXS", T0, "", true, "", "/usr/share/sw/vixs.bin", "MAIN_VIXS"},
      {"no such description", L0, "OTHER", T1, "/x.bin", false, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgSubsystemInfo_t info;
    info.location = c.location;
    info.description = c.description;
    info.type = c.type;
    info.binFile = c.bin;
    CaptureStderr();
    EXPECT_EQ(CSSInfoFiller::FillInfo(list, info), c.ok);
    EXPECT_EQ(GetCapturedStderr(), c.message);
    // After a refusal the fields are not checked, so binAfter and descriptionAfter stay empty in
    // those rows.
    if (!c.ok) continue;
    EXPECT_EQ(info.binFile, c.binAfter);
    EXPECT_EQ(info.description, c.descriptionAfter);
    // Holds also for the row that searched by description only: the location was 0 and comes from
    // the matching entry.
    EXPECT_EQ(info.location, L1);
    EXPECT_EQ(info.boardId, 0x534u);
  }
  // An empty image path with a known type is refused.
  std::list<ProgSubsystemInfo_t> noImage{vixs};
  // The type can be taken from the entry, so the search gets past that check and fails at the
  // image path, which neither side gives.
  noImage.front().binFile.clear();
  ProgSubsystemInfo_t info;
  info.location = L1;
  CaptureStderr();
  EXPECT_FALSE(CSSInfoFiller::FillInfo(noImage, info));
  EXPECT_EQ(GetCapturedStderr(), "Missing path to software bin file.\n");
}

}  // namespace
