// Capture files over libpcap (see PcapNetFile.h).
#include "PcapNetFile.h"

#include <cstring>

#include "MyPrintf.h"
#include "PcapTime.h"
#include "vireo/EthFrame.h"
#include "vireo/IpPacket.h"
#include "vireo/NetAddress.h"

// Reads and writes capture files through one libpcap handle. ConfigureFile closes what was open,
// sets the mode and, for reading, measures the file on a second handle, so that the first still
// stands before the first record. Read and Write then move m_CurrentTime along, and position,
// duration and seeking are worked out from its distance to m_StartTime. Failures are told by a
// message, a false or an early return. ConfigureFile must succeed before frames can pass, as the
// constructor leaves the mode at none and both handles null.
PcapNetFile::PcapNetFile()
    : m_Mode(NetFileModeNone),
      m_Handle(nullptr),
      m_Dumper(nullptr),
      m_Duration(0),
      m_StartTime{0, 0},
      m_CurrentTime{0, 0},
      m_Written(false),
      m_Ready(true),
      m_Raw(0),
      m_ParseProgress(0),
      m_Scanning(false),
      m_ScanRunning(false) {}

PcapNetFile::~PcapNetFile() { Close(); }

// The dump file is closed ahead of the handle it was opened from. Both pointers are nulled, so a
// second call, such as the destructor's after an explicit one, does nothing.
void PcapNetFile::Close() {
  if (m_Dumper != nullptr) pcap_dump_close(m_Dumper);
  m_Dumper = nullptr;
  if (m_Handle != nullptr) pcap_close(m_Handle);
  m_Handle = nullptr;
}

PcapNetFile::TimeVal_t PcapNetFile::ToTimeVal(const struct timeval& t) {
  // The file holds 32-bit fields; a time past 2038 reads as negative, i.e. corrupt.
  return TimeVal_t{static_cast<int32_t>(static_cast<uint32_t>(t.tv_sec)), static_cast<int32_t>(t.tv_usec)};
}

// Works in 64 bits, so that differences between extreme 32-bit fields cannot overflow. When false
// is returned, diff is left unset and must not be read.
bool PcapNetFile::CalculateTimeDiff(const TimeVal_t& a, const TimeVal_t& b, TimeVal_t& diff) {
  int64_t sec = static_cast<int64_t>(a.sec) - b.sec;
  int64_t usec = static_cast<int64_t>(a.usec) - b.usec;
  // Borrows as many whole seconds as needed, rounded up. For a = 10 s 200000 and b = 8 s 700000,
  // sec is 2 and usec -500000; borrow becomes 1, giving 1 s 500000.
  if (usec < 0) {
    int64_t borrow = (-usec + 999999) / 1000000;
    sec -= borrow;
    usec += borrow * 1000000;
  }
  // Reached only when a record's own µs field is out of range: 2500000 carries 2 into the seconds
  // and leaves 500000.
  if (usec >= 1000000) {
    sec += usec / 1000000;
    usec %= 1000000;
  }
  if (sec < 0 || sec > INT32_MAX) return false;
  diff = TimeVal_t{static_cast<int32_t>(sec), static_cast<int32_t>(usec)};
  return true;
}

uint64_t PcapNetFile::ToMilliseconds(const TimeVal_t& t) {
  struct timeval tv;
  tv.tv_sec = t.sec;
  tv.tv_usec = t.usec;
  return PcapTime::TimeValToMilliseconds(tv);
}

// The old file is closed and the mode changed before the new one opens, so after a failure Read
// and Write find a null handle or dumper and refuse.
bool PcapNetFile::ConfigureFile(const std::string& path, NetFileMode_e mode, uint64_t duration) {
  Close();
  m_Mode = mode;
  if (mode == NetFileModeRead) {
    // Kept because the scan and a backward seek both open the file again by name.
    m_Path = path;
    char error[PCAP_ERRBUF_SIZE] = {0};
    m_Handle = pcap_open_offline(path.c_str(), error);
    if (m_Handle == nullptr) {
      XP::MyPrintf("Error reading pcap file: %s\n", error);
      return false;
    }
    m_Ready = true;
    InitializeFileStats(duration);
    m_Raw = pcap_datalink(m_Handle) == pcap_datalink_name_to_val("RAW") ? 1 : 0;
    return true;
  }
  if (mode == NetFileModeWrite) {
    // A dead handle captures nothing; it only supplies the link type and snapshot length for the
    // new file's header.
    m_Handle = pcap_open_dead(DLT_EN10MB, kSnapshotLength);
    if (m_Handle == nullptr) return false;
    m_Dumper = pcap_dump_open(m_Handle, path.c_str());
    if (m_Dumper == nullptr) {
      pcap_close(m_Handle);
      m_Handle = nullptr;
      return false;
    }
    // Clears the times of an earlier file, so that position and duration are 0 until the first
    // Write.
    m_StartTime = TimeVal_t{0, 0};
    m_CurrentTime = TimeVal_t{0, 0};
    m_Written = false;
    return true;
  }
  return false;
}

