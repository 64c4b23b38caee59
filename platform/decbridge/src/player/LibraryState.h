// The PC library's state behind its C calls: modules, players, displays, windows, audio
// outputs and tracks, the caption decoder and the upgrade requests, guarded by one lock,
// and the helpers the calls share. Internal to the library.
// Threads: any; Library::lock guards every member. A player is used through a shared
// pointer taken under the lock and called outside it, so its callback may call back in.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <log4cpp/Category.hh>

#include "decbridge/decbridge.h"
#include "player/Player.h"

namespace DecBridge {

const char* const kInterfaceProperty = "decbridge.interface";
const char* const kDefaultInterface = "127.0.0.1";

const uint32_t kPlayerBase = 0x10000000;
const uint32_t kDisplayBase = 0x20000000;
const uint32_t kWindowBase = 0x30000000;
const uint32_t kOutputBase = 0x40000000;
const uint32_t kTrackBase = 0x50000000;
const size_t kMaxPlayers = 4;
const size_t kMaxDisplays = 2;
const size_t kMaxWindows = 4;
const size_t kMaxTracks = 4;

struct Display {
  VOUT_DISPLAY_SETTING_S settings;
};
struct Window {
  uint32_t display = 0;
  VOUT_WINDOW_SETTING_S settings;
  bool open = false;
  std::set<uint32_t> inputs;
};
struct DeviceState {
  bool linear = true;
  int level = 100;
  bool mute = false;
  uint32_t digitalMode = AOUT_DIGITAL_MODE_PCM;
};
struct Output {
  int32_t devices = AOUT_DEVICE_ALL;
  std::map<int, DeviceState> device;  // 1 analogue, 2 S/PDIF, 4 HDMI
};
struct Track {
  uint32_t output = 0;
  std::set<uint32_t> inputs;
};
struct Captions {
  bool initialized = false;
  bool closing = false;  // cc_deinit came while a decoder exists; it goes with the decoder
  bool created = false;
  bool started = false;
  CC_ATTR_S attr;
  uint32_t x = 0, y = 0, width = 0, height = 0;
  bool overlay = false;
  bool vbi = false;
};
struct Upgrades {
  unsigned requests = 0;
  std::string lastPath;
  uint64_t lastSize = 0;
  int lastResult = 0;
};

struct Library {
  std::mutex lock;
  bool system = false;
  bool av = false;
  bool vout = false;
  bool aout = false;
  uint32_t next = 1;
  std::map<uint32_t, std::shared_ptr<Player>> players;
  bool prepared = false;
  AV_IP_INPUT_S input;
  std::string interfaceAddress;
  std::map<uint32_t, Display> displays;
  std::map<uint32_t, Window> windows;
  std::map<uint32_t, Output> outputs;
  std::map<uint32_t, Track> tracks;
  Captions cc;
  Upgrades upgrades;
};


Library& L();
log4cpp::Category& Log();
uint32_t NewHandle(Library& l, uint32_t base);
bool ValidDevice(int device);
// Writes the outputs' and captions' state as key=value lines; called with the lock held.
void WriteStatus(const Library& l);
// The devices of an output a call names (-1: all it has); false when it has none of them.
inline bool Devices(Output& o, int device, std::vector<DeviceState*>& out, bool digitalOnly) {
  for (auto& d : o.device)
    if ((device == AOUT_DEVICE_ALL || device == d.first) && (!digitalOnly || d.first != AOUT_DEVICE_ANALOG))
      out.push_back(&d.second);
  return !out.empty();
}


// A module's init: after system_init, once.
int InitModule(bool Library::*module);


std::shared_ptr<Player> FindPlayer(uint32_t handle);

// Most calls: under the lock, f(l) checks and changes, answering the call's code; the status
// is written when it answers DB_SUCCESS (not for a read), so a refused call leaves the file
// as it was.
enum StatusWrite_e { kWriteStatus, kReadOnly };
template <typename F>
int LockedCall(F f, StatusWrite_e write = kWriteStatus) {
  Library& l = L();
  std::lock_guard<std::mutex> guard(l.lock);
  const int rc = f(l);
  if (rc == DB_SUCCESS && write == kWriteStatus)
    WriteStatus(l);
  return rc;
}
// The same on the entry of handle in one of the library's tables: DB_ERR_INVALID_HANDLE
// without one, else f(l, entry).
template <typename Entry, typename F>
int EntryCall(std::map<uint32_t, Entry> Library::*table, uint32_t handle, F f, StatusWrite_e write = kWriteStatus) {
  return LockedCall(
      [&](Library& l) -> int {
        auto found = (l.*table).find(handle);
        return found == (l.*table).end() ? DB_ERR_INVALID_HANDLE : f(l, found->second);
      },
      write);
}

// A module's deinit: once, and not while it still has what busy finds.
template <typename Busy>
int DeinitModule(bool Library::*module, Busy busy) {
  return LockedCall([&](Library& l) -> int {
    if (!(l.*module))
      return DB_ERR_NOT_INIT;
    if (busy(l))
      return DB_ERR_STATE;
    l.*module = false;
    return DB_SUCCESS;
  });
}

// A player's call: 0, or the code for a missing module or handle.
template <typename F>
int WithPlayer(uint32_t handle, F f) {
  {
    Library& l = L();
    std::lock_guard<std::mutex> guard(l.lock);
    if (!l.av)
      return DB_ERR_NOT_INIT;
  }
  std::shared_ptr<Player> player = FindPlayer(handle);
  if (!player)
    return DB_ERR_INVALID_HANDLE;
  return f(*player);
}


}  // namespace DecBridge
