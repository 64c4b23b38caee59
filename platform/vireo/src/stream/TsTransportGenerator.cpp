// Constant-rate transport-stream multiplexer (see TsTransportGenerator.h).
#include "vireo/TsTransportGenerator.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>

#include <log4cpp/Category.hh>

#include "Time.h"
#include "vireo/SectionPacketizer.h"
#include "vireo/SectionWriter.h"

namespace Vireo {

namespace {

// Multiplexes access units, PAT, PMT, SDT and PCR into a transport stream of constant rate. Time
// is cut into slots of one packet each, spaced by the bitrate; Fill() walks the slots that are due
// and NextPacket() picks for each a table, a PCR, stream data or a null packet. Produce() hands
// the batches to the subscribers, driven by the object's own thread or, when a clock is passed in,
// by the caller. PutAccessUnit() accepts a unit only after the program map, the bitrate and the
// program's clock are set. m_Lock guards the shared state.
log4cpp::Category& Log() { return log4cpp::Category::getInstance("vireo.TsTransportGenerator"); }

constexpr uint64_t kTicksPerMs = Pcr::CLOCK_FREQUENCY / 1000;
// 188 x 8 = 1504 bits, the size of one slot.
constexpr uint64_t kBitsPerPacket = TsPacket::SIZE * 8;
// PIDs below 0x0010 are reserved for tables, and 0x1FFF is the null PID.
constexpr uint16_t kMinPid = 0x0010;
constexpr uint16_t kMaxPid = 0x1FFE;
constexpr unsigned int kPoolPackets = 8192;
constexpr unsigned int kMaxBurst = 4096;  // slots sent in one go before yielding the lock
// 5400000 ticks, or 200 ms.
constexpr uint64_t kMaxBehindTicks = Pcr::CLOCK_FREQUENCY / 5;  // further behind: skip ahead

// Streams of the same kind share an id; the PID tells them apart.
uint8_t StreamIdOf(Program::StreamType_e type) {
  if (Program::IsVideoType(type)) return 0xE0;
  switch (type) {
    case Program::STREAM_TYPE_MPEG1_AUDIO:
    case Program::STREAM_TYPE_MPEG2_AUDIO:
    case Program::STREAM_TYPE_AAC:
    case Program::STREAM_TYPE_AAC_LATM:
      return 0xC0;
    default:
      return 0xBD;  // private stream 1: AC-3, E-AC-3, subtitles, teletext, data
  }
}

// Spreads the 33-bit, 90 kHz time over 5 bytes in groups of 3, 15 and 15 bits, each closed by a
// marker bit. The prefix is 2 for a lone PTS, 3 for a PTS followed by a DTS, and 1 for that DTS.
// Base 90000 with prefix 2 gives 21 00 05 BF 21 in hex.
void PutTimestamp(unsigned char* p, uint8_t prefix, uint64_t base) {
  p[0] = static_cast<unsigned char>((prefix << 4) | (((base >> 30) & 0x07) << 1) | 1);
  p[1] = static_cast<unsigned char>(base >> 22);
  p[2] = static_cast<unsigned char>((((base >> 15) & 0x7F) << 1) | 1);
  p[3] = static_cast<unsigned char>(base >> 7);
  p[4] = static_cast<unsigned char>(((base & 0x7F) << 1) | 1);
}

// Writes 33 bits of base, 6 reserved bits set to one and 9 bits of extension. Base 90000 with
// extension 0 gives 00 00 AF C8 7E 00 in hex.
void PutPcr(unsigned char* p, const Pcr& pcr) {
  uint64_t base = pcr.GetBase();
  uint32_t ext = pcr.GetExtension();
  p[0] = static_cast<unsigned char>(base >> 25);
  p[1] = static_cast<unsigned char>(base >> 17);
  p[2] = static_cast<unsigned char>(base >> 9);
  p[3] = static_cast<unsigned char>(base >> 1);
  p[4] = static_cast<unsigned char>(((base & 1) << 7) | 0x7E | ((ext >> 8) & 1));
  p[5] = static_cast<unsigned char>(ext);
}

}  // namespace

// One elementary stream: its queue of units and the PES being sent.
struct TsTransportGenerator::Stream_t {
  uint16_t pid = 0;
  uint32_t program = 0;
  uint8_t streamId = 0xBD;
  bool video = false;
  // Continuity counter for the next packet with payload, not the last one sent.
  uint8_t cc = 0;
  std::vector<AccessUnit> queue;  // ring of kMaxQueuedUnits
  unsigned int head = 0, count = 0;
  bool active = false;            // a PES is being sent
  // Room for the largest header built here: 9 fixed bytes and two timestamps of 5.
  unsigned char header[19];
  unsigned int headerSize = 0;
  XP::CSlice<unsigned char> payload;
  unsigned int sent = 0;          // bytes of header + payload sent
  // DTS of the unit being sent, kept here because the unit has already left the queue.
  Pcr dts;

