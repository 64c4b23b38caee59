// Hand-built tables and streams for the table tests: sections through the section writer,
// packets through the packetizer, a recorder of reports and a stepped schedule.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "CSchedule.h"
#include "CSlice.h"
#include "vireo/SectionList.h"
#include "vireo/TsContainer.h"
#include "vireo/TsPacket.h"

namespace VireoTest {

typedef std::vector<uint8_t> Bytes;
typedef XP::CSlice<unsigned char> Slice;

Bytes ToBytes(const Slice& s);
Slice ToSlice(const Bytes& b);
void Append(Bytes& out, const std::string& text);

struct Es {
  uint8_t type;
  uint16_t pid;
  Bytes descriptors;
};

Slice PatSection(uint16_t tsid, uint8_t version, const std::vector<std::pair<uint16_t, uint16_t>>& programs,
                 uint8_t number = 0, uint8_t last = 0);
Slice PmtSection(uint16_t program, uint8_t version, uint16_t pcrPid, const std::vector<Es>& streams,
                 const Bytes& programInfo = Bytes());
Slice CatSection(uint8_t version, const Bytes& descriptors);
// One service per entry: id and service descriptor 0x48 with raw name bytes.
struct Service {
  uint16_t id;
  uint8_t type;
  Bytes provider;
  Bytes name;
};
Slice SdtSection(uint16_t tsid, uint8_t version, const std::vector<Service>& services);
Slice MgtSection(uint8_t version, const std::vector<std::pair<uint16_t, uint16_t>>& typeAndPid);
// Channels of a TVCT: short name (UTF-16BE, up to 7 units), major, minor, program number.
struct Channel {
  std::u16string name;
  uint16_t major, minor, program;
};
Slice TvctSection(uint16_t tsid, uint8_t version, const std::vector<Channel>& channels);

// Packets of one PID carrying the sections, continuity counting from the given counter.
std::vector<Vireo::TsPacket> Packets(uint16_t pid, const std::vector<Slice>& sections, uint8_t counter = 0);
// A packet from header bytes and payload, stuffed with 0xFF.
Vireo::TsPacket RawPacket(const Bytes& bytes);
void Feed(Vireo::TsContainer& container, const std::vector<Vireo::TsPacket>& packets);
// Every packet of a file, as views of one buffer.
std::vector<Vireo::TsPacket> ReadTsFile(const std::string& path);

// Records the reports it is subscribed for, as lines "<what> <change>[ <key>] v<version>".
class Recorder {
 public:
  void OnNewPat(const Vireo::SectionList& l) { Add("PAT new", l); }
  void OnClearedPat(const Vireo::SectionList& l) { Add("PAT cleared", l); }
  void OnNewPmt(const Vireo::SectionList& l) { Add("PMT new " + std::to_string(l.GetTableIdExtension()), l); }
  void OnClearedPmt(const Vireo::SectionList& l) {
    Add("PMT cleared " + std::to_string(l.GetTableIdExtension()), l);
  }
  void OnNewCat(const Vireo::SectionList& l) { Add("CAT new", l); }
  void OnClearedCat(const Vireo::SectionList& l) { Add("CAT cleared", l); }
  void OnNewSdt(const Vireo::SectionList& l) { Add("SDT new", l); }
  void OnClearedSdt(const Vireo::SectionList& l) { Add("SDT cleared", l); }
  void OnNewMgt(const Vireo::SectionList& l) { Add("MGT new", l); }
  void OnClearedMgt(const Vireo::SectionList& l) { Add("MGT cleared", l); }
  void OnProgramMap(const Vireo::TsContainer::ProgramMap_t& map);

  // Every PSI report of the container, every program.
  void SubscribeAll(Vireo::TsContainer& c);
  void SubscribeMap(Vireo::TsContainer& c);
  std::vector<std::string> Take();
  std::vector<std::string> Lines();
  Vireo::TsContainer::ProgramMap_t LastMap();
  Vireo::SectionList LastList();

  void Add(const std::string& what, const Vireo::SectionList& l);

  std::mutex m_Lock;
  std::vector<std::string> m_Lines;
  Vireo::SectionList m_LastList;
  Vireo::TsContainer::ProgramMap_t m_LastMap;
};

Vireo::PsiAccess::Receiver_t Bound(Recorder& r, void (Recorder::*m)(const Vireo::SectionList&));

// Runs a schedule on the calling thread until every event due within ms has run.
void RunSchedule(XP::CSchedule& schedule, unsigned int ms);

// A clock the test moves by hand (ms).
struct FakeClock {
  std::atomic<uint64_t> now{1000};
  uint64_t Now() { return now.load(); }
  XP::CFunctor<uint64_t()> Functor();
};

}  // namespace VireoTest
