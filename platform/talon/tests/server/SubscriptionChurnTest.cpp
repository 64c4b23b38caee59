// A client adding and removing change handlers while the server's own threads write the
// watched variable: the server frees each finished subscription at once (it kept them all
// until it stopped), without a crash or a stall, and the last subscription still works.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "DemoModel.h"
#include "TempRoot.h"
#include "talon/CServerOpts.h"
#include "talon/CTalonClient.h"
#include "talon/CTalonServer.h"

using namespace Talon;

namespace {

struct CountingSink : IManagedEventSink {
  std::atomic<int> seen{0};
  void HandleEvent(const std::string&, const COid&, const std::string&, const std::string&, const CParam&) override {
    ++seen;
  }
};

}  // namespace

TEST(SubscriptionChurnTest, FinishedSubscriptionsGoWhileWritersRun) {
  TempRoot root;
  Demo::DeclareModel();
  std::string socket = root.Path() + "/c.sock";
  std::vector<std::string> args{"kestreld", "-f", "--socket", socket};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  CServerOpts opts(static_cast<int>(args.size()), argv.data(), "", "");
  CTalonServer server(opts, "");
  CServerDataEngine& engine = server.GetDataEngine();
  engine.CreateGroup("Demo", COid(0), nullptr);
  ASSERT_TRUE(server.StartServer());
  ASSERT_TRUE(server.StartListening());

  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w) {
    writers.emplace_back([&engine, &stop, w] {
      for (int i = 0; !stop; ++i) {
        engine.UpdateVar("demoName", COid(0), std::to_string(w) + "-" + std::to_string(i));
        std::this_thread::sleep_for(std::chrono::microseconds(200));  // within what a client takes
      }
    });
  }
  {
    CTalonClient client("talon.fp", 10000, socket);
    CountingSink sink;
    for (int round = 0; round < 200; ++round) {
      client.AddManagedEventHandler("demoName", &sink, ".%");
      client.RemoveManagedEventHandler("demoName", &sink, ".%");
    }
    // The last subscription still works after all that churn.
    client.AddManagedEventHandler("demoName", &sink, ".%");
    int before = sink.seen;
    for (int i = 0; i < 5000 && sink.seen == before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_GT(sink.seen.load(), before);
    client.RemoveManagedEventHandler("demoName", &sink, ".%");
  }
  stop = true;
  for (auto& t : writers) t.join();
}
