// A stream read from a URL by a plug-in ("ffmpeg", the RTMP reader): it delivers the
// program map and the access units of its elementary streams (video as Annex B with an
// access unit delimiter before each picture), not transport-stream packets. The URL and the
// adapter may be set at any time: a started container given a different one reconnects,
// the same one again changes nothing. GetTotalBytes: bytes
// received since creation. GetState: State_e, 3 while the stream is being received.
// Threads: map and units arrive on the container's delivery thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "CFunctor.h"
#include "vireo/AccessUnit.h"
#include "vireo/Program.h"

namespace Vireo {

class UrlContainer {
 public:
  enum State_e : uint32_t { StateIdle = 0, StateConnecting = 1, StateConnected = 2, StateReceiving = 3, StateError = 4 };
  typedef XP::CFunctor<void(const std::map<uint32_t, Program>&)> ProgramMapFunctor_t;
  // (program number, PID as listed in the program map, unit)
  typedef XP::CFunctor<void(uint32_t, uint32_t, const AccessUnit&)> AccessUnitFunctor_t;

  virtual ~UrlContainer() {}
  virtual void SetUrl(const std::string& url) = 0;
  virtual void SetInterface(const std::string& adapter) = 0;
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual void SubscribeProgramMap(const ProgramMapFunctor_t& functor) = 0;
  virtual void UnsubscribeProgramMap(const ProgramMapFunctor_t& functor) = 0;
  virtual void SubscribeAccessUnit(const AccessUnitFunctor_t& functor) = 0;
  virtual void UnsubscribeAccessUnit(const AccessUnitFunctor_t& functor) = 0;
  virtual uint64_t GetTotalBytes() const = 0;
  virtual uint32_t GetState() const = 0;
};

}  // namespace Vireo
