// Table-packet extraction from the FPGA's table-capture block.
#include "TableRxFilter.h"

#include <sys/time.h>

#include <algorithm>

#include "FpgaFields.h"
#include "talon/CDataEngine.h"
#include "talon/CServerDataEngine.h"
#include "vireo/Mgt.h"
#include "vireo/Pat.h"

namespace {

// Capture-block registers of the primary path; the backup's are 0x100 above.
enum Register_e : unsigned int {
  CAPTURE_SOURCE = 0xA60,
  // The slot registers work as a set: the index and value are written first, then the strobe is
  // raised and dropped, as TablePidFilterConfig and TablePidFilterListClearFrom do.
  SLOT_STROBE = 0xA61,
  SLOT_INDEX = 0xA62,
  SLOT_VALUE = 0xA63,
  STREAM_ID = 0xA65,
  CAPTURE_RESET = 0xA66,
  PACKET_RELEASE = 0xA67,
  // Selects which word of the current packet record WORD_DATA returns, so each read of WORD_DATA
  // needs its own index write before it.
  WORD_INDEX = 0xA68,
  PACKET_COUNT = 0xA69,
  WORD_DATA = 0xA6A,
};
const unsigned int kBackupOffset = 0x100;
// A record is 49 words, or 196 bytes: 8 header bytes followed by one 188-byte transport packet.
const unsigned int kRecordWords = 49;
const unsigned int kRecordBytes = kRecordWords * 4;
const unsigned int kHeaderBytes = 8;
// In microseconds, so a cycle is reported once it takes 10 seconds or more.
const int64_t kSlowCycleUs = 9999999;

// Drives both the subscriptions in the constructor and the label test in HandleEvent, so a name
// added here is subscribed and acted on together.
const char* const kWatched[] = {"inputInputActive", "inputPrimarySrc", "inputBackupSrc", "outputTransmitSrc"};

bool DefaultSleep(unsigned int ms) { return XP::CThread::Sleep(ms); }

// The handler is a template argument, so each instantiation binds one fixed member function. The
// functor is bound to a plain pointer, so it must not be called once the filter is gone.
template <void (TableRxFilter::*M)(const Vireo::SectionList&)>
TableRxFilter::SectionListReceiver_t Bound(TableRxFilter* filter) {
  return XP::INTERNAL::GetFunctorFactory(M).template Bind<M>(filter);
}

}  // namespace

// Both list-changed flags start true so that the first extraction step programs the PID filter
// even though no PAT has been seen. SDT starts as present and MGT as absent, which puts PID 17 in
// that first filter until measured bitrates say otherwise. The threads are only constructed here
// and start in Initialize, so they cannot run on a half-built object.
TableRxFilter::TableRxFilter(Talon::CServerDataEngine& engine, IMemAdapter& memory)
    : Talon::IManagedEventSink(),
      m_CaptureMutex("TableRxFilter"),
      m_Memory(memory),
      m_Engine(engine),
      m_PrimaryThread(XP::INTERNAL::GetFunctorFactory(&TableRxFilter::PrimaryPsiExtractProcess)
                          .Bind<&TableRxFilter::PrimaryPsiExtractProcess>(this),
                      "primary-psiprocess", XP::CThread::GetPriority()),
      m_PrimaryTableListChanged(true),
      m_PrimaryNonTablePid(false),
      m_SdtPresent(true),
      m_MgtPresent(false),
      m_SdtMgtChanged(false),
      m_DetectThread(XP::INTERNAL::GetFunctorFactory(&TableRxFilter::DetectSdtMgtPid)
                         .Bind<&TableRxFilter::DetectSdtMgtPid>(this),
                     "DetectSdtMgtPid", XP::CThread::GetPriority()),
      m_BackupTableListChanged(true),
      m_BackupNonTablePid(false),
      m_Log(log4cpp::Category::getInstance("vmx.tblrxfilter")),
      m_Sleep(DefaultSleep) {
  m_Log.debug("TableRxFilter::%s() ", "TableRxFilter");
  for (const char* label : kWatched) m_Engine.SubscribeVar(label, this, ".%");
}

// The primary thread goes first, which ends the passes, then event delivery, then the detection
// thread. The capture mutex must not be held here: HandleEvent takes it, and waiting for a running
// delivery while holding it would deadlock.
TableRxFilter::~TableRxFilter() {
  m_Log.debug("TableRxFilter::%s() ", "~TableRxFilter");
  m_PrimaryThread.Cancel();
  m_Engine.UnsubscribeAllAndWait(this);  // a change being delivered on another thread ends first
  m_DetectThread.Cancel();
}

