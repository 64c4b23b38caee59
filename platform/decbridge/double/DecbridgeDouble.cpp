// The recording double of libdecbridge (see decbridge/testing/DecbridgeDouble.h).
#include "decbridge/testing/DecbridgeDouble.h"

#include <map>
#include <mutex>
#include <thread>

namespace DecbridgeDouble {
namespace {

// Stands in for the A/V library in tests: each C entry point takes its scripted result code, logs
// its arguments and returns, with no device behind it. One State, reached through S() and guarded
// by its lock, holds the log, the scripted codes and the records that reads hand out. The C
// functions go through Plain, RecordIn, RecordOut or Create, or repeat their steps: lock,
// NextCode, Append. A test scripts codes and records first, runs the code under test, then reads
// the log through Calls, Names or CallsOf. Reset returns everything to the starting state.
struct State {
  std::mutex lock;
  std::vector<Call> calls;
  // Calls made so far per function name, failed ones included; NextCode raises it first, so the
  // first call is number 1.
  std::map<std::string, unsigned> counts;
  std::map<std::string, int> failEvery;
  // Name, then call number, then code. An entry here wins over failEvery for that one call.
  std::map<std::string, std::map<unsigned, int> > failNth;
  std::map<std::string, std::string> properties;
  // Shared by every player handle: av_set_config replaces it and av_get_config reads it back,
  // whichever player is passed.
  AV_SETTING_S config;
  // Answer of av_search_progInfo, kept apart from config so that setting a player's configuration
  // leaves the search result alone.
  AV_SETTING_S search;
  AV_STATUS_INFO_S status;
  AV_STREAM_INFO_S streams;
  VOUT_DISPLAY_SETTING_S display;
  VOUT_WINDOW_SETTING_S window;
  CC_ATTR_S cc;
  uint32_t nextPlayer, nextDisplay, nextWindow, nextOutput, nextTrack;
  // Player passed to the callback; it is stored together with callback and means nothing while
  // callback is null.
  uint32_t callbackPlayer;
  AV_EVENT_CALLBACK_FN callback;

