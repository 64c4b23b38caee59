// Data engine: UpdateVar throughput with 0, 1 and 10 subscribed sinks (every write a
// change, so every sink is called once per write).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "talon/COid.h"
#include "talon/CParam.h"
#include "talon/CServerDataEngine.h"
#include "talon/CVarSpecFactory.h"
#include "talon/IManagedEventSink.h"

namespace {

// Measures the cost of a variable update inside the engine, with no socket or client involved.
// BM_UpdateVar declares the model, subscribes the requested number of these sinks and then writes
// changing values in a loop. Each sink adds up the lengths it receives, which gives the call a
// visible result.
class CountingSink : public Talon::IManagedEventSink {
 public:
  void HandleEvent(const std::string&, const Talon::COid&, const std::string&, const std::string& v,
                   const Talon::CParam&) override {
    total += v.size();
  }
  size_t total = 0;
};

// The static initializer runs once, however often the benchmark function is entered.
void DeclareBenchModel() {
  static bool done = [] {
    Talon::CVarSpecFactory::DeclareGroup("BenchGroup", false);
    return Talon::CVarSpecFactory::DeclareVar(
        "BenchGroup", Talon::CVarSpec("benchStatus", Talon::SCHEMA_STATUS, Talon::VAR_TYPE_INT, "0"));
  }();
  (void)done;
}

void BM_UpdateVar(benchmark::State& state) {
  DeclareBenchModel();
  Talon::CServerDataEngine engine("");
  const Talon::COid inst(0);
  engine.CreateGroup("BenchGroup", inst, nullptr);
  // Sized once, because the engine is given the addresses of the elements.
  std::vector<CountingSink> sinks(static_cast<size_t>(state.range(0)));
  for (auto& s : sinks) engine.SubscribeVar("benchStatus", &s, ".%");
  const Talon::CParam extra(Talon::PARAM_OBJECT);
  // Prepared beforehand so that number formatting is not timed. The index wraps from 1023 to 0,
  // and neighbouring values differ.
  std::vector<std::string> values;
  for (int i = 0; i < 1024; ++i) values.push_back(std::to_string(i));
  size_t i = 0;
  for (auto _ : state) {
    engine.UpdateVar("benchStatus", inst, values[i++ & 1023], false, extra, true);
  }
  state.SetItemsProcessed(state.iterations());
  for (auto& s : sinks) benchmark::DoNotOptimize(s.total);
}
BENCHMARK(BM_UpdateVar)->Arg(0)->Arg(1)->Arg(10);

}  // namespace
