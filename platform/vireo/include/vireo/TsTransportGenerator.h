// A constant-rate transport-stream multiplexer with its own output thread "Vireo-TsGen": it
// turns a program map and access units into packets at the set bit rate, paced in real
// time, and hands each (packet, stamp) to its subscribers; the stamp is the packet's slot
// on the wall clock (27 MHz ticks of XP::Time::GetTicks27M).
//
// Output: PAT and PMT every PSI interval, SDT (service and provider names) every SI
// interval, written with the layer's section writer; the PCR on the program's PCR PID (the
// first video stream when the map names none) every PCR interval, on a data packet or an
// adaptation-only one; PES packets with PTS and DTS; null packets to fill the rate;
// continuity counted per PID. Interval_t is the PSI, PCR and SI intervals in ms; they apply
// with timing method 1, otherwise 100, 40 and 2000.
//
// Timing: a program's clock (SetStc) maps stream time to the wall. The PCR written at a
// slot is that clock at the slot minus the delay, so an access unit is sent within the delay
// before its DTS on the PCR timeline: it starts no earlier than DTS - delay and, while the
// rate suffices, has left whole before DTS (a unit that cannot is sent late and counted).
// Units of a program without a clock are dropped and counted (Stop forgets the clocks).
//
// Bounds and refusals: a program map with a PID outside 0x0010-0x1FFE, or one PID twice, is
// refused with an error line and the previous map stays (the PMT PID, 0x1000 unless the
// program names one, and the SDT's 0x0011 count as used); an empty map means no program.
// Each stream queues at most kMaxQueuedUnits units; more are dropped and counted; packets
// come from a pool, and a slot finding it empty stays null (counted). At rate 0
// nothing is sent and arriving units are dropped and counted. The rate may change while
// running.
//
// Threads: setters and PutAccessUnit from any thread (m_Lock guards the state); packets
// leave on the output thread outside the lock. Tests use an injected clock without a
// thread and call Produce.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "CFunctor.h"
#include "CSubscriberList.h"
#include "CUncopyable.h"
#include "vireo/AccessUnit.h"
#include "vireo/BufferPool.h"
#include "vireo/Program.h"
#include "vireo/Stc.h"
#include "vireo/TsPacket.h"

namespace Vireo {

class TsTransportGenerator : private XP::CUncopyable {
 public:
  struct Interval_t {
    uint16_t psi = 100;  // ms between PAT/PMT
    uint16_t pcr = 40;   // ms between PCRs
    uint16_t si = 2000;  // ms between SDTs
  };
  struct Counters_t {
    uint64_t packets = 0;
    uint64_t nullPackets = 0;
    uint64_t unitsWithoutClock = 0;
    uint64_t unitsWithoutTime = 0;  // no PTS or DTS
    uint64_t unitsOverflow = 0;   // queue full
    uint64_t unitsUnknownPid = 0; // PID not in the map
    uint64_t unitsWithoutRate = 0;
    uint64_t lateUnits = 0;       // not whole before their DTS
    uint64_t poolExhausted = 0;   // slots left null: subscribers held every packet buffer
  };
  typedef XP::CFunctor<void(const TsPacket&, unsigned long long)> PacketFunctor_t;
  typedef std::function<uint64_t()> Clock_t;  // 27 MHz ticks

  static constexpr unsigned int kMaxQueuedUnits = 512;
  static constexpr uint16_t kPmtPid = 0x1000;
  static constexpr uint16_t kSdtPid = 0x0011;

  TsTransportGenerator();
  // With an injected clock and no thread: Start arms it, Produce sends.
  explicit TsTransportGenerator(Clock_t clock);
  ~TsTransportGenerator();

  void SetCustomTimingIntervals(const Interval_t& intervals);
  void SetTimingIntervalMethod(uint32_t method);
  void SetDelay(uint32_t ms);
  void SetBitrate(uint64_t bitrate);
  bool PutProgramMap(const std::map<uint32_t, Program>& programs);
  void PutAccessUnit(uint32_t pid, const AccessUnit& unit);
  void SetStc(uint32_t program, const std::shared_ptr<const Stc>& stc);
  void SetStc(uint32_t program, const Stc* stc);  // not owned: the caller keeps it alive
  void Start();
  void Stop();

  void SubscribeTsPacket(const PacketFunctor_t& functor) { m_Subscribers.Subscribe(functor); }
  void UnsubscribeTsPacket(const PacketFunctor_t& functor) { m_Subscribers.Unsubscribe(functor); }

  // Sends every slot due up to wall (injected clock); the number of packets sent.
  unsigned int Produce(uint64_t wall);
  Counters_t GetCounters() const;

 private:
  struct Stream_t;
  struct Slot_t;

  void Init();
  void ThreadBody();
  // Under m_Lock: fills out with the packets of the slots due up to wall.
  void Fill(uint64_t wall, std::vector<std::pair<TsPacket, uint64_t>>& out);
  TsPacket NextPacket(uint64_t slot);
  TsPacket TablePacket();
  TsPacket StreamPacket(Stream_t& s, bool withPcr, const Pcr& pcr, uint64_t slot);
  TsPacket PcrOnlyPacket(uint16_t pid, const Pcr& pcr);
  void BuildTables();
  void QueueTables(bool psi, bool si);
  Pcr PcrAt(uint64_t wall) const;
  Interval_t Intervals() const;
  uint64_t SlotTime(uint64_t index) const;
  XP::CSlice<unsigned char> NewPacketBuffer();

  Clock_t m_Clock;
  bool m_OwnThread;
  mutable std::mutex m_Lock;  // guards everything below but m_Thread and m_Subscribers
  std::condition_variable m_Wake;
  bool m_Running = false;
  bool m_Quit = false;
  Interval_t m_Custom;
  uint32_t m_Method = 0;
  uint64_t m_DelayTicks = 0;
  uint64_t m_Bitrate = 0;
  std::map<uint32_t, Program> m_Programs;
  std::map<uint32_t, std::shared_ptr<const Stc>> m_Clocks;  // by program number
  std::map<uint16_t, Stream_t*> m_Streams;                  // by PID, owned
  uint16_t m_PcrPid = 0x1FFF;
  uint32_t m_PcrProgram = 0;
  uint8_t m_TableVersion = 0;
  std::vector<XP::CSlice<unsigned char>> m_PatSections, m_PmtSections, m_SdtSections;
  std::vector<TsPacket> m_PendingTables;
  size_t m_PendingIndex = 0;
  uint8_t m_PatCc = 0, m_PmtCc = 0, m_SdtCc = 0;
  // Slots: slot k of the run is at m_RunStart + k x 1504 / rate seconds.
  uint64_t m_RunStart = 0;
  uint64_t m_RunRate = 0;
  uint64_t m_NextSlot = 0;
  uint64_t m_NextPsi = 0, m_NextSi = 0, m_NextPcr = 0;
  Counters_t m_Counters;
  BufferPool m_Pool;
  TsPacket m_Null;
  std::vector<std::pair<TsPacket, uint64_t>> m_Batch;  // output thread only
  std::thread m_Thread;
  XP::CSubscriberList<void(const TsPacket&, unsigned long long)> m_Subscribers;
};

}  // namespace Vireo
