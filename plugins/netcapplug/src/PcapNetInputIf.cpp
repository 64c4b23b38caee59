// Raw frame input over libpcap (see PcapNetInputIf.h).
#include "PcapNetInputIf.h"

#include <cstring>

#include "MyPrintf.h"
#include "PcapTime.h"
#include "vireo/EthFrame.h"
#include "vireo/NetAdapter.h"

// Captures frames from a network interface on a reader thread and delivers them to subscribers.
// Configure stores a checked filter and an adapter name, and Start launches the reader. Each pass
// of ReadInterface opens the interface, resets the counters and stays in libpcap's loop, which
// brings every packet to HandlePacket, until the capture fails or Stop breaks it. Stored settings
// take effect at the next open, not on a capture already running. m_Lock is not recursive, so
// OpenInterface and ResetCounters, which take it themselves, must be called without it.
PcapNetInputIf::PcapNetInputIf()
    : m_Handle(nullptr),
      m_BufferPool(kPoolBuffers, kSnapshotLength),
      m_Packets(0),
      m_Bytes(0),
      m_DropBaseline(0),
      m_PoolDrops(0),
      m_Stopping(false) {}

PcapNetInputIf::~PcapNetInputIf() { Stop(); }

// The minimum address and port 0 each stand for "no restriction". An address with port 5000 gives
// "dst host ... && dst port 5000"; port 5000 alone gives "dst port 5000"; neither gives an empty
// text, for which OpenInterface installs no filter.
std::string PcapNetInputIf::GenerateFilterExpression(const XP::CIpAddress& address, unsigned int port) {
  std::string text;
  if (address != XP::CIpAddress::MinIpAddress) text = "dst host " + address.GetIp();
  if (port != 0) {
    if (!text.empty()) text += " && ";
    text += "dst port " + std::to_string(port);
  }
  return text;
}

bool PcapNetInputIf::Configure(const std::string& name, const XP::CIpAddress& address, unsigned int port) {
  std::lock_guard<std::mutex> guard(m_Lock);
  const std::string filter = GenerateFilterExpression(address, port);
  {
    // Compiling against a dead handle checks the filter's syntax without opening an interface.
    pcap_t* test = pcap_open_dead(DLT_EN10MB, kSnapshotLength);
    if (test == nullptr) return false;
    struct bpf_program program;
    if (pcap_compile(test, &program, filter.c_str(), 1, PCAP_NETMASK_UNKNOWN) != 0) {
      // Copied because pcap_geterr returns a pointer into the handle, which is closed next.
      std::string error = pcap_geterr(test);
      pcap_close(test);
      // The running capture keeps its filter: a refused text would fail at every reopen.
      XP::MyPrintf("Couldn't install filter %s: %s\n", filter.c_str(), error.c_str());
      return false;
    }
    pcap_freecode(&program);
    pcap_close(test);
  }
  m_FilterText = filter;

  char error[PCAP_ERRBUF_SIZE] = {0};
  pcap_if_t* devices = nullptr;
  if (pcap_findalldevs(&devices, error) != 0) {
    XP::MyPrintf("Error attempting to configure interface(%s). No interfaces could be found.\n", name.c_str());
    return false;
  }
  // Only an adapter of the system that maps to a capture interface here (never "any", never
  // a host adapter on the simulated board).
  const std::string device = Vireo::NetAdapter::ResolveRaw(name);
  bool found = false;
  for (pcap_if_t* d = devices; d != nullptr && !device.empty(); d = d->next) {
    if (d->name != nullptr && device == d->name) {
      found = true;
      break;
    }
  }
  // Frees the list on both outcomes; the loop therefore keeps only a flag and no pointer into it.
  pcap_freealldevs(devices);
  if (!found) {
    XP::MyPrintf("Error attempting to configure interface(%s). The selected interface could not be found.\n",
                 name.c_str());
    return false;
  }
  // The name given is stored rather than the resolved device, since OpenInterface resolves it
  // afresh at each attempt.
  m_InterfaceName = name;
  return true;
}

void PcapNetInputIf::Start() {
  std::lock_guard<std::mutex> guard(m_Lock);
  // A second Start without a Stop between them keeps the existing reader.
  if (m_Thread) return;
  m_Stopping.store(false);
  m_Thread.reset(new XP::CThread(
      XP::INTERNAL::GetFunctorFactory(&PcapNetInputIf::ReadInterface).Bind<&PcapNetInputIf::ReadInterface>(this),
      "Vireo-PcapInIf", XP::CThread::GetPriority()));
  m_Thread->Run();
}