  State() { Clear(); }
  // Takes no lock itself: the constructor runs before anyone can share the object, and Reset
  // already holds the lock. The mutex cannot be assigned, so the members are cleared one by one,
  // and a new member must be added here too or it survives Reset.
  void Clear() {
    calls.clear();
    counts.clear();
    failEvery.clear();
    failNth.clear();
    properties.clear();
    std::memset(&config, 0, sizeof config);
    std::memset(&search, 0, sizeof search);
    std::memset(&status, 0, sizeof status);
    std::memset(&streams, 0, sizeof streams);
    std::memset(&display, 0, sizeof display);
    std::memset(&window, 0, sizeof window);
    std::memset(&cc, 0, sizeof cc);
    // Each kind of handle starts in its own range, so a player passed where a window belongs shows
    // up in the logged arguments. The ranges stay apart for the first 4096 handles of a kind
    // (0x1001 to 0x2000 for players).
    nextPlayer = 0x1001;
    nextDisplay = 0x2001;
    nextWindow = 0x3001;
    nextOutput = 0x4001;
    nextTrack = 0x5001;
    callbackPlayer = 0;
    callback = nullptr;
  }
};

State& S() {
  // Built on first use, which C++ makes safe against concurrent first calls; taking the reference
  // needs no lock, but touching the members does.
  static State state;
  return state;
}

// The scripted answer of this call of name; call with the lock held.
int NextCode(State& s, const std::string& name) {
  // Counts before looking up, so a call must ask for its code exactly once or later numbered
  // failures shift.
  unsigned n = ++s.counts[name];
  auto nth = s.failNth.find(name);
  if (nth != s.failNth.end()) {
    auto code = nth->second.find(n);
    // A stored 0 counts as an answer too: with code 5 for every call and 0 for call 2, three calls
    // return 5, 0, 5.
    if (code != nth->second.end())
      return code->second;
  }
  auto every = s.failEvery.find(name);
  return every != s.failEvery.end() ? every->second : 0;
}

// Adds one entry to the log; the caller must hold the lock. The record is copied byte for byte, so
// the entry stays valid after the caller's struct is gone, and size is ignored when record is
// null.
void Append(State& s, const char* name, std::vector<long long> args, std::string text = std::string(),
            const void* record = nullptr, size_t size = 0) {
  Call call;
  call.name = name;
  call.args = std::move(args);
  call.text = std::move(text);
  if (record)
    call.record.assign(static_cast<const uint8_t*>(record), static_cast<const uint8_t*>(record) + size);
  s.calls.push_back(std::move(call));
}

// A call with scalar arguments only.
int Plain(const char* name, std::vector<long long> args = {}) {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  // The code is drawn and the call logged under one lock, so call numbers and log order agree
  // between threads.
  int code = NextCode(s, name);
  Append(s, name, std::move(args));
  return code;
}

// A call that passes a record in; on success it replaces target when given.
template <typename T>
int RecordIn(const char* name, std::vector<long long> args, const T* record, T* target = nullptr) {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  int code = NextCode(s, name);
  // Logged whatever the code is, so a test can see what a failed call tried to pass.
  Append(s, name, std::move(args), std::string(), record, record ? sizeof(T) : 0);
  // A failed call leaves the stored record as it was, so a later get still returns the old
  // settings. Without a target the bytes are only logged.
  if (code == 0 && record && target)
    *target = *record;
  return code;
}

// A read: on success the scripted record is written out.
template <typename T>
int RecordOut(const char* name, std::vector<long long> args, T* out, const T& scripted) {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  int code = NextCode(s, name);
  // On failure the caller's struct is left untouched rather than zeroed.
  if (code == 0 && out)
    *out = scripted;
  // Must follow the copy above, since the logged bytes are read from out. A failed call or a null
  // out logs no record.
  Append(s, name, std::move(args), std::string(), code == 0 && out ? out : nullptr, sizeof(T));
  return code;
}

// A create: on success the next handle is written out.
int Create(const char* name, uint32_t* handle, uint32_t& next, std::vector<long long> args = {}) {
  // The counter comes in as a reference and is read and advanced only under this lock.
  State& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  int code = NextCode(s, name);
  long long written = 0;
  // A failed create uses up no handle: if the first av_create fails and the second succeeds, the
  // second gets 0x1001.
  if (code == 0 && handle) {
    *handle = next++;
    written = *handle;
  }
  // The new handle is always the last argument logged, 0 when none was written. A first
  // vout_window_create on display 0x2001 logs 0x2001, 0x3001.
  args.push_back(written);
  Append(s, name, std::move(args));
  return code;
}

}  // namespace

void Reset() {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  s.Clear();
}

std::vector<Call> Calls() {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  // Returns a copy made under the lock, so the caller can walk it while other threads go on
  // logging.
  return s.calls;
}

std::vector<std::string> Names() {
  std::vector<std::string> names;
  // Calls() takes the lock itself; holding it here as well would deadlock, as the mutex is not
  // recursive.
  for (const Call& c : Calls())
    names.push_back(c.name);
  return names;
}

std::vector<Call> CallsOf(const std::string& name) {
  std::vector<Call> out;
  for (const Call& c : Calls())
    if (c.name == name)
      out.push_back(c);
  return out;
}

void Fail(const std::string& name, int code, unsigned nth) {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  // nth 0 sets the code for every call, and code 0 then lifts an earlier failure. Other values
  // name a single call, counted from the last Reset and not from this call of Fail.
  if (nth == 0)
    s.failEvery[name] = code;
  else
    s.failNth[name][nth] = code;
}

// Each setter replaces the whole record under the lock; fields the test left unset in value
// overwrite the old ones as well.
#define DOUBLE_SETTER(Function, Type, member)    \
  void Function(const Type& value) {              \
    State& s = S();                               \
    std::lock_guard<std::mutex> guard(s.lock);    \
    s.member = value;                             \
  }
DOUBLE_SETTER(SetConfig, AV_SETTING_S, config)
DOUBLE_SETTER(SetStatus, AV_STATUS_INFO_S, status)
DOUBLE_SETTER(SetStreamInfo, AV_STREAM_INFO_S, streams)
DOUBLE_SETTER(SetSearchResult, AV_SETTING_S, search)
DOUBLE_SETTER(SetDisplay, VOUT_DISPLAY_SETTING_S, display)
DOUBLE_SETTER(SetWindow, VOUT_WINDOW_SETTING_S, window)
DOUBLE_SETTER(SetCcAttr, CC_ATTR_S, cc)
#undef DOUBLE_SETTER

void SetProperty(const std::string& name, const std::string& value) {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  s.properties[name] = value;
}

// Delivers one frame event on a separate thread and waits for it, returning the callback's result,
// or -1 when no callback is registered.
int FireFrameEvent(const AV_FRAME_INFO_S& info) {
  AV_EVENT_CALLBACK_FN callback;
  uint32_t player;
  {
    // The lock covers only this copy. The callback may call library functions, which take the same
    // lock, so holding it during the call would deadlock.
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    callback = s.callback;
    player = s.callbackPlayer;
  }
  if (!callback)
    return -1;
  int result = 0;
  AV_FRAME_INFO_S copy = info;
  std::thread fire([&] { result = callback(player, AV_EVENT_NEW_VIDEO_FRAME, &copy); });
  // The thread refers to result, copy and player on this stack, so it must end before the function
  // returns. The caller therefore blocks, and must not hold a lock that the callback needs.
  fire.join();
  return result;
}

}  // namespace DecbridgeDouble

