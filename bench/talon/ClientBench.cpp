// Reads and transactions per second through a framework client on the server's local
// socket (server and client in one process, every call a real round trip on the socket).
// ConcurrentTxn: 1, 10 or 100 clients at once, each on its own connection and thread,
// writing one variable that 0 or 10 other clients watch; transactions per second of them
// all and the 99th percentile of one transaction's round trip.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sysenv/SysPath.h"
#include "talon/CServerOpts.h"
#include "talon/CTalonClient.h"
#include "talon/CTalonServer.h"
#include "talon/CVarSpecFactory.h"
#include "talon/ITalonHandler.h"

namespace {

// Measures what a client pays for reads, single writes and transactions against a server in the
// same process. All benchmarks share the fixture from TheFixture, which declares the variables,
// starts the server and connects the first client on first use. Writer and Watchers add further
// clients for the concurrent case and keep them for later runs, so connecting falls outside the
// timed loops. Each write ends in this handler, which does nothing but count, so that the cost is
// that of the framework.
class BenchHandler : public Talon::ITalonHandler {
 public:
  void ExecuteOp(Talon::COpS&, Talon::CTxnS&, Talon::CServerDataEngine&) override { ++ops; }
  long ops = 0;
};

// One server and one client for the whole run.
struct Fixture {
  Fixture() {
    char tmpl[] = "/tmp/tsbXXXXXX";
    root = mkdtemp(tmpl);
    SysEnv::SetRoot(root);
    using namespace Talon;
    // The variables are declared before the server and the group that holds them are created.
    CVarSpecFactory::DeclareGroup("ClientBench", false);
    CVarSpecFactory::DeclareVar("ClientBench", CVarSpec("clientbenchLevel", SCHEMA_SETTING, VAR_TYPE_INT, "0"));
    for (int i = 0; i < 10; ++i) {
      CVarSpecFactory::DeclareVar("ClientBench",
                                  CVarSpec("clientbenchValue" + std::to_string(i), SCHEMA_SETTING, VAR_TYPE_INT, "0"));
    }
    char* argv[] = {const_cast<char*>("bench"), nullptr};
    opts.reset(new CServerOpts(1, argv, "", ""));
    opts->SetSocketPath(root + "/b.sock");
    server.reset(new CTalonServer(*opts, ""));  // settings in memory: the socket path is measured, not the disk
    server->GetDataEngine().CreateGroup("ClientBench", COid(0), &handler, CParam(), CParam(), CParam());
    server->StartServer();
    server->StartListening();
    // Connects last, when the server is already listening on the socket.
    client.reset(new CTalonClient("talon.uigate", 10000, root + "/b.sock"));
  }
  // The watchers go first because they hold a pointer to sink, then the other clients, then the
  // server they talk to, and last the directory with its socket.
  ~Fixture() {
    for (auto& w : watchers) w->RemoveManagedEventHandler("clientbenchLevel", &sink, ".0");
    watchers.clear();
    writers.clear();
    client.reset();
    server.reset();
    std::string cmd = "rm -rf " + root;
    if (system(cmd.c_str()) != 0) {
    }
  }
  std::string root;
  BenchHandler handler;
  std::unique_ptr<Talon::CServerOpts> opts;
  std::unique_ptr<Talon::CTalonServer> server;
  std::unique_ptr<Talon::CTalonClient> client;

  // Counts the changes that reach the watching clients.
  struct CountingSink : Talon::IManagedEventSink {
    // Atomic because all watching clients share this one sink.
    std::atomic<long> seen{0};
    void HandleEvent(const std::string&, const Talon::COid&, const std::string&, const std::string&,
                     const Talon::CParam&) override {
      ++seen;
    }
  } sink;
  std::vector<std::unique_ptr<Talon::CTalonClient>> writers;
  std::vector<std::unique_ptr<Talon::CTalonClient>> watchers;

