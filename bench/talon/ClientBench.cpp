// Reads and transactions per second through a framework client on the server's local
// socket (server and client in one process, every call a real round trip on the socket).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <memory>
#include <string>

#include "sysenv/SysPath.h"
#include "talon/CServerOpts.h"
#include "talon/CTalonClient.h"
#include "talon/CTalonServer.h"
#include "talon/CVarSpecFactory.h"
#include "talon/ITalonHandler.h"

namespace {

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
    client.reset(new CTalonClient("talon.uigate", 10000, root + "/b.sock"));
  }
  ~Fixture() {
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
    Talon::CRet r = f.client->SendOp("talon.uigate", "clientbenchLevel", ".0", std::to_string(++i));
    if (!r.Success()) state.SkipWithError(r.Msg().c_str());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClientSendOp)->UseRealTime();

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

}  // namespace