void PcapNetInputIf::Stop() {
  XP::CThread* thread = nullptr;
  {
    std::lock_guard<std::mutex> guard(m_Lock);
    thread = m_Thread.get();
    if (thread != nullptr) {
      // Set under the lock that OpenInterface holds for its whole run. Either the open finished
      // first and its handle is broken out of the loop here, or it comes later, sees the flag and
      // opens nothing.
      m_Stopping.store(true);
      if (m_Handle != nullptr) pcap_breakloop(m_Handle);
    }
  }
  // Joined without the lock: the reader takes it to open and to reset the counters.
  if (thread != nullptr) thread->Cancel();
  // The reader has ended by now, so the handle can be closed without pulling it from under
  // pcap_loop.
  std::lock_guard<std::mutex> guard(m_Lock);
  m_Thread.reset();
  m_Stopping.store(false);
  CloseInterface();
}

// Yields all zeros when no interface is open or libpcap cannot supply its statistics.
PcapNetInputIf::Counters_t PcapNetInputIf::GetCounters() {
  std::lock_guard<std::mutex> guard(m_Lock);
  Counters_t counters = {0, 0, 0};
  if (m_Handle == nullptr) return counters;
  struct pcap_stat stats;
  if (pcap_stats(m_Handle, &stats) != 0) {
    XP::MyPrintf("Failed to get stats: %s\n", pcap_geterr(m_Handle));
    return counters;
  }
  counters.packets = m_Packets.load();
  counters.bytes = m_Bytes.load();
  // libpcap's own drops since the baseline plus the frames that found no buffer: with ps_drop 120,
  // a baseline of 100 and 5 pool drops the result is 25.
  counters.dropped = static_cast<uint64_t>(stats.ps_drop) - m_DropBaseline.load() + m_PoolDrops.load();
  return counters;
}

void PcapNetInputIf::ResetCounters() {
  std::lock_guard<std::mutex> guard(m_Lock);
  m_Packets.store(0);
  m_Bytes.store(0);
  m_PoolDrops.store(0);
  if (m_Handle == nullptr) return;
  struct pcap_stat stats;
  if (pcap_stats(m_Handle, &stats) != 0) {
    XP::MyPrintf("Failed to get stats: %s\n", pcap_geterr(m_Handle));
    return;
  }
  // libpcap's drop count cannot be set back, so its present value is remembered and subtracted
  // later.
  m_DropBaseline.store(stats.ps_drop);
}

bool PcapNetInputIf::ReadInterface() {
  if (!OpenInterface()) {
    XP::CThread::Sleep(kReopenDelayMs);
    return true;
  }
  // A new handle counts its drops from the start; a baseline kept from the old one could exceed
  // them and make the subtraction in GetCounters wrap.
  ResetCounters();
  pcap_t* handle = nullptr;
  {
    std::lock_guard<std::mutex> guard(m_Lock);
    handle = m_Handle;  // only this thread and Stop (after joining it) replace the handle
  }
  // A count of -1 means no packet limit. The loop runs without m_Lock, so that Stop and the
  // counter calls can get in during a capture.
  if (handle != nullptr) pcap_loop(handle, -1, &PcapNetInputIf::PcapLoopHandler, reinterpret_cast<u_char*>(this));
  return true;
}

