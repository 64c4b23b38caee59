// The pieces every software receiver shares, by composition (ASI and the tuner have no
// network adapter, so no receiver takes more than it uses):
//   - InputSelection: the four selection getters over the data engine, and the rule by
//     which a receiver streams;
//   - ReceiverVars: the receiver's own labels at its InputSrc instance, its InputSrc row,
//     the adapter table and the choice of its adapter, the buffer-clear request;
//   - ReceiveState: the wanted and the applied receive state and link;
//   - PluginSlot: the stream object of an outside plug-in, shared under a short lock.
// Threads: none of their own. ReceiverVars never locks (the receiver's lock must not be
// held while it writes to the data engine); PluginSlot's lock is held only to swap or copy
// the pointer, never across a call into the plug-in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "CIpAddress.h"
#include "KestrelTypes.h"
#include "talon/COid.h"
#include "talon/CParam.h"

namespace log4cpp {
class Category;
}

namespace Talon {
class CServerDataEngine;
class ITalonHandler;
class IManagedEventSink;
}  // namespace Talon

namespace InputSelection {

// inputInputActive, inputPrimarySrc, inputBackupSrc at instance 0: the first component of
// the value, 0 when unset or unreadable.
InputActive_e GetActiveInputType(Talon::CServerDataEngine& engine);
InputId_e GetPrimarySrcInputId(Talon::CServerDataEngine& engine);
InputId_e GetBackupSrcInputId(Talon::CServerDataEngine& engine);
// 1 gives the primary's id, 2 the backup's, anything else 0.
InputId_e GetActiveInputId(Talon::CServerDataEngine& engine);

// A receiver streams while its source is on air, and also while it is the primary and the
// backup plays: otherwise the primary's return ("Primary Input Restored") is never seen.
bool ShouldStream(Talon::CServerDataEngine& engine, InputId_e id);

// True when inputPrimarySrc or inputBackupSrc names the row of id (".<id>").
bool IsPrimaryOrBackup(Talon::CServerDataEngine& engine, InputId_e id);

}  // namespace InputSelection

// The wanted receive state and link (set by the setters) against the ones last applied by
// UpdateInput.
struct ReceiveState {
  Enable_e wanted = ENABLE_DISABLED;
  Enable_e applied = ENABLE_DISABLED;
  LinkStatus_e link = static_cast<LinkStatus_e>(0);
  LinkStatus_e appliedLink = static_cast<LinkStatus_e>(0);

  bool Changed() const { return wanted != applied || link != appliedLink; }
  bool WasRunning() const { return applied == ENABLE_ENABLED && appliedLink == LINK_STATUS_UP; }
  bool Runnable() const { return wanted == ENABLE_ENABLED && link == LINK_STATUS_UP; }
  void MarkApplied() {
    applied = wanted;
    appliedLink = link;
  }
};

class ReceiverVars {
 public:
  struct AdapterRow_t {
    size_t found = 0;  // values the look-up answered: 3 for one complete row
    std::string name;
    std::string address;
    int link = 0;
  };
  // What choosing an adapter sets on the receiver.
  struct AdapterHooks_t {
    std::function<void(const std::string& name)> setNic;
    std::function<void(const XP::CIpAddress& address)> setAddress;
    std::function<void(LinkStatus_e link)> setLink;
  };

  // prefix: the receiver's label prefix ("mpegiprx", "srtinput").
  ReceiverVars(Talon::CServerDataEngine& engine, InputId_e id, const std::string& prefix);

  const Talon::COid& Instance() const { return m_Instance; }
  Talon::CServerDataEngine& Engine() const { return m_Engine; }

  // Reads as "talon.server"; empty when unset.
  std::string ReadText(const std::string& label, const Talon::COid& instance) const;
  std::string Read(const std::string& label) const { return ReadText(label, m_Instance); }
  int ReadNumber(const std::string& label) const;
  bool GetValues(const Talon::CParam& request, Talon::CParam& result) const;
  // Writes one of its own labels at its own instance.
  void Publish(const std::string& label, const std::string& value) const;
  // The row of InputSrc at its instance, with the defaults every source starts from.
  void CreateInputSrcRow(const std::string& label, Talon::ITalonHandler* handler) const;