// m_Sleep is read by both threads without a lock, so a replacement through SetSleep belongs before
// this call.
void TableRxFilter::Initialize() {
  m_Log.debug("TableRxFilter::%s() ", "Initialize");
  m_PrimaryThread.Run();
  m_DetectThread.Run();
}

void TableRxFilter::Stop() {
  m_PrimaryThread.Cancel();
  m_DetectThread.Cancel();
}

// ---------------------------------------------------------------- receivers

void TableRxFilter::SubscribePrimary(const PacketReceiver_t& receiver) {
  // A pass calls the delegate under the same mutex, so a subscription from another thread waits
  // for the running extraction step to end, which can take seconds when no packets arrive.
  XP::CMutexLock lock(m_CaptureMutex);
  m_PrimaryPackets += receiver;
}

void TableRxFilter::UnsubscribePrimary(const PacketReceiver_t& receiver) {
  // Once this returns to a caller on another thread, no pass is still delivering to the removed
  // receiver.
  XP::CMutexLock lock(m_CaptureMutex);
  m_PrimaryPackets -= receiver;
}

void TableRxFilter::SubscribeBackup(const PacketReceiver_t& receiver) {
  XP::CMutexLock lock(m_CaptureMutex);
  m_BackupPackets += receiver;
}

void TableRxFilter::UnsubscribeBackup(const PacketReceiver_t& receiver) {
  XP::CMutexLock lock(m_CaptureMutex);
  m_BackupPackets -= receiver;
}

// Feeds a packet straight to the receivers, without the sync-byte and section-count checks that
// FilterAndProcessPacket applies to captured packets.
void TableRxFilter::PrimaryTsPacketHandler(const Vireo::TsPacket& packet) { m_PrimaryPackets(packet); }

void TableRxFilter::BackupTsPacketHandler(const Vireo::TsPacket& packet) { m_BackupPackets(packet); }

TableRxFilter::SectionListReceiver_t TableRxFilter::GetPrimaryUpdatePmtInfoSubscriber() {
  return Bound<&TableRxFilter::PsiUpdatePrimaryPmtInfo>(this);
}
TableRxFilter::SectionListReceiver_t TableRxFilter::GetPrimaryClearPmtInfoSubscriber() {
  return Bound<&TableRxFilter::PsiClearPrimaryPmtInfo>(this);
}
TableRxFilter::SectionListReceiver_t TableRxFilter::GetBackupUpdatePmtInfoSubscriber() {
  return Bound<&TableRxFilter::PsiUpdateBackupPmtInfo>(this);
}
TableRxFilter::SectionListReceiver_t TableRxFilter::GetBackupClearPmtInfoSubscriber() {
  return Bound<&TableRxFilter::PsiClearBackupPmtInfo>(this);
}
TableRxFilter::SectionListReceiver_t TableRxFilter::GetPrimaryUpdateAtscInfoSubscriber() {
  return Bound<&TableRxFilter::PsipUpdatePrimaryAtscInfo>(this);
}
TableRxFilter::SectionListReceiver_t TableRxFilter::GetPrimaryClearAtscInfoSubscriber() {
  return Bound<&TableRxFilter::PsipClearPrimaryAtscInfo>(this);
}
TableRxFilter::SectionListReceiver_t TableRxFilter::GetBackupUpdateAtscInfoSubscriber() {
  return Bound<&TableRxFilter::PsipUpdateBackupAtscInfo>(this);
}
TableRxFilter::SectionListReceiver_t TableRxFilter::GetBackupClearAtscInfoSubscriber() {
  return Bound<&TableRxFilter::PsipClearBackupAtscInfo>(this);
}

// ---------------------------------------------------------------- section-list handlers

void TableRxFilter::PsiUpdatePrimaryPmtInfo(const Vireo::SectionList& pat) {
  m_Log.debug("TableRxFilter::%s() ", "PsiUpdatePrimaryPmtInfo");
  UpdatePmtInfo(INPUT_SELECTION_PRIMARY, pat, "PsiUpdatePrimaryPmtInfo");
}

