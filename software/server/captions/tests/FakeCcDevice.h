// A caption driver for the adapter's tests: records every request with its payload, keeps
// the event object it is given and signals it on demand.
#pragma once

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "FpgaCcAdapter.h"
#include "ICcDevice.h"

// Stands in for the caption driver and keeps a log that a test can read while the adapter runs.
// The device writes into state shared through a shared_ptr, so the log outlives the device. One
// mutex guards the call list, which the test and the adapter may touch from different threads. The
// adapter must hand over its event before a test calls Tick.
struct CcDriverState {
  struct Call {
    unsigned long request;
    std::vector<uint8_t> payload;
  };
  std::mutex lock;
  std::vector<Call> calls;
  int event = -1;
  bool openFails = false;
  bool refuseEvent = false;
  bool closed = false;
  unsigned long only = 0;  // records only this request when set

  std::vector<Call> Calls(unsigned long request) {
    std::lock_guard<std::mutex> g(lock);
    std::vector<Call> out;
    for (const Call& c : calls)
      if (c.request == request) out.push_back(c);
    return out;
  }
  void Clear() {
    std::lock_guard<std::mutex> g(lock);
    calls.clear();
  }
  void Tick(unsigned n = 1) {
    // An eventfd write takes eight bytes and adds the value to the counter, hence the uint64_t.
    const uint64_t v = n;
    (void)!::write(event, &v, sizeof(v));
  }
};

class FakeCcDevice : public BoardIo::ICcDevice {
 public:
  explicit FakeCcDevice(std::shared_ptr<CcDriverState> state) : m_State(std::move(state)) {}
  int Open(const std::string&) override { return m_State->openFails ? -1 : 42; }
  bool Request(unsigned long request, void* payload) override {
    // The request number holds its payload size in bits 16 to 29, which tells how many bytes to
    // copy.
    const size_t size = (request >> 16) & 0x3FFF;
    const uint8_t* p = static_cast<const uint8_t*>(payload);
    std::lock_guard<std::mutex> g(m_State->lock);
    if (request == FpgaCcAdapter::CC_API_SET_CAPTURE_EVENT) {
      // A refusal returns before the log, so Calls() doesn't show it.
      if (m_State->refuseEvent) return false;
      m_State->event = static_cast<const int32_t*>(payload)[1];
    }
    if (m_State->only == 0 || m_State->only == request)
      m_State->calls.push_back(CcDriverState::Call{request, std::vector<uint8_t>(p, p + size)});
    return true;
  }
  void Close() override { m_State->closed = true; }

 private:
  std::shared_ptr<CcDriverState> m_State;
};