  Stream_t() : queue(kMaxQueuedUnits) {}
  unsigned int Total() const { return headerSize + payload.GetSize(); }
  const AccessUnit& Head() const { return queue[head]; }
  // Needs count above 0. The slot is overwritten with an empty unit so that the ring does not hold
  // on to the data of a unit already taken.
  void Pop() {
    queue[head] = AccessUnit();
    head = (head + 1) % kMaxQueuedUnits;
    --count;
  }
};

TsTransportGenerator::TsTransportGenerator()
    : m_Clock(&XP::Time::GetTicks27M), m_OwnThread(true), m_Pool(kPoolPackets, TsPacket::SIZE) {
  Init();
}

// No thread is started; packets come out only when the caller runs Produce().
TsTransportGenerator::TsTransportGenerator(Clock_t clock)
    : m_Clock(clock ? clock : Clock_t(&XP::Time::GetTicks27M)), m_OwnThread(false), m_Pool(kPoolPackets, TsPacket::SIZE) {
  Init();
}

void TsTransportGenerator::Init() {
  XP::CSlice<unsigned char> null(TsPacket::SIZE);
  std::memset(null.GetBegin(), 0xFF, TsPacket::SIZE);
  null[0] = TsPacket::SYNC_BYTE;
  // PID 0x1FFF, payload only. This one packet is reused for every idle slot, so it takes nothing
  // from the pool.
  null[1] = 0x1F;
  null[2] = 0xFF;
  null[3] = 0x10;
  m_Null = TsPacket(null);
  m_Batch.reserve(kMaxBurst);
  BuildTables();
  // Last, because the thread uses the tables, the null packet and the batch as soon as it runs.
  if (m_OwnThread) m_Thread = std::thread(&TsTransportGenerator::ThreadBody, this);
}

TsTransportGenerator::~TsTransportGenerator() {
  {
    // Set under the lock, so the thread cannot check m_Quit and then miss the wake-up. The join
    // comes before the streams are deleted, as the thread still uses them until then.
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Quit = true;
  }
  m_Wake.notify_all();
  if (m_Thread.joinable()) m_Thread.join();
  m_Subscribers.Clear();
  for (auto& s : m_Streams) delete s.second;
}

void TsTransportGenerator::SetCustomTimingIntervals(const Interval_t& intervals) {
  std::lock_guard<std::mutex> guard(m_Lock);
  m_Custom = intervals;
}

void TsTransportGenerator::SetTimingIntervalMethod(uint32_t method) {
  std::lock_guard<std::mutex> guard(m_Lock);
  m_Method = method;
}

// The delay is taken off the PCR in PcrAt() and does not move the slots or the moment a unit
// starts.
void TsTransportGenerator::SetDelay(uint32_t ms) {
  std::lock_guard<std::mutex> guard(m_Lock);
  m_DelayTicks = static_cast<uint64_t>(ms) * kTicksPerMs;
}

// With a run going on, the new run is anchored at the time the next slot had under the old rate.
// After a rate of 0 there is no such time, so the clock is read instead. Rate 0 halts output
// without ending the run.
void TsTransportGenerator::SetBitrate(uint64_t bitrate) {
  std::lock_guard<std::mutex> guard(m_Lock);
  if (bitrate == m_Bitrate) return;
  m_Bitrate = bitrate;
  if (m_Running) {
    // A new run from the next slot on, so the spacing changes without a jump.
    uint64_t next = m_RunRate ? SlotTime(m_NextSlot) : m_Clock();
    m_RunStart = next;
    m_RunRate = bitrate;
    m_NextSlot = 0;
  }
  m_Wake.notify_all();
}

// Method 1 selects the custom intervals, any other value the defaults of Interval_t. The caller
// holds m_Lock.
TsTransportGenerator::Interval_t TsTransportGenerator::Intervals() const {
  if (m_Method == 1) return m_Custom;
  return Interval_t();
}

// Checks the whole map before touching any state. On success, streams are matched to the old ones
// by PID, the PCR source is chosen again and the tables are rebuilt with a new version.
bool TsTransportGenerator::PutProgramMap(const std::map<uint32_t, Program>& programs) {
  // Refuse what would not make a valid stream; the previous map stays.
  std::set<uint32_t> pids = {kSdtPid};
  // Table PIDs go in first, so a stream that uses one is refused as a duplicate. Programs may
  // share a PMT PID, since the insert result is not looked at here.
  for (const auto& entry : programs) pids.insert(entry.second.pmtPid ? entry.second.pmtPid : kPmtPid);
  for (const auto& entry : programs) {
    for (const Program::Stream_t& s : entry.second.streams) {
      if (s.pid < kMinPid || s.pid > kMaxPid || !pids.insert(s.pid).second) {
        Log().error("PutProgramMap(): program %u refused: PID %u %s", entry.first, s.pid,
                    (s.pid < kMinPid || s.pid > kMaxPid) ? "outside 0x0010-0x1FFE" : "used twice");
        return false;
      }
    }
  }
  std::lock_guard<std::mutex> guard(m_Lock);
  std::map<uint16_t, Stream_t*> old;
  old.swap(m_Streams);
  m_Programs = programs;
  // 0x1FFF stands for no PCR; it also marks that no program has supplied one yet.
  m_PcrPid = 0x1FFF;
  m_PcrProgram = 0;
  for (const auto& entry : programs) {
    const Program& p = entry.second;
    for (const Program::Stream_t& s : p.streams) {
      Stream_t* stream;
      auto it = old.find(static_cast<uint16_t>(s.pid));
      if (it != old.end()) {
        stream = it->second;  // a stream that stays keeps its counter and its queue
        old.erase(it);
      } else {
        stream = new Stream_t();
      }
      stream->pid = static_cast<uint16_t>(s.pid);
      stream->program = entry.first;
      stream->streamId = StreamIdOf(s.type);
      stream->video = Program::IsVideoType(s.type);
      m_Streams[stream->pid] = stream;
    }
    // One PCR serves the whole multiplex, from the first program in number order that yields a
    // PID: its declared PCR PID, else its first video stream, else its first stream.
    if (m_PcrPid == 0x1FFF) {
      uint32_t pcr = p.pcrPid;
      if (pcr == 0)
        for (const Program::Stream_t& s : p.streams)
          if (Program::IsVideoType(s.type)) {
            pcr = s.pid;
            break;
          }
      if (pcr == 0 && !p.streams.empty()) pcr = p.streams[0].pid;
      if (pcr != 0) {
        m_PcrPid = static_cast<uint16_t>(pcr);
        m_PcrProgram = entry.first;
      }
    }
  }
  // What is left in old has no place in the new map and goes together with its queued units.
  for (auto& s : old) delete s.second;
  // The version has 5 bits, so 31 is followed by 0. Receivers take the change as the sign to read
  // the tables again.
  m_TableVersion = static_cast<uint8_t>((m_TableVersion + 1) & 0x1F);
  BuildTables();
  m_NextPsi = m_NextSi = 0;  // the new tables go out at the next slot
  return true;
}

// Builds the sections only; QueueTables() cuts them into packets each time they are due. Runs
// under m_Lock, or from Init() before the thread exists.
void TsTransportGenerator::BuildTables() {
  SectionHeader_t pat;
  pat.tableId = 0x00;
  pat.tableIdExtension = 1;  // transport_stream_id
  pat.version = m_TableVersion;
  std::vector<SectionWriter::Bytes_t> patItems;
  m_PmtSections.clear();
  std::vector<SectionWriter::Bytes_t> services;
  for (const auto& entry : m_Programs) {
    const Program& p = entry.second;
    uint16_t number = static_cast<uint16_t>(entry.first);
    uint16_t pmtPid = p.pmtPid ? static_cast<uint16_t>(p.pmtPid) : kPmtPid;
    // Program number, then three reserved bits and the 13-bit PMT PID: program 1 on PID 0x0100
    // gives 00 01 E1 00 in hex.
    patItems.push_back({static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number),
                        static_cast<uint8_t>(0xE0 | (pmtPid >> 8)), static_cast<uint8_t>(pmtPid)});
    SectionHeader_t pmt;
    pmt.tableId = 0x02;
    pmt.tableIdExtension = number;
    pmt.version = m_TableVersion;
    // Programs other than the PCR source announce 0x1FFF, which means no PCR.
    uint16_t pcr = entry.first == m_PcrProgram ? m_PcrPid : 0x1FFF;
    SectionWriter::Bytes_t fixed = {static_cast<uint8_t>(0xE0 | (pcr >> 8)), static_cast<uint8_t>(pcr), 0xF0, 0x00};
    std::vector<SectionWriter::Bytes_t> es;
    for (const Program::Stream_t& s : p.streams)
      es.push_back({Program::ToIsoStreamType(s.type), static_cast<uint8_t>(0xE0 | (s.pid >> 8)),
                    static_cast<uint8_t>(s.pid), 0xF0, 0x00});
    std::vector<XP::CSlice<unsigned char>> sections = SectionWriter::WriteTable(pmt, fixed, es);
    m_PmtSections.insert(m_PmtSections.end(), sections.begin(), sections.end());

    // The descriptor's length byte ends at 255 and 3 bytes go to the service type and two name
    // lengths. The provider is cut first and the name gets the rest: a provider of 10 characters
    // leaves 242.
    std::string provider = p.providerName.substr(0, 255 - 3);
    std::string name = p.serviceName.substr(0, 255 - 3 - provider.size());
    SectionWriter::Bytes_t d = {0x48, static_cast<uint8_t>(3 + provider.size() + name.size()),
                                static_cast<uint8_t>(p.serviceType ? p.serviceType : 1),
                                static_cast<uint8_t>(provider.size())};
    d.insert(d.end(), provider.begin(), provider.end());
    d.push_back(static_cast<uint8_t>(name.size()));
    d.insert(d.end(), name.begin(), name.end());
    // 0x80 is running status 4 (running) with the scrambling flag clear. The descriptor can reach
    // 2 + 255 = 257 bytes, so its length needs the high bits too.
    SectionWriter::Bytes_t service = {static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number), 0xFC,
                                      static_cast<uint8_t>(0x80 | (d.size() >> 8)), static_cast<uint8_t>(d.size())};
    service.insert(service.end(), d.begin(), d.end());
    services.push_back(service);
  }
  m_PatSections = SectionWriter::WriteTable(pat, SectionWriter::Bytes_t(), patItems);
  SectionHeader_t sdt;
  sdt.tableId = 0x42;
  sdt.tableIdExtension = 1;
  sdt.version = m_TableVersion;
  sdt.privateIndicator = true;
  m_SdtSections = services.empty() ? std::vector<XP::CSlice<unsigned char>>()
                                   : SectionWriter::WriteTable(sdt, SectionWriter::Bytes_t{0x00, 0x01, 0xFF}, services);
}