void TableRxFilter::PsiUpdateBackupPmtInfo(const Vireo::SectionList& pat) {
  m_Log.debug("TableRxFilter::%s() ", "PsiUpdateBackupPmtInfo");
  UpdatePmtInfo(INPUT_SELECTION_BACKUP, pat, "PsiUpdateBackupPmtInfo");
}

// Replaces the path's whole PMT list with the programs of the given PAT and raises the
// list-changed flag, even when the content is the same. ExtractTable acts on the flag at its next
// step. For a PAT with program 1 on PID 0x100 and program 2 on PID 0x200, the list gets two
// elements in that order, and their PIDs later take the slots after the fixed ones.
void TableRxFilter::UpdatePmtInfo(InputSelection_e path, const Vireo::SectionList& list, const char* handler) {
  const Vireo::Pat pat(list);
  // The PAT is decoded before the lock is taken, so the mutex covers only the change of the list
  // and flag. When the call comes from a receiver inside a pass, this thread already holds the
  // mutex, which therefore has to be recursive.
  XP::CMutexLock lock(m_CaptureMutex);
  std::vector<PmtElement_t>& pmts = path == INPUT_SELECTION_PRIMARY ? m_PrimaryPmtList : m_BackupPmtList;
  pmts.clear();
  for (unsigned int i = 0; i < pat.GetProgramCount(); ++i) {
    const PmtElement_t element = {pat.GetProgramNumberFromIndex(i), pat.GetPidFromIndex(i)};
    m_Log.debug("TableRxFilter::%s() programNumber:%d pid:%d", handler, element.programNumber, element.pmtPid);
    pmts.push_back(element);
  }
  (path == INPUT_SELECTION_PRIMARY ? m_PrimaryTableListChanged : m_BackupTableListChanged) = true;
}

void TableRxFilter::PsiClearPrimaryPmtInfo(const Vireo::SectionList&) { ClearPmtInfo(INPUT_SELECTION_PRIMARY); }

void TableRxFilter::PsiClearBackupPmtInfo(const Vireo::SectionList&) { ClearPmtInfo(INPUT_SELECTION_BACKUP); }

// Empties the list and raises the flag even if the list was already empty. The next rebuild then
// programs the fixed PIDs alone.
void TableRxFilter::ClearPmtInfo(InputSelection_e path) {
  XP::CMutexLock lock(m_CaptureMutex);
  std::vector<PmtElement_t>& pmts = path == INPUT_SELECTION_PRIMARY ? m_PrimaryPmtList : m_BackupPmtList;
  // Logged before the clear, so the count is the number of programs being dropped.
  m_Log.debug("TableRxFilter::%s() ProgramCount:%d",
              path == INPUT_SELECTION_PRIMARY ? "PsiClearPrimaryPmtInfo" : "PsiClearBackupPmtInfo",
              static_cast<int>(pmts.size()));
  pmts.clear();
  (path == INPUT_SELECTION_PRIMARY ? m_PrimaryTableListChanged : m_BackupTableListChanged) = true;
}

void TableRxFilter::PsipUpdatePrimaryAtscInfo(const Vireo::SectionList& mgt) {
  m_Log.debug("TableRxFilter::%s() ", "PsipUpdatePrimaryAtscInfo");
  UpdateAtscInfo(INPUT_SELECTION_PRIMARY, mgt);
}

void TableRxFilter::PsipUpdateBackupAtscInfo(const Vireo::SectionList& mgt) {
  m_Log.debug("TableRxFilter::%s() ", "PsipUpdateBackupAtscInfo");
  UpdateAtscInfo(INPUT_SELECTION_BACKUP, mgt);
}

// Keeps just the entries for the current terrestrial virtual channel table and passes over the
// other table types. An MGT without such an entry leaves the list empty, and the flag is raised
// either way.
void TableRxFilter::UpdateAtscInfo(InputSelection_e path, const Vireo::SectionList& list) {
  const Vireo::Mgt mgt(list);
  XP::CMutexLock lock(m_CaptureMutex);
  std::vector<AtscElement_t>& tables = path == INPUT_SELECTION_PRIMARY ? m_PrimaryAtscList : m_BackupAtscList;
  tables.clear();
  for (unsigned int i = 0; i < mgt.GetTableCount(); ++i)
    if (mgt.GetTableType(i) == Vireo::Mgt::TABLE_TYPE_TVCT_CURRENT)
      tables.push_back(AtscElement_t{mgt.GetTablePid(i), kTvctTableId});
  (path == INPUT_SELECTION_PRIMARY ? m_PrimaryTableListChanged : m_BackupTableListChanged) = true;
}

