// A Vireo::UrlContainer of the caller's in place of the "ffmpeg" plug-in's: it records the
// calls it is given (one line each) and sends the program maps and units the caller hands it,
// on the caller's thread. For the RTMP input's tests and fuzz target.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "CSubscriberList.h"
#include "vireo/AccessUnit.h"
#include "vireo/Program.h"
#include "vireo/UrlContainer.h"

class RecordingContainer : public Vireo::UrlContainer {
 public:
  typedef std::map<uint32_t, Vireo::Program> Map_t;

  void SetUrl(const std::string& url) override { Add("url " + url); }
  void SetInterface(const std::string& adapter) override { Add("nic " + adapter); }
  void Start() override { Add("start"); }
  void Stop() override { Add("stop"); }
  void SubscribeProgramMap(const ProgramMapFunctor_t& f) override { m_Maps.Subscribe(f); }
  void UnsubscribeProgramMap(const ProgramMapFunctor_t& f) override { m_Maps.Unsubscribe(f); }
  void SubscribeAccessUnit(const AccessUnitFunctor_t& f) override { m_Units.Subscribe(f); }
  void UnsubscribeAccessUnit(const AccessUnitFunctor_t& f) override { m_Units.Unsubscribe(f); }
  uint64_t GetTotalBytes() const override { return total.load(); }
  uint32_t GetState() const override { return state.load(); }

  void Map(const Map_t& map) { m_Maps(map); }
  void Unit(uint32_t pid, const Vireo::AccessUnit& unit) { m_Units(1, pid, unit); }
  void Unit(uint32_t pid, uint64_t dts, std::vector<uint8_t> bytes, uint64_t pts = 0) {
    m_Units(1, pid,
            Vireo::AccessUnit(Vireo::Pcr(pts ? pts : dts), Vireo::Pcr(dts),
                              XP::CSlice<unsigned char>::Clone(bytes.data(), bytes.size())));
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> g(m_Lock);
    std::vector<std::string> out;
    out.swap(m_Calls);
    return out;
  }

  std::atomic<uint64_t> total{0};
  std::atomic<uint32_t> state{StateIdle};

 private:
  void Add(const std::string& call) {
    std::lock_guard<std::mutex> g(m_Lock);
    m_Calls.push_back(call);
  }
  std::mutex m_Lock;
  std::vector<std::string> m_Calls;
  XP::CSubscriberList<void(const Map_t&)> m_Maps;
  XP::CSubscriberList<void(uint32_t, uint32_t, const Vireo::AccessUnit&)> m_Units;
};
