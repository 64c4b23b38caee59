// zltp-in: the "verrin-in" receiver as a program, for loss-compare's "zltp-in" row. It calls
// a zltp-peer server the way the unit does (buffer time as given, FEC off, no encryption),
// and sends the 188-byte packets it delivers on as 1316-byte datagrams of seven, so that
// netload's counter sees what the unit's input passed on.
//
//   zltp-in --peer ADDR:PORT --to-udp ADDR:PORT [--buffer-ms 120] [--id TEXT]
//           [--connect-timeout-ms 10000] [--stats FILE]
//
// Prints "connected" once the session is up; runs until SIGINT or SIGTERM and writes the
// input's status (received, lost, dropped, recovered, reconnections) as JSON to --stats.
// Exit status 3 when the address is unusable. A benchmark tool; loopback only.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "VerrinZltpTsInput.h"
#include "sysenv/SysPath.h"

namespace {

std::atomic<bool> g_Stop{false};
void OnSignal(int) { g_Stop.store(true); }

bool ParseAddress(const std::string& text, sockaddr_in* out) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  std::memset(out, 0, sizeof *out);
  out->sin_family = AF_INET;
  out->sin_port = htons(static_cast<uint16_t>(std::atoi(text.c_str() + colon + 1)));
  return ::inet_pton(AF_INET, text.substr(0, colon).c_str(), &out->sin_addr) == 1 && out->sin_port != 0;
}

// Groups the delivered packets by seven into one datagram; runs on the receiver's worker.
class Forwarder {
 public:
  static constexpr size_t kPackets = 7;

  Forwarder(int fd, const sockaddr_in& to) : m_Fd(fd), m_To(to) {}
  void Put(const Vireo::TsPacket& packet) {
    std::memcpy(m_Datagram + m_Filled * Vireo::TsPacket::SIZE, packet.GetBytes(), Vireo::TsPacket::SIZE);
    if (++m_Filled < kPackets) return;
    m_Filled = 0;
    ::sendto(m_Fd, m_Datagram, sizeof m_Datagram, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&m_To),
             sizeof m_To);
  }
  Vireo::TsInput::PacketFunctor_t Functor() {
    return XP::INTERNAL::GetFunctorFactory(&Forwarder::Put).Bind<&Forwarder::Put>(this);
  }

 private:
  int m_Fd;
  sockaddr_in m_To;
  unsigned char m_Datagram[kPackets * Vireo::TsPacket::SIZE];
  size_t m_Filled = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::string peer, toUdp, id = "peer", stats;
  unsigned bufferMs = 120, connectTimeoutMs = 10000;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i], v = argv[i + 1];
    if (a == "--peer") peer = v;
    else if (a == "--to-udp") toUdp = v;
    else if (a == "--buffer-ms") bufferMs = static_cast<unsigned>(std::atoi(v.c_str()));
    else if (a == "--id") id = v;
    else if (a == "--connect-timeout-ms") connectTimeoutMs = static_cast<unsigned>(std::atoi(v.c_str()));
    else if (a == "--stats") stats = v;
    else {
      std::fprintf(stderr, "zltp-in: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  sockaddr_in remote, to;
  if (!ParseAddress(peer, &remote) || !ParseAddress(toUdp, &to)) {
    std::fprintf(stderr, "usage: zltp-in --peer ADDR:PORT --to-udp ADDR:PORT [--buffer-ms MS] [--id TEXT]\n");
    return 3;
  }
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);

  SysEnv::SetSimulated(true);  // eth0 is the loopback interface, as on the simulated board
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 3;
  Forwarder forwarder(fd, to);
  VerrinZltpTsInput input;
  input.Subscribe(forwarder.Functor());
  input.Start();
  Vireo::ZltpInputConfig_t config;
  config.remoteIp = XP::CIpAddress(peer.substr(0, peer.rfind(':')));
  config.remotePort = ntohs(remote.sin_port);
  config.interfaceName = "eth0";
  config.localIp = XP::CIpAddress("127.0.0.1");
  config.serialNumber = id;
  config.connectionTimeout = connectTimeoutMs;
  config.bufferTime = bufferMs;
  config.mode = Vireo::ZltpModeDefault;  // FEC off
  config.connectMode = Vireo::ZltpConnectCall;
  input.Configure(config);

  bool connected = false;
  while (!g_Stop.load()) {
    if (!connected && input.GetStatus(false).connectionState == Vireo::ZltpConnectionConnected) {
      connected = true;
      std::printf("connected\n");
      std::fflush(stdout);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(connected ? 200 : 10));
  }
  input.Stop();
  const Vireo::ZltpInputStatus_t s = input.GetStatus(false);
  input.Unsubscribe(forwarder.Functor());
  if (!stats.empty()) {
    if (FILE* f = std::fopen(stats.c_str(), "w")) {
      std::fprintf(f,
                   "{\"received\": %llu, \"lost\": %llu, \"dropped\": %llu, \"recovered\": %llu, "
                   "\"reconnections\": %llu}\n",
                   static_cast<unsigned long long>(s.receivedPackets), static_cast<unsigned long long>(s.lostPackets),
                   static_cast<unsigned long long>(s.droppedPackets),
                   static_cast<unsigned long long>(s.recoveredPackets),
                   static_cast<unsigned long long>(s.reconnections));
      std::fclose(f);
    }
  }
  ::close(fd);
  return 0;
}