void TableRxFilter::PsipClearPrimaryAtscInfo(const Vireo::SectionList&) {
  m_Log.debug("TableRxFilter::%s() ", "PsipClearPrimaryAtscInfo");
  ClearAtscInfo(INPUT_SELECTION_PRIMARY);
}

void TableRxFilter::PsipClearBackupAtscInfo(const Vireo::SectionList&) {
  m_Log.debug("TableRxFilter::%s() ", "PsipClearBackupAtscInfo");
  ClearAtscInfo(INPUT_SELECTION_BACKUP);
}

void TableRxFilter::ClearAtscInfo(InputSelection_e path) {
  XP::CMutexLock lock(m_CaptureMutex);
  (path == INPUT_SELECTION_PRIMARY ? m_PrimaryAtscList : m_BackupAtscList).clear();
  (path == INPUT_SELECTION_PRIMARY ? m_PrimaryTableListChanged : m_BackupTableListChanged) = true;
}

// Returns a copy made under the lock, so the caller can walk it while the handlers replace the
// original. The call can block for as long as a running extraction step holds the mutex.
std::vector<TableRxFilter::PmtElement_t> TableRxFilter::GetPmtList(InputSelection_e path) {
  XP::CMutexLock lock(m_CaptureMutex);
  return path == INPUT_SELECTION_PRIMARY ? m_PrimaryPmtList : m_BackupPmtList;
}

std::vector<TableRxFilter::AtscElement_t> TableRxFilter::GetAtscList(InputSelection_e path) {
  XP::CMutexLock lock(m_CaptureMutex);
  return path == INPUT_SELECTION_PRIMARY ? m_PrimaryAtscList : m_BackupAtscList;
}

// ---------------------------------------------------------------- input changes

void TableRxFilter::HandleEvent(const std::string& label, const Talon::COid& instance, const std::string& oldValue,
                                const std::string& newValue, const Talon::CParam&) {
  m_Log.debug("%s label %s inst %s oldVal %s newVal %s", __func__, label.c_str(), instance.OidStr().c_str(),
              oldValue.c_str(), newValue.c_str());
  for (const char* watched : kWatched) {
    if (label != watched) continue;
    // Keeps the resets from falling between the index write and the data read of a packet that
    // TsPacketReceive is copying on another thread.
    XP::CMutexLock lock(m_CaptureMutex);
    // Both capture blocks are reset whichever of the watched variables changed. The PID filter,
    // the lists and the flags are left as they are.
    Pulse(Reg(INPUT_SELECTION_PRIMARY, CAPTURE_RESET));
    Pulse(Reg(INPUT_SELECTION_BACKUP, CAPTURE_RESET));
    return;
  }
}

// ---------------------------------------------------------------- capture steps

unsigned int TableRxFilter::Reg(InputSelection_e path, unsigned int primary) {
  return path == INPUT_SELECTION_BACKUP ? primary + kBackupOffset : primary;
}

// Writing 0 first gives a rising edge whatever the register held before, and the last write leaves
// it at 0, ready for the next pulse.
void TableRxFilter::Pulse(unsigned int reg) {
  m_Memory.Write(reg, 0);
  m_Memory.Write(reg, 1);
  m_Memory.Write(reg, 0);
}

unsigned int TableRxFilter::GetBufferPacketNumber(InputSelection_e path) {
  return m_Memory.Read(Reg(path, PACKET_COUNT));
}

// Copies one record out of the capture block word by word, releases it, and returns the packet
// behind the header in out. The caller must have seen a nonzero packet count first, because
// nothing here checks that a record is waiting.
bool TableRxFilter::TsPacketReceive(InputSelection_e path, XP::CSlice<uint8_t>& out) {
  // A buffer of its own per packet: the demultiplexer may keep views of it.
  XP::CSlice<uint8_t> record(kRecordBytes);
  for (unsigned int i = 0; i < kRecordWords; ++i) {
    m_Memory.Write(Reg(path, WORD_INDEX), i);
    const uint32_t word = m_Memory.Read(Reg(path, WORD_DATA));
    // The most significant byte of a word comes first in the stream: 0x47001112 becomes the bytes
    // 47 00 11 12.
    record[4 * i] = static_cast<uint8_t>(word >> 24);
    record[4 * i + 1] = static_cast<uint8_t>(word >> 16);
    record[4 * i + 2] = static_cast<uint8_t>(word >> 8);
    record[4 * i + 3] = static_cast<uint8_t>(word);
  }
  // Released only after all 49 words are copied, since the block may move on to its next record
  // from here.
  Pulse(Reg(path, PACKET_RELEASE));
  out = record.Subslice(kHeaderBytes, Vireo::TsPacket::SIZE);
  return true;
}