using namespace DecbridgeDouble;

extern "C" {

int system_init(void) { return Plain("system_init"); }
int system_deinit(void) { return Plain("system_deinit"); }

int system_get_property(const char* name, char* value, const char* defaultValue) {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  int code = NextCode(s, "system_get_property");
  Append(s, "system_get_property", {}, name ? name : "");
  if (code == 0 && value) {
    // A property set to an empty string still counts as found and hides the default; a null name
    // goes straight to the default.
    auto found = name ? s.properties.find(name) : s.properties.end();
    std::string text = found != s.properties.end() ? found->second : (defaultValue ? defaultValue : "");
    // Leaves room for the terminator within 92 bytes: a 100-character value is cut to 91
    // characters with the NUL at index 91.
    size_t n = text.size() < DB_PROPERTY_VALUE_MAX - 1 ? text.size() : DB_PROPERTY_VALUE_MAX - 1;
    std::memcpy(value, text.data(), n);
    value[n] = '\0';
  }
  return code;
}

int system_upgrade(const char* path) {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  // Only the path is logged; no file is opened, so a refused package has to be scripted through
  // Fail.
  int code = NextCode(s, "system_upgrade");
  Append(s, "system_upgrade", {}, path ? path : "");
  return code;
}

int av_init(const AV_INIT_ATTR_S* attr) { return RecordIn("av_init", {}, attr); }
int av_deinit(void) { return Plain("av_deinit"); }
int av_create(uint32_t* player, const AV_CREATE_ATTR_S* attr) {
  // Null attributes are logged as -1. Widening to long long keeps that distinct from a field of
  // 0xFFFFFFFF, which logs as 4294967295.
  return Create("av_create", player, S().nextPlayer,
                {attr ? static_cast<long long>(attr->u32Source) : -1, attr ? static_cast<long long>(attr->u32Flags) : -1});
}
int av_destory(uint32_t player) { return Plain("av_destory", {player}); }

int av_prepare(const AV_IP_INPUT_S* input) {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  int code = NextCode(s, "av_prepare");
  // strnlen stops at the field's 256 bytes, so an address without a terminator is not read past
  // its end.
  std::string text = input ? std::string(input->szIpAddress, strnlen(input->szIpAddress, DB_IP_TEXT_LEN)) : "";
  Append(s, "av_prepare", {input ? input->u16Port : 0}, text, input, input ? sizeof *input : 0);
  return code;
}

int av_set_event_config(uint32_t player, const AV_EVENT_CONFIG_S* config) {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  int code = NextCode(s, "av_set_event_config");
  Append(s, "av_set_event_config",
         {player, config ? static_cast<long long>(config->u32Event) : -1,
          config ? static_cast<long long>(config->u32Enable) : -1});
  // Only a successful call for the new-frame event changes the callback; others are just logged.
  // There is one slot for all players, so the latest registration replaces the one before.
  if (code == 0 && config && config->u32Event == AV_EVENT_NEW_VIDEO_FRAME) {
    s.callback = config->u32Enable ? config->pfnCallback : nullptr;
    s.callbackPlayer = player;
  }
  return code;
}

int av_start_video(uint32_t player) { return Plain("av_start_video", {player}); }
int av_start_audio(uint32_t player) { return Plain("av_start_audio", {player}); }
// Like the other Plain calls, this checks neither the handle nor the order of calls; a test must
// assert those from the log.
int av_stop(uint32_t player) { return Plain("av_stop", {player}); }
int av_reset(uint32_t player) { return Plain("av_reset", {player}); }
int av_get_config(uint32_t player, AV_SETTING_S* settings) {
  return RecordOut("av_get_config", {player}, settings, S().config);
}
int av_set_config(uint32_t player, const AV_SETTING_S* settings) {
  return RecordIn("av_set_config", {player}, settings, &S().config);
}
int av_get_status_info(uint32_t player, AV_STATUS_INFO_S* status) {
  return RecordOut("av_get_status_info", {player}, status, S().status);
}
int av_get_stream_info(uint32_t player, AV_STREAM_INFO_S* info) {
  return RecordOut("av_get_stream_info", {player}, info, S().streams);
}
int av_search_progInfo(AV_SETTING_S* settings) { return RecordOut("av_search_progInfo", {}, settings, S().search); }
int av_set_udp_buffer_size(uint32_t player, int mib) { return Plain("av_set_udp_buffer_size", {player, mib}); }
int av_set_demux_buffer_size(uint32_t player, int mib) { return Plain("av_set_demux_buffer_size", {player, mib}); }
int av_set_audio_buffer_size(uint32_t player, int kib) { return Plain("av_set_audio_buffer_size", {player, kib}); }
int av_set_video_buffer_size(uint32_t player, int mib) { return Plain("av_set_video_buffer_size", {player, mib}); }

int vout_init(const VOUT_INIT_ATTR_S* attr) { return RecordIn("vout_init", {}, attr); }
int vout_deinit(void) { return Plain("vout_deinit"); }
int vout_open_channel(uint32_t* display, const VOUT_CHANNEL_ATTR_S*) {
  // The channel attributes are neither logged nor stored; the log holds just the new display
  // handle.
  return Create("vout_open_channel", display, S().nextDisplay);
}
int vout_close_channel(uint32_t display, uint32_t flags) { return Plain("vout_close_channel", {display, flags}); }
int vout_display_get(uint32_t display, VOUT_DISPLAY_SETTING_S* settings) {
  return RecordOut("vout_display_get", {display}, settings, S().display);
}
int vout_display_set(uint32_t display, const VOUT_DISPLAY_SETTING_S* settings) {
  return RecordIn("vout_display_set", {display}, settings, &S().display);
}
int vout_window_create(uint32_t display, uint32_t* window, const VOUT_WINDOW_SETTING_S*) {
  // The window settings passed here are dropped: vout_window_get answers from what SetWindow or
  // vout_window_set stored last.
  return Create("vout_window_create", window, S().nextWindow, {display});
}
int vout_window_destroy(uint32_t display, uint32_t window, uint32_t flags) {
  return Plain("vout_window_destroy", {display, window, flags});
}
int vout_window_attach_input(uint32_t window, uint32_t flags, uint32_t player) {
  return Plain("vout_window_attach_input", {window, flags, player});
}
int vout_window_detach_input(uint32_t window, uint32_t flags, uint32_t player) {
  return Plain("vout_window_detach_input", {window, flags, player});
}
int vout_window_open(uint32_t window) { return Plain("vout_window_open", {window}); }
int vout_window_close(uint32_t window) { return Plain("vout_window_close", {window}); }
int vout_window_get(uint32_t window, VOUT_WINDOW_SETTING_S* settings) {
  return RecordOut("vout_window_get", {window}, settings, S().window);
}
int vout_window_set(uint32_t window, const VOUT_WINDOW_SETTING_S* settings) {
  return RecordIn("vout_window_set", {window}, settings, &S().window);
}

int aout_init(const AOUT_INIT_ATTR_S* attr) { return RecordIn("aout_init", {}, attr); }
int aout_deinit(uint32_t flags) { return Plain("aout_deinit", {flags}); }
int aout_open(uint32_t* output, const AOUT_OPEN_ATTR_S* attr) {
  // A null attr logs -1 for both, and -1 is also the device code for every device, so the port is
  // what tells the two apart.
  return Create("aout_open", output, S().nextOutput,
                {attr ? static_cast<long long>(attr->u32Port) : -1, attr ? attr->s32Device : -1});
}
int aout_close(uint32_t output, uint32_t flags) { return Plain("aout_close", {output, flags}); }
int aout_track_create(uint32_t output, uint32_t* track, const void*) {
  // The attributes are an untyped pointer with no size, so their bytes cannot be logged.
  return Create("aout_track_create", track, S().nextTrack, {output});
}
int aout_track_destroy(uint32_t track) { return Plain("aout_track_destroy", {track}); }
int aout_track_attach_input(uint32_t track, uint32_t flags, uint32_t player) {
  return Plain("aout_track_attach_input", {track, flags, player});
}
int aout_track_detach_input(uint32_t track, uint32_t flags, uint32_t player) {
  return Plain("aout_track_detach_input", {track, flags, player});
}
int aout_set_volume(uint32_t output, AOUT_DEVICE_TYPE_E device, int linear, int level) {
  // The values are logged as given, without range checks, so negative dB levels and the
  // every-device code -1 keep their sign.
  return Plain("aout_set_volume", {output, device, linear, level});
}
int aout_set_mute(uint32_t output, AOUT_DEVICE_TYPE_E device, int mute) {
  return Plain("aout_set_mute", {output, device, mute});
}
int aout_set_digital_mode(uint32_t output, AOUT_DEVICE_TYPE_E device, AOUT_DIGITAL_OUTPUT_MODE_E mode) {
  return Plain("aout_set_digital_mode", {output, device, mode});
}

// The source count is logged both as an argument and within the record bytes; with a null attr it
// is -1 and the record is empty.
int cc_init(const CC_INIT_ATTR_S* attr) { return RecordIn("cc_init", {attr ? static_cast<long long>(attr->u32Sources) : -1}, attr); }
int cc_deinit(void) { return Plain("cc_deinit"); }
int cc_creat(const CC_CREATE_ATTR_S* attr) {
  return RecordIn("cc_creat", {attr ? static_cast<long long>(attr->u32Source) : -1}, attr);
}
int cc_destroy(void) { return Plain("cc_destroy"); }
int cc_start(void) { return Plain("cc_start"); }
int cc_stop(void) { return Plain("cc_stop"); }
int cc_set_window(uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  return Plain("cc_set_window", {x, y, width, height});
}
int cc_getAttr(CC_ATTR_S* attr) { return RecordOut("cc_getAttr", {}, attr, S().cc); }
// Replaces the record that cc_getAttr hands out, so a read, change and write back sequence sees
// its own changes unless the set is scripted to fail.
int cc_setAttr(const CC_ATTR_S* attr) { return RecordIn("cc_setAttr", {}, attr, &S().cc); }
int cc_show_subtitle_enable(int on) { return Plain("cc_show_subtitle_enable", {on}); }
int cc_send_VBI_enable(int on) { return Plain("cc_send_VBI_enable", {on}); }

}  // extern "C"