// On failure after pcap_create the handle stays in m_Handle; the next attempt or Stop closes it.
bool PcapNetInputIf::OpenInterface() {
  std::lock_guard<std::mutex> guard(m_Lock);
  CloseInterface();
  if (m_Stopping.load()) return false;
  std::string why;
  const std::string device = Vireo::NetAdapter::ResolveRaw(m_InterfaceName, &why);
  if (device.empty()) {
    XP::MyPrintf("Failed to open interface(%s) for reading: %s\n", m_InterfaceName.c_str(), why.c_str());
    return false;
  }
  char error[PCAP_ERRBUF_SIZE] = {0};
  m_Handle = pcap_create(device.c_str(), error);
  if (m_Handle == nullptr) {
    XP::MyPrintf("Failed to open interface(%s) for reading: %s\n", m_InterfaceName.c_str(), error);
    return false;
  }
  // Snapshot length, promiscuous mode, timeout and buffer size are accepted only before
  // pcap_activate, so these calls must stay ahead of it.
  if (pcap_set_snaplen(m_Handle, kSnapshotLength) != 0) {
    XP::MyPrintf("Failed to set snaplen: %s\n", pcap_geterr(m_Handle));
    return false;
  }
  if (pcap_set_promisc(m_Handle, 1) != 0) {
    XP::MyPrintf("Failed to set promisc: %s\n", pcap_geterr(m_Handle));
    return false;
  }
  if (pcap_set_timeout(m_Handle, kReadTimeoutMs) != 0) {
    XP::MyPrintf("Failed to set timeout: %s\n", pcap_geterr(m_Handle));
    return false;
  }
  if (pcap_set_buffer_size(m_Handle, kKernelBufferSize) != 0) {
    XP::MyPrintf("Failed to set buffer size: %s\n", pcap_geterr(m_Handle));
    return false;
  }
  int activated = pcap_activate(m_Handle);
  if (activated != 0) {
    // Warnings count as failures too; the reason of an error is in the handle's buffer.
    const char* reason = activated < 0 && activated != PCAP_ERROR ? pcap_statustostr(activated) : pcap_geterr(m_Handle);
    XP::MyPrintf("Failed to activate: %s\n", reason);
    return false;
  }
  if (pcap_datalink(m_Handle) != DLT_EN10MB) {
    // "any" and tunnels hand out another framing than the Ethernet frames we deliver.
    XP::MyPrintf("Failed to activate: %s\n", (device + ": not an Ethernet interface").c_str());
    return false;
  }
  if (m_FilterText.empty()) return true;
  struct bpf_program program;
  if (pcap_compile(m_Handle, &program, m_FilterText.c_str(), 1, PCAP_NETMASK_UNKNOWN) != 0) {
    XP::MyPrintf("Couldn't install filter %s: %s\n", m_FilterText.c_str(), pcap_geterr(m_Handle));
    return false;
  }
  bool installed = pcap_setfilter(m_Handle, &program) == 0;
  // The installed filter no longer needs the compiled program, which is freed before the result is
  // tested so that both paths release it.
  pcap_freecode(&program);
  if (!installed) {
    XP::MyPrintf("Couldn't install filter %s: %s\n", m_FilterText.c_str(), pcap_geterr(m_Handle));
    return false;
  }
  return true;
}

// Takes no lock itself: OpenInterface and Stop call it with m_Lock held.
void PcapNetInputIf::CloseInterface() {
  if (m_Handle != nullptr) pcap_close(m_Handle);
  m_Handle = nullptr;
}

// libpcap takes a plain function pointer, so the object travels as the user argument set in
// ReadInterface.
void PcapNetInputIf::PcapLoopHandler(u_char* user, const struct pcap_pkthdr* header, const u_char* bytes) {
  reinterpret_cast<PcapNetInputIf*>(user)->HandlePacket(header, bytes);
}

// Runs on the reader inside pcap_loop. The packet's bytes are valid only during this call, hence
// the copy into a pooled buffer before delivery.
void PcapNetInputIf::HandlePacket(const struct pcap_pkthdr* header, const u_char* bytes) {
  if (bytes == nullptr || header == nullptr) return;
  if (header->caplen > static_cast<bpf_u_int32>(kSnapshotLength) || header->caplen != header->len) {
    XP::MyPrintf("Error reading packet from interface. Invalid packet size.");
    return;
  }
  XP::CSlice<unsigned char> buffer = m_BufferPool.GetBuffer();
  if (buffer.GetSize() == 0) {
    // Every buffer is still held by subscribers.
    m_PoolDrops.fetch_add(1);
    return;
  }
  Vireo::EthFrame frame(buffer, 0);
  frame.SetDataSize(header->caplen);
  std::memcpy(frame.GetData().GetBegin(), bytes, header->caplen);
  frame.SetTimestamp(PcapTime::TimeValToMicroseconds(header->ts));
  // Counted only once a buffer was found, so frames rejected or dropped above do not appear in
  // packets or bytes.
  m_Packets.fetch_add(1);
  m_Bytes.fetch_add(header->caplen);
  // Subscribers run within this call, so a slow one holds up the reading of further packets.
  DeliverFrame(frame);
}