// One pass: waits for packets, then checks each one and hands it to the path's receivers. The
// capture mutex is held throughout, including the waits.
void TableRxFilter::FilterAndProcessPacket(InputSelection_e path) {
  XP::CMutexLock lock(m_CaptureMutex);
  unsigned int buffered = 0;
  // Polls up to 600 times at 10 ms, about 6 seconds. If nothing arrives, buffered stays 0 and the
  // read loop below does not run.
  for (unsigned int poll = 0; poll < kWaitPolls; ++poll) {
    buffered = GetBufferPacketNumber(path);
    if (buffered != 0) break;
    if (!m_Sleep(kPollMs)) return;  // a stop request
  }
  // Per PID of this pass: sections begun, and packets of the section in progress.
  struct Seen_t {
    unsigned int sections = 0, sectionPackets = 0;
  };
  // Local to the pass, so the counts start from zero each time and a PID is judged only on what
  // one pass sees of it.
  std::map<uint16_t, Seen_t> seen;
  bool& nonTablePid = path == INPUT_SELECTION_PRIMARY ? m_PrimaryNonTablePid : m_BackupNonTablePid;
  std::map<uint16_t, bool>& marks = path == INPUT_SELECTION_PRIMARY ? m_PrimarySkipMarks : m_BackupSkipMarks;
  XP::CDelegate<void(const Vireo::TsPacket&)>& receivers =
      path == INPUT_SELECTION_PRIMARY ? m_PrimaryPackets : m_BackupPackets;
  // At most what was buffered when the pass began: a count that never falls (an FPGA that is
  // not loaded) must not keep the pass, and the capture mutex, for good.
  for (unsigned int read = 0; read < buffered && GetBufferPacketNumber(path) != 0; ++read) {
    XP::CSlice<uint8_t> packet;
    TsPacketReceive(path, packet);
    if (packet.GetSize() % Vireo::TsPacket::SIZE != 0) {
      m_Log.error("%s(): Size wrong for TS packet %zu. Purging sync byte %02x.", __func__,
                  static_cast<size_t>(packet.GetSize() % Vireo::TsPacket::SIZE),
                  packet.GetSize() ? packet[0] : 0u);
      // The record was already released by TsPacketReceive, so skipping it moves on to the next
      // one, and it still counts towards the limit of the pass.
      continue;
    }
    if (packet.GetSize() == 0 || !packet.GetBegin()) {
      m_Log.error("%s() Packet data is null.", __func__);
      if (!m_Sleep(kPollMs)) return;
      continue;
    }
    if (packet[0] != Vireo::TsPacket::SYNC_BYTE) {
      m_Log.error("%s() Packet Sync byte loss.", __func__);
      // An interrupted wait ends the pass here too, so a stream of bad packets cannot hold up a
      // stop request.
      if (!m_Sleep(kPollMs)) return;
      continue;
    }
    const Vireo::TsPacket ts(packet);
    const uint16_t pid = ts.GetPid();
    Seen_t& s = seen[pid];
    // The payload unit start bit marks a packet in which a section begins. The packet count
    // returns to 0 and the increment below makes this packet number 1. Packets seen before the
    // first start are counted as well, as the tail of a section begun earlier.
    if (ts.GetPayloadUnitStartIndicator()) {
      ++s.sections;
      s.sectionPackets = 0;
    }
    ++s.sectionPackets;
    // A table PID may repeat its tables and carry sections of up to six packets; more than
    // that is a stream's data. The fixed PIDs carry tables by definition (an SDT or a BAT of
    // many sections among them) and are never taken for anything else.
    if (!IsFixedPid(pid) && (s.sections > kMaxSectionsPerPid || s.sectionPackets > kMaxSectionPackets)) {
      // Reached at the ninth section start of a PID in one pass, or at the seventh packet of one
      // section. The packet that crosses the limit is not delivered.
      m_Log.error("PID %u may not be a table PID, skip it.", static_cast<unsigned int>(pid));
      marks[pid] = true;
      // Makes the next ExtractTable rewrite the PID filter even if no table list has changed.
      nonTablePid = true;
      // Ends the whole pass, not just this PID; packets still buffered are left for a later pass.
      return;
    }
    // Receivers run on this thread with the mutex held. A PAT delivered here can come back through
    // UpdatePmtInfo before the call returns, changing the PMT list and raising the list-changed
    // flag in the middle of the pass.
    receivers(ts);
  }
}

