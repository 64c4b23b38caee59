// srt_bench: the pieces of the SRT loss benchmark (run-srt-bench.sh runs them):
//   srt_bench port                                         a free UDP port of 127.0.0.1
//   srt_bench gen --to PORT --rate BITS --seconds S        sequence-numbered TS, 1316-byte datagrams
//   srt_bench count --port PORT --seconds S --sent N       residual loss of what arrived
//        (both from NetLoad.h, which netrelay's own netload program also offers)
//   srt_bench receive --port PORT --to PORT --latency MS --seconds S
//        our SRT input (the "haivision" module's receiver) as listener, forwarding every 7
//        packets as one 1316-byte datagram, as srt-live-transmit does.
//   srt_bench send --from PORT --to PORT --latency MS --seconds S
//        the SRT output as kestreld has it: the copy receiver on 127.0.0.1:FROM (eth0 on the
//        simulated board's loopback), the SRT output in a data engine of its own, the
//        "haivision" output as caller of 127.0.0.1:TO; prints "Connected" once connected.
// Each prints one line of JSON on standard output when it ends. Loopback only.
#include <arpa/inet.h>
#include <srt/srt.h>
#include <syslog.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HaivisionSrtModule.h"
#include "NullMemAdapter.h"
#include "SrtTxInterface.h"
#include "TsPacketRxInterface.h"
#include "sysenv/SysPath.h"
#include "talon/CServerDataEngine.h"
#include "NetLoad.h"
#include "sysenv/testing/LoopbackPort.h"
#include "vireo/TsPacket.h"

namespace {


std::map<std::string, std::string> Options(int argc, char** argv) {
  std::map<std::string, std::string> o;
  for (int i = 2; i + 1 < argc; i += 2) o[argv[i]] = argv[i + 1];
  return o;
}

// The shared generator and counter of the loss benchmarks (NetLoad.h).
int Gen(std::map<std::string, std::string>& o) {
  const Bench::Sent_t sent = Bench::Generate(static_cast<uint16_t>(std::atoi(o["--to"].c_str())),
                                             std::atof(o["--rate"].c_str()), std::atof(o["--seconds"].c_str()));
  std::printf("{\"sent\": %llu, \"datagrams\": %llu}\n", static_cast<unsigned long long>(sent.packets),
              static_cast<unsigned long long>(sent.datagrams));
  return 0;
}

int Count(std::map<std::string, std::string>& o) {
  Bench::Counter counter;
  const std::atomic<bool> never{false};
  if (!Bench::Receive(static_cast<uint16_t>(std::atoi(o["--port"].c_str())), std::atof(o["--seconds"].c_str()), never,
                      &counter))
    return 1;
  std::printf("%s\n", counter.Json(std::strtoull(o["--sent"].c_str(), nullptr, 10), 0).c_str());
  return 0;
}

// Forwards the receiver's packets in datagrams of 7, as srt-live-transmit does.
class Forwarder {
 public:
  explicit Forwarder(uint16_t port) : m_Fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)), m_To(Bench::Loopback(port)) {}
  ~Forwarder() { ::close(m_Fd); }
  void Packet(const Vireo::TsPacket& packet) {
    std::memcpy(&m_Buffer[m_Filled * 188], packet.GetData().GetBegin(), 188);
    if (++m_Filled == 7) {
      ::sendto(m_Fd, m_Buffer, sizeof m_Buffer, 0, reinterpret_cast<const sockaddr*>(&m_To), sizeof m_To);
      m_Filled = 0;
    }
  }

 private:
  int m_Fd;
  sockaddr_in m_To;
  unsigned char m_Buffer[1316];
  unsigned int m_Filled = 0;
};

