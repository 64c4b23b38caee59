// Adds timing jitter to transmitted frames: when enabled each frame's stamp is delayed by a
// periodic shape (1 square, 2 triangle, 3 sine; any other value reads as sine) of the given
// period (ms), peaking at amplitude ms in the first half of the period and at
// secondAmplitude ms in the second. Stamps never go back: a frame is never stamped before
// the previous one, so the stage does not reorder. Disabled, frames pass unchanged.
// Stamps µs. Threads: ImpairFrame on the sending thread; Configure from any thread (m_Lock);
// subscribers as XP::CSubscriberList.
#pragma once

#include <cstdint>
#include <mutex>

#include "CFunctor.h"
#include "CSubscriberList.h"
#include "vireo/EthFrame.h"

namespace Vireo {

class NetTimeImpairer {
 public:
  enum Shape_e : uint32_t { ShapeNone = 0, ShapeSquare = 1, ShapeTriangle = 2, ShapeSine = 3 };

  struct Config_t {
    bool enabled = false;
    Shape_e shape = ShapeSine;
    uint32_t period = 1000;
    uint32_t amplitude = 1;
    uint32_t secondAmplitude = 0;
  };
  typedef XP::CFunctor<void(const EthFrame&)> FrameFunctor_t;

  NetTimeImpairer() {}

  void Configure(const Config_t& config);
  void ImpairFrame(const EthFrame& frame);
  // The delay (µs) the configuration gives a frame stamped at stamp (µs).
  static uint64_t GetDelay(const Config_t& config, uint64_t stamp);

  void Subscribe(const FrameFunctor_t& functor) { m_Subscribers.Subscribe(functor); }
  void Unsubscribe(const FrameFunctor_t& functor) { m_Subscribers.Unsubscribe(functor); }

 private:
  std::mutex m_Lock;  // guards m_Config
  Config_t m_Config;
  uint64_t m_LastStamp = 0;  // sending thread only
  XP::CSubscriberList<void(const EthFrame&)> m_Subscribers;
};

}  // namespace Vireo
