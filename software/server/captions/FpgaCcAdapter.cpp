/*
 * Feeds captions to a board device, one frame per interrupt. Initialize enables the adapter, opens
 * the device and starts the thread, whose first turn registers an eventfd with the driver; later
 * turns wait on it and call SendAncDataToSdi, which fetches a CDP from the CcAdpGenerator and VBI
 * data from the VbiGenerator and sends each as a cc_data_st record. The format and line setters
 * update m_Placement under m_SettingsLock and send the driver a matching null packet. Stop wakes
 * the thread and cancels it before closing the descriptors it uses.
 */
#include "FpgaCcAdapter.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "BoardIo.h"
#include "CaptionStatus.h"
#include "CcAdpGenerator.h"
#include "sysenv/SysPath.h"

using namespace Captions;

// _IOW encodes the payload size as well as the number, so a change to the size of cc_data_st fails
// here at build time instead of at the driver.
static_assert(FpgaCcAdapter::CC_API_CLEAR_BUF == _IOW(0xAD, 1, uint32_t), "request code");
static_assert(FpgaCcAdapter::CC_API_SET_NULL_CC == _IOW(0xAD, 2, FpgaCcAdapter::cc_data_st), "request code");
static_assert(FpgaCcAdapter::CC_API_SET_CC_COUNT == _IOW(0xAD, 3, FpgaCcAdapter::cc_data_st), "request code");
static_assert(FpgaCcAdapter::CC_API_SET_CC == _IOW(0xAD, 6, FpgaCcAdapter::cc_data_st), "request code");
static_assert(FpgaCcAdapter::CC_API_SET_CAPTURE_EVENT == _IOW(0xAD, 7, uint64_t), "request code");