int Receive(std::map<std::string, std::string>& o) {
  HaivisionSrtModule module;
  srt_setloglevel(LOG_ERR);  // as the peer's "-ll error": no line per late packet
  std::unique_ptr<Vireo::SrtTsInput> input(module.CreateSrtTsInput());
  Forwarder forward(static_cast<uint16_t>(std::atoi(o["--to"].c_str())));
  input->Subscribe(XP::INTERNAL::GetFunctorFactory(&Forwarder::Packet).Bind<&Forwarder::Packet>(&forward));
  Vireo::SrtInputConfig_t config;
  config.callMode = Vireo::SrtCallModeListener;
  config.localPort = static_cast<uint16_t>(std::atoi(o["--port"].c_str()));
  config.latency = static_cast<uint32_t>(std::atoi(o["--latency"].c_str()));
  input->Configure(config);
  input->Start();
  std::this_thread::sleep_for(std::chrono::duration<double>(std::atof(o["--seconds"].c_str())));
  const Vireo::SrtInputStatus_t s = input->GetStatus(false);
  input->Stop();
  input->Unsubscribe(XP::INTERNAL::GetFunctorFactory(&Forwarder::Packet).Bind<&Forwarder::Packet>(&forward));
  std::printf("{\"received\": %llu, \"lost\": %llu, \"dropped\": %llu}\n",
              static_cast<unsigned long long>(s.receivedPackets), static_cast<unsigned long long>(s.lostPackets),
              static_cast<unsigned long long>(s.uncorrectedPackets));
  return 0;
}

int Send(std::map<std::string, std::string>& o) {
  SysEnv::SetSimulated(true);  // eth0 is loopback
  srt_setloglevel(LOG_ERR);
  Talon::CServerDataEngine engine("");
  XP::CSchedule schedule;
  engine.CreateList("NetworkAdapter", Talon::COid(0), nullptr, nullptr, Talon::CParam(), Talon::CParam());
  Talon::CParam row(Talon::PARAM_OBJECT);
  row["networkadapterName"] = "eth0";
  row["networkadapterIpAddress"] = "127.0.0.1";
  engine.InsertRow("NetworkAdapter", Talon::COid(0), Talon::COid(".1"), row, Talon::CParam(), Talon::CParam());
  std::map<std::string, std::shared_ptr<NetworkAdapterOutput>> outputs{{".1", nullptr}};
  NullMemAdapter registers;  // the copy arrives on a port of loopback, not from the FPGA
  TsPacketRxInterface copy(registers, [](unsigned) {});
  copy.SetDestinationIp(XP::CIpAddress("127.0.0.1"));
  copy.SetDestinationPort(static_cast<unsigned short>(std::atoi(o["--from"].c_str())));
  SrtTxInterface srt(engine, schedule, outputs, copy, std::make_shared<HaivisionSrtModule>());
  const std::pair<const char*, std::string> settings[] = {
      {"srtoutputNic", ".1"},         {"srtoutputCallMode", "1"},     {"srtoutputRemoteIpAddress", "127.0.0.1"},
      {"srtoutputRemotePort", o["--to"]}, {"srtoutputLatency", o["--latency"]}, {"srtoutputTsPacketsMode", "1"}};
  for (const auto& s : settings) srt.HandleVars(s.first, Talon::COid(0), Talon::CParam(s.second));
  srt.UpdateSrtOutput();
  srt.SetOutputState(ENABLE_ENABLED);
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(std::atof(o["--seconds"].c_str()));
  bool told = false;
  while (std::chrono::steady_clock::now() < end) {
    srt.UpdateSrtOutputStatus();
    if (!told && engine.GetVar("talon.server", "srtoutputConnectionState", Talon::COid(0), true).Val().ToString() == "3") {
      std::printf("Connected\n");
      std::fflush(stdout);
      told = true;
    }
    // The status job's period in kestreld.
    std::this_thread::sleep_for(std::chrono::milliseconds(told ? SrtTxInterface::STATUS_PERIOD_MS : 200));
  }
  srt.SetOutputState(ENABLE_DISABLED);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: srt_bench gen|count|receive|send [options]\n");
    return 2;
  }
  std::map<std::string, std::string> o = Options(argc, argv);
  const std::string what = argv[1];
  if (what == "port") {  // a free UDP port of 127.0.0.1 for the script
    std::printf("%u\n", SysEnv::Testing::FreeUdpPort());
    return 0;
  }
  if (what == "gen") return Gen(o);
  if (what == "count") return Count(o);
  if (what == "receive") return Receive(o);
  if (what == "send") return Send(o);
  return 2;
}