// Sets the start time from the first record and the duration from the caller or from a scan. An
// empty file gets a start of 0 and, unless the caller gave one, a duration of 0.
void PcapNetFile::InitializeFileStats(uint64_t duration) {
  char error[PCAP_ERRBUF_SIZE] = {0};
  pcap_t* scan = pcap_open_offline(m_Path.c_str(), error);
  m_Duration = 0;
  if (scan == nullptr) {
    XP::MyPrintf("Error reading pcap file: %s\n", error);
    return;
  }
  struct pcap_pkthdr* header = nullptr;
  const u_char* bytes = nullptr;
  bool any = pcap_next_ex(scan, &header, &bytes) == 1;
  const TimeVal_t first = any ? ToTimeVal(header->ts) : TimeVal_t{0, 0};
  if (duration != 0) {
    m_Duration = duration;
  } else if (any) {
    m_ParseProgress.store(0);
    {
      std::lock_guard<std::mutex> guard(m_ScanLock);
      m_Scanning.store(true);
      m_ScanRunning = true;
    }
    // One record at a time; a truncated record or a bad header ends the scan.
    TimeVal_t last = first;
    // A stop request clears m_Scanning and is seen between two records; the duration then covers
    // only the part scanned so far.
    while (m_Scanning.load() && pcap_next_ex(scan, &header, &bytes) == 1) {
      m_ParseProgress.fetch_add(header->len);
      last = ToTimeVal(header->ts);
    }
    {
      // m_ScanRunning changes under the lock, so StopParsingFile cannot miss the wake-up between
      // testing it and going to sleep.
      std::lock_guard<std::mutex> guard(m_ScanLock);
      m_Scanning.store(false);
      m_ScanRunning = false;
    }
    m_ScanSignal.notify_all();
    TimeVal_t span;
    if (!CalculateTimeDiff(last, first, span))
      XP::MyPrintf("%s(): Negative time value, file could be corrupted.\n", "InitializeFileStats");
    else
      m_Duration = ToMilliseconds(span);
  }
  m_StartTime = first;
  m_CurrentTime = first;
  pcap_close(scan);
}

// Blocks until the scan loop has ended. With no scan running it returns at once and leaves no
// request behind for a later one.
void PcapNetFile::StopParsingFile() {
  std::unique_lock<std::mutex> lock(m_ScanLock);
  if (!m_ScanRunning) return;
  m_Scanning.store(false);
  m_ScanSignal.wait(lock, [this] { return !m_ScanRunning; });
}

uint64_t PcapNetFile::GetPosition() const {
  TimeVal_t offset;
  if (!CalculateTimeDiff(m_CurrentTime, m_StartTime, offset)) {
    XP::MyPrintf("%s(): Negative time value, file could be corrupted.\n", "GetPosition");
    return 0;
  }
  return ToMilliseconds(offset);
}

// While writing, the duration is the span from the first to the latest frame, so it grows with
// each later stamp.
uint64_t PcapNetFile::GetDuration() const {
  if (m_Mode == NetFileModeRead) return m_Duration;
  if (m_Mode == NetFileModeWrite) return GetPosition();
  return 0;
}

void PcapNetFile::SeekBegin(uint64_t target) {
  if (m_Mode != NetFileModeRead) {
    XP::MyPrintf("Can only seek on a file that is set to read.\n");
    return;
  }
  if (target >= m_Duration) {
    XP::MyPrintf("Seek time exceeds duration of pcap file.\n");
    return;
  }
  // Read refuses while this is false; it stays so if the reopening below fails.
  m_Ready = false;
  // libpcap reads a file only forwards, so an earlier target means starting over. From position
  // 5000 to target 2000 the file is reopened and read on until a record lies at least 2000 ms
  // after the start.
  if (GetPosition() > target) {
    if (m_Handle != nullptr) pcap_close(m_Handle);
    char error[PCAP_ERRBUF_SIZE] = {0};
    m_Handle = pcap_open_offline(m_Path.c_str(), error);
    if (m_Handle == nullptr) {
      XP::MyPrintf("Error reading pcap file: %s\n", error);
      return;
    }
    m_CurrentTime = m_StartTime;
  }
  // Must return before the loop, which would consume a record: any offset satisfies a target of 0.
  if (target == 0) {
    m_Ready = true;
    return;
  }
  struct pcap_pkthdr* header = nullptr;
  const u_char* bytes = nullptr;
  while (m_Handle != nullptr && pcap_next_ex(m_Handle, &header, &bytes) == 1) {
    m_CurrentTime = ToTimeVal(header->ts);
    TimeVal_t offset;
    if (!CalculateTimeDiff(m_CurrentTime, m_StartTime, offset)) {
      XP::MyPrintf("%s(): Negative time value, file could be corrupted.\n", "SeekBegin");
      break;
    }
    if (ToMilliseconds(offset) >= target) break;
  }
  m_Ready = true;
}

