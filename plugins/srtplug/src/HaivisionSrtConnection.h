// HaivisionSrtConnection: the connection half that every SRT stream object of the plug-in
// shares: connection state, last error, reconnections, the current socket and its
// configuration, the closing and delaying flags, the condition, and the worker thread with
// its states. The worker connects the socket (caller, listener or rendezvous), builds a new
// one after every failure and, once connected, runs the owner's connected step (the input
// reads, the output watches). The owner supplies only that step, the configuration fields
// that force a delay (a predicate) and the delay's length.
//
// Socket must offer: Socket(const Config&), Connect(), Close(), GetSocketState() (the
// reduced state), GetLastConnectionError(), and for GetStatus GetStats(Status&, bool) and
// GetStatus(Status&). Config must have discoveryTimeout.
//
// A receiving owner also takes the forwarding switch (SetForwarding, its Start and Stop) and
// Deliver, which hands what its step read to the subscribers unless forwarding stopped.
//
// Threads: the worker (every pass, the owner's connected step); the owner's callers
// (the configuration steps, GetStatus, the destruction steps). m_Mutex guards every member
// from m_State to m_Delivering and whatever the owner keeps beside them (the owner takes it
// through Lock); connect and the owner's blocking calls are made with it released, and
// CloseSocket under it is what ends them. m_Delaying is atomic, written without the mutex.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "CThread.h"
#include "HaivisionSrtSocketBase.h"
#include "vireo/ScopeExit.h"
#include "vireo/SrtRecords.h"

// The worker's states; a request (odd step) is answered by the worker on its next pass.
enum SrtThreadState_e : uint32_t {
  SrtThreadRunning = 0,
  SrtThreadPauseRequested = 1,
  SrtThreadPaused = 2,
  SrtThreadSleepRequested = 3,
  SrtThreadSleeping = 4,
};

template <class Config, class Socket>
class HaivisionSrtConnection {
 public:
  typedef std::unique_lock<std::mutex> Lock_t;
  // True when going from the current configuration to the next one needs the delay.
  typedef bool (*ChangeTest_f)(const Config& current, const Config& next);

  class Owner {
   public:
    // One worker pass in state connected, with the mutex held. A step that releases it
    // around a blocking call returns at once when IsClosing holds after taking it again.
    virtual void ConnectedStep(Lock_t& lock) = 0;

   protected:
    ~Owner() {}
  };

  static constexpr unsigned int RETRY_WAIT_MS = 1000;
  static constexpr unsigned int DELAYING_PASS_MS = 1000;
  static constexpr unsigned int SLEEPING_PASS_MS = 100;

  // The worker is made parked; Run releases it once the owner is ready for its step.
  HaivisionSrtConnection(Owner& owner, const char* threadName, unsigned int configDelayMs)
      : m_Owner(owner),
        m_ConfigDelayMs(configDelayMs),
        m_Thread(XP::INTERNAL::GetFunctorFactory(&HaivisionSrtConnection::CheckThreadState)
                     .template Bind<&HaivisionSrtConnection::CheckThreadState>(this),
                 threadName, XP::CThread::GetPriority()) {}
  HaivisionSrtConnection(const HaivisionSrtConnection&) = delete;
  HaivisionSrtConnection& operator=(const HaivisionSrtConnection&) = delete;

  void Run() { m_Thread.Run(); }

  // --- configuration steps, on the caller's thread ---------------------------------------

  // Ends a connect, accept or the owner's blocking call in progress; the worker then
  // deletes the socket.
  void CloseSocket() {
    Vireo::ScopeExit wake(WakeFunctor());
    Lock_t lock(m_Mutex);
    if (!m_Socket) return;
    m_Closing = true;
    m_Socket->Close();
  }

  // The old socket's port must be free on a new address before one is bound there again.
  void DelayForConfigChanging(const Config& config, ChangeTest_f changed) {
    bool delay;
    {
      Lock_t lock(m_Mutex);
      delay = changed(m_Config, config);
    }
    if (!delay) return;
    m_Delaying.store(true);
    XP::CThread::Sleep(m_ConfigDelayMs);
    m_Delaying.store(false);
  }

  void WaitForConnectionInvalid() {
    Lock_t lock(m_Mutex);
    m_Condition.wait(lock, [this] { return m_State == Vireo::SrtConnectionInvalid; });
    m_Closing = false;
  }

