// The shared state behind a TsContainer (internal): which PIDs carry which tables, the
// collection of each table's sections, the tables last reported, their loss timeouts on the
// schedule, the subscriptions and the one queue of reports.
//
// Threads: OnSection on the feeding thread; timeout events on the schedule's thread; the
// rest from any thread. m_Lock guards every member below it; it is never held while a
// receiver runs or while the schedule's lock is wanted by a job of ours. Reports are
// delivered by one thread at a time (m_Delivering). The engine lives as long as its
// container or a pending timeout event: m_Self keeps it until Shutdown.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "CFunctor.h"
#include "CSchedule.h"
#include "CSharedPtr.h"
#include "CUncopyable.h"
#include "SectionAssembler.h"
#include "vireo/Program.h"
#include "vireo/SectionList.h"

namespace log4cpp {
class Category;
}

namespace Vireo {

class Demultiplexer;

class TableEngine : public SectionSink, private XP::CUncopyable {
 public:
  enum Access_e { ACCESS_PSI = 0, ACCESS_SI = 1, ACCESS_PSIP = 2, ACCESS_MAP = 3 };
  // Table roles of a PID.
  enum Role_e { ROLE_PAT = 1, ROLE_CAT = 2, ROLE_PMT = 4, ROLE_SDT = 8, ROLE_PSIP = 16 };
  typedef XP::CFunctor<void(const SectionList&)> Receiver_t;
  typedef std::map<unsigned int, Program> ProgramMap_t;
  typedef XP::CFunctor<void(const ProgramMap_t&)> MapReceiver_t;

  static XP::CSharedPtr<TableEngine> Create(XP::CSchedule& schedule, bool psi, bool si, bool psip);
  ~TableEngine();

  void AttachDemultiplexer(Demultiplexer* demux);
  void OnSection(uint16_t pid, const uint8_t* section, unsigned int size) override;
  uint32_t GetPidGeneration() const { return m_Generation.load(std::memory_order_acquire); }
  // Copies the roles of every PID; the generation they belong to.
  uint32_t CopyPidRoles(std::array<uint8_t, 8192>& roles);
  uint64_t GetDroppedReports() const { return m_DroppedReports.load(std::memory_order_relaxed); }

  // table and change are the access's own enumeration values.
  void Subscribe(Access_e access, int table, int change, uint16_t key, const Receiver_t& receiver);
  void Unsubscribe(Access_e access, int table, int change, uint16_t key, const Receiver_t& receiver);
  void SubscribeMap(const MapReceiver_t& receiver);
  void UnsubscribeMap(const MapReceiver_t& receiver);
  void SetTimeout(Access_e access, int table, unsigned int ms);
  void Stop(Access_e access);
  void Start(Access_e access);
  void SetClock(const XP::CFunctor<uint64_t()>& msClock);
  // The container goes: no more reports or timeouts; waits for a delivery on another thread.
  void Shutdown();

  // A pending timeout of a table.
  void OnTimer(int kind, uint16_t key, uint64_t serial);

 private:
  enum Kind_e { KIND_PAT, KIND_CAT, KIND_PMT, KIND_SDT, KIND_MGT, KIND_TVCT, KIND_COUNT };

  struct Table_t {
    // The version being collected.
    bool collecting = false;
    uint8_t version = 0;
    uint16_t extension = 0;
    uint8_t last = 0;
    unsigned int have = 0;
    std::vector<Section> parts;
    // The table last reported new; empty when none (never, or cleared since).
    SectionList reported;
    uint64_t arrival = 0;  // ms of the clock: the last section of the table taken
    uint64_t serial = 0;   // tells this table's timeout events from a forgotten one's
    bool timerArmed = false;
    XP::CSchedule::CEvent timer;
  };

  struct Report_t {
    Access_e access;
    int table;
    int change;
    uint16_t key;
    SectionList list;
    XP::CSharedPtr<const ProgramMap_t> map;
  };

  struct Subscription_t {
    Access_e access;
    int table;
    int change;
    uint16_t key;
    Receiver_t receiver;
  };

  TableEngine(XP::CSchedule& schedule, bool psi, bool si, bool psip);

  static Access_e AccessOf(Kind_e kind);
  static int TableOf(Kind_e kind);
  static bool KindOf(Access_e access, int table, Kind_e& kind);
  bool TableIdAllowed(uint8_t roles, uint8_t tableId) const;

  uint64_t Now();
  Table_t* Find(Kind_e kind, uint16_t key);
  // Takes a section into the table's collection; true when it completed a table that
  // differs from the one reported, which it now is.
  bool Collect(Table_t& table, const uint8_t* section, unsigned int size, uint64_t now);
  void Forget(Table_t& table);
  void ArmTimer(Kind_e kind, uint16_t key, Table_t& table, uint64_t delay);
  void KeepAlive(Kind_e kind, uint16_t key, Table_t& table);
  void OnNew(Kind_e kind, uint16_t key, Table_t& table);
  void OnCleared(Kind_e kind, uint16_t key);
  void ClearPmts();
  void UpdateRoles();
  void Queue(Kind_e kind, int change, uint16_t key, const SectionList& list);
  void QueueProgramMap();
  XP::CSharedPtr<const ProgramMap_t> BuildProgramMap();
  void Deliver();
  bool IsSubscribed(const Report_t& report, const Receiver_t& receiver) const;
  void WaitUntilNotCalling(std::unique_lock<std::mutex>& lock, const Receiver_t* receiver,
                           const MapReceiver_t* mapReceiver);

  XP::CSchedule& m_Schedule;
  log4cpp::Category& m_Log;
  std::atomic<uint32_t> m_Generation;
  std::atomic<uint64_t> m_DroppedReports;

  std::mutex m_Lock;
  std::condition_variable m_Changed;  // a delivery step ended
  XP::CSharedPtr<TableEngine> m_Self;
  Demultiplexer* m_Demux;
  bool m_Dead;
  bool m_Enabled[3];
  bool m_Stopped[3];
  unsigned int m_Timeouts[KIND_COUNT];
  bool m_HasClock;
  XP::CFunctor<uint64_t()> m_Clock;
  uint64_t m_NextSerial;
  std::array<uint8_t, 8192> m_Roles;
  Table_t m_Pat, m_Cat, m_Sdt, m_Mgt, m_Tvct;
  std::map<uint16_t, Table_t> m_Pmts;          // by program number
  std::map<uint16_t, uint16_t> m_Programs;     // program to PMT PID, of the current PAT
  std::vector<Subscription_t> m_Subscriptions;
  std::vector<MapReceiver_t> m_MapReceivers;
  std::deque<Report_t> m_Queue;
  bool m_Delivering;
  std::thread::id m_DeliveringThread;
  bool m_Calling;  // a receiver runs; which one:
  bool m_CallingMap;
  Receiver_t m_CurrentReceiver;
  MapReceiver_t m_CurrentMapReceiver;
};

}  // namespace Vireo