bool TableRxFilter::IsFixedPid(uint16_t pid) {
  return pid == kPatPid || pid == kCatPid || pid == kSdtPid || pid == kPsipBasePid;
}

// The listed inputs share stream id 0. Any other input is logged and returns false with the
// register unwritten.
bool TableRxFilter::SetSelectStreamId(InputSelection_e path, InputId_e input, PortSelection_e) {
  switch (input) {
    case INPUT_MPEGIP:
    case INPUT_SRT:
    case INPUT_HLS:
    case INPUT_ZIXI:
    case INPUT_RTMP:
    case INPUT_ZLTP:
      m_Memory.Write(Reg(path, STREAM_ID), 0);
      return true;
    default:
      m_Log.error("TableRxFilter::%s invalid input", __func__);
      return false;
  }
}

void TableRxFilter::TablePidFilterListClear(InputSelection_e path) { TablePidFilterListClearFrom(path, 0); }

// Writes 0 to the slots from first up to 63, leaving lower slots alone. With first at 64 the loop
// does nothing.
void TableRxFilter::TablePidFilterListClearFrom(InputSelection_e path, unsigned int first) {
  for (unsigned int slot = first; slot < kSlots; ++slot) {
    m_Memory.Write(Reg(path, SLOT_INDEX), slot);
    m_Memory.Write(Reg(path, SLOT_VALUE), 0);
    m_Memory.Write(Reg(path, SLOT_STROBE), 1);
    m_Memory.Write(Reg(path, SLOT_STROBE), 0);
  }
}

// Puts pids[n] into slot n. Entries past the 64th are dropped without a message, so the order of
// the list is its priority, and ExtractTable puts the fixed PIDs ahead of the PMT PIDs. Slots
// beyond the list keep their old content until TablePidFilterListClearFrom runs.
void TableRxFilter::TablePidFilterConfig(InputSelection_e path, std::vector<uint16_t> pids) {
  for (unsigned int slot = 0; slot < pids.size() && slot < kSlots; ++slot) {
    m_Memory.Write(Reg(path, SLOT_INDEX), slot);
    // A PID has 13 bits, hence the 0x1FFF mask. The enable bit is what tells a slot holding PID 0,
    // the PAT, from a cleared slot.
    m_Memory.Write(Reg(path, SLOT_VALUE), (pids[slot] & 0x1FFF) | Fpga::TABLE_EXTRACT_FILTER_VALUE_ENABLE_MASK);
    m_Memory.Write(Reg(path, SLOT_STROBE), 1);
    m_Memory.Write(Reg(path, SLOT_STROBE), 0);
  }
}

void TableRxFilter::ExtractMtsSourceSelect(InputSelection_e path, MtsChannelSource_e channelSource) {
  using namespace Fpga;
  // Read, changed and written back so that the other fields of the register keep their values.
  unsigned int word = m_Memory.Read(Reg(path, CAPTURE_SOURCE));
  word = SetField(word, TABLE_EXTRACT_MTS_INPUT_SOURCE_MASK, TABLE_EXTRACT_MTS_INPUT_SOURCE_SHIFT,
                  path == INPUT_SELECTION_BACKUP ? 1 : 0);
  if (channelSource == MTS_CHANNEL_SOURCE_0)
    word = SetField(word, TABLE_EXTRACT_MTS_CHANNEL_SOURCE_MASK, TABLE_EXTRACT_MTS_CHANNEL_SOURCE_SHIFT, 1);
  m_Memory.Write(Reg(path, CAPTURE_SOURCE), word);
}