  // A socket whose options or bind were refused is dropped: idle until the next
  // configuration, which is compared with the last one taken over.
  void CreateSocket(const Config& config) {
    Vireo::ScopeExit wake(WakeFunctor());
    Lock_t lock(m_Mutex);
    m_Socket.reset(new Socket(config));
    if (m_Socket->GetSocketState() != SrtSocketOpened) {
      m_Socket.reset();
      return;
    }
    m_Config = config;
    m_State = Vireo::SrtConnectionConnecting;
    m_Error = Vireo::SrtErrorNone;
  }

  void PauseThread() { SetThreadState(SrtThreadPauseRequested); }
  void WaitForThreadPaused() { WaitForThreadState(SrtThreadPaused); }
  void SleepThread() { SetThreadState(SrtThreadSleepRequested); }
  void WaitForThreadSleeped() { WaitForThreadState(SrtThreadSleeping); }
  void RunThread() { SetThreadState(SrtThreadRunning); }

  // The end every owner's destructor begins with: the socket closed and deleted, the worker
  // parked and cancelled. The owner's step is never run again after it.
  void Shutdown() {
    CloseSocket();
    WaitForConnectionInvalid();
    PauseThread();
    WaitForThreadPaused();
    m_Thread.Cancel();
  }

  // State, reconnections and error; the socket's statistics and status only while connected.
  template <class Status>
  void GetStatus(Status& status, bool reset) {
    Lock_t lock(m_Mutex);
    if (m_State == Vireo::SrtConnectionConnected && m_Socket) {
      m_Socket->GetStats(status, reset);
      m_Socket->GetStatus(status);
    }
    status.connectionState = m_State;
    status.reconnections = m_Reconnections;
    status.connectionError = m_Error;
    if (reset) {
      m_Reconnections = 0;
      m_Error = Vireo::SrtErrorNone;
    }
  }

  // --- for the owner's own steps (the Lock_t argument: the mutex is held) -----------------

  Lock_t Lock() { return Lock_t(m_Mutex); }
  void NotifyAll() { m_Condition.notify_all(); }
  XP::CFunctor<void()> WakeFunctor() {
    return XP::INTERNAL::GetFunctorFactory(&HaivisionSrtConnection::NotifyAll)
        .template Bind<&HaivisionSrtConnection::NotifyAll>(this);
  }
  void Wait(Lock_t& lock) { m_Condition.wait(lock); }
  template <class Predicate>
  void Wait(Lock_t& lock, Predicate done) {
    m_Condition.wait(lock, done);
  }
  // At most RETRY_WAIT_MS on the steady clock (a clock stepped back must not stall
  // reconnection); a close or a thread-state request ends it early.
  void WaitRetry(Lock_t& lock) {
    m_Condition.wait_for(lock, std::chrono::milliseconds(RETRY_WAIT_MS),
                         [this] { return m_Closing || m_ThreadState != SrtThreadRunning; });
  }
  bool IsClosing(const Lock_t&) const { return m_Closing; }
  // The socket while connected, else null.
  Socket* GetConnectedSocket(const Lock_t&) const {
    return m_State == Vireo::SrtConnectionConnected ? m_Socket.get() : nullptr;
  }
  // The connected socket is no longer connected: error 2 and a new socket.
  void ConnectionLost(Lock_t&) {
    m_Error = Vireo::SrtErrorRemoteDisconnected;
    RecreateSocket();
  }
  void DestroySocket(Lock_t&) { DestroySocket(); }
  void EndClosing(Lock_t&) { m_Closing = false; }

  // --- for receiving owners ----------------------------------------------------------------

  // Start (on) and Stop (off) of a receiver: off returns once no delivery is in progress,
  // so that no subscriber is called after it.
  void SetForwarding(bool on) {
    Vireo::ScopeExit wake(WakeFunctor());
    Lock_t lock(m_Mutex);
    m_Forwarding = on;
    if (!on) m_Condition.wait(lock, [this] { return !m_Delivering; });
  }
  bool IsForwarding(const Lock_t&) const { return m_Forwarding; }
  // Runs deliver() with the mutex released, unless forwarding is off (a Stop may have come
  // while the owner's read blocked).
  template <class Step>
  void Deliver(Lock_t& lock, Step deliver) {
    if (!m_Forwarding) return;
    m_Delivering = true;
    lock.unlock();
    deliver();
    lock.lock();
    m_Delivering = false;
    m_Condition.notify_all();
  }

