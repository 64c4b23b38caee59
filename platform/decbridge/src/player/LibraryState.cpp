// The PC library's state: the one instance, its status file, and the library's own calls.
#include "player/LibraryState.h"

#include <fcntl.h>
#include <unistd.h>

#include <sstream>

#include "player/Internal.h"
#include "sysenv/SysPath.h"

namespace DecBridge {

namespace {

// Holds the single Library object and the helpers its callers share. Calls change the state under
// its lock, and WriteStatus then turns the whole state into key=value text and replaces the status
// file. Players are looked up under the lock but used outside it through a shared pointer, which
// keeps them alive if the table drops them meanwhile.
const char* const kCategory = "decbridge";
const char* const kStatusFile = "/data/decbridge.status";

}  // namespace

// Built on first use; the language makes that initialisation thread-safe.
Library& L() {
  static Library library;
  return library;
}

log4cpp::Category& Log() { return log4cpp::Category::getInstance(kCategory); }

// The top four bits tell the kind of object and the rest come from one counter shared by all
// kinds: base 0x30000000 with next at 5 gives 0x30000005. The caller holds the lock, since next is
// changed.
uint32_t NewHandle(Library& l, uint32_t base) { return base | (l.next++ & 0x0FFFFFFF); }

// Takes one device or all of them; a combination such as 3 is refused.
bool ValidDevice(int device) { return device == AOUT_DEVICE_ALL || device == 1 || device == 2 || device == 4; }

void WriteStatus(const Library& l) {
  std::ostringstream s;
  s << "system=" << l.system << "\nav=" << l.av << "\nvout=" << l.vout << "\naout=" << l.aout << "\n";
  s << "players=" << l.players.size() << "\n";
  if (l.prepared)
    s << "input=" << l.input.szIpAddress << ":" << l.input.u16Port << " on " << l.interfaceAddress << "\n";
  for (const auto& d : l.displays)
    s << "display." << std::hex << d.first << std::dec << ".format=" << d.second.settings.u32Format << "\ndisplay."
      << std::hex << d.first << std::dec << ".rate=" << d.second.settings.u32RateFlags << "\n";
  for (const auto& w : l.windows) {
    // The mask removes the kind from the handle, so 0x30000005 is written as window.5.
    std::string key = "window." + std::to_string(w.first & 0x0FFFFFFF);
    s << key << ".open=" << w.second.open << "\n" << key << ".aspect=" << w.second.settings.u32Aspect << "\n"
      << key << ".mode=" << w.second.settings.u32Mode << "\n" << key << ".inputs=" << w.second.inputs.size() << "\n";
  }
  for (const auto& o : l.outputs)
    for (const auto& d : o.second.device) {
      std::string key = "audio." + std::to_string(o.first & 0x0FFFFFFF) + ".device" + std::to_string(d.first);
      s << key << ".volume=" << d.second.level << (d.second.linear ? "" : "dB") << "\n"
        << key << ".mute=" << d.second.mute << "\n";
      // The digital mode has no meaning for the analogue output.
      if (d.first != AOUT_DEVICE_ANALOG)
        s << key << ".digital=" << d.second.digitalMode << "\n";
    }
  for (const auto& t : l.tracks)
    s << "track." << (t.first & 0x0FFFFFFF) << ".inputs=" << t.second.inputs.size() << "\n";
  const Captions& c = l.cc;
  s << "cc.initialized=" << c.initialized << "\ncc.decoder=" << (c.created ? (c.attr.u32Source ? "dtv" : "ntsc") : "none")
    << "\ncc.started=" << c.started << "\ncc.dataType=" << c.attr.u32DataType << "\ncc.ntscMode=" << c.attr.u32NtscMode
    << "\ncc.dtvMode=" << c.attr.u32DtvMode << "\ncc.overlay=" << c.overlay << "\ncc.vbi=" << c.vbi << "\n";
  s << "upgrade.requests=" << l.upgrades.requests << "\n";
  if (l.upgrades.requests)
    s << "upgrade.last=" << l.upgrades.lastPath << " " << l.upgrades.lastSize << " bytes result " << std::hex
      << static_cast<uint32_t>(l.upgrades.lastResult) << std::dec << "\n";

  // Only where the unit's data directory exists: nothing is created on the host.
  std::string path = SysEnv::Path(kStatusFile);
  // Written beside the target and renamed over it, so a reader finds either the old file or the
  // complete new one.
  std::string temporary = path + ".new";
  std::string text = s.str();
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    return;
  // A short write counts as a failure.
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // close comes first in the expression so that the descriptor is released even after a failed
  // write.
  ok = close(fd) == 0 && ok;
  // On failure the previous status file stays, and only the temporary is removed.
  if (!ok || rename(temporary.c_str(), path.c_str()) != 0)
    unlink(temporary.c_str());
}


// The member pointer names the module's flag; a second init answers DB_ERR_STATE.
int InitModule(bool Library::*module) {
  return LockedCall([&](Library& l) -> int {
    if (!l.system)
      return DB_ERR_NOT_INIT;
    if (l.*module)
      return DB_ERR_STATE;
    l.*module = true;
    return DB_SUCCESS;
  });
}



// Takes the lock itself, so it must not be called with the lock held: the mutex is not recursive.
std::shared_ptr<Player> FindPlayer(uint32_t handle) {
  Library& l = L();
  std::lock_guard<std::mutex> guard(l.lock);
  auto found = l.players.find(handle);
  return found != l.players.end() ? found->second : nullptr;
}


namespace Internal {

void Inject(uint32_t player, const uint8_t* data, size_t size) {
  if (std::shared_ptr<Player> p = FindPlayer(player))
    p->Inject(data, size);
}

// An unknown handle gives default counters, not an error.
InputCounters Counters(uint32_t player) {
  std::shared_ptr<Player> p = FindPlayer(player);
  return p ? p->Counters() : InputCounters();
}

void ResetLibrary() {
  Library& l = L();
  std::map<uint32_t, std::shared_ptr<Player>> players;
  {
    std::lock_guard<std::mutex> guard(l.lock);
    // The players are moved out so that the table's references are dropped without the lock, which
    // a player's callback may need.
    players.swap(l.players);
  }
  players.clear();
  std::lock_guard<std::mutex> guard(l.lock);
  // The handle counter is not reset, so handles from before do not at once name new objects.
  l.system = l.av = l.vout = l.aout = l.prepared = false;
  l.displays.clear();
  l.windows.clear();
  l.outputs.clear();
  l.tracks.clear();
  l.cc = Captions();
  l.upgrades = Upgrades();
}

}  // namespace Internal
}  // namespace DecBridge
