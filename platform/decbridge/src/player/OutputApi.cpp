// The video and audio output calls: the state a real output would have, checked and kept.
#include <cstring>

#include "player/LibraryState.h"

using namespace DecBridge;

namespace {

// Attaches a player to a window or track, or detaches it.
template <typename T>
int Connect(std::map<uint32_t, T> Library::*table, uint32_t handle, uint32_t player, bool attach) {
  // Windows and tracks both keep their players in a set named inputs, so the pointer to the map
  // member is all that tells the two uses apart.
  return EntryCall(table, handle, [&](Library& l, T& entry) -> int {
    // Attaching needs a player that exists. Detaching skips this test, because the set itself
    // shows whether the player was there.
    if (attach && !l.players.count(player))
      return DB_ERR_INVALID_HANDLE;
    // The set decides the result: insert reports false for a player already in it, and erase
    // returns 0 for one that is not. Attaching twice, or detaching twice, therefore changes
    // nothing and gives DB_ERR_STATE.
    bool changed = attach ? entry.inputs.insert(player).second : entry.inputs.erase(player) != 0;
    return changed ? DB_SUCCESS : DB_ERR_STATE;
  });
}

// Changes each device of an audio output a call names (-1: all it has; digitalOnly: not the
// analog one); DB_ERR_INVALID_PARAM when it has none of them.
template <typename F>
int DeviceCall(uint32_t output, int device, bool digitalOnly, F change) {
  // The devices are collected before the first change, so a call that names a device the output
  // lacks leaves all settings as they were.
  return EntryCall(&Library::outputs, output, [&](Library&, Output& o) -> int {
    std::vector<DeviceState*> devices;
    if (!Devices(o, device, devices, digitalOnly))
      return DB_ERR_INVALID_PARAM;
    for (DeviceState* d : devices)
      change(*d);
    return DB_SUCCESS;
  });
}

}  // namespace