  // Creates the clients up to index i on demand. The vector has no lock, so this must be called
  // before the writing threads start; they index writers directly.
  Talon::CTalonClient& Writer(size_t i) {
    while (writers.size() <= i) writers.emplace_back(new Talon::CTalonClient("talon.uigate", 10000, root + "/b.sock"));
    return *writers[i];
  }
  // Grows or shrinks to exactly n, so a run with 0 watchers after one with 10 has none left over.
  void Watchers(size_t n) {
    while (watchers.size() < n) {
      watchers.emplace_back(new Talon::CTalonClient("talon.uigate", 10000, root + "/b.sock"));
      watchers.back()->AddManagedEventHandler("clientbenchLevel", &sink, ".0");
      watchers.back()->ReadVar("talon.uigate", "clientbenchLevel", ".0", true);  // subscription taken
    }
    while (watchers.size() > n) {
      watchers.back()->RemoveManagedEventHandler("clientbenchLevel", &sink, ".0");
      watchers.pop_back();
    }
  }
};

Fixture& TheFixture() {
  static Fixture f;
  return f;
}

void BM_ClientReadVar(benchmark::State& state) {
  Fixture& f = TheFixture();
  for (auto _ : state) {
    Talon::CRet r = f.client->ReadVar("talon.uigate", "clientbenchLevel", ".0", true);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClientReadVar)->UseRealTime();

// One item is a whole reply to the pattern, not a single variable.
void BM_ClientReadVarsPattern(benchmark::State& state) {
  Fixture& f = TheFixture();
  for (auto _ : state) {
    Talon::CRet r = f.client->ReadVars("talon.uigate", Talon::CParam("clientbench%"));
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClientReadVarsPattern)->UseRealTime();

void BM_ClientSendOp(benchmark::State& state) {
  Fixture& f = TheFixture();
  long i = 0;
  for (auto _ : state) {
    // The counter makes each write of a run differ from the one before it, so that it is a change
    // of value.
    Talon::CRet r = f.client->SendOp("talon.uigate", "clientbenchLevel", ".0", std::to_string(++i));
    if (!r.Success()) state.SkipWithError(r.Msg().c_str());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClientSendOp)->UseRealTime();

// One item is a transaction of ten operations, each on its own variable, so the rate is not
// directly comparable to that of BM_ClientSendOp per variable written.
void BM_ClientSendTxn10(benchmark::State& state) {
  Fixture& f = TheFixture();
  long i = 0;
  for (auto _ : state) {
    Talon::CTxn txn;
    ++i;
    for (int v = 0; v < 10; ++v) {
      txn.AddOp(Talon::COp("clientbenchValue" + std::to_string(v), ".0", Talon::CParam(std::to_string(i))));
    }
    Talon::CRet r = f.client->SendTxn("talon.uigate", txn);
    if (!r.Success()) state.SkipWithError(r.Msg().c_str());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClientSendTxn10)->UseRealTime();

void BM_ConcurrentTxn(benchmark::State& state) {
  Fixture& f = TheFixture();
  const int clients = static_cast<int>(state.range(0));
  f.Watchers(static_cast<size_t>(state.range(1)));
  for (int c = 0; c < clients; ++c) f.Writer(static_cast<size_t>(c));
  // Keeps the work per iteration at 2000 transactions: 2000 for 1 client, 200 each for 10 and 20
  // each for 100. More than 100 clients would still send 20 each.
  const int perClient = std::max(20, 2000 / clients);
  // One list per client, so the threads can record times without a lock.
  std::vector<std::vector<double>> latencies(static_cast<size_t>(clients));
  std::atomic<long> failures{0};
  long value = 0;
  for (auto _ : state) {
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
      // Gives each client its own range of values, so no two write the same one. With 10 clients
      // in the first iteration, client 3 writes 600 to 799, and the next iteration starts at 2000.
      threads.emplace_back([&, c, base = value + static_cast<long>(c) * perClient] {
        Talon::CTalonClient& client = *f.writers[static_cast<size_t>(c)];
        for (int i = 0; i < perClient; ++i) {
          Talon::CTxn txn;
          txn.AddOp(Talon::COp("clientbenchLevel", ".0", Talon::CParam(std::to_string(base + i))));
          // The clock starts after the transaction is built, so only the round trip is timed.
          auto t = std::chrono::steady_clock::now();
          if (!client.SendTxn("talon.uigate", txn).Success()) ++failures;
          latencies[static_cast<size_t>(c)].push_back(
              std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t).count());
        }
      });
    }
    // The captured references and the latency lists are used again only after all threads have
    // ended.
    for (auto& t : threads) t.join();
    value += static_cast<long>(clients) * perClient;
  }
  if (failures > 0) state.SkipWithError("transactions failed");
  // Pools the samples of all clients and iterations in this run.
  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  if (!all.empty()) {
    state.counters["p50_us"] = all[all.size() / 2];
    // With 2000 sorted samples this is index 1980, and the median above is index 1000. The index
    // stays below the size for any non-empty list.
    state.counters["p99_us"] = all[all.size() * 99 / 100];
  }
  state.SetItemsProcessed(state.iterations() * clients * perClient);
}
// Runs all six pairs of client and watcher counts. The time per iteration also includes starting
// and joining the threads.
BENCHMARK(BM_ConcurrentTxn)
    ->ArgNames({"clients", "watchers"})
    ->ArgsProduct({{1, 10, 100}, {0, 10}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