  AdapterRow_t ReadAdapter(const std::string& instance) const;
  Talon::CParam ReadAdapterTable() const;
  // Initialize's first step: a NIC setting that names no adapter takes the table's first,
  // on network 1.
  void CheckNicAgainstTable() const;
  // A write of <prefix>Nic: a complete adapter row is taken, its link and network published.
  void SelectNicByInstance(const std::string& instance, const AdapterHooks_t& hooks) const;
  // A write of <prefix>Network (1 is eth0, any other eth1): the adapter of that name is
  // taken and <prefix>Nic follows it.
  void SelectNicByNetwork(int network, const AdapterHooks_t& hooks) const;
  // The start of the buffer-clear handshake (inputClearBufferState := 1), from any thread.
  void RequestClearBuffer() const;
  // <prefix>RateExceedStatus := 1 up to 30 x 2^20 bit/s, 2 above, written attached to the
  // data engine (the schedule's thread calls it); answers bitrate.
  uint64_t PublishRate(uint64_t bitrate) const;
  static constexpr uint64_t kRateLimit = 31457280;  // 30 x 2^20 bit/s
  // "2" when count grew since previous, else "1" (a counter that restarted lower reads as
  // normal); previous takes count.
  static std::string AlarmStatus(uint64_t count, uint64_t& previous);
  // The sink hears the selection: inputInputActive, inputPrimarySrc, inputBackupSrc.
  void SubscribeSelection(Talon::IManagedEventSink* sink) const;
  // True for a change of the primary or the backup source; selected tells whether the new
  // value names this receiver.
  bool IsSelectionEvent(const std::string& label, const std::string& newValue, bool& selected) const;

  static Talon::CParam Request(std::initializer_list<std::string> keys);
  // The hooks of a receiver with SetNic, SetLocalIpAddress and SetLinkStatus.
  template <class R>
  static AdapterHooks_t HooksOf(R& receiver) {
    AdapterHooks_t hooks;
    hooks.setNic = [&receiver](const std::string& nic) { receiver.SetNic(nic); };
    hooks.setAddress = [&receiver](const XP::CIpAddress& address) { receiver.SetLocalIpAddress(address); };
    hooks.setLink = [&receiver](LinkStatus_e link) { receiver.SetLinkStatus(link); };
    return hooks;
  }

 private:
  static void Apply(const AdapterRow_t& adapter, const AdapterHooks_t& hooks);

  Talon::CServerDataEngine& m_Engine;
  const Talon::COid m_Instance;
  const InputId_e m_Id;
  const std::string m_Prefix;
};

// The course of UpdateInput every plug-in receiver takes, its steps given by the receiver:
// stop a running receiver; on a change of state or link (or force) tear it down and make a
// new one while runnable; configure and start it when it should stream, unless it has no
// remote to call (one warning). name: the class for the log lines, what: the input's name.
struct ReceiverSteps_t {
  std::function<void()> stop, tearDown, setUp, configure, start;
  std::function<bool()> hasReceiver, remoteMissing;
};
void RunUpdateInput(ReceiveState& state, bool& dirty, bool force, bool shouldStream, const ReceiverSteps_t& steps,
                    log4cpp::Category& log, const char* name, const char* what);
// The steps of a receiver R with Stop, Start, TearDownInput, SetUpInput, ConfigureInput,
// HasReceiver and RemoteMissing (R befriends it when they are private).
template <class R>
ReceiverSteps_t StepsOf(R& r) {
  ReceiverSteps_t s;
  s.stop = [&r] { r.Stop(); };
  s.tearDown = [&r] { r.TearDownInput(); };
  s.setUp = [&r] { r.SetUpInput(); };
  s.configure = [&r] { r.ConfigureInput(); };
  s.start = [&r] { r.Start(); };
  s.hasReceiver = [&r] { return r.HasReceiver(); };
  s.remoteMissing = [&r] { return r.RemoteMissing(); };
  return s;
}

// The stream object of an outside plug-in (SRT now; Zixi and ZLTP next). Status reads take
// a shared reference and never wait for a set-up; the last reference destroys the object,
// so a tear-down never frees what a status read still uses.
template <class T>
class PluginSlot {
 public:
  std::shared_ptr<T> Current() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Object;
  }
  bool Empty() const { return Current() == nullptr; }

  // make() gives a new object or null (no plug-in); attach(object) subscribes to it before
  // it is published, in the order its receiver needs. False when nothing was made.
  template <class Make, class Attach>
  bool SetUp(Make make, Attach attach) {
    std::shared_ptr<T> object(make());
    if (!object) return false;
    attach(*object);
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Object = object;
    return true;
  }
  // Empties the slot, then detach(object) unsubscribes, in the order its receiver needs.
  template <class Detach>
  void TearDown(Detach detach) {
    std::shared_ptr<T> object;
    {
      std::lock_guard<std::mutex> lock(m_Lock);
      object.swap(m_Object);
    }
    if (object) detach(*object);
  }

 private:
  mutable std::mutex m_Lock;
  std::shared_ptr<T> m_Object;
};
