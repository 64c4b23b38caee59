// The simulated input stage's stream side.
#include "siminput/InputStage.h"

#include "simboard/InputSwitch.h"
#include "simboard/StateFile.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace SimInput {

namespace {

constexpr size_t kBatch = 32;           // datagrams per receive call
// A datagram may hold up to 10 packets (10 x 188 = 1880 bytes); 11 would need 2068, so recvmmsg
// marks it truncated and Receive skips it.
constexpr size_t kDatagramSize = 2048;  // room for 7 packets and more
constexpr uint64_t kWindowMs = 1000;

using SimBoard::InputSwitch;

}  // namespace

const char* const kUnitAdapters[2] = {"eth0", "eth1"};

bool InputStage::OpenNetworkRx(const std::string& root, std::string* why) {
  // The ports wait in m_OpenedPorts until Start moves them out, because their sockets must be
  // opened in the namespace the caller is in now.
  for (unsigned connector = 0; connector < 2; ++connector) {
    m_OpenedPorts[connector].reset(new NetworkRxPort(connector, root, kUnitAdapters[connector]));
    if (!m_OpenedPorts[connector]->OpenRaw(why)) {
      if (why) *why = std::string(kUnitAdapters[connector]) + ": " + *why;
      return false;
    }
  }
  return true;
}

// Undoes a partly done Start through Stop, which copes with whatever was not opened yet. Callers
// build the text from errno before this call, so the closing in Stop cannot change the reason.
bool InputStage::Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  Stop();
  return false;
}

