// netload: the loss benchmarks' generator and counter as a program (see NetLoad.h).
//   netload port                                       a free UDP port of 127.0.0.1
//   netload gen --to PORT --rate BITS --seconds S      prints {"sent": packets, "datagrams": N}
//   netload count --port PORT [--seconds S] [--sent PACKETS] [--datagrams N] [--arrivals FILE]
//        until S seconds pass or SIGINT/SIGTERM; prints the counts as one line of JSON and
//        writes each datagram's first arrival (8 bytes, monotonic ns, 0 for none) to FILE
//   netload delays --arrivals FILE --drops FILE [--datagrams SENT]
//        the recovered datagrams' delays, from the counter's arrivals and netrelay's drop dump,
//        and how many of the sent datagrams were missed without a drop at the relay
#include <arpa/inet.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "NetLoad.h"
#include "sysenv/testing/LoopbackPort.h"

namespace {

std::atomic<bool> g_Stop{false};
void OnSignal(int) { g_Stop.store(true); }

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    uint8_t block[65536];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0) bytes.insert(bytes.end(), block, block + n);
    std::fclose(f);
  }
  return bytes;
}

int FreePort() {
  std::printf("%u\n", SysEnv::Testing::FreeUdpPort());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: netload port|gen|count|delays [options]\n");
    return 2;
  }
  std::map<std::string, std::string> o;
  for (int i = 2; i + 1 < argc; i += 2) o[argv[i]] = argv[i + 1];
  const std::string what = argv[1];
  if (what == "port") return FreePort();
  if (what == "gen") {
    const Bench::Sent_t sent = Bench::Generate(static_cast<uint16_t>(std::atoi(o["--to"].c_str())),
                                               std::atof(o["--rate"].c_str()), std::atof(o["--seconds"].c_str()));
    std::printf("{\"sent\": %llu, \"datagrams\": %llu}\n", static_cast<unsigned long long>(sent.packets),
                static_cast<unsigned long long>(sent.datagrams));
    return 0;
  }
  if (what == "count") {
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    Bench::Counter counter;
    if (!Bench::Receive(static_cast<uint16_t>(std::atoi(o["--port"].c_str())), std::atof(o["--seconds"].c_str()),
                        g_Stop, &counter))
      return 1;
    std::printf("%s\n", counter.Json(std::strtoull(o["--sent"].c_str(), nullptr, 10),
                                     std::strtoull(o["--datagrams"].c_str(), nullptr, 10))
                            .c_str());
    if (!o["--arrivals"].empty()) {
      FILE* f = std::fopen(o["--arrivals"].c_str(), "wb");
      if (!f) return 1;
      const std::vector<uint64_t>& a = counter.Arrivals();
      std::fwrite(a.data(), sizeof(uint64_t), a.size(), f);
      std::fclose(f);
    }
    return 0;
  }
  if (what == "delays") {
    const std::vector<uint8_t> raw = ReadAll(o["--arrivals"]);
    std::vector<uint64_t> arrivals(raw.size() / sizeof(uint64_t));
    if (!arrivals.empty()) std::memcpy(arrivals.data(), raw.data(), arrivals.size() * sizeof(uint64_t));
    const Bench::Recovery_t r = Bench::RecoveryDelays(ReadAll(o["--drops"]), arrivals,
                                                      std::strtoull(o["--datagrams"].c_str(), nullptr, 10));
    std::printf("{\"dropped\": %llu, \"recovered\": %llu, \"p50Ms\": %.3f, \"p99Ms\": %.3f, "
                "\"missingUndropped\": %llu}\n",
                static_cast<unsigned long long>(r.dropped), static_cast<unsigned long long>(r.recovered), r.p50Ms,
                r.p99Ms, static_cast<unsigned long long>(r.missingUndropped));
    return 0;
  }
  std::fprintf(stderr, "netload: unknown command %s\n", what.c_str());
  return 2;
}
