// The system and player calls: module state here, the stream work in Player.
#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "player/LibraryState.h"
#include "player/SystemFiles.h"

using namespace DecBridge;

extern "C" {

int system_init(void) {
  return LockedCall([&](Library& l) -> int {
    // A second start without system_deinit between is refused.
    if (l.system)
      return DB_ERR_STATE;
    l.system = true;
    return DB_SUCCESS;
  });
}

int system_deinit(void) {
  return LockedCall([&](Library& l) -> int {
    if (!l.system)
      return DB_ERR_NOT_INIT;
    // Only this flag is cleared; av, vout and aout have flags of their own.
    l.system = false;
    return DB_SUCCESS;
  });
}

int system_get_property(const char* name, char* value, const char* defaultValue) {
  if (name == nullptr || value == nullptr)
    return DB_ERR_INVALID_PARAM;
  std::string text = DecBridge::ReadProperty(name, defaultValue ? defaultValue : "");
  // The caller's buffer must hold DB_PROPERTY_VALUE_MAX bytes. Longer text is cut to one less,
  // which leaves room for the terminator.
  size_t n = std::min(text.size(), static_cast<size_t>(DB_PROPERTY_VALUE_MAX - 1));
  std::memcpy(value, text.data(), n);
  value[n] = '\0';
  return DB_SUCCESS;
}

int system_upgrade(const char* path) {
  uint64_t size = 0;
  std::string version;
  // The file work runs before the library lock is taken, so other calls are not held up by it.
  int rc = DecBridge::InstallPackage(path, size, version);
  // A null path is refused by InstallPackage but is still logged and recorded, and neither can
  // take a null string.
  const char* shown = path ? path : "(null)";
  if (rc == DB_SUCCESS)
    Log().info("system_upgrade %s (%llu bytes): installed version %s", shown, static_cast<unsigned long long>(size),
               version.c_str());
  else
    Log().warn("system_upgrade %s (%llu bytes): refused %#x", shown, static_cast<unsigned long long>(size), rc);
  Library& l = L();
  std::lock_guard<std::mutex> guard(l.lock);
  // Refused requests are recorded too; their size is 0 if the package could not be opened.
  ++l.upgrades.requests;
  l.upgrades.lastPath = shown;
  l.upgrades.lastSize = size;
  l.upgrades.lastResult = rc;
  WriteStatus(l);
  return rc;
}

int av_init(const AV_INIT_ATTR_S*) { return InitModule(&Library::av); }

int av_deinit(void) {
  int rc = DeinitModule(&Library::av, [](const Library& l) { return !l.players.empty(); });
  if (rc == DB_SUCCESS) {
    Library& l = L();
    std::lock_guard<std::mutex> guard(l.lock);
    // Forgetting the input means a player created after a new av_init does not start on the old
    // address.
    l.prepared = false;
  }
  return rc;
}

int av_create(uint32_t* player, const AV_CREATE_ATTR_S* attr) {
  // The network stream is the one source accepted.
  if (player == nullptr || attr == nullptr || attr->u32Source != AV_SOURCE_NETWORK_TS)
    return DB_ERR_INVALID_PARAM;
  Library& l = L();
  std::shared_ptr<Player> created;
  AV_IP_INPUT_S input;
  std::string interfaceAddress;
  bool prepared;
  {
    std::lock_guard<std::mutex> guard(l.lock);
    if (!l.av)
      return DB_ERR_NOT_INIT;
    if (l.players.size() >= kMaxPlayers)
      return DB_ERR_RESOURCE;
    uint32_t handle = NewHandle(l, kPlayerBase);
    created = std::make_shared<Player>(handle);
    l.players[handle] = created;
    *player = handle;
    // The input is copied under the lock so that Prepare can run after it is released.
    input = l.input;
    interfaceAddress = l.interfaceAddress;
    prepared = l.prepared;
    WriteStatus(l);
  }
  // A player created after av_prepare starts on the same input as the players before it.
  if (prepared)
    created->Prepare(input.szIpAddress, input.u16Port, interfaceAddress);
  return DB_SUCCESS;
}

int av_destory(uint32_t player) {
  Library& l = L();
  std::shared_ptr<Player> gone;
  {
    std::lock_guard<std::mutex> guard(l.lock);
    if (!l.av)
      return DB_ERR_NOT_INIT;
    auto found = l.players.find(player);
    if (found == l.players.end())
      return DB_ERR_INVALID_HANDLE;
    // Shutdown joins the player's thread, so a callback that destroyed its own player would wait
    // forever.
    if (found->second->OnPlayerThread())
      return DB_ERR_STATE;  // from its own callback: it cannot wait for itself
    // This reference keeps the player alive after it leaves the table, until Shutdown has
    // finished.
    gone = found->second;
    l.players.erase(found);
    // The player is taken off all windows and tracks here, so its handle does not stay behind and
    // block their destruction.
    for (auto& w : l.windows)
      w.second.inputs.erase(player);
    for (auto& t : l.tracks)
      t.second.inputs.erase(player);
    WriteStatus(l);
  }
  // Outside the lock: a callback in progress may be calling into the library.
  gone->Shutdown();
  return DB_SUCCESS;
}

int av_prepare(const AV_IP_INPUT_S* input) {
  // The address must end within its field, because inet_pton below reads it as a string.
  if (input == nullptr || std::memchr(input->szIpAddress, '\0', sizeof input->szIpAddress) == nullptr ||
      input->u16Port == 0)
    return DB_ERR_INVALID_PARAM;
  in_addr address;
  // Only a numeric IPv4 address passes; a host name is refused. The parsed form is not used
  // further, as the text is what gets passed on.
  if (inet_pton(AF_INET, input->szIpAddress, &address) != 1)
    return DB_ERR_INVALID_PARAM;
  char iface[DB_PROPERTY_VALUE_MAX];
  // The interface is looked up on each call, so a changed property takes effect at the next
  // av_prepare.
  system_get_property(kInterfaceProperty, iface, kDefaultInterface);
  Library& l = L();
  std::map<uint32_t, std::shared_ptr<Player>> players;
  {
    std::lock_guard<std::mutex> guard(l.lock);
    if (!l.av)
      return DB_ERR_NOT_INIT;
    // The copied pointers keep the players alive while they are prepared without the lock.
    players = l.players;
  }
  int rc = DB_SUCCESS;
  // A failure does not end the loop: the other players are still prepared, and the last error is
  // returned.
  for (auto& p : players) {
    int one = p.second->Prepare(input->szIpAddress, input->u16Port, iface);
    if (one != DB_SUCCESS)
      rc = one;
  }
  std::lock_guard<std::mutex> guard(l.lock);
  // The input is kept for later players only if no player failed. With no players yet nothing can
  // fail, so the call simply stores it for av_create.
  if (rc == DB_SUCCESS) {
    l.input = *input;
    l.interfaceAddress = iface;
    l.prepared = true;
  }
  WriteStatus(l);
  return rc;
}

int av_set_event_config(uint32_t player, const AV_EVENT_CONFIG_S* config) {
  // A callback is required just for enabling; a call that disables the event may pass null.
  if (config == nullptr || config->u32Event != AV_EVENT_NEW_VIDEO_FRAME ||
      (config->u32Enable && config->pfnCallback == nullptr))
    return DB_ERR_INVALID_PARAM;
  return WithPlayer(player, [&](Player& p) {
    p.SetEventConfig(*config);
    return DB_SUCCESS;
  });
}

int av_start_video(uint32_t player) {
  return WithPlayer(player, [](Player& p) {
    p.StartVideo();
    return DB_SUCCESS;
  });
}

int av_start_audio(uint32_t player) {
  return WithPlayer(player, [](Player& p) {
    p.StartAudio();
    return DB_SUCCESS;
  });
}

int av_stop(uint32_t player) {
  return WithPlayer(player, [](Player& p) {
    // Video and audio stop together; there is no separate stop for either.
    p.Stop();
    return DB_SUCCESS;
  });
}

int av_reset(uint32_t player) {
  return WithPlayer(player, [](Player& p) {
    // The player stays started and configured, so counting resumes with the next matching frame.
    p.Reset();
    return DB_SUCCESS;
  });
}

int av_get_config(uint32_t player, AV_SETTING_S* settings) {
  if (settings == nullptr)
    return DB_ERR_INVALID_PARAM;
  return WithPlayer(player, [&](Player& p) {
    p.GetConfig(*settings);
    return DB_SUCCESS;
  });
}

int av_set_config(uint32_t player, const AV_SETTING_S* settings) {
  if (settings == nullptr || settings->u32SyncMode >= AV_SYNC_MODE_BUTT)
    return DB_ERR_INVALID_PARAM;
  return WithPlayer(player, [&](Player& p) {
    // A codec that differs from the stream's is no error here; its frames are just not counted.
    p.SetConfig(*settings);
    return DB_SUCCESS;
  });
}

int av_get_status_info(uint32_t player, AV_STATUS_INFO_S* status) {
  if (status == nullptr)
    return DB_ERR_INVALID_PARAM;
  return WithPlayer(player, [&](Player& p) {
    p.GetStatus(*status);
    return DB_SUCCESS;
  });
}

int av_get_stream_info(uint32_t player, AV_STREAM_INFO_S* info) {
  if (info == nullptr)
    return DB_ERR_INVALID_PARAM;
  return WithPlayer(player, [&](Player& p) {
    p.GetStreamInfo(*info);
    return DB_SUCCESS;
  });
}

int av_search_progInfo(AV_SETTING_S* settings) {
  if (settings == nullptr)
    return DB_ERR_INVALID_PARAM;
  std::shared_ptr<Player> first;
  {
    Library& l = L();
    std::lock_guard<std::mutex> guard(l.lock);
    if (!l.av)
      return DB_ERR_NOT_INIT;
    if (l.players.empty())
      return DB_ERR_NO_DATA;
    // The table is ordered by handle, so the player with the lowest one answers. The shared
    // pointer keeps it alive once the lock is gone.
    first = l.players.begin()->second;
  }
  // Having no program to report gives the same DB_ERR_NO_DATA as having no player.
  return first->FirstProgram(*settings) ? DB_SUCCESS : DB_ERR_NO_DATA;
}

int av_set_udp_buffer_size(uint32_t player, int mib) {
  // A size above the maximum succeeds and is capped; a size below 1 is refused.
  return WithPlayer(player, [&](Player& p) { return p.SetUdpBuffer(mib) ? DB_SUCCESS : DB_ERR_INVALID_PARAM; });
}

int av_set_demux_buffer_size(uint32_t player, int mib) {
  return WithPlayer(player, [&](Player& p) { return p.SetDemuxBuffer(mib) ? DB_SUCCESS : DB_ERR_INVALID_PARAM; });
}

int av_set_audio_buffer_size(uint32_t player, int kib) {
  return WithPlayer(player, [&](Player& p) { return p.SetAudioBuffer(kib) ? DB_SUCCESS : DB_ERR_INVALID_PARAM; });
}

int av_set_video_buffer_size(uint32_t player, int mib) {
  return WithPlayer(player, [&](Player& p) { return p.SetVideoBuffer(mib) ? DB_SUCCESS : DB_ERR_INVALID_PARAM; });
}


}  // extern "C"
