// The input selection's failover and restore: the delayed check of the side's trigger,
// the pulse of the FPGA's switch and the re-arm after it.
#include <algorithm>

#include "InputInterface.h"
#include "talon/CServerDataEngine.h"

namespace {
template <void (InputInterface::*M)()>
XP::CFunctor<void()> BindJob(InputInterface* owner) {
  return XP::INTERNAL::GetFunctorFactory(M).template Bind<M>(owner);
}
}  // namespace

int InputInterface::GetFailoverTrigger() const { return ReadNumber("inputFailoverTrigger"); }

int InputInterface::GetRestoreTrigger() const { return ReadNumber("inputSrcRestoreTrigger"); }

int InputInterface::GetInputNotPresentCondition() const { return ReadNumber("inputNotPresentCond"); }

int InputInterface::GetNotProcessingCondition() const {
  if (ReadNumber("xcodemanagerVideoSourceErrCond") == 2) return 2;
  return ReadNumber("xcodemanagerVideoProcessErrCond") == 2 ? 2 : 0;
}

int InputInterface::GetPrimaryTsSync() const {
  std::string primary = ReadText("inputPrimarySrc", m_Instance);
  if (primary.empty()) primary = "<CNotSet>";
  return Talon::CParam(ReadText("inputsrcSync", Talon::COid(primary))).ToInt32(0);
}

bool InputInterface::IsFailoverPending() const {
  std::lock_guard<std::mutex> lock(m_EventLock);
  return !m_DelayEvent.IsCancelled();
}

void InputInterface::StartFailoverDelay() {
  if (m_Stopping.load()) return;
  m_Log.debug("Starting failover delay.");
  const uint64_t interval = Talon::CParam(ReadText("inputSwitchoverInterval", m_Instance)).ToUInt64(0);
  std::lock_guard<std::mutex> lock(m_EventLock);
  m_DelayEvent.Cancel();
  m_DelayEvent = m_Schedule.AddEvent(BindJob<&InputInterface::CheckFailover>(this),
                                     static_cast<unsigned>(interval & 0xFFFFFFFFu), false);
}

void InputInterface::CheckFailover() {
  // Receivers are off during a buffer clear, and a fresh receiver has no status yet: a
  // check then would judge nothing, so it waits at least one status period more.
  if (Talon::CParam(ReadText("inputClearBufferState", m_Instance)).ToUInt32(0) == ENABLE_ENABLED ||
      !m_StatusSinceSwitch.load()) {
    m_Log.debug("%s: the input is being switched; checked again later", "CheckFailover");
    const uint64_t interval = Talon::CParam(ReadText("inputSwitchoverInterval", m_Instance)).ToUInt64(0);
    const unsigned delay = std::max<unsigned>(static_cast<unsigned>(interval & 0xFFFFFFFFu), STATUS_PERIOD_MS);
    std::lock_guard<std::mutex> lock(m_EventLock);
    if (!m_Stopping.load())
      m_DelayEvent = m_Schedule.AddEvent(BindJob<&InputInterface::CheckFailover>(this), delay, false);
    return;
  }
  bool toggled = false;
  {
    std::lock_guard<std::recursive_mutex> lock(m_FailoverLock);
    // A switch made while this check waited for the lock (a manual one) is on the FPGA but
    // not yet published: the check was armed for the old side, and the switch's re-arm
    // brings the next one.
    const InputActive_e side = GetFpgaSide();
    if (side != GetActiveInputType()) {
      m_Log.debug("%s: the side changed before the check; dropped", "CheckFailover");
      return;
    }
    bool toggle = false;
    if (side == INPUT_ACTIVE_PRIMARY) {
      switch (GetFailoverTrigger()) {
        case FAILOVER_SYNC_LOSS:
          toggle = GetInputNotPresentCondition() == 2;
          break;
        case FAILOVER_PROCESS_FAILURE:
          toggle = GetNotProcessingCondition() == 2 && GetActiveInputId() != INPUT_NONE;
          break;
        case 0:
        case FAILOVER_MANUAL:
        case 4:
          m_Log.error("needn't check for fail over");
          break;
        default:
          break;
      }
    } else {
      switch (GetRestoreTrigger()) {
        case RESTORE_PRIMARY_RESTORED:
          toggle = GetPrimaryTsSync() == LOCK_LOCKED;
          break;
        case RESTORE_PRIMARY_SYNC_LOSS:
          toggle = GetInputNotPresentCondition() == 2;
          break;
        case RESTORE_PROCESS_FAILURE:
          toggle = GetNotProcessingCondition() == 2 && GetActiveInputId() != INPUT_NONE;
          break;
        case 0:
        case RESTORE_MANUAL:
        case 5:
          m_Log.error("needn't check for restore");
          break;
        default:
          break;
      }
    }
    if (toggle) {
      m_Log.debug("Toggling failover <-> restore.");
      ToggleFailover();
      toggled = true;
    }
  }
  // The new side is published with the failover lock released: the write reaches our own
  // change handler on this thread.
  if (toggled) PublishSide();
}

