// The recording double of libdecbridge, for tests of code that calls the library: it
// records every call with its arguments in order and answers from scripted records and
// codes. Link decbridge_double instead of decbridge.
//
//   DecbridgeDouble::Reset();
//   DecbridgeDouble::Fail("aout_open", 0x80010005);       // every call of aout_open fails
//   DecbridgeDouble::Fail("av_stop", 0x10000, 2);          // only the 2nd call fails
//   ... code under test ...
//   EXPECT_EQ(DecbridgeDouble::Names(), (std::vector<std::string>{"system_init", ...}));
//
// Handles written by the double: player 0x1001, display 0x2001, window 0x3001, audio
// output 0x4001, audio track 0x5001 (each call of a create adds 1). Reads answer the
// scripted records (zeroed after Reset); av_set_config, vout_display_set, vout_window_set
// and cc_setAttr replace what the matching read answers. FireFrameEvent calls the callback
// registered with av_set_event_config from a thread of the double's own, with no lock held.
// Thread-safe.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "decbridge/decbridge.h"

namespace DecbridgeDouble {

struct Call {
  std::string name;
  // Scalar arguments in order: handles, codes, levels, sizes, ports; for a call that
  // writes a handle, the handle written (0 when the call failed).
  std::vector<long long> args;
  // A text argument (path, property name, IP address text).
  std::string text;
  // The record passed in, or for a read the record written out.
  std::vector<uint8_t> record;

  template <typename T>
  T Record() const {
    T value;
    std::memset(&value, 0, sizeof value);
    std::memcpy(&value, record.data(), record.size() < sizeof value ? record.size() : sizeof value);
    return value;
  }
};

void Reset();
std::vector<Call> Calls();
std::vector<std::string> Names();
// The calls of one function, in order.
std::vector<Call> CallsOf(const std::string& name);

// The nth call (1-based) of the function answers code; nth 0: every call.
void Fail(const std::string& name, int code, unsigned nth = 0);

void SetConfig(const AV_SETTING_S& settings);
void SetStatus(const AV_STATUS_INFO_S& status);
void SetStreamInfo(const AV_STREAM_INFO_S& info);
void SetSearchResult(const AV_SETTING_S& settings);
void SetDisplay(const VOUT_DISPLAY_SETTING_S& settings);
void SetWindow(const VOUT_WINDOW_SETTING_S& settings);
void SetCcAttr(const CC_ATTR_S& attr);
void SetProperty(const std::string& name, const std::string& value);

// The callback's result, or -1 when no callback is registered and enabled.
int FireFrameEvent(const AV_FRAME_INFO_S& info);

}  // namespace DecbridgeDouble