// Opens no device and starts no thread. The stop event is created here so that Stop works even
// without Initialize. Format 20 lies just past the placement table, so it stands for no format.
FpgaCcAdapter::FpgaCcAdapter(Talon::CServerDataEngine& engine, XP::CSchedule& schedule, IMemAdapter& fpga,
                             CcAdpGenerator& cdp, VbiGenerator& vbi)
    : m_Engine(engine),
      m_Schedule(schedule),
      m_Fpga(fpga),
      m_Thread(XP::INTERNAL::GetFunctorFactory(&FpgaCcAdapter::HandleFpgaIntrProcees)
                   .Bind<&FpgaCcAdapter::HandleFpgaIntrProcees>(this),
               "CCIntrProc", XP::CThread::GetHighestPriority()),
      m_VideoFormat(20),
      m_Cdp(cdp),
      m_Vbi(vbi),
      m_Device(BoardIo::NewCcDevice()),
      m_DeviceFd(-1),
      m_Event(-1),
      m_StopEvent(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      m_Stop(false),
      m_Started(false),
      m_EventsReady(false),
      m_IntrCount(0),
      m_NullData(),
      m_Logger(log4cpp::Category::getInstance("kestrel.FpgaCcAdapter.")) {}

FpgaCcAdapter::~FpgaCcAdapter() {
  // The thread polls m_StopEvent, so it has to be stopped before that descriptor is closed.
  Stop();
  if (m_StopEvent >= 0) ::close(m_StopEvent);
}

bool FpgaCcAdapter::Initialize() {
  m_Logger.debug("FpgaCcAdapter::%s() - Initialize.", "Initialize");
  EnableCcAdapter(ENABLE_ENABLED);
  m_DeviceFd = m_Device->Open(SysEnv::Path(DEVICE));
  PublishStatus(m_Engine, "FpgaCcIntrFd", m_DeviceFd);
  if (m_DeviceFd < 0) {
    m_Logger.error("FpgaCcAdapter::%s() - call open file:%s faild!", "Initialize", DEVICE);
    return false;
  }
  m_Started = true;
  m_Thread.Run();
  return true;
}

// Can be called repeatedly, as the destructor does: each step is guarded and resets its state.
// m_Stop stays set, and with it HandleFpgaIntrProcees returns false at once.
void FpgaCcAdapter::Stop() {
  // Set before the write, because the thread tests the flag as soon as poll returns.
  m_Stop = true;
  if (m_StopEvent >= 0) {
    const uint64_t one = 1;
    (void)!::write(m_StopEvent, &one, sizeof(one));
  }
  if (m_Started) m_Thread.Cancel();
  m_Started = false;
  // Closed after Cancel, since the thread polls and reads this descriptor.
  if (m_Event >= 0) ::close(m_Event);
  m_Event = -1;
  if (m_DeviceFd >= 0) m_Device->Close();
  m_DeviceFd = -1;
}

void FpgaCcAdapter::EnableCcAdapter(Enable_e enable) {
  m_Logger.debug("FpgaCcAdapter::%s() - enable:%d", "EnableCcAdapter", int(enable));
  m_Fpga.Write(REG_CC_ENABLE, enable == ENABLE_ENABLED ? 1 : 0);
  m_Fpga.Write(REG_CC_LOAD, 1);
}

// Looks up where and how captions go for a format. A format outside 0 to 19, or one with an
// all-zero row (8 and 12), comes back with total 0, which callers take as unsupported.
FpgaCcAdapter::Placement_t FpgaCcAdapter::FormatPlacement(int format) {
  struct Row {
    uint32_t rate, total, cea608, cea708;
    uint16_t horizontal;
    bool hd;
  };
  // Indexed by format, so the row order matters. The counts must agree with CountsForRate for the
  // same rate code, as the generator sizes its CDPs from that function and the null packet is
  // sized from this table. Format 10, for example, has code 4 and 20 = 2 + 18 constructs.
  static const Row kRows[20] = {
      {4, 20, 2, 18, 139, false}, {4, 20, 2, 18, 139, false}, {3, 24, 0, 24, 145, false},
      {3, 24, 0, 24, 145, false}, {6, 12, 0, 12, 701, true},   {7, 10, 1, 9, 371, true},
      {8, 10, 1, 9, 371, true},   {1, 25, 3, 22, 831, true},   {0, 0, 0, 0, 0, false},
      {3, 24, 0, 24, 721, true},  {4, 20, 2, 18, 281, true},   {5, 20, 2, 18, 281, true},
      {0, 0, 0, 0, 0, false},     {2, 25, 3, 22, 831, true},   {3, 24, 0, 24, 721, true},
      {4, 20, 2, 18, 281, true},  {5, 20, 2, 18, 281, true},   {6, 12, 0, 12, 721, true},
      {7, 10, 1, 9, 281, true},   {8, 10, 1, 9, 281, true},
  };
  Placement_t p;
  if (format < 0 || format >= 20) return p;
  const Row& r = kRows[format];
  p.rateCode = r.rate;
  p.counts = CcCount_t{r.total, r.cea608, r.cea708};
  p.horizontal = r.horizontal;
  p.hd = r.hd;
  return p;
}

// Returns a copy, so a caller works with one consistent set while a setter changes the original.
FpgaCcAdapter::Placement_t FpgaCcAdapter::GetPlacement() {
  std::lock_guard<std::mutex> guard(m_SettingsLock);
  return m_Placement;
}

void FpgaCcAdapter::SetVideoFormat(const SdiVideoFormat_e& format) {
  m_Logger.debug("FpgaCcAdapter::%s() - videoFormat:%d", "SetVideoFormat", int(format));
  Placement_t p = FormatPlacement(format);
  if (p.counts.total == 0)
    m_Logger.error("FpgaCcAdapter::%s() - not support resolution:%d", "SetVideoFormat", int(format));
  // Same layout as the generator's rate byte: code 7 gives 0x7F.
  p.frameRateByte = static_cast<unsigned char>(p.rateCode * 16 + 0x0F);
  {
    std::lock_guard<std::mutex> guard(m_SettingsLock);
    m_VideoFormat = format;
    // The line belongs to SetEmbedLineNum, not to the format, so it is carried over into the new
    // placement.
    p.line = m_Placement.line;
    m_Placement = p;
  }
  // Sized as a whole cc_data_st because the request code declares that payload size. The counts
  // occupy words 1 to 3; word 0 stays 0.
  uint32_t counts[sizeof(cc_data_st) / 4] = {};
  counts[1] = p.counts.total;
  counts[2] = p.counts.cea608;
  counts[3] = p.counts.cea708;
  if (!Request(CC_API_SET_CC_COUNT, counts))
    m_Logger.error("FpgaCcAdapter::%s() - call ioctl  CC_API_SET_CC_COUNT faild!", "SetVideoFormat");
  // The null packet's length and rate byte depend on the format, so it is rebuilt after each
  // format change.
  SendNullPacket("SetVideoFormat");
}

void FpgaCcAdapter::SetEmbedLineNum(unsigned int line) {
  m_Logger.debug("FpgaCcAdapter::%s() - line:%d", "SetEmbedLineNum", int(line));
  {
    std::lock_guard<std::mutex> guard(m_SettingsLock);
    // An unchanged line sends nothing to the driver.
    if (line == m_Placement.line) return;
    m_Placement.line = static_cast<uint16_t>(line);
  }
  SendNullPacket("SetEmbedLineNum");
}

void FpgaCcAdapter::SendNullPacket(const char* caller) {
  // One snapshot serves both the CDP and its placement word, so the two cannot come from different
  // settings.
  const Placement_t p = GetPlacement();
  Vireo::AncPacket_t packet;
  GenerateNullAncPakcet(packet, p);
  cc_data_st record{};
  record.type = 0;
  GeneratorCcData(packet, p, &record);
  if (!Request(CC_API_SET_NULL_CC, &record))
    m_Logger.error("FpgaCcAdapter::%s() - call ioctl faild!", caller);
}

void FpgaCcAdapter::ClearBuf(unsigned int buffer) {
  uint32_t number = buffer;
  if (!Request(CC_API_CLEAR_BUF, &number)) m_Logger.error("FpgaCcAdapter::%s() - call ioctl faild!", "ClearBuf");
}

// Fails without touching the device while it is closed. A setter called then still stores its
// placement, but logs an error.
bool FpgaCcAdapter::Request(Request_e request, void* payload) {
  return m_DeviceFd >= 0 && m_Device->Request(request, payload);
}

void FpgaCcAdapter::GenerateNullAncPakcet(Vireo::AncPacket_t& packet) { GenerateNullAncPakcet(packet, GetPlacement()); }

// Builds a CDP with fillers in every slot and sequence number 0. It is written into the one
// m_NullData buffer, so calls must not overlap.
void FpgaCcAdapter::GenerateNullAncPakcet(Vireo::AncPacket_t& packet, const Placement_t& p) {
  const unsigned int length = 13 + 3 * p.counts.total;
  unsigned char* b = m_NullData;
  unsigned int n = 0;
  const unsigned char header[] = {CDP_HEADER_ID_FIRST_BYTE, CDP_HEADER_ID_SEC_BYTE, static_cast<unsigned char>(length),
                                  p.frameRateByte, 0x43, 0x00, 0x00, CDP_CCDATA_ID,
                                  static_cast<unsigned char>(CDP_CCDATA_MARKER_BITS_3 + p.counts.total)};
  for (unsigned char c : header) b[n++] = c;
  for (unsigned int i = 0; i < p.counts.cea608; ++i) {
    b[n++] = 0xFA;
    b[n++] = NTSC_NULL_DATA;
    b[n++] = NTSC_NULL_DATA;
  }
  for (unsigned int i = 0; i < p.counts.cea708; ++i) {
    b[n++] = 0xFA;
    b[n++] = 0x00;
    b[n++] = 0x00;
  }
  b[n++] = CDP_FOOTER_ID;
  b[n++] = 0x00;
  b[n++] = 0x00;
  unsigned char checksum = 0;
  // At this point n is length - 1: for 20 constructs 9 + 60 + 3 = 72 bytes are summed, and the
  // checksum is the 73rd.
  for (unsigned int i = 0; i < n; ++i) checksum = static_cast<unsigned char>(checksum - b[i]);
  b[n++] = checksum;
  packet = Vireo::AncPacket_t();
  packet.timestamp = Vireo::Pcr(0);
  packet.lineNumber = 10;
  packet.did = SMPTE_291M_DID;
  packet.sdid = SMPTE_291M_SDID_708;
  packet.dataCount = static_cast<uint16_t>(length);
  packet.data = XP::CSlice<unsigned char>(m_NullData, length);
  packet.checksum = checksum;
  packet.flags = 1;
}

bool FpgaCcAdapter::GeneratorCcData(const Vireo::AncPacket_t& packet, cc_data_st* record) {
  return GeneratorCcData(packet, GetPlacement(), record);
}

// Puts a 4-byte placement word, DID, SDID and count in front of the packet's bytes. It leaves
// record->type to the caller, and returns false before writing anything if the bytes do not fit or
// the packet holds fewer than it declares.
bool FpgaCcAdapter::GeneratorCcData(const Vireo::AncPacket_t& packet, const Placement_t& p, cc_data_st* record) {
  const unsigned int count = packet.dataCount & 0xFF;
  if (count > sizeof(record->data) - 7 || count > packet.data.GetSize()) return false;
  const uint32_t word = (p.hd ? 0x1u : 0x3u) << 28 | uint32_t(p.horizontal & 0xFFF) << 16 | 1u << 11 | (p.line & 0x7FFu);
  // Includes the 7 prefix bytes: a 73-byte CDP gives 80.
  record->length = count + 7;
  record->data[0] = static_cast<uint8_t>(word >> 24);
  record->data[1] = static_cast<uint8_t>(word >> 16);
  record->data[2] = static_cast<uint8_t>(word >> 8);
  record->data[3] = static_cast<uint8_t>(word);
  record->data[4] = static_cast<uint8_t>(packet.did);
  record->data[5] = static_cast<uint8_t>(packet.sdid);
  record->data[6] = static_cast<uint8_t>(count);
  if (count) std::memcpy(record->data + 7, packet.data.GetBegin(), count);
  return true;
}

bool FpgaCcAdapter::StartEvents() {
  // In semaphore mode each read takes 1 from the counter, so three pending interrupts give three
  // turns instead of merging into one.
  m_Event = ::eventfd(0, EFD_CLOEXEC | EFD_SEMAPHORE | EFD_NONBLOCK);
  // Two 32-bit words make up the 8 bytes declared by the request code; the descriptor is the
  // second.
  uint32_t payload[2] = {0, static_cast<uint32_t>(m_Event)};
  if (m_Event < 0 || !Request(CC_API_SET_CAPTURE_EVENT, payload)) {
    m_Logger.error("FpgaCcAdapter::%s() - call ioctl faild!", "HandleFpgaIntrProcees");
    PublishStatus(m_Engine, "FpgaCcSetCaptureEvent", 0);
    return false;
  }
  PublishStatus(m_Engine, "FpgaCcSetCaptureEvent", 1);
  m_EventsReady = true;
  return true;
}

// One turn of the thread. It returns false on stop or failure and true otherwise; the first turn
// just registers the event.
bool FpgaCcAdapter::HandleFpgaIntrProcees() {
  if (m_Stop || m_DeviceFd < 0) return false;
  if (!m_EventsReady) return StartEvents();
  // One interrupt per turn; the stop event ends the wait at once.
  pollfd fds[2] = {{m_Event, POLLIN, 0}, {m_StopEvent, POLLIN, 0}};
  const int ready = ::poll(fds, 2, -1);
  // Tested before the interrupt is read, so no frame is sent once a stop has been seen.
  if (m_Stop) return false;
  uint64_t value = 0;
  ssize_t got = -1;
  // If poll succeeds but m_Event is not readable, no read happens and got stays -1. Clearing errno
  // keeps an old EINTR or EAGAIN from passing for a retry; that case then ends as a read error.
  if (ready >= 0) errno = 0;
  if (ready > 0 && (fds[0].revents & POLLIN)) got = ::read(m_Event, &value, sizeof(value));
  if ((ready < 0 || got < 0) && (errno == EINTR || errno == EAGAIN)) {
    if (errno == EINTR) m_Logger.error("FpgaCcAdapter::%s() - Error: call accept failed by EINTR!", "HandleFpgaIntrProcees");
    return true;
  }
  if (got != sizeof(value)) {
    m_Logger.error("FpgaCcAdapter::%s() - Error: call read ", "HandleFpgaIntrProcees");
    PublishStatus(m_Engine, "FpgaCcReadEventError", 1);
    return false;
  }
  SendAncDataToSdi();
  const uint64_t count = ++m_IntrCount;
  // Publishing at intervals spares most frames the engine update.
  if (count % INTR_PUBLISH_EVERY == 0) PublishStatus(m_Engine, "FpgaCcIntrCnt", static_cast<int64_t>(count));
  return true;
}

void FpgaCcAdapter::SendAncDataToSdi() {
  const Placement_t p = GetPlacement();
  // Called even when the format is unsupported, so the generator's queues keep draining.
  m_Cdp.GetAdpContainner(m_Container);
  cc_data_st record;
  const std::vector<Vireo::AncPacket_t>& packets = m_Container.GetAncPackets();
  // A data count of 0 means the generator had no CDP for this frame, and a total of 0 that the
  // format has no placement.
  if (!packets.empty() && packets[0].dataCount != 0 && p.counts.total != 0) {
    record.type = 0;
    if (GeneratorCcData(packets[0], p, &record) && !Request(CC_API_SET_CC, &record))
      m_Logger.error("FpgaCcAdapter::%s() - call ioctl faild - cmd: CC_API_SET_CC!", "SendAncDataToSdi");
  }
  // The CDP buffer goes back to the generator's pool.
  m_Container.SetAncPackets(std::vector<Vireo::AncPacket_t>());
  VbiGenerator::VbiDataForFrame_t vbi;
  // The structure is copied byte for byte into the record, so its padding has to be zeroed too.
  std::memset(&vbi, 0, sizeof(vbi));
  if (m_Vbi.GetVbiDataForFrame(vbi)) {
    // The record was used for the CDP above; clearing it keeps those bytes out of the VBI record.
    // Type 1 marks VBI, type 0 a CDP.
    std::memset(&record, 0, sizeof(record));
    record.type = 1;
    record.length = sizeof(vbi);
    std::memcpy(record.data, &vbi, sizeof(vbi));
    if (!Request(CC_API_SET_CC, &record))
      m_Logger.error("FpgaCcAdapter::%s() - call ioctl faild - cmd: CC_API_SET_CC!", "SendAncDataToSdi");
  }
}

// Discards the container: captions reach the device through SendAncDataToSdi.
void FpgaCcAdapter::GetAdpContainer(const Vireo::AdpContainer& container) { (void)container.GetAncPackets(); }

void FpgaCcAdapter::utils_hexDump(XP::CSlice<unsigned char>& data, unsigned short length) {
  // The length is capped at the slice's size, so the dump does not read past it.
  HexDump(data.GetBegin(), length < data.GetSize() ? length : data.GetSize());
}