// Appends the packets of the due tables to the pending list, which NextPacket() empties one per
// slot. The continuity counters are passed into the packetizers and read back, so they run on from
// one repetition to the next.
void TsTransportGenerator::QueueTables(bool psi, bool si) {
  // Cleared only once everything has been sent; otherwise tables still waiting would be lost.
  if (m_PendingIndex >= m_PendingTables.size()) {
    m_PendingTables.clear();
    m_PendingIndex = 0;
  }
  if (psi) {
    SectionPacketizer pat(0x0000, m_PatCc);
    std::vector<TsPacket> p = pat.Packetize(m_PatSections);
    m_PatCc = pat.GetContinuityCounter();
    m_PendingTables.insert(m_PendingTables.end(), p.begin(), p.end());
    if (!m_PmtSections.empty()) {
      // One PMT PID per program; the sections of each program go on its own PID.
      for (const auto& entry : m_Programs) {
        uint16_t pid = entry.second.pmtPid ? static_cast<uint16_t>(entry.second.pmtPid) : kPmtPid;
        std::vector<XP::CSlice<unsigned char>> mine;
        // Bytes 3 and 4 of a section hold the table id extension, here the program number.
        for (const XP::CSlice<unsigned char>& s : m_PmtSections)
          if (((s[3] << 8) | s[4]) == static_cast<int>(entry.first & 0xFFFF)) mine.push_back(s);
        SectionPacketizer pmt(pid, m_PmtCc);
        std::vector<TsPacket> q = pmt.Packetize(mine);
        m_PmtCc = pmt.GetContinuityCounter();
        m_PendingTables.insert(m_PendingTables.end(), q.begin(), q.end());
      }
    }
  }
  if (si && !m_SdtSections.empty()) {
    SectionPacketizer sdt(kSdtPid, m_SdtCc);
    std::vector<TsPacket> p = sdt.Packetize(m_SdtSections);
    m_SdtCc = sdt.GetContinuityCounter();
    m_PendingTables.insert(m_PendingTables.end(), p.begin(), p.end());
  }
}

