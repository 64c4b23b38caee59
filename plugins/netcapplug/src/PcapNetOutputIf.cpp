// Raw frame output over libpcap (see PcapNetOutputIf.h).
#include "PcapNetOutputIf.h"

#include "CThread.h"
#include "MyPrintf.h"
#include "vireo/NetAdapter.h"

// What the scheduler stores per frame, inline: the output and a share of the frame's bytes
// (no byte copied, nothing allocated).
struct PcapNetOutputIf::Transmit_t {
  PcapNetOutputIf* output;
  XP::CSlice<unsigned char> data;
  void operator()(uint64_t& lateness) { output->TransmitData(data, lateness); }
};

PcapNetOutputIf::PcapNetOutputIf() : PcapNetOutputIf(Vireo::PreciseScheduler::GetInstance()) {}

PcapNetOutputIf::PcapNetOutputIf(Vireo::PreciseScheduler& scheduler)
    : m_Handle(nullptr), m_PendingFrames(0), m_Timeout(kDefaultTimeoutUs), m_Scheduler(scheduler) {}

PcapNetOutputIf::~PcapNetOutputIf() {
  RaiseConfigState(ConfigStateClosed);
  WaitForPendingFrames();
  CloseHandle();
}

void PcapNetOutputIf::ConfigureIf(const std::string& name) {
  RaiseConfigState(ConfigStateConfiguring);
  WaitForPendingFrames();
  CloseHandle();

  std::string why;
  std::string device = Vireo::NetAdapter::ResolveRaw(name, &why);
  pcap_t* handle = nullptr;
  if (device.empty()) {
    XP::MyPrintf("Failed to open port for transmitting: %s\n", why.c_str());
  } else {
    char error[PCAP_ERRBUF_SIZE] = {0};
    handle = pcap_open_live(device.c_str(), kSnapshotLength, 0, -1, error);
    if (handle == nullptr) {
      XP::MyPrintf("Failed to open port for transmitting: %s\n", error);
    } else if (pcap_datalink(handle) != DLT_EN10MB) {
      // Only Ethernet takes our frames as they are ("any" and tunnels frame differently).
      XP::MyPrintf("Failed to open port for transmitting: %s\n", (device + ": not an Ethernet interface").c_str());
      pcap_close(handle);
      handle = nullptr;
    }
  }
  {
    std::lock_guard<std::mutex> guard(m_HandleLock);
    m_Handle = handle;
  }
  RaiseConfigState(ConfigStateConfigured);
}

void PcapNetOutputIf::SetTimeout(uint64_t timeout) { m_Timeout.store(timeout); }

bool PcapNetOutputIf::IsOpen() const {
  std::lock_guard<std::mutex> guard(m_HandleLock);
  return m_Handle != nullptr;
}

void PcapNetOutputIf::SendFrame(const Vireo::EthFrame& frame) {
  m_PendingFrames.fetch_add(1);
  m_Scheduler.ScheduleEvent(Transmit_t{this, frame.GetData()}, frame.GetTimestamp());
}

void PcapNetOutputIf::TransmitData(const XP::CSlice<unsigned char>& data, uint64_t lateness) {
  if (lateness > m_Timeout.load()) {
    RaiseOutputOverflow();
  } else {
    std::lock_guard<std::mutex> guard(m_HandleLock);
    if (m_Handle != nullptr && pcap_inject(m_Handle, data.GetBegin(), data.GetSize()) <= 0)
      XP::MyPrintf("Failed to transmit data.");
  }
  // Last touch of this object: a drain waiting for 0 may destroy it right after.
  m_PendingFrames.fetch_sub(1);
}

void PcapNetOutputIf::WaitForPendingFrames() const {
  while (m_PendingFrames.load() != 0) XP::CThread::Sleep(kDrainPollMs);
}

void PcapNetOutputIf::CloseHandle() {
  std::lock_guard<std::mutex> guard(m_HandleLock);
  if (m_Handle != nullptr) pcap_close(m_Handle);
  m_Handle = nullptr;
}