 private:
  void SetThreadState(SrtThreadState_e state) {
    Vireo::ScopeExit wake(WakeFunctor());
    Lock_t lock(m_Mutex);
    m_ThreadState = state;
  }

  void WaitForThreadState(SrtThreadState_e state) {
    Lock_t lock(m_Mutex);
    m_Condition.wait(lock, [this, state] { return m_ThreadState == state; });
  }

  // --- the worker ------------------------------------------------------------------------

  bool CheckThreadState() {
    Vireo::ScopeExit wake(WakeFunctor());
    Lock_t lock(m_Mutex);
    switch (m_ThreadState) {
      case SrtThreadPauseRequested:
        m_ThreadState = SrtThreadPaused;
        return false;
      case SrtThreadSleepRequested:
        m_ThreadState = SrtThreadSleeping;
        return true;
      case SrtThreadSleeping:
        lock.unlock();
        XP::CThread::Sleep(SLEEPING_PASS_MS);
        return true;
      default:
        CheckClosing(lock);
        return true;
    }
  }

  void CheckClosing(Lock_t& lock) {
    if (!m_Closing) {
      CheckConnectionState(lock);
      return;
    }
    DestroySocket();
    if (m_Delaying.load()) {
      // The caller waits out the delay: no spinning meanwhile.
      lock.unlock();
      XP::CThread::Sleep(DELAYING_PASS_MS);
      lock.lock();
    }
  }

  void CheckConnectionState(Lock_t& lock) {
    switch (m_State) {
      case Vireo::SrtConnectionInvalid:
        m_Condition.wait(lock);
        break;
      case Vireo::SrtConnectionConnecting:
        ConnectSocket(lock);
        break;
      case Vireo::SrtConnectionConnected:
        m_Owner.ConnectedStep(lock);
        break;
      default:
        break;
    }
  }

  void ConnectSocket(Lock_t& lock) {
    Socket* socket = m_Socket.get();
    lock.unlock();
    socket->Connect();
    const uint32_t reduced = socket->GetSocketState();
    // libsrt keeps the last error per thread: read it here, on the thread that connected.
    const Vireo::SrtConnectionError_e error = reduced == SrtSocketConnected || reduced == SrtSocketConnecting
                                                  ? Vireo::SrtErrorNone
                                                  : socket->GetLastConnectionError();
    lock.lock();
    if (m_Closing) return;  // a new configuration takes over; the socket goes next pass
    if (reduced == SrtSocketConnected) {
      m_State = Vireo::SrtConnectionConnected;
      m_Error = Vireo::SrtErrorNone;
      return;
    }
    m_Error = reduced == SrtSocketConnecting ? Vireo::SrtErrorRejected : error;
    RecreateSocket();
    if (m_Error == Vireo::SrtErrorRejected || m_Error == Vireo::SrtErrorOther) WaitRetry(lock);
  }

  // A failed bind is not checked here: the next attempt fails and the cycle repeats.
  void RecreateSocket() {
    m_Socket.reset();
    m_Socket.reset(new Socket(m_Config));
    m_State = Vireo::SrtConnectionConnecting;
    if (m_Error == Vireo::SrtErrorDiscoveryTimeout && m_Config.discoveryTimeout == 0) {
      // Without a limit a timeout is no failure worth counting.
      m_Error = Vireo::SrtErrorNone;
      return;
    }
    ++m_Reconnections;
  }

  void DestroySocket() {
    m_Socket.reset();
    m_State = Vireo::SrtConnectionInvalid;
    m_Reconnections = 0;
  }

  Owner& m_Owner;
  const unsigned int m_ConfigDelayMs;
  Vireo::SrtConnectionState_e m_State = Vireo::SrtConnectionInvalid;
  Vireo::SrtConnectionError_e m_Error = Vireo::SrtErrorNone;
  std::unique_ptr<Socket> m_Socket;
  Config m_Config;
  uint64_t m_Reconnections = 0;
  uint32_t m_ThreadState = SrtThreadRunning;
  bool m_Closing = false;
  bool m_Forwarding = false;
  bool m_Delivering = false;
  std::mutex m_Mutex;
  std::condition_variable m_Condition;
  std::atomic<bool> m_Delaying{false};
  XP::CThread m_Thread;  // last: made after, and cancelled before, what its body uses
};