// Queues a unit for NextPacket() or drops it and counts the reason. The checks run in order, so a
// unit that fails several is counted once, under the first.
void TsTransportGenerator::PutAccessUnit(uint32_t pid, const AccessUnit& unit) {
  std::lock_guard<std::mutex> guard(m_Lock);
  auto it = m_Streams.find(static_cast<uint16_t>(pid));
  // The lookup uses only 16 bits; without the range check PID 0x10100 would land in the stream of
  // PID 0x0100.
  if (it == m_Streams.end() || pid > kMaxPid) {
    ++m_Counters.unitsUnknownPid;
    return;
  }
  Stream_t& s = *it->second;
  if (!unit.GetDts().IsValid()) {
    ++m_Counters.unitsWithoutTime;
    return;
  }
  auto clock = m_Clocks.find(s.program);
  if (clock == m_Clocks.end() || !clock->second) {
    ++m_Counters.unitsWithoutClock;
    return;
  }
  if (m_Bitrate == 0) {
    ++m_Counters.unitsWithoutRate;
    return;
  }
  // A full ring refuses the new unit and keeps the older ones.
  if (s.count >= kMaxQueuedUnits) {
    ++m_Counters.unitsOverflow;
    return;
  }
  s.queue[(s.head + s.count) % kMaxQueuedUnits] = unit;
  ++s.count;
}