// False means the end of the file, a read error or a rejected record alike. A rejected record has
// already been consumed, so another call goes on with the next one.
bool PcapNetFile::Read(Vireo::EthFrame& frame) {
  if (m_Mode != NetFileModeRead) {
    XP::MyPrintf("Can only read from a file that is set to read.\n");
    return false;
  }
  if (m_Handle == nullptr || !m_Ready) return false;
  struct pcap_pkthdr* header = nullptr;
  const u_char* bytes = nullptr;
  if (pcap_next_ex(m_Handle, &header, &bytes) != 1) return false;
  // A raw record is an IPv4 packet: one shorter than its header has no addresses to read.
  const bpf_u_int32 shortest = m_Raw ? kIpv4HeaderSize : 0;
  if (header->caplen > static_cast<bpf_u_int32>(kSnapshotLength) || header->caplen != header->len ||
      header->caplen < shortest) {
    XP::MyPrintf("Error reading packet from interface. Invalid packet size.");
    return false;
  }
  const unsigned int headerSize = m_Raw ? Vireo::EthFrame::HEADER_SIZE : 0;
  if (frame.GetCapacity() < headerSize + header->caplen) {
    XP::MyPrintf("Error reading packet from file. The frame's buffer is too small.");
    return false;
  }
  // Builds the missing Ethernet header around the IP packet: zero addresses and type 0x0800, which
  // is IPv4. The destination address can be read only once the packet has been copied into the
  // payload.
  if (m_Raw) {
    frame.SetVlanPresent(false);
    frame.SetDataSize(frame.GetHeaderSize() + header->caplen);
    frame.SetDstAddress(0);
    frame.SetSrcAddress(0);
    frame.SetLengthType(0x0800);
    XP::CSlice<unsigned char> payload = frame.GetPayload();
    std::memcpy(payload.GetBegin(), bytes, header->caplen);
    XP::CIpAddress destination = Vireo::IpPacket(payload).GetDstAddress();
    if (destination.IsMulticast())
      frame.SetDstAddress(static_cast<unsigned long long>(Vireo::GetMulticastMacAddress(destination)));
  } else {
    frame.SetDataSize(header->caplen);
    // An empty record is valid here and yields a frame without data, so there is nothing to copy.
    if (header->caplen != 0) std::memcpy(frame.GetData().GetBegin(), bytes, header->caplen);
  }
  frame.SetTimestamp(PcapTime::TimeValToMicroseconds(header->ts));
  m_CurrentTime = ToTimeVal(header->ts);
  return true;
}

void PcapNetFile::Write(const Vireo::EthFrame& frame) {
  if (m_Mode != NetFileModeWrite) {
    XP::MyPrintf("Can only write to a file that is set to write.\n");
    return;
  }
  if (m_Dumper == nullptr) return;
  const uint64_t t = frame.GetTimestamp();
  const XP::CSlice<unsigned char>& data = frame.GetData();
  struct pcap_pkthdr header;
  std::memset(&header, 0, sizeof header);
  // Splits the µs stamp: 1500000 becomes 1 s and 500000 µs.
  header.ts.tv_sec = static_cast<time_t>(t / 1000000u);
  header.ts.tv_usec = static_cast<suseconds_t>(t % 1000000u);
  header.caplen = data.GetSize();
  header.len = data.GetSize();
  const TimeVal_t time = ToTimeVal(header.ts);
  // The first frame fixes the start, even one stamped 0.
  if (!m_Written) {
    m_StartTime = time;
    m_Written = true;
  }
  m_CurrentTime = time;
  // pcap_dump has the signature of a libpcap packet callback, hence the cast of the dumper to the
  // user pointer type.
  pcap_dump(reinterpret_cast<u_char*>(m_Dumper), &header, data.GetBegin());
}