bool TableRxFilter::IsMarked(InputSelection_e path, uint16_t pid) {
  const std::map<uint16_t, bool>& marks = path == INPUT_SELECTION_PRIMARY ? m_PrimarySkipMarks : m_BackupSkipMarks;
  // Uses find rather than the index operator, which would add an entry for every PID asked about.
  std::map<uint16_t, bool>::const_iterator it = marks.find(pid);
  return it != marks.end() && it->second;
}

void TableRxFilter::ExtractTable(InputSelection_e path, MtsChannelSource_e channelSource, InputId_e input,
                                 PortSelection_e port) {
  // One hold for the whole step: the handlers of other threads see the filter and the lists
  // change together.
  XP::CMutexLock lock(m_CaptureMutex);
  // The source and stream registers are written on every step, whether or not the filter is
  // rebuilt.
  ExtractMtsSourceSelect(path, channelSource);
  SetSelectStreamId(path, input, port);

  bool& listChanged = path == INPUT_SELECTION_PRIMARY ? m_PrimaryTableListChanged : m_BackupTableListChanged;
  bool& nonTablePid = path == INPUT_SELECTION_PRIMARY ? m_PrimaryNonTablePid : m_BackupNonTablePid;
  bool rebuild = false;
  // Marks were made under the previous table list, so a new list drops them and its PIDs are
  // judged afresh.
  if (listChanged) {
    rebuild = true;
    (path == INPUT_SELECTION_PRIMARY ? m_PrimarySkipMarks : m_BackupSkipMarks).clear();
  }
  if (nonTablePid) {
    rebuild = true;
    // Cleared before the pass, so a mark made in the pass below raises it again and is handled in
    // the next step.
    nonTablePid = false;
  }
  // Reads and clears in one atomic operation, so a change reported by the detection thread at this
  // moment is either taken now or kept for the next step, not lost.
  if (m_SdtMgtChanged.exchange(false)) rebuild = true;

  if (rebuild) {
    std::vector<uint16_t> pids;
    // The PAT is added without a condition and takes slot 0, as the PMT PIDs can only be learned
    // from it.
    pids.push_back(kPatPid);
    if (!IsMarked(path, kCatPid)) pids.push_back(kCatPid);
    // Loaded once so that both tests below see the same value. Two loads could straddle a change
    // by the detection thread and put both PIDs in the filter, or neither.
    const bool sdt = m_SdtPresent;
    if (sdt && !IsMarked(path, kSdtPid)) pids.push_back(kSdtPid);
    // An SDT wins over PSIP.
    if (!sdt && m_MgtPresent && !IsMarked(path, kPsipBasePid)) pids.push_back(kPsipBasePid);
    // The PMT PIDs go in before the pass, not after it: a pass without them would miss the
    // PMTs of a large multiplex for as long as the passes keep rebuilding. Writing the list
    // first and clearing only the slots past it leaves no moment without a wanted PID.
    for (const PmtElement_t& e : path == INPUT_SELECTION_PRIMARY ? m_PrimaryPmtList : m_BackupPmtList)
      pids.push_back(e.pmtPid);
    TablePidFilterConfig(path, pids);
    // With PAT, CAT, SDT and two PMT PIDs, slots 0 to 4 are written above and slots 5 to 63 are
    // cleared here. A list longer than 64 is capped, so nothing is cleared.
    TablePidFilterListClearFrom(path, static_cast<unsigned int>(std::min<size_t>(pids.size(), kSlots)));
    // A PAT read in the pass below raises the flag again for the next step.
    listChanged = false;
  }

  // Runs on every step; without a rebuild it works with the filter as last programmed.
  FilterAndProcessPacket(path);
}

// ---------------------------------------------------------------- thread bodies

void TableRxFilter::ExtractFor(InputSelection_e path, const std::string& source) {
  // Maps the source text to an input. Text that matches no branch, including the empty string
  // ExtractProcess passes when the variable cannot be read, touches no register.
  if (source == ".2" || source == ".6" || source == ".7" || source == ".8" || source == ".9" || source == ".10")
    ExtractTable(path, MTS_CHANNEL_SOURCE_0, INPUT_MPEGIP, PORT_SELECTION_0);
  else if (source == ".3")
    ExtractTable(path, MTS_CHANNEL_SOURCE_0, INPUT_8VSB, PORT_SELECTION_0);
  else if (source == ".1")
    ExtractTable(path, MTS_CHANNEL_SOURCE_0, INPUT_ASI, PORT_SELECTION_0);
  // HDMI, SDI, none: nothing to read in this cycle.
}