void TsTransportGenerator::SetStc(uint32_t program, const std::shared_ptr<const Stc>& stc) {
  std::lock_guard<std::mutex> guard(m_Lock);
  m_Clocks[program] = stc;
}

void TsTransportGenerator::SetStc(uint32_t program, const Stc* stc) {
  // The empty deleter leaves ownership with the caller, who must keep the clock alive until it is
  // replaced, cleared by Stop() or this object is gone.
  SetStc(program, std::shared_ptr<const Stc>(stc, [](const Stc*) {}));
}

void TsTransportGenerator::Start() {
  std::lock_guard<std::mutex> guard(m_Lock);
  if (m_Running) return;
  m_Running = true;
  m_RunStart = m_Clock();
  m_RunRate = m_Bitrate;
  m_NextSlot = 0;
  // Zero deadlines are already past, so tables go out from the first slot and a PCR as soon as a
  // clock gives a valid time.
  m_NextPsi = m_NextSi = m_NextPcr = 0;
  m_Wake.notify_all();
}

void TsTransportGenerator::Stop() {
  std::lock_guard<std::mutex> guard(m_Lock);
  m_Running = false;
  // Queued units, the PES in flight and the clocks belong to the run that ends.
  for (auto& entry : m_Streams) {
    Stream_t& s = *entry.second;
    while (s.count) s.Pop();
    s.active = false;
    s.payload = XP::CSlice<unsigned char>();
  }
  // Clocks must be set again after Stop(), or PutAccessUnit() refuses the units of the next run.
  m_Clocks.clear();
  m_PendingTables.clear();
  m_PendingIndex = 0;
}

TsTransportGenerator::Counters_t TsTransportGenerator::GetCounters() const {
  std::lock_guard<std::mutex> guard(m_Lock);
  return m_Counters;
}