bool InputStage::Start(const std::string& root, uint16_t asiPort, std::string* error) {
  // A second Start begins from a closed state. Stop leaves m_Stop true, so the flag has to be
  // cleared after this call or the new thread would end at once.
  Stop();
  m_Root = root;
  m_Stop = false;
  if (!m_Window.Open(root + SimBoard::FpgaWindow::kSystemPath))
    return Fail(error, "no register window under " + root);
  const std::string counts = root + InputSwitch::kCountsPath;
  if (!SimBoard::FpgaWindow::Create(counts, InputSwitch::kStreams) || !m_Counts.Open(counts))
    return Fail(error, "cannot make " + counts);
  for (unsigned i = 0; i < InputSwitch::kStreams; ++i) m_Counts.Write(i, 0);

  const int buffer = 4 << 20;
  // The journal lies in this folder too, and JournalSwitch makes no folders itself.
  if (!SimBoard::MakeParentDirs(root + kAsiPortFile)) return Fail(error, "cannot make the folder of " + root + kAsiPortFile);
  if (!m_InternalRx.empty()) {
    std::string why;
    if (!m_Wire.Open(m_InternalRx, &why)) return Fail(error, "the internal receive port: " + why);
    m_Primary = m_Wire.Fd();
  } else {
    const std::string primary = root + kPrimarySocket;
    sockaddr_un local;
    std::memset(&local, 0, sizeof local);
    local.sun_family = AF_UNIX;
    // The >= keeps one byte of sun_path for the terminating zero, which the memset above has
    // already put there.
    if (primary.size() >= sizeof local.sun_path) return Fail(error, "the socket path " + primary + " is too long");
    std::memcpy(local.sun_path, primary.c_str(), primary.size());
    if (!SimBoard::MakeParentDirs(primary)) return Fail(error, "cannot make the folder of " + primary);
    m_Primary = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_Primary >= 0) ::setsockopt(m_Primary, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    ::unlink(primary.c_str());
    // A socket file left by an earlier run would make bind fail with "address in use", hence the
    // unlink just before.
    if (m_Primary < 0 || ::bind(m_Primary, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
      return Fail(error, "bind " + primary + ": " + std::strerror(errno));
  }

  sockaddr_in asi;
  std::memset(&asi, 0, sizeof asi);
  asi.sin_family = AF_INET;
  asi.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  asi.sin_port = htons(asiPort);
  m_Asi = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (m_Asi >= 0) ::setsockopt(m_Asi, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  if (m_Asi < 0 || ::bind(m_Asi, reinterpret_cast<sockaddr*>(&asi), sizeof asi) != 0)
    return Fail(error, "bind 127.0.0.1:" + std::to_string(asiPort) + ": " + std::strerror(errno));
  // With asiPort 0 the kernel picks the port, so the real number has to be read back from the
  // bound socket.
  socklen_t length = sizeof asi;
  ::getsockname(m_Asi, reinterpret_cast<sockaddr*>(&asi), &length);
  m_AsiPort = ntohs(asi.sin_port);
  {
    // Written beside the target and renamed over it, so that a reader sees either the old file or
    // the whole new one.
    const std::string portFile = root + kAsiPortFile, temporary = portFile + ".new";
    std::ofstream(temporary, std::ios::trunc) << m_AsiPort << "\n";
    std::rename(temporary.c_str(), portFile.c_str());
  }

  if (m_NetworkRx) {
    for (unsigned connector = 0; connector < 2; ++connector) {
      std::unique_ptr<NetworkRxPort>& port = m_NetworkPorts[connector];
      // Taking an opened port empties m_OpenedPorts, so a later Start makes a new port here
      // instead.
      port = m_OpenedPorts[connector] ? std::move(m_OpenedPorts[connector])
                                      : std::unique_ptr<NetworkRxPort>(new NetworkRxPort(
                                            connector, root, m_NetworkRxOnAdapters ? kUnitAdapters[connector] : ""));
      std::string why;
      // The first Poll runs on the caller's thread so that a socket that cannot be opened fails
      // Start with a reason. A port just made holds no packets, so it gets no emit function.
      if (!port->Poll(m_Window, InputSwitch::NowMs(), nullptr, &why))
        return Fail(error, "the media-over-IP receive port " + std::to_string(connector) + ": " + why);
    }
  }

  m_Buffers.assign(kBatch * kDatagramSize, 0);
  // A datagram of up to 10 packets is two runs; the network port may add what its RTP
  // window held to a batch.
  m_Runs.reserve(kBatch * 4);
  // -1 means nothing has been forwarded yet: the first side on air after Start writes no journal
  // line.
  m_LastSide = -1;
  m_LastForwardMs = 0;
  m_Count[PRIMARY] = m_Count[BACKUP] = 0;
  m_WindowStart = InputSwitch::NowMs();
  // Started last: the thread uses the sockets, windows, buffers and counters above without a lock.
  m_Thread = std::thread(&InputStage::Loop, this);
  return true;
}

void InputStage::Stop() {
  m_Stop = true;
  // The join comes before any close, so the thread never polls or reads a descriptor already
  // closed. It may wait for the 50 ms poll in Loop and the batch in hand.
  if (m_Thread.joinable()) m_Thread.join();
  // On the wire m_Primary is only a copy of m_Wire's descriptor, which m_Wire.Close releases;
  // closing it here too would close it twice.
  if (m_Primary >= 0 && m_InternalRx.empty()) {
    ::close(m_Primary);
    ::unlink((m_Root + kPrimarySocket).c_str());
  }
  m_Wire.Close();
  if (m_Asi >= 0) ::close(m_Asi);
  m_Primary = m_Asi = -1;
  // m_OpenedPorts is left alone, since Start calls Stop first and would otherwise lose the ports
  // OpenNetworkRx made for it.
  for (auto& port : m_NetworkPorts) port.reset();
  m_Window.Close();
  m_Counts.Close();
}

void InputStage::Loop() {
  // poll ignores entries whose descriptor is -1, so an absent network port needs no special case.
  pollfd fds[4] = {{m_Primary, POLLIN, 0}, {m_Asi, POLLIN, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}};
  while (!m_Stop) {
    // A network port reopens its socket when its filter changes.
    for (unsigned c = 0; c < 2; ++c) fds[2 + c].fd = m_NetworkPorts[c] ? m_NetworkPorts[c]->Fd() : -1;
    // The 50 ms limit keeps the work below going without traffic: the counts roll over, the
    // network ports get the regular Poll they ask for, and m_Stop is noticed.
    const int ready = ::poll(fds, 4, 50);
    const uint64_t now = InputSwitch::NowMs();
    Roll(now);
    for (auto& port : m_NetworkPorts)
      if (port) ReceiveNetwork(*port, now, true);
    if (ready <= 0) continue;
    if (fds[0].revents & POLLIN) Receive(m_Primary, PRIMARY);
    if (fds[1].revents & POLLIN) Receive(m_Asi, BACKUP);
    for (unsigned c = 0; c < 2; ++c)
      if (fds[2 + c].fd >= 0 && (fds[2 + c].revents & POLLIN)) ReceiveNetwork(*m_NetworkPorts[c], now, false);
  }
}

void InputStage::ReceiveNetwork(NetworkRxPort& port, uint64_t now, bool poll) {
  m_Runs.clear();
  size_t packets = 0;
  // The port may call this several times in one go; the runs gather in m_Runs and leave as one
  // batch. They point into the port's data and are not copies.
  const NetworkRxPort::Emit_t emit = [&](const uint8_t* data, size_t size) { packets += AddDatagram(data, size); };
  if (poll)
    port.Poll(m_Window, now, emit, nullptr);
  else
    port.Receive(now, emit);
  if (packets) TakeIn(PRIMARY, packets, now);
}

// Both sides are counted, on air or not, so the monitor sees the idle input too. m_Received rises
// last: whoever sees the new value finds the batch already in the forwarded or held count if its
// side was on air.
void InputStage::TakeIn(Side_e side, size_t packets, uint64_t now) {
  m_Count[side] += packets;
  Forward(side, packets, now);
  m_Received[side] += packets;
}

void InputStage::Receive(int fd, Side_e side) {
  mmsghdr messages[kBatch];
  iovec vectors[kBatch];
  for (size_t i = 0; i < kBatch; ++i) {
    vectors[i] = {&m_Buffers[i * kDatagramSize], kDatagramSize};
    std::memset(&messages[i], 0, sizeof messages[i]);
    messages[i].msg_hdr.msg_iov = &vectors[i];
    messages[i].msg_hdr.msg_iovlen = 1;
  }
  // Takes at most 32 datagrams without waiting; what remains makes the next poll return at once,
  // so one busy input cannot starve the other.
  const int received = ::recvmmsg(fd, messages, kBatch, MSG_DONTWAIT, nullptr);
  if (received <= 0) return;
  const uint64_t now = InputSwitch::NowMs();
  // Time has passed since Loop rolled; a second that ended meanwhile must be closed before this
  // batch is counted.
  Roll(now);
  m_Runs.clear();
  size_t packets = 0;
  const bool wire = side == PRIMARY && !m_InternalRx.empty();
  // Read once, so the whole batch is judged by the same register values.
  const InternalRxPort::Filter_t filter = wire ? InternalRxPort::ReadFilter(m_Window) : InternalRxPort::Filter_t();
  for (int i = 0; i < received; ++i) {
    const uint8_t* data = &m_Buffers[i * kDatagramSize];
    size_t size = messages[i].msg_len;
    if (messages[i].msg_hdr.msg_flags & MSG_TRUNC) continue;
    // Take moves data to the UDP payload inside the frame and cuts size to match; the other inputs
    // deliver the bare payload already.
    if (wire && !(data = InternalRxPort::Take(filter, data, size, &size))) continue;
    packets += AddDatagram(data, size);
  }
  if (packets == 0) return;
  TakeIn(side, packets, now);
}

size_t InputStage::AddDatagram(const uint8_t* data, size_t size) {
  // Whole packets only, as the FPGA's input takes them.
  if (size == 0 || size % kPacketSize != 0) return 0;
  const size_t count = size / kPacketSize;
  // Every sync byte is checked before a run is added, so a refused datagram leaves nothing in
  // m_Runs.
  for (size_t p = 0; p < count; ++p)
    if (data[p * kPacketSize] != 0x47) return 0;
  // Ten packets become runs of 7 and 3. The runs point into data, which must stay unchanged until
  // Forward has returned.
  for (size_t first = 0; first < count; first += kRunPackets)
    m_Runs.push_back({data + first * kPacketSize, count - first < kRunPackets ? count - first : kRunPackets});
  return count;
}

void InputStage::Forward(Side_e side, size_t packets, uint64_t now) {
  uint32_t onAir = 0, clear = 0;
  m_Window.Read(InputSwitch::kSide, onAir);
  m_Window.Read(InputSwitch::kBufferClear, clear);
  // Only bit 0 of the register selects the side. Packets of the other side are dropped here and do
  // not count as held.
  if ((onAir & 1) != static_cast<uint32_t>(side)) return;
  // Returning before m_LastSide and m_LastForwardMs change makes a clear part of the journalled
  // gap: primary last forwarded at 1000 and backup first at 1250 gives gap 250, however much was
  // held between.
  if (clear == 1) {
    m_Held += packets;
    return;
  }
  if (m_LastSide >= 0 && m_LastSide != side) JournalSwitch(side, now, now - m_LastForwardMs);
  m_LastSide = side;
  m_LastForwardMs = now;
  for (const std::shared_ptr<IOnAirOutput>& output : m_Outputs) output->Send(m_Runs.data(), m_Runs.size());
  if (m_Observer) m_Observer(side, m_Runs.data(), m_Runs.size());
  m_Forwarded[side] += packets;
}

// Closes the current second once it is over. With m_WindowStart 5000, now 6030 writes the counts
// and moves the start to 6000; now 7400 writes zeros, as second 6000 to 7000 had no packets
// counted, and moves it to 7000.
void InputStage::Roll(uint64_t now) {
  if (now < m_WindowStart + kWindowMs) return;
  // A gap of a whole window or more leaves nothing counted for the last one.
  const bool adjacent = now < m_WindowStart + 2 * kWindowMs;
  m_Counts.Write(0, adjacent ? static_cast<uint32_t>(m_Count[PRIMARY]) : 0);
  m_Counts.Write(InputSwitch::kAsiStream, adjacent ? static_cast<uint32_t>(m_Count[BACKUP]) : 0);
  m_Count[PRIMARY] = m_Count[BACKUP] = 0;
  // Moves by whole windows rather than to now, so late calls do not make the seconds drift.
  m_WindowStart += (now - m_WindowStart) / kWindowMs * kWindowMs;
}

void InputStage::JournalSwitch(Side_e side, uint64_t now, uint64_t gap) {
  const std::string path = m_Root + kJournal;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // The longest line, with two 20-digit numbers, takes 61 characters. It goes out in one appending
  // write, and a failure is ignored so that forwarding goes on.
  char line[96];
  const int length = std::snprintf(line, sizeof line, "%llu on-air %s gap %llu\n", static_cast<unsigned long long>(now),
                                   side == PRIMARY ? "primary" : "backup", static_cast<unsigned long long>(gap));
  if (length > 0 && ::write(fd, line, static_cast<size_t>(length)) != length) {
  }
  ::close(fd);
}

}  // namespace SimInput