void InputInterface::ToggleFailover() {
  std::lock_guard<std::recursive_mutex> lock(m_FailoverLock);
  const InputActive_e side = GetFpgaSide();
  if (side == INPUT_ACTIVE_PRIMARY) {
    UnregisterRestoreConditions();
    m_Log.debug("Failing over...");
    m_Fpga.ManualSwitch();
  } else if (side == INPUT_ACTIVE_BACKUP) {
    UnregisterFailoverConditions();
    m_Log.debug("Restoring...");
    m_Fpga.ManualSwitch();
  }
  // Kept, so that it is cancelled at destruction.
  std::lock_guard<std::mutex> events(m_EventLock);
  m_RearmEvent.Cancel();
  if (!m_Stopping.load())
    m_RearmEvent = m_Schedule.AddEvent(BindJob<&InputInterface::RegisterConditions>(this), REARM_MS, false);
}

void InputInterface::RegisterConditions() {
  const InputActive_e side = GetActiveInputType();
  if (side == INPUT_ACTIVE_PRIMARY)
    RegisterFailoverConditions();
  else if (side == INPUT_ACTIVE_BACKUP)
    RegisterRestoreConditions();
  StartFailoverDelay();
}

void InputInterface::RegisterFailoverConditions() {
  m_Log.debug("Listening for reasons to failover.");
  m_Engine.SubscribeVar("xcodemanagerVideoSourceErrCond", this, ".%");
  m_Engine.SubscribeVar("xcodemanagerVideoProcessErrCond", this, ".%");
  m_ConditionsRegistered.store(true);
}

void InputInterface::UnregisterFailoverConditions() {
  m_Log.debug("Unlistening for reasons to failover.");
  m_ConditionsRegistered.store(false);
  m_Engine.UnsubscribeVar("xcodemanagerVideoSourceErrCond", this, ".%");
  m_Engine.UnsubscribeVar("xcodemanagerVideoProcessErrCond", this, ".%");
}

void InputInterface::RegisterRestoreConditions() {
  m_Log.debug("Listening for reasons to restore.");
  m_Engine.SubscribeVar("xcodemanagerVideoSourceErrCond", this, ".%");
  m_Engine.SubscribeVar("xcodemanagerVideoProcessErrCond", this, ".%");
  m_ConditionsRegistered.store(true);
}

void InputInterface::UnregisterRestoreConditions() {
  m_Log.debug("Unlistening for reasons to restore.");
  m_ConditionsRegistered.store(false);
  m_Engine.UnsubscribeVar("xcodemanagerVideoSourceErrCond", this, ".%");
  m_Engine.UnsubscribeVar("xcodemanagerVideoProcessErrCond", this, ".%");
}