extern "C" {

// The attributes are not read, so a null pointer is accepted too.
int vout_init(const VOUT_INIT_ATTR_S*) { return InitModule(&Library::vout); }

int vout_deinit(void) {
  // The test handed over is true while a display is still open; aout_deinit and av_deinit hand
  // over the same kind of test for outputs and players.
  return DeinitModule(&Library::vout, [](const Library& l) { return !l.displays.empty(); });
}

int vout_open_channel(uint32_t* display, const VOUT_CHANNEL_ATTR_S*) {
  if (display == nullptr)
    return DB_ERR_INVALID_PARAM;
  return LockedCall([&](Library& l) -> int {
    // Initialization is tested before the limit, so a call made too early gets DB_ERR_NOT_INIT
    // whatever else is wrong.
    if (!l.vout)
      return DB_ERR_NOT_INIT;
    if (l.displays.size() >= kMaxDisplays)
      return DB_ERR_RESOURCE;
    uint32_t handle = NewHandle(l, kDisplayBase);
    Display d;
    // Fields not set below read back as zero through vout_display_get until vout_display_set
    // replaces the whole structure.
    std::memset(&d.settings, 0, sizeof d.settings);
    d.settings.u32Format = VOUT_FORMAT_1080P;
    d.settings.u32RateFlags = VOUT_RATE_50;
    // The entry is complete before it is stored, and the caller's variable is written on success
    // only.
    l.displays[handle] = d;
    *display = handle;
    return DB_SUCCESS;
  });
}

int vout_close_channel(uint32_t display, uint32_t) {
  return LockedCall([&](Library& l) -> int {
    if (!l.vout)
      return DB_ERR_NOT_INIT;
    if (!l.displays.count(display))
      return DB_ERR_INVALID_HANDLE;
    // Windows refer to their display by handle alone. Erasing a display still in use would leave
    // them naming one that is gone, so its windows must be destroyed first.
    for (const auto& w : l.windows)
      if (w.second.display == display)
        return DB_ERR_STATE;
    l.displays.erase(display);
    return DB_SUCCESS;
  });
}

int vout_display_get(uint32_t display, VOUT_DISPLAY_SETTING_S* settings) {
  if (settings == nullptr)
    return DB_ERR_INVALID_PARAM;
  return EntryCall(
      &Library::displays, display,
      [&](Library&, Display& d) -> int {
        *settings = d.settings;
        return DB_SUCCESS;
      },
      kReadOnly);
}

int vout_display_set(uint32_t display, const VOUT_DISPLAY_SETTING_S* settings) {
  if (settings == nullptr)
    return DB_ERR_INVALID_PARAM;
  return EntryCall(&Library::displays, display, [&](Library&, Display& d) -> int {
    uint32_t rate = settings->u32RateFlags;
    // Exactly one rate flag may be set. Clearing the lowest set bit must leave nothing: 4 & 3 is 0
    // and passes, 6 & 5 is 4 and fails. Zero would pass that test as well, hence the separate
    // check.
    bool oneRate = rate != 0 && (rate & (rate - 1)) == 0 && rate <= VOUT_RATE_60;
    // The format range includes VOUT_FORMAT_PAL and excludes VOUT_FORMAT_BUTT. Both checks come
    // before the assignment, so a refused call keeps the old settings.
    if (settings->u32Format < VOUT_FORMAT_PAL || settings->u32Format >= VOUT_FORMAT_BUTT || !oneRate)
      return DB_ERR_INVALID_PARAM;
    d.settings = *settings;
    return DB_SUCCESS;
  });
}

int vout_window_create(uint32_t display, uint32_t* window, const VOUT_WINDOW_SETTING_S* attr) {
  if (window == nullptr)
    return DB_ERR_INVALID_PARAM;
  // Looking up the display first means a window cannot be created for an unknown one.
  return EntryCall(&Library::displays, display, [&](Library& l, Display&) -> int {
    if (l.windows.size() >= kMaxWindows)
      return DB_ERR_RESOURCE;
    uint32_t handle = NewHandle(l, kWindowBase);
    Window w;
    w.display = display;
    // With no attributes given, the window keeps these zeros as its settings.
    std::memset(&w.settings, 0, sizeof w.settings);
    if (attr)
      w.settings = *attr;
    l.windows[handle] = w;
    *window = handle;
    return DB_SUCCESS;
  });
}

int vout_window_destroy(uint32_t display, uint32_t window, uint32_t) {
  return EntryCall(&Library::windows, window, [&](Library& l, Window& w) -> int {
    // The window is found by its own handle, but the caller must also name the display it belongs
    // to; a mismatch counts as a wrong handle.
    if (w.display != display)
      return DB_ERR_INVALID_HANDLE;
    // Teardown has an order: the window must be closed and its players detached, or the players
    // themselves destroyed, before it can go.
    if (w.open || !w.inputs.empty())
      return DB_ERR_STATE;
    // The erase ends the life of w, so nothing after it may use that reference.
    l.windows.erase(window);
    return DB_SUCCESS;
  });
}

int vout_window_attach_input(uint32_t window, uint32_t, uint32_t player) {
  // The middle argument is ignored; a window has one set of inputs.
  return Connect(&Library::windows, window, player, true);
}

int vout_window_detach_input(uint32_t window, uint32_t, uint32_t player) {
  return Connect(&Library::windows, window, player, false);
}

int vout_window_open(uint32_t window) {
  return EntryCall(
      &Library::windows, window,
      [](Library& l, Window& w) -> int {
        // Opening an open window again (a new picture size) keeps it open.
        if (!w.open) {
          w.open = true;
          // The status is written when the window goes from closed to open; a repeated open skips
          // it.
          WriteStatus(l);
        }
        return DB_SUCCESS;
      },
      kReadOnly);
}

int vout_window_close(uint32_t window) {
  return EntryCall(&Library::windows, window, [](Library&, Window& w) -> int {
    // Closing is stricter than opening: a second close is an error, while a second open succeeds.
    if (!w.open)
      return DB_ERR_STATE;
    w.open = false;
    return DB_SUCCESS;
  });
}

int vout_window_get(uint32_t window, VOUT_WINDOW_SETTING_S* settings) {
  if (settings == nullptr)
    return DB_ERR_INVALID_PARAM;
  return EntryCall(
      &Library::windows, window,
      [&](Library&, Window& w) -> int {
        *settings = w.settings;
        return DB_SUCCESS;
      },
      kReadOnly);
}

int vout_window_set(uint32_t window, const VOUT_WINDOW_SETTING_S* settings) {
  // Null is tested first because the later tests read the structure. Bad settings are refused
  // before the window is looked up, so they give DB_ERR_INVALID_PARAM even for an unknown handle.
  if (settings == nullptr || settings->u32Aspect > VOUT_ASPECT_4_3 || settings->u32Mode > VOUT_WINDOW_MODE_FIT)
    return DB_ERR_INVALID_PARAM;
  return EntryCall(&Library::windows, window, [&](Library&, Window& w) -> int {
    w.settings = *settings;
    return DB_SUCCESS;
  });
}

// ---- audio output ----------------------------------------------------------------------

int aout_init(const AOUT_INIT_ATTR_S*) { return InitModule(&Library::aout); }

int aout_deinit(uint32_t) {
  return DeinitModule(&Library::aout, [](const Library& l) { return !l.outputs.empty(); });
}

int aout_open(uint32_t* output, const AOUT_OPEN_ATTR_S* attr) {
  // The order matters: attr must be known to be non-null before its port and device are read.
  if (output == nullptr || attr == nullptr || attr->u32Port != 1 || !ValidDevice(attr->s32Device))
    return DB_ERR_INVALID_PARAM;
  return LockedCall([&](Library& l) -> int {
    if (!l.aout)
      return DB_ERR_NOT_INIT;
    if (!l.outputs.empty())
      return DB_ERR_RESOURCE;  // one audio output
    uint32_t handle = NewHandle(l, kOutputBase);
    Output o;
    o.devices = attr->s32Device;
    // One entry is made for each device the output has: opened for device 2 it gets entry 2 alone,
    // opened for all it gets 1, 2 and 4. The volume, mute and digital mode calls work on these
    // entries.
    for (int d : {1, 2, 4})
      if (o.devices == AOUT_DEVICE_ALL || o.devices == d)
        o.device[d] = DeviceState();
    l.outputs[handle] = o;
    *output = handle;
    return DB_SUCCESS;
  });
}

int aout_close(uint32_t output, uint32_t) {
  return EntryCall(&Library::outputs, output, [&](Library& l, Output&) -> int {
    // Tracks hold the output's handle, so they have to be destroyed before the output can close.
    for (const auto& t : l.tracks)
      if (t.second.output == output)
        return DB_ERR_STATE;
    l.outputs.erase(output);
    return DB_SUCCESS;
  });
}

int aout_track_create(uint32_t output, uint32_t* track, const void*) {
  if (track == nullptr)
    return DB_ERR_INVALID_PARAM;
  return EntryCall(&Library::outputs, output, [&](Library& l, Output&) -> int {
    if (l.tracks.size() >= kMaxTracks)
      return DB_ERR_RESOURCE;
    uint32_t handle = NewHandle(l, kTrackBase);
    // Indexing the map creates the track, which starts with no players attached.
    l.tracks[handle].output = output;
    *track = handle;
    return DB_SUCCESS;
  });
}

int aout_track_destroy(uint32_t track) {
  return EntryCall(&Library::tracks, track, [&](Library& l, Track& t) -> int {
    // Players must be detached first; destroying a player also removes it from the track.
    if (!t.inputs.empty())
      return DB_ERR_STATE;
    l.tracks.erase(track);
    return DB_SUCCESS;
  });
}

int aout_track_attach_input(uint32_t track, uint32_t, uint32_t player) {
  return Connect(&Library::tracks, track, player, true);
}

int aout_track_detach_input(uint32_t track, uint32_t, uint32_t player) {
  return Connect(&Library::tracks, track, player, false);
}

int aout_set_volume(uint32_t output, AOUT_DEVICE_TYPE_E device, int linear, int level) {
  // The accepted range depends on the scale: 0 to AOUT_VOLUME_LINEAR_MAX when linear is nonzero,
  // otherwise AOUT_VOLUME_DB_MIN to AOUT_VOLUME_DB_MAX.
  if (!ValidDevice(device) || (linear && (level < 0 || level > AOUT_VOLUME_LINEAR_MAX)) ||
      (!linear && (level < AOUT_VOLUME_DB_MIN || level > AOUT_VOLUME_DB_MAX)))
    return DB_ERR_INVALID_PARAM;
  return DeviceCall(output, device, false, [&](DeviceState& d) {
    // Scale and level are stored together, since a level has no meaning without its scale.
    d.linear = linear != 0;
    d.level = level;
  });
}

int aout_set_mute(uint32_t output, AOUT_DEVICE_TYPE_E device, int mute) {
  if (!ValidDevice(device) || (mute != 0 && mute != 1))
    return DB_ERR_INVALID_PARAM;
  return DeviceCall(output, device, false, [&](DeviceState& d) { d.mute = mute != 0; });
}

int aout_set_digital_mode(uint32_t output, AOUT_DEVICE_TYPE_E device, AOUT_DIGITAL_OUTPUT_MODE_E mode) {
  // Naming the analog device is an error, but naming all devices is not: DeviceCall then leaves
  // the analog one out.
  if (!ValidDevice(device) || device == AOUT_DEVICE_ANALOG || mode < AOUT_DIGITAL_MODE_PCM ||
      mode >= AOUT_DIGITAL_MODE_BUTT)
    return DB_ERR_INVALID_PARAM;
  return DeviceCall(output, device, true, [&](DeviceState& d) { d.digitalMode = static_cast<uint32_t>(mode); });
}


}  // extern "C"