// Computes each slot from its index rather than adding a rounded step, so rounding errors do not
// pile up. Whole seconds are split off to keep the product within 64 bits. At 1504000 bit/s, slot
// 1 lies 27000 ticks (1 ms) after the start and slot 2500 lies 2 s + 13500000 ticks, or 2.5 s.
uint64_t TsTransportGenerator::SlotTime(uint64_t index) const {
  if (m_RunRate == 0) return m_RunStart;
  uint64_t bits = index * kBitsPerPacket;
  return m_RunStart + (bits / m_RunRate) * Pcr::CLOCK_FREQUENCY +
         (bits % m_RunRate) * Pcr::CLOCK_FREQUENCY / m_RunRate;
}

// The PCR runs behind the program clock by the delay, while units start by the undelayed clock.
// With a delay of 500 ms, a unit with DTS 10 s starts when the PCR reads 9.5 s, which leaves 500
// ms to deliver it. Without a usable clock the result is invalid.
Pcr TsTransportGenerator::PcrAt(uint64_t wall) const {
  auto clock = m_Clocks.find(m_PcrProgram);
  if (clock == m_Clocks.end() || !clock->second) return Pcr();
  Pcr now = clock->second->GetStreamTime(wall);
  return now.IsValid() ? now - m_DelayTicks : now;
}

XP::CSlice<unsigned char> TsTransportGenerator::NewPacketBuffer() {
  return m_Pool.GetBuffer();  // NextPacket made sure one is free
}

TsPacket TsTransportGenerator::PcrOnlyPacket(uint16_t pid, const Pcr& pcr) {
  XP::CSlice<unsigned char> b = NewPacketBuffer();
  unsigned char* p = b.GetBegin();
  p[0] = TsPacket::SYNC_BYTE;
  p[1] = static_cast<unsigned char>(pid >> 8);
  p[2] = static_cast<unsigned char>(pid);
  auto it = m_Streams.find(pid);
  // A packet without payload does not advance the counter, so it repeats the last value sent: a
  // next value of 0 gives 15.
  uint8_t cc = it != m_Streams.end() ? static_cast<uint8_t>((it->second->cc - 1) & 0x0F) : 0;  // unchanged
  p[3] = static_cast<unsigned char>(0x20 | cc);  // adaptation field only
  // The adaptation field fills the packet: 188 - 4 header bytes - this length byte.
  p[4] = 183;
  p[5] = 0x10;  // PCR flag
  PutPcr(p + 6, pcr);
  std::memset(p + 12, 0xFF, TsPacket::SIZE - 12);
  return TsPacket(b);
}

// Sends the next piece of the active PES and advances s.sent; the caller must have set up the PES
// and checked that the pool has a buffer. A last piece that does not fill the packet is padded
// through the adaptation field.
TsPacket TsTransportGenerator::StreamPacket(Stream_t& s, bool withPcr, const Pcr& pcr, uint64_t slot) {
  (void)slot;
  XP::CSlice<unsigned char> b = NewPacketBuffer();
  unsigned char* p = b.GetBegin();
  bool start = s.sent == 0;
  unsigned int left = s.Total() - s.sent;
  unsigned int adaptation = withPcr ? 8 : 0;  // length byte, flags, PCR
  unsigned int room = TsPacket::SIZE - 4 - adaptation;
  unsigned int take = left < room ? left : room;
  // Room is 184 bytes, or 176 with a PCR. With 100 bytes left the field takes 84 and its length
  // byte says 83. With 183 left the field is the length byte alone, holding 0, and no flags
  // follow.
  if (take < room) adaptation = TsPacket::SIZE - 4 - take;  // stuff the rest
  p[0] = TsPacket::SYNC_BYTE;
  p[1] = static_cast<unsigned char>((start ? 0x40 : 0) | (s.pid >> 8));
  p[2] = static_cast<unsigned char>(s.pid);
  p[3] = static_cast<unsigned char>((adaptation ? 0x30 : 0x10) | s.cc);
  s.cc = static_cast<uint8_t>((s.cc + 1) & 0x0F);
  unsigned int at = 4;
  if (adaptation) {
    p[4] = static_cast<unsigned char>(adaptation - 1);
    if (adaptation > 1) {
      p[5] = static_cast<unsigned char>((withPcr ? 0x10 : 0) | (start && s.video ? 0x40 : 0));
      unsigned int used = 2;
      if (withPcr) {
        PutPcr(p + 6, pcr);
        used += 6;
      }
      std::memset(p + 4 + used, 0xFF, adaptation - used);
    }
    at += adaptation;
  }
  // Copy from the PES header, then from the unit's bytes.
  unsigned int copied = 0;
  // Runs at most twice: the header part, if any is left, then the payload.
  while (copied < take) {
    unsigned int pos = s.sent + copied;
    if (pos < s.headerSize) {
      unsigned int n = std::min(s.headerSize - pos, take - copied);
      std::memcpy(p + at + copied, s.header + pos, n);
      copied += n;
    } else {
      unsigned int n = take - copied;
      std::memcpy(p + at + copied, s.payload.GetBegin() + (pos - s.headerSize), n);
      copied += n;
    }
  }
  s.sent += take;
  if (s.sent >= s.Total()) {
    s.active = false;
    // Releases the unit's data as soon as its last byte is copied.
    s.payload = XP::CSlice<unsigned char>();
  }
  return TsPacket(b);
}

