// The plug-in's SRT receiver (see HaivisionSrtTsInput.h).
#include "HaivisionSrtTsInput.h"

#include <chrono>

#include "MyPrintf.h"
#include "Time.h"
#include "vireo/ScopeExit.h"

namespace {

template <class C, void (C::*M)()>
XP::CFunctor<void()> BindVoid(C* object) {
  return XP::INTERNAL::GetFunctorFactory(M).template Bind<M>(object);
}

}  // namespace

HaivisionSrtTsInput::HaivisionSrtTsInput() : m_ReceiveBuffer(RECEIVE_BUFFER_SIZE) {
  m_Extractor.Subscribe(XP::INTERNAL::GetFunctorFactory(&HaivisionSrtTsInput::DeliverExtracted)
                            .Bind<&HaivisionSrtTsInput::DeliverExtracted>(this));
  m_Extractor.SubscribeStatus(XP::INTERNAL::GetFunctorFactory(&HaivisionSrtTsInput::ProcessTsExtractorStatus)
                                  .Bind<&HaivisionSrtTsInput::ProcessTsExtractorStatus>(this));
  m_Thread.reset(new XP::CThread(XP::INTERNAL::GetFunctorFactory(&HaivisionSrtTsInput::CheckThreadState)
                                     .Bind<&HaivisionSrtTsInput::CheckThreadState>(this),
                                 "Vireo-HaivSrtIn", XP::CThread::GetPriority()));
  m_Thread->Run();
}

HaivisionSrtTsInput::~HaivisionSrtTsInput() {
  Stop();
  CloseSocket();
  WaitForConnectionInvalid();
  PauseThread();
  WaitForThreadPaused();
  m_Thread->Cancel();
  m_Extractor.Unsubscribe(XP::INTERNAL::GetFunctorFactory(&HaivisionSrtTsInput::DeliverExtracted)
                              .Bind<&HaivisionSrtTsInput::DeliverExtracted>(this));
  m_Extractor.UnsubscribeStatus(XP::INTERNAL::GetFunctorFactory(&HaivisionSrtTsInput::ProcessTsExtractorStatus)
                                    .Bind<&HaivisionSrtTsInput::ProcessTsExtractorStatus>(this));
}

void HaivisionSrtTsInput::NotifyAll() { m_Condition.notify_all(); }

// --- operations of the callers -----------------------------------------------------------

void HaivisionSrtTsInput::Start() {
  Vireo::ScopeExit wake(BindVoid<HaivisionSrtTsInput, &HaivisionSrtTsInput::NotifyAll>(this));
  Lock_t lock(m_Mutex);
  m_Forwarding = true;
}

void HaivisionSrtTsInput::Stop() {
  Vireo::ScopeExit wake(BindVoid<HaivisionSrtTsInput, &HaivisionSrtTsInput::NotifyAll>(this));
  Lock_t lock(m_Mutex);
  m_Forwarding = false;
  m_Condition.wait(lock, [this] { return !m_Delivering; });
}

void HaivisionSrtTsInput::Configure(const Vireo::SrtInputConfig_t& config) {
  CloseSocket();
  DelayForConfigChanging(config);
  WaitForConnectionInvalid();
  CreateSocket(config);
}

Vireo::SrtInputStatus_t HaivisionSrtTsInput::GetStatus(bool reset) {
  Vireo::SrtInputStatus_t status;
  Lock_t lock(m_Mutex);
  if (m_State == Vireo::SrtConnectionConnected && m_Socket) {
    m_Socket->GetStats(status, reset);
    m_Socket->GetStatus(status);
  }
  status.connectionState = static_cast<Vireo::SrtConnectionState_e>(m_State);
  status.reconnections = m_Reconnections;
  status.connectionError = static_cast<Vireo::SrtConnectionError_e>(m_Error);
  if (reset) {
    m_Reconnections = 0;
    m_Error = Vireo::SrtErrorNone;
  }
  return status;
}

void HaivisionSrtTsInput::SubscribeTpPerSrtPacket(const CountFunctor_t& functor) { m_TpPerSrtPacket.Subscribe(functor); }

void HaivisionSrtTsInput::UnsubscribeTpPerSrtPacket(const CountFunctor_t& functor) {
  m_TpPerSrtPacket.Unsubscribe(functor);
}

// --- configuration steps -----------------------------------------------------------------

void HaivisionSrtTsInput::CloseSocket() {
  Vireo::ScopeExit wake(BindVoid<HaivisionSrtTsInput, &HaivisionSrtTsInput::NotifyAll>(this));
  Lock_t lock(m_Mutex);
  if (!m_Socket) return;
  m_Closing = true;
  m_Socket->Close();
}

void HaivisionSrtTsInput::DelayForConfigChanging(const Vireo::SrtInputConfig_t& config) {
  bool changed;
  {
    Lock_t lock(m_Mutex);
    changed = config.localIp != m_Config.localIp;
  }
  if (!changed) return;
  // The old socket's port must be free on the new address before it is bound again.
  m_Delaying.store(true);
  XP::CThread::Sleep(CONFIG_DELAY_MS);
  m_Delaying.store(false);
}

void HaivisionSrtTsInput::WaitForConnectionInvalid() {
  Lock_t lock(m_Mutex);
  m_Condition.wait(lock, [this] { return m_State == Vireo::SrtConnectionInvalid; });
  m_Closing = false;
}

