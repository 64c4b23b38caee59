// A "pcap" raw output for tests: records the interface names it is configured with, the
// time-out and the frames handed to it, and lets the test raise drops and states. Entered
// in the process's factory under "pcap" (the real module is kept out of the loader's table)
// by RecordingNetOutput::Install(); Last() is the output made most recently.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "vireo/NetOutputIf.h"
#include "vireo/Plugin.h"
#include "vireo/PluginFactory.h"
#include "vireo/PluginRegistrar.h"

class RecordingNetOutput : public Vireo::NetOutputIf {
 public:
  RecordingNetOutput() { LastSlot().store(this); }
  ~RecordingNetOutput() override {
    RaiseConfigState(ConfigStateClosed);
    RecordingNetOutput* self = this;
    LastSlot().compare_exchange_strong(self, nullptr);
  }
  void SendFrame(const Vireo::EthFrame& frame) override {
    frames.fetch_add(1);
    if (keepFrames) {
      std::lock_guard<std::mutex> g(lock);
      const XP::CSlice<unsigned char>& d = frame.GetData();
      kept.emplace_back(d.GetBegin(), d.GetBegin() + d.GetSize());
    }
  }
  void ConfigureIf(const std::string& name) override {
    RaiseConfigState(ConfigStateConfiguring);
    {
      std::lock_guard<std::mutex> g(lock);
      names.push_back(name);
    }
    RaiseConfigState(ConfigStateConfigured);
  }
  void SetTimeout(uint64_t t) override { timeout = t; }
  void Drop() { RaiseOutputOverflow(); }
  void Raise(ConfigState_e state) { RaiseConfigState(state); }
  std::vector<std::string> Names() {
    std::lock_guard<std::mutex> g(lock);
    return names;
  }
  std::vector<std::vector<unsigned char>> Kept() {
    std::lock_guard<std::mutex> g(lock);
    return kept;
  }

  std::mutex lock;
  std::vector<std::string> names;
  std::vector<std::vector<unsigned char>> kept;
  std::atomic<uint64_t> timeout{0};
  std::atomic<uint64_t> frames{0};
  bool keepFrames = true;

  static RecordingNetOutput* Last() { return LastSlot().load(); }
  // present false: "pcap" finds nothing, as on a unit without the plug-in.
  static void Install(bool present = true) {
    Vireo::Plugin::Instance().SetModules("pcap", {});
    static Vireo::PluginRegistrar<Vireo::NetOutputIf, RecordingNetOutput> registrar("pcap");
    Vireo::PluginFactory<Vireo::NetOutputIf>::Instance().RegisterPlugin(present ? &registrar : nullptr, "pcap");
  }

 private:
  static std::atomic<RecordingNetOutput*>& LastSlot() {
    static std::atomic<RecordingNetOutput*> last{nullptr};
    return last;
  }
};
