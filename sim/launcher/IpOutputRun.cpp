// The run of the FPGA's MPEG-over-IP output (see IpOutputRun.h).
#include "IpOutputRun.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <vector>

#include "AdapterRow.h"
#include "talon/CTalonClient.h"
#include "talon/CTxn.h"

namespace Launcher {

namespace {

const char* const kUser = "talon.uigate";
const char* const kGroup = "239.20.30.40";

int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int Receiver(uint16_t port) {
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int one = 1, buffer = 8 << 20;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = inet_addr(kGroup);
  a.sin_port = htons(port);
  ip_mreq join{};
  join.imr_multiaddr.s_addr = inet_addr(kGroup);
  join.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::setsockopt(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

// ffprobe's program numbers of a transport-stream file, sorted.
std::string Programs(const std::string& path) {
  const std::string command =
      "ffprobe -v error -show_entries program=program_id -of csv=p=0 '" + path + "' 2>/dev/null | sort -n | tr '\\n' ' '";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return std::string();
  std::string out;
  char line[256];
  while (std::fgets(line, sizeof line, pipe.get())) out += line;
  // "1\n2\n" through tr gives "1 2 "; the numbers alone, one blank between.
  std::istringstream in(out);
  std::string number, joined;
  while (in >> number) joined += (joined.empty() ? "" : " ") + number;
  return joined;
}

std::string Duration(const std::string& path) {
  const std::string command = "ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path + "' 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  char line[64] = {0};
  if (!pipe || !std::fgets(line, sizeof line, pipe.get())) return std::string();
  return line;
}

std::string Hex(const uint8_t* p, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

}  // namespace

IpOutputRun::~IpOutputRun() {
  for (int s : m_Sockets)
    if (s >= 0) ::close(s);
}

bool IpOutputRun::SetFec(const std::string& geometry) {
  unsigned l = 0, d = 0;
  char x = 0;
  std::istringstream in(geometry);
  if (!(in >> l >> x >> d) || x != 'x' || !l || !d) return false;
  m_Columns = l;
  m_Rows = d;
  return true;
}

bool IpOutputRun::Configure(Talon::CTalonClient& client, std::string& error) {
  const std::string eth0 = AdapterInstance(client, kUser, "eth0");
  if (eth0.empty()) {
    error = "the unit has no adapter eth0";
    return false;
  }
  // Three ports P, P + 2, P + 4 for the media and the two FEC streams.
  for (uint16_t port = 46000; port < 47000 && m_Sockets[2] < 0; port += 6) {
    for (int& s : m_Sockets)
      if (s >= 0) ::close(s), s = -1;
    m_Sockets[0] = Receiver(port);
    m_Sockets[1] = m_Sockets[0] >= 0 ? Receiver(static_cast<uint16_t>(port + 2)) : -1;
    m_Sockets[2] = m_Sockets[1] >= 0 ? Receiver(static_cast<uint16_t>(port + 4)) : -1;
    m_Port = port;
  }
  if (m_Sockets[2] < 0) {
    error = "no three free ports to receive the output on";
    return false;
  }
  const std::pair<std::string, std::string> settings[] = {
      {"mpegiptxNic", eth0},
      {"mpegiptxDestinationIp", kGroup},
      {"mpegiptxDestinationPort", std::to_string(m_Port)},
      {"mpegiptxIpEncapsulation", m_Udp ? "1" : "2"},
      {"mpegiptxfecState", m_Udp ? "1" : "3"},
      {"mpegiptxfecColumns", std::to_string(m_Columns)},
      {"mpegiptxfecRows", std::to_string(m_Rows)},
      {"outputTransmitType", "1"},
      {"outputState", "1"}};
  Talon::CTxn txn;
  for (const auto& s : settings) txn.AddOp(Talon::COp(s.first, Talon::COid(0), Talon::CParam(s.second)));
  m_WrittenUs = NowUs();
  Talon::CRet r = client.SendTxn(kUser, txn);
  if (!r.Success()) {
    error = "the transaction was refused: " + r.Msg();
    return false;
  }
  return true;
}

bool IpOutputRun::Show(Talon::CTalonClient& client, const std::string& root, const std::string& file, bool check) {
  const std::string capture = root + "/sim/ip-output.ts";
  std::ofstream out(capture, std::ios::binary | std::ios::trunc);
  size_t counts[3] = {0, 0, 0};
  std::string headers[3];
  int64_t firstUs = -1;
  std::map<unsigned, int> lastCc;
  // Continuity breaks, gathered into events: the file played in a loop breaks every PID
  // at once where it starts again, which is the sender's, not the output's.
  size_t breaks = 0, events = 0, packets = 0, lastEvent = 0;
  pollfd fds[3];
  for (int k = 0; k < 3; ++k) fds[k] = {m_Sockets[k], POLLIN, 0};
  uint8_t buffer[2048];
  const int64_t endWait = NowUs() + 10000000;
  int64_t endCapture = -1;
  while (true) {
    const int64_t now = NowUs();
    if ((endCapture >= 0 && now > endCapture) || (endCapture < 0 && now > endWait)) break;
    if (::poll(fds, 3, 200) <= 0) continue;
    for (int k = 0; k < 3; ++k) {
      if (!(fds[k].revents & POLLIN)) continue;
      const ssize_t n = ::recv(m_Sockets[k], buffer, sizeof buffer, 0);
      if (n <= 0) continue;
      if (k == 0 && firstUs < 0) {
        firstUs = NowUs();
        endCapture = firstUs + 5000000;
      }
      ++counts[k];
      if (k && headers[k].empty() && n >= 28) headers[k] = Hex(buffer + 12, 16);
      if (k) continue;
      const size_t skip = m_Udp ? 0 : 12;
      out.write(reinterpret_cast<const char*>(buffer + skip), n - static_cast<ssize_t>(skip));
      for (size_t at = skip; at + 188 <= static_cast<size_t>(n); at += 188) {
        const uint8_t* p = buffer + at;
        const unsigned pid = (p[1] & 0x1F) << 8 | p[2];
        if (pid == 0x1FFF || !(p[3] & 0x10)) continue;
        const int cc = p[3] & 0xF;
        auto it = lastCc.find(pid);
        ++packets;
        if (it != lastCc.end() && ((it->second + 1) & 0xF) != cc && it->second != cc) {
          ++breaks;
          if (events == 0 || packets - lastEvent > 1000) ++events;
          lastEvent = packets;
        }
        lastCc[pid] = cc;
      }
    }
  }
  out.close();
  if (firstUs >= 0)
    std::printf("kestrel-sim: IP output: first datagram %.0f ms after the transaction\n", (firstUs - m_WrittenUs) / 1000.0);
  std::printf("kestrel-sim: IP output %s:%u over 5 s: %zu media, %zu column FEC (port + 2), %zu row FEC (port + 4); "
              "%zu continuity breaks in %zu places\n",
              kGroup, m_Port, counts[0], counts[1], counts[2], breaks, events);
  if (!headers[1].empty()) std::printf("kestrel-sim:   column FEC header %s\n", headers[1].c_str());
  if (!headers[2].empty()) std::printf("kestrel-sim:   row FEC header %s\n", headers[2].c_str());
  const std::string theirs = file.empty() ? std::string() : Programs(file);
  const std::string ours = Programs(capture);
  std::printf("kestrel-sim: programs of the output: [%s], of the file: [%s]\n", ours.c_str(), theirs.c_str());
  for (const char* label : {"mpegiptxDestinationAddressMode", "mpegiptxReceiverMac", "mpegiptxUnicastReceiverNotFound",
                            "outputTransmitType", "outputState", "outputBitrate", "outputPresence",
                            "outputNicLinkStatus"}) {
    Talon::CRet r = client.ReadValue(label, ".0");
    std::printf("kestrel-sim:   %s %s\n", label, r.Success() ? r.Val().ToString().c_str() : "(none)");
  }
  std::fflush(stdout);
  if (!check) return true;
  bool fecFits = true;
  if (!m_Udp && counts[0] >= 4 * m_Columns * m_Rows) {
    // One column packet per D datagrams and one row packet per L, within a matrix.
    const double columns = static_cast<double>(counts[0]) / m_Rows, rows = static_cast<double>(counts[0]) / m_Columns;
    fecFits = counts[1] + 2 * m_Columns >= columns && counts[1] <= columns + 2 * m_Columns &&
              counts[2] + 2 >= rows && counts[2] <= rows + 2;
  }
  // The file starts again at most once per its length in the 5 s.
  const double length = file.empty() ? 0 : std::atof(Duration(file).c_str());
  const size_t loops = length > 0.5 ? static_cast<size_t>(5.0 / length) + 1 : 0;
  if (events > loops) std::printf("kestrel-sim: the output's continuity breaks in %zu places, the file loops %zu times\n", events, loops);
  const bool ok = firstUs >= 0 && events <= loops && !ours.empty() && (theirs.empty() || ours == theirs) && fecFits;
  if (!ok) std::printf("kestrel-sim: the IP output check failed\n");
  return ok;
}

}  // namespace Launcher