void HaivisionSrtTsInput::CreateSocket(const Vireo::SrtInputConfig_t& config) {
  Vireo::ScopeExit wake(BindVoid<HaivisionSrtTsInput, &HaivisionSrtTsInput::NotifyAll>(this));
  Lock_t lock(m_Mutex);
  m_Socket.reset(new HaivisionSrtInputSocket(config));
  if (m_Socket->GetSocketState() != 0) {
    // Options or bind refused: idle until the next configuration.
    m_Socket.reset();
    return;
  }
  m_Config = config;
  m_State = Vireo::SrtConnectionConnecting;
  m_Error = Vireo::SrtErrorNone;
}

void HaivisionSrtTsInput::PauseThread() {
  Vireo::ScopeExit wake(BindVoid<HaivisionSrtTsInput, &HaivisionSrtTsInput::NotifyAll>(this));
  Lock_t lock(m_Mutex);
  m_ThreadState = 1;
}

void HaivisionSrtTsInput::WaitForThreadPaused() {
  Lock_t lock(m_Mutex);
  m_Condition.wait(lock, [this] { return m_ThreadState == 2; });
}

// --- the worker --------------------------------------------------------------------------

bool HaivisionSrtTsInput::CheckThreadState() {
  Vireo::ScopeExit wake(BindVoid<HaivisionSrtTsInput, &HaivisionSrtTsInput::NotifyAll>(this));
  Lock_t lock(m_Mutex);
  if (m_ThreadState == 1) {
    m_ThreadState = 2;
    return false;
  }
  CheckClosing(lock);
  return true;
}

void HaivisionSrtTsInput::CheckClosing(Lock_t& lock) {
  if (!m_Closing) {
    CheckConnectionState(lock);
    return;
  }
  DestroySocket();
  if (m_Delaying.load()) {
    lock.unlock();
    XP::CThread::Sleep(1000);
    lock.lock();
  }
}

void HaivisionSrtTsInput::CheckConnectionState(Lock_t& lock) {
  switch (m_State) {
    case Vireo::SrtConnectionInvalid:
      m_Condition.wait(lock);
      break;
    case Vireo::SrtConnectionConnecting:
      ConnectSocket(lock);
      break;
    case Vireo::SrtConnectionConnected:
      CheckPacketState(lock);
      break;
    default:
      break;
  }
}

void HaivisionSrtTsInput::ConnectSocket(Lock_t& lock) {
  HaivisionSrtInputSocket* socket = m_Socket.get();
  lock.unlock();
  socket->Connect();
  const uint32_t reduced = socket->GetSocketState();
  // libsrt keeps the last error per thread: read it here, on the thread that connected.
  const Vireo::SrtConnectionError_e error =
      reduced == 2 || reduced == 1 ? Vireo::SrtErrorNone : socket->GetLastConnectionError();
  lock.lock();
  if (m_Closing) return;  // a new configuration takes over; the socket goes next pass
  if (reduced == 2) {
    m_State = Vireo::SrtConnectionConnected;
    m_Error = Vireo::SrtErrorNone;
    return;
  }
  m_Error = reduced == 1 ? Vireo::SrtErrorRejected : error;
  RecreateSocket();
  if (m_Error == Vireo::SrtErrorRejected || m_Error == Vireo::SrtErrorOther) {
    // On the steady clock: a clock stepped back must not stall reconnection.
    m_Condition.wait_for(lock, std::chrono::milliseconds(RETRY_WAIT_MS),
                         [this] { return m_Closing || m_ThreadState != 0; });
  }
}

void HaivisionSrtTsInput::RecreateSocket() {
  m_Socket.reset();
  m_Socket.reset(new HaivisionSrtInputSocket(m_Config));
  m_State = Vireo::SrtConnectionConnecting;
  if (m_Error == Vireo::SrtErrorDiscoveryTimeout && m_Config.discoveryTimeout == 0) {
    m_Error = Vireo::SrtErrorNone;
    return;
  }
  ++m_Reconnections;
}

void HaivisionSrtTsInput::DestroySocket() {
  m_Socket.reset();
  m_State = Vireo::SrtConnectionInvalid;
  m_Reconnections = 0;
}

void HaivisionSrtTsInput::CheckPacketState(Lock_t& lock) {
  if (!m_Forwarding) {
    m_Condition.wait(lock);
    return;
  }
  HaivisionSrtInputSocket* socket = m_Socket.get();
  lock.unlock();
  const int n = socket->Read(m_ReceiveBuffer);
  const uint64_t t = XP::Time::GetTicks27M();
  lock.lock();
  if (m_Closing) return;
  if (socket->GetSocketState() != 2) {
    m_Error = Vireo::SrtErrorRemoteDisconnected;
    RecreateSocket();
    return;
  }
  if (n <= 0) {
    XP::MyPrintf("%s(): Read 0 byte !\n", "CheckPacketState");
    return;
  }
  if (m_ReceiveBuffer[0] != TS_SYNC_BYTE) {
    XP::MyPrintf("%s(): Purge srt packet", "CheckPacketState");
    return;
  }
  // Stop may have come while the read blocked: nothing is delivered after it returned.
  if (!m_Forwarding) return;
  m_Delivering = true;
  lock.unlock();
  m_Stamp = t;
  m_Extractor.PutBuffer(m_ReceiveBuffer.Subslice(0, static_cast<unsigned int>(n)), t);
  lock.lock();
  m_Delivering = false;
}

void HaivisionSrtTsInput::DeliverExtracted(const Vireo::TsPacket& packet) { DeliverPacket(packet, m_Stamp); }

void HaivisionSrtTsInput::ProcessTsExtractorStatus(const Vireo::TsExtractor::TsExtractorStatus_t& status) {
  m_TpPerSrtPacket(status.packets);
}
