// The video and audio output calls: the state a real output would have, checked and kept.
#include <cstring>

#include "player/LibraryState.h"

using namespace DecBridge;

extern "C" {

int vout_init(const VOUT_INIT_ATTR_S*) { return InitModule(&Library::vout); }

int vout_deinit(void) {
  return DeinitModule(&Library::vout, [](const Library& l) { return !l.displays.empty(); });
}

int vout_open_channel(uint32_t* display, const VOUT_CHANNEL_ATTR_S*) {
  if (display == nullptr)
    return DB_ERR_INVALID_PARAM;
  Library& l = L();
  std::lock_guard<std::mutex> guard(l.lock);
  if (!l.vout)
    return DB_ERR_NOT_INIT;
  if (l.displays.size() >= kMaxDisplays)
    return DB_ERR_RESOURCE;
  uint32_t handle = NewHandle(l, kDisplayBase);
  Display d;
  std::memset(&d.settings, 0, sizeof d.settings);
  d.settings.u32Format = VOUT_FORMAT_1080P;
  d.settings.u32RateFlags = VOUT_RATE_50;
  l.displays[handle] = d;
  *display = handle;
  WriteStatus(l);
  return DB_SUCCESS;
}

int vout_close_channel(uint32_t display, uint32_t) {
  Library& l = L();
  std::lock_guard<std::mutex> guard(l.lock);
  if (!l.vout)
    return DB_ERR_NOT_INIT;
  if (!l.displays.count(display))
    return DB_ERR_INVALID_HANDLE;
  for (const auto& w : l.windows)
    if (w.second.display == display)
      return DB_ERR_STATE;
  l.displays.erase(display);
  WriteStatus(l);
  return DB_SUCCESS;
}

int vout_display_get(uint32_t display, VOUT_DISPLAY_SETTING_S* settings) {
  if (settings == nullptr)
    return DB_ERR_INVALID_PARAM;
  Library& l = L();
  std::lock_guard<std::mutex> guard(l.lock);
  auto found = l.displays.find(display);
  if (found == l.displays.end())
    return DB_ERR_INVALID_HANDLE;
  *settings = found->second.settings;
  return DB_SUCCESS;
}

int vout_display_set(uint32_t display, const VOUT_DISPLAY_SETTING_S* settings) {
  if (settings == nullptr)
    return DB_ERR_INVALID_PARAM;
  Library& l = L();
  std::lock_guard<std::mutex> guard(l.lock);
  auto found = l.displays.find(display);
  if (found == l.displays.end())
    return DB_ERR_INVALID_HANDLE;
  uint32_t rate = settings->u32RateFlags;
  bool oneRate = rate != 0 && (rate & (rate - 1)) == 0 && rate <= VOUT_RATE_60;
  if (settings->u32Format < VOUT_FORMAT_PAL || settings->u32Format >= VOUT_FORMAT_BUTT || !oneRate)
    return DB_ERR_INVALID_PARAM;
  found->second.settings = *settings;
  WriteStatus(l);
  return DB_SUCCESS;
}

int vout_window_create(uint32_t display, uint32_t* window, const VOUT_WINDOW_SETTING_S* attr) {
  if (window == nullptr)
    return DB_ERR_INVALID_PARAM;
  Library& l = L();
  std::lock_guard<std::mutex> guard(l.lock);
  if (!l.displays.count(display))
    return DB_ERR_INVALID_HANDLE;
  if (l.windows.size() >= kMaxWindows)
    return DB_ERR_RESOURCE;
  uint32_t handle = NewHandle(l, kWindowBase);
  Window w;
  w.display = display;
  std::memset(&w.settings, 0, sizeof w.settings);
  if (attr)
    w.settings = *attr;
  l.windows[handle] = w;
  *window = handle;
  WriteStatus(l);
  return DB_SUCCESS;
}

int vout_window_destroy(uint32_t display, uint32_t window, uint32_t) {
  Library& l = L();
  std::lock_guard<std::mutex> guard(l.lock);
  auto found = l.windows.find(window);
  if (found == l.windows.end() || found->second.display != display)
    return DB_ERR_INVALID_HANDLE;
  if (found->second.open || !found->second.inputs.empty())
    return DB_ERR_STATE;
  l.windows.erase(found);
  WriteStatus(l);
  return DB_SUCCESS;
}

int vout_window_attach_input(uint32_t window, uint32_t, uint32_t player) {
  Library& l = L();
  std::lock_guard<std::mutex> guard(l.lock);
  return Connect(l, l.windows, window, player, true);
}

int vout_window_detach_input(uint32_t window, uint32_t, uint32_t player) {
  Library& l = L();
  std::lock_guard<std::mutex> guard(l.lock);
  return Connect(l, l.windows, window, player, false);
}

int vout_window_open(uint32_t window) {
  Library& l = L();
  std::lock_guard<std::mutex> guard(l.lock);
  auto found = l.windows.find(window);
  if (found == l.windows.end())
    return DB_ERR_INVALID_HANDLE;
  // Opening an open window again (a new picture size) keeps it open.
  if (!found->second.open) {
    found->second.open = true;
    WriteStatus(l);
  }
  return DB_SUCCESS;
}

int vout_window_close(uint32_t window) {
  Library& l = L();
  std::lock_guard<std::mutex> guard(l.lock);
  auto found = l.windows.find(window);
  if (found == l.windows.end())
    return DB_ERR_INVALID_HANDLE;
  if (!found->second.open)
    return DB_ERR_STATE;
  found->second.open = false;
  WriteStatus(l);
  return DB_SUCCESS;
}

int vout_window_get(uint32_t window, VOUT_WINDOW_SETTING_S* settings) {
  if (settings == nullptr)
    return DB_ERR_INVALID_PARAM;
  Library& l = L();
  std::lock_guard<std::mutex> guard(l.lock);
  auto found = l.windows.find(window);
  if (found == l.windows.end())
    return DB_ERR_INVALID_HANDLE;
  *settings = found->second.settings;
  return DB_SUCCESS;
}

int vout_window_set(uint32_t window, const VOUT_WINDOW_SETTING_S* settings) {
  if (settings == nullptr || settings->u32Aspect > VOUT_ASPECT_4_3 || settings->u32Mode > VOUT_WINDOW_MODE_FIT)
    return DB_ERR_INVALID_PARAM;
  Library& l = L();
  std::lock_guard<std::mutex> guard(l.lock);
  auto found = l.windows.find(window);
  if (found == l.windows.end())
    return DB_ERR_INVALID_HANDLE;
  found->second.settings = *settings;
  WriteStatus(l);
  return DB_SUCCESS;
}

// ---- audio output ----------------------------------------------------------------------

int aout_init(const AOUT_INIT_ATTR_S*) { return InitModule(&Library::aout); }

int aout_deinit(uint32_t) {
  return DeinitModule(&Library::aout, [](const Library& l) { return !l.outputs.empty(); });
}

int aout_open(uint32_t* output, const AOUT_OPEN_ATTR_S* attr) {
  if (output == nullptr || attr == nullptr || attr->u32Port != 1 || !ValidDevice(attr->s32Device))
    return DB_ERR_INVALID_PARAM;
  Library& l = L();
  std::lock_guard<std::mutex> guard(l.lock);
  if (!l.aout)
    return DB_ERR_NOT_INIT;
  if (!l.outputs.empty())
    return DB_ERR_RESOURCE;  // one audio output
  uint32_t handle = NewHandle(l, kOutputBase);
  Output o;
  o.devices = attr->s32Device;
  for (int d : {1, 2, 4})
    if (o.devices == AOUT_DEVICE_ALL || o.devices == d)
      o.device[d] = DeviceState();
  l.outputs[handle] = o;
  *output = handle;
  WriteStatus(l);
  return DB_SUCCESS;
}

int aout_close(uint32_t output, uint32_t) {
  Library& l = L();
  std::lock_guard<std::mutex> guard(l.lock);
  if (!l.outputs.count(output))
    return DB_ERR_INVALID_HANDLE;
  for (const auto& t : l.tracks)
    if (t.second.output == output)
      return DB_ERR_STATE;
  l.outputs.erase(output);
  WriteStatus(l);
  return DB_SUCCESS;
}

int aout_track_create(uint32_t output, uint32_t* track, const void*) {
  if (track == nullptr)
    return DB_ERR_INVALID_PARAM;
  Library& l = L();
  std::lock_guard<std::mutex> guard(l.lock);
  if (!l.outputs.count(output))
    return DB_ERR_INVALID_HANDLE;
  if (l.tracks.size() >= kMaxTracks)
    return DB_ERR_RESOURCE;
  uint32_t handle = NewHandle(l, kTrackBase);
  l.tracks[handle].output = output;
  *track = handle;
  WriteStatus(l);
  return DB_SUCCESS;
}

int aout_track_destroy(uint32_t track) {
  Library& l = L();
  std::lock_guard<std::mutex> guard(l.lock);
  auto found = l.tracks.find(track);
  if (found == l.tracks.end())
    return DB_ERR_INVALID_HANDLE;
  if (!found->second.inputs.empty())
    return DB_ERR_STATE;
  l.tracks.erase(found);
  WriteStatus(l);
  return DB_SUCCESS;
}

int aout_track_attach_input(uint32_t track, uint32_t, uint32_t player) {
  Library& l = L();
  std::lock_guard<std::mutex> guard(l.lock);
  return Connect(l, l.tracks, track, player, true);
}

int aout_track_detach_input(uint32_t track, uint32_t, uint32_t player) {
  Library& l = L();
  std::lock_guard<std::mutex> guard(l.lock);
  return Connect(l, l.tracks, track, player, false);
}

int aout_set_volume(uint32_t output, AOUT_DEVICE_TYPE_E device, int linear, int level) {
  if (!ValidDevice(device) || (linear && (level < 0 || level > AOUT_VOLUME_LINEAR_MAX)) ||
      (!linear && (level < AOUT_VOLUME_DB_MIN || level > AOUT_VOLUME_DB_MAX)))
    return DB_ERR_INVALID_PARAM;
  Library& l = L();
  std::lock_guard<std::mutex> guard(l.lock);
  auto found = l.outputs.find(output);
  if (found == l.outputs.end())
    return DB_ERR_INVALID_HANDLE;
  std::vector<DeviceState*> devices;
  if (!Devices(found->second, device, devices, false))
    return DB_ERR_INVALID_PARAM;
  for (DeviceState* d : devices) {
    d->linear = linear != 0;
    d->level = level;
  }
  WriteStatus(l);
  return DB_SUCCESS;
}

int aout_set_mute(uint32_t output, AOUT_DEVICE_TYPE_E device, int mute) {
  if (!ValidDevice(device) || (mute != 0 && mute != 1))
    return DB_ERR_INVALID_PARAM;
  Library& l = L();
  std::lock_guard<std::mutex> guard(l.lock);
  auto found = l.outputs.find(output);
  if (found == l.outputs.end())
    return DB_ERR_INVALID_HANDLE;
  std::vector<DeviceState*> devices;
  if (!Devices(found->second, device, devices, false))
    return DB_ERR_INVALID_PARAM;
  for (DeviceState* d : devices)
    d->mute = mute != 0;
  WriteStatus(l);
  return DB_SUCCESS;
}

int aout_set_digital_mode(uint32_t output, AOUT_DEVICE_TYPE_E device, AOUT_DIGITAL_OUTPUT_MODE_E mode) {
  if (!ValidDevice(device) || device == AOUT_DEVICE_ANALOG || mode < AOUT_DIGITAL_MODE_PCM ||
      mode >= AOUT_DIGITAL_MODE_BUTT)
    return DB_ERR_INVALID_PARAM;
  Library& l = L();
  std::lock_guard<std::mutex> guard(l.lock);
  auto found = l.outputs.find(output);
  if (found == l.outputs.end())
    return DB_ERR_INVALID_HANDLE;
  std::vector<DeviceState*> devices;
  if (!Devices(found->second, device, devices, true))
    return DB_ERR_INVALID_PARAM;
  for (DeviceState* d : devices)
    d->digitalMode = static_cast<uint32_t>(mode);
  WriteStatus(l);
  return DB_SUCCESS;
}


}  // extern "C"