// Picks the packet for one slot, in order of priority: pending tables, a due PCR, the stream with
// the earliest DTS, a null packet. The caller holds m_Lock.
TsPacket TsTransportGenerator::NextPacket(uint64_t slot) {
  // Checked before any deadline or counter of a stream moves, so tables and PCR that are due are
  // only put off to a later slot. One call takes at most one buffer.
  if (m_Pool.GetFreeCount() == 0) {
    // Subscribers hold every packet buffer: the slot stays empty rather than allocate.
    ++m_Counters.poolExhausted;
    return m_Null;
  }
  Interval_t iv = Intervals();
  bool psi = slot >= m_NextPsi;
  bool si = slot >= m_NextSi;
  if (psi || si) {
    QueueTables(psi, si);
    if (psi) m_NextPsi = slot + iv.psi * kTicksPerMs;
    if (si) m_NextSi = slot + iv.si * kTicksPerMs;
  }
  if (m_PendingIndex < m_PendingTables.size()) return m_PendingTables[m_PendingIndex++];

  Pcr now = PcrAt(slot);
  auto pcrStream = m_Streams.find(m_PcrPid);
  if (now.IsValid() && slot >= m_NextPcr && pcrStream != m_Streams.end()) {
    m_NextPcr = slot + iv.pcr * kTicksPerMs;
    Stream_t& s = *pcrStream->second;
    // A PES under way on the PCR PID carries the PCR along with its data; otherwise a packet of
    // its own is spent on it.
    if (s.active) return StreamPacket(s, true, now, slot);
    return PcrOnlyPacket(m_PcrPid, now);
  }

  // The earliest unit that is under way or whose window has opened.
  Stream_t* best = nullptr;
  // The choice is made anew for every slot, so packets of several streams interleave, and a unit
  // with an earlier DTS can overtake a longer one that is still being sent.
  for (auto& entry : m_Streams) {
    Stream_t& s = *entry.second;
    Pcr dts;
    if (s.active) {
      dts = s.dts;
    } else if (s.count) {
      dts = s.Head().GetDts();
      auto clock = m_Clocks.find(s.program);
      if (clock == m_Clocks.end() || !clock->second) continue;
      Pcr programNow = clock->second->GetStreamTime(slot);  // the clock before the delay
      if (!programNow.IsValid() || programNow.IsEarlierThan(dts)) continue;  // window not open
    } else {
      continue;
    }
    if (!best || dts.IsEarlierThan(best->active ? best->dts : best->Head().GetDts())) best = &s;
  }
  if (!best) return m_Null;
  if (!best->active) {
    // Start the unit's PES.
    const AccessUnit& u = best->Head();
    Pcr pts = u.GetPts(), dts = u.GetDts();
    // A DTS equal to the PTS is left out, which saves 5 bytes.
    bool withDts = pts.IsValid() && dts.IsValid() && dts != pts;
    unsigned char* h = best->header;
    h[0] = 0;
    h[1] = 0;
    h[2] = 1;
    h[3] = best->streamId;
    unsigned int headerData = withDts ? 10 : 5;
    // Counts the bytes after the length field: 3 for flags and header length, the timestamps and
    // the unit. An audio unit of 1000 bytes with only a PTS gives 1008. Video is sent with 0, for
    // unbounded, and so is a length that does not fit 16 bits.
    unsigned int length = 3 + headerData + u.GetSize();
    unsigned int field = (best->video || length > 0xFFFF) ? 0 : length;
    h[4] = static_cast<unsigned char>(field >> 8);
    h[5] = static_cast<unsigned char>(field);
    h[6] = 0x84;  // '10', data aligned
    h[7] = withDts ? 0xC0 : 0x80;
    h[8] = static_cast<unsigned char>(headerData);
    PutTimestamp(h + 9, withDts ? 3 : 2, pts.GetBase());
    if (withDts) PutTimestamp(h + 14, 1, dts.GetBase());
    best->headerSize = 9 + headerData;
    best->payload = u.GetPayload();
    best->sent = 0;
    best->dts = dts;
    best->active = true;
    // Comes after payload and times are taken, because u refers to the queue slot that Pop()
    // empties.
    best->Pop();
    Pcr pcr = PcrAt(slot);
    // The PCR has already reached the DTS as the unit starts. It is counted and still sent.
    if (pcr.IsValid() && !pcr.IsEarlierThan(dts)) ++m_Counters.lateUnits;
  }
  return StreamPacket(*best, false, Pcr(), slot);
}

