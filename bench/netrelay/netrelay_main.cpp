// netrelay: the loopback relay of the loss benchmarks as a program (see NetRelay.h).
//   netrelay --to PORT [--to-addr 127.X.Y.Z] [--listen PORT] [--seed N] [--loss P | --loss-up P --loss-down P]
//            [--delay-ms D] [--jitter-ms J] [--reorder P] [--queue N] [--seconds S] [--json FILE]
//            [--drop-dump FILE]
// Prints "listening PORT" once open; on SIGINT/SIGTERM or after S seconds writes the counts
// as JSON to FILE (or standard output). --drop-dump writes each dropped datagram to FILE
// (format in NetRelay.h).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "NetRelay.h"

namespace {
Bench::NetRelay* g_Relay = nullptr;
void OnSignal(int) {
  if (g_Relay) g_Relay->Stop();
}
}  // namespace

int main(int argc, char** argv) {
  uint16_t listen = 0, to = 0;
  uint64_t seed = 1;
  uint32_t toAddress = INADDR_LOOPBACK;
  unsigned int queue = 100000;
  double seconds = 0;
  std::string json, dropDump;
  Bench::NetRelay::Path_t up, down;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    const char* v = argv[i + 1];
    if (a == "--listen") listen = static_cast<uint16_t>(std::atoi(v));
    else if (a == "--to") to = static_cast<uint16_t>(std::atoi(v));
    else if (a == "--to-addr") {
      in_addr parsed{};
      if (::inet_pton(AF_INET, v, &parsed) != 1) {
        std::fprintf(stderr, "netrelay: bad address %s\n", v);
        return 2;
      }
      toAddress = ntohl(parsed.s_addr);
    } else if (a == "--seed") seed = std::strtoull(v, nullptr, 10);
    else if (a == "--loss") up.loss = down.loss = std::atof(v);
    else if (a == "--loss-up") up.loss = std::atof(v);
    else if (a == "--loss-down") down.loss = std::atof(v);
    else if (a == "--delay-ms") up.delayMs = down.delayMs = std::atof(v);
    else if (a == "--jitter-ms") up.jitterMs = down.jitterMs = std::atof(v);
    else if (a == "--reorder") up.reorder = down.reorder = std::atof(v);
    else if (a == "--queue") queue = static_cast<unsigned int>(std::atoi(v));
    else if (a == "--seconds") seconds = std::atof(v);
    else if (a == "--json") json = v;
    else if (a == "--drop-dump") dropDump = v;
    else {
      std::fprintf(stderr, "netrelay: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  if (to == 0) {
    std::fprintf(stderr, "usage: netrelay --to PORT [options]\n");
    return 2;
  }
  Bench::NetRelay relay(listen, to, up, down, seed, queue, toAddress);
  if (!relay.IsOpen()) {
    std::fprintf(stderr, "netrelay: cannot open the loopback sockets (the server must be on 127.0.0.0/8)\n");
    return 1;
  }
  FILE* dump = nullptr;
  if (!dropDump.empty() && !(dump = std::fopen(dropDump.c_str(), "wb"))) {
    std::fprintf(stderr, "netrelay: cannot write %s\n", dropDump.c_str());
    return 1;
  }
  relay.SetDropDump(dump);
  g_Relay = &relay;
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
  std::printf("listening %u\n", relay.Port());
  std::fflush(stdout);
  relay.Run(seconds);
  if (dump) std::fclose(dump);
  const std::string out = relay.Json() + "\n";
  if (json.empty()) {
    std::fputs(out.c_str(), stdout);
  } else if (FILE* f = std::fopen(json.c_str(), "w")) {
    std::fputs(out.c_str(), f);
    std::fclose(f);
  }
  return 0;
}