// One cycle of a path: reads the selected source, runs the extraction step for it, reports a slow
// step and pauses. It returns true even after a failed read or an interrupted pause.
bool TableRxFilter::ExtractProcess(InputSelection_e path, const char* variable, const char* body) {
  Talon::CDataEngine::AttachThread();
  const Talon::CRet source = m_Engine.GetVar(Talon::DB_AUTH_USER, variable, Talon::COid(0));
  // Detached before the extraction step, so the thread is attached to the engine only for the read
  // and not for the seconds a pass may wait.
  Talon::CDataEngine::DetachThread();
  const int64_t start = GetLinuxTime();
  ExtractFor(path, source.Success() ? source.Val().ToString() : std::string());
  const int64_t took = GetLinuxTime() - start;
  if (took > kSlowCycleUs)
    m_Log.error("%s() Filter Table totalTime:%lld", body, static_cast<long long>(took));
  // Also paces cycles in which the source has nothing to read, which would otherwise loop without
  // a pause.
  m_Sleep(kPollMs);
  return true;
}

bool TableRxFilter::PrimaryPsiExtractProcess() { return ExtractProcess(INPUT_SELECTION_PRIMARY, "inputPrimarySrc", __func__); }

bool TableRxFilter::BackupPsiExtractProcess() { return ExtractProcess(INPUT_SELECTION_BACKUP, "inputBackupSrc", __func__); }

// Turns the measured bitrates of PIDs 17 and 8187 into the two presence flags. The flags change
// only when a bitrate goes between zero and nonzero, so a steady stream causes no filter rebuilds.
// A PID with no row keeps its last state.
bool TableRxFilter::DetectSdtMgtPid() {
  Talon::CDataEngine::AttachThread();
  const Talon::CRet rates = m_Engine.GetVars(Talon::DB_AUTH_USER, Talon::CParam("pidbitrateBitrate.%"));
  Talon::CDataEngine::DetachThread();
  const Talon::CParam& rows = rates.Val()["pidbitrateBitrate"];
  // When the result is not an object the loop is skipped and both flags stay as they were.
  for (size_t i = 0; rows.IsObject() && i < rows.Length(); ++i) {
    const uint32_t pid = Talon::COid(rows.GetKey(i)).GetDigitR(0);
    const uint32_t bitrate = rows[i].ToUInt32(0);
    if (pid == kSdtPid) {
      if (bitrate != 0 && !m_SdtPresent) {
        // Stored before m_SdtMgtChanged on purpose. In the reverse order ExtractTable could take
        // the change signal, rebuild with the old presence value, and have no reason to rebuild
        // again.
        m_SdtPresent = true;
        m_SdtMgtChanged = true;
        m_Log.info("TableRxFilter::%s - SDT PID exit", __func__);
      } else if (bitrate == 0 && m_SdtPresent) {
        m_SdtPresent = false;
        m_SdtMgtChanged = true;
        m_Log.info("TableRxFilter::%s - SDT PID not exit", __func__);
      }
    } else if (pid == kPsipBasePid) {
      if (bitrate != 0 && !m_MgtPresent) {
        m_MgtPresent = true;
        m_SdtMgtChanged = true;
        m_Log.info("TableRxFilter::%s - MGT PID exit", __func__);
      } else if (bitrate == 0 && m_MgtPresent) {
        // While an SDT is present this still triggers a rebuild, but the PID list comes out the
        // same, because PID 8187 is used only without an SDT.
        m_MgtPresent = false;
        m_SdtMgtChanged = true;
        m_Log.info("TableRxFilter::%s - MGT PID not exit", __func__);
      }
    }
  }
  m_Sleep(kDetectPeriodMs);
  return true;
}

int64_t TableRxFilter::GetLinuxTime() {
  timeval now;
  gettimeofday(&now, nullptr);
  // Microseconds since the epoch: 2 s and 5 µs give 2000005. The cast comes before the
  // multiplication so that the product is computed in 64 bits.
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_usec;
}

// Writes one debug line per byte, so a full packet gives 188 lines; an empty slice gives none.
void TableRxFilter::PsiPrint(XP::CSlice<uint8_t>& packet) {
  for (unsigned int i = 0; i < packet.GetSize(); ++i)
    m_Log.debug("%s() tsPacket[%u] = 0x%x", __func__, i, static_cast<unsigned int>(packet[i]));
}