// Adds every slot due up to wall, at most kMaxBurst in all; the caller holds m_Lock.
void TsTransportGenerator::Fill(uint64_t wall, std::vector<std::pair<TsPacket, uint64_t>>& out) {
  if (!m_Running || m_RunRate == 0) return;
  // At 150 ms behind, the missed slots are caught up; at 250 ms they are skipped and slot 0 is
  // placed at wall.
  if (SlotTime(m_NextSlot) + kMaxBehindTicks < wall) {
    // Far behind (the thread was held up): resume from now rather than burst.
    m_RunStart = wall;
    m_NextSlot = 0;
  }
  while (out.size() < kMaxBurst) {
    uint64_t slot = SlotTime(m_NextSlot);
    if (slot > wall) break;
    TsPacket packet = NextPacket(slot);
    ++m_NextSlot;
    ++m_Counters.packets;
    if (packet.GetPid() == TsPacket::NULL_PID) ++m_Counters.nullPackets;
    out.emplace_back(packet, slot);
  }
}

// Subscribers run without m_Lock, so they can call back into the generator. A full batch means
// that more slots may be due, hence the loop. m_Batch is used outside the lock, so only one thread
// at a time may call this.
unsigned int TsTransportGenerator::Produce(uint64_t wall) {
  unsigned int total = 0;
  for (;;) {
    m_Batch.clear();
    {
      std::lock_guard<std::mutex> guard(m_Lock);
      Fill(wall, m_Batch);
    }
    for (const auto& entry : m_Batch) m_Subscribers(entry.first, entry.second);
    total += static_cast<unsigned int>(m_Batch.size());
    if (m_Batch.size() < kMaxBurst) break;
  }
  // Drops the packet references now, so pool buffers are not held until the next call.
  m_Batch.clear();
  return total;
}

void TsTransportGenerator::ThreadBody() {
  pthread_setname_np(pthread_self(), "Vireo-TsGen");
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(m_Lock);
      // Sleeps without polling until there is a run with a rate; Start(), SetBitrate() and the
      // destructor wake it.
      m_Wake.wait(lock, [this] { return m_Quit || (m_Running && m_RunRate != 0); });
      if (m_Quit) return;
    }
    // Called with the lock released, since Produce() takes the same non-recursive mutex.
    Produce(m_Clock());
    // Pace in steps of a millisecond: a few packets per step at the rates in use.
    std::unique_lock<std::mutex> lock(m_Lock);
    // Only m_Quit ends the pause early; other notifications go back to waiting.
    m_Wake.wait_for(lock, std::chrono::milliseconds(1), [this] { return m_Quit; });
    if (m_Quit) return;
  }
}

}  // namespace Vireo
