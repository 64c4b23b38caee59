// The plug-in's SRT sender (see HaivisionSrtTsOutput.h).
#include "HaivisionSrtTsOutput.h"

#include <chrono>

#include "MyPrintf.h"
#include "vireo/ScopeExit.h"

namespace {

template <class C, void (C::*M)()>
XP::CFunctor<void()> BindVoid(C* object) {
  return XP::INTERNAL::GetFunctorFactory(M).template Bind<M>(object);
}

}  // namespace

HaivisionSrtTsOutput::HaivisionSrtTsOutput()
    : m_Stitcher(XP::INTERNAL::GetFunctorFactory(&HaivisionSrtTsOutput::GetOutputBuffer)
                     .Bind<&HaivisionSrtTsOutput::GetOutputBuffer>(this)),
      m_OutputBuffer(OUTPUT_BUFFER_SIZE) {
  m_Stitcher.GetDelegate() += SendBufferFunctor();
  m_Thread.reset(new XP::CThread(XP::INTERNAL::GetFunctorFactory(&HaivisionSrtTsOutput::CheckThreadState)
                                     .Bind<&HaivisionSrtTsOutput::CheckThreadState>(this),
                                 "Vireo-HaivSrtOut", XP::CThread::GetPriority()));
  m_Thread->Run();
}

HaivisionSrtTsOutput::~HaivisionSrtTsOutput() {
  CloseSocket();
  WaitForConnectionInvalid();
  PauseThread();
  WaitForThreadPaused();
  m_Thread->Cancel();
  std::lock_guard<std::mutex> gather(m_GatherLock);
  m_Stitcher.GetDelegate() -= SendBufferFunctor();
}

XP::CFunctor<void(const XP::CSlice<unsigned char>&, unsigned int)> HaivisionSrtTsOutput::SendBufferFunctor() {
  return XP::INTERNAL::GetFunctorFactory(&HaivisionSrtTsOutput::SendBuffer).Bind<&HaivisionSrtTsOutput::SendBuffer>(this);
}

void HaivisionSrtTsOutput::NotifyAll() { m_Condition.notify_all(); }

// --- gathering ---------------------------------------------------------------------------

void HaivisionSrtTsOutput::SendPacket(const Vireo::TsPacket& packet) {
  std::lock_guard<std::mutex> gather(m_GatherLock);
  m_Stitcher.Put(packet.GetData());
}

XP::CSlice<unsigned char> HaivisionSrtTsOutput::GetOutputBuffer() {
  return m_OutputBuffer.Subslice(0, m_PacketsPerMessage * 188);
}

void HaivisionSrtTsOutput::SetTpPerPacket(unsigned int count) {
  std::lock_guard<std::mutex> gather(m_GatherLock);
  if (count > MAX_PACKETS_PER_MESSAGE) {
    // The one output buffer holds 7 packets.
    XP::MyPrintf("HaivisionSrtTsOutput::%s: %u packets per message limited to %u", "SetTpPerPacket", count,
                 MAX_PACKETS_PER_MESSAGE);
    count = MAX_PACKETS_PER_MESSAGE;
  }
  if (count == m_PacketsPerMessage) return;
  m_PacketsPerMessage = count;
  m_Stitcher.Clear(true);
}

void HaivisionSrtTsOutput::SendBuffer(const XP::CSlice<unsigned char>& message, unsigned int missing) {
  if (missing > 0) {
    XP::MyPrintf("HaivisionSrtTsOutput::%s: Dropping %zu packets to change from %zu to %zu", "SendBuffer",
                 static_cast<size_t>(message.GetSize() / 188), static_cast<size_t>((message.GetSize() + missing) / 188),
                 static_cast<size_t>(m_PacketsPerMessage));
    return;
  }
  Vireo::ScopeExit wake(BindVoid<HaivisionSrtTsOutput, &HaivisionSrtTsOutput::NotifyAll>(this));
  Lock_t lock(m_Mutex);
  if (!m_Socket || m_State != Vireo::SrtConnectionConnected) return;
  const int written = m_Socket->Write(message);
  if (written < static_cast<int>(message.GetSize()))
    XP::MyPrintf("out::%s %zu bytes written (%zu expected)", "SendBuffer", static_cast<size_t>(written > 0 ? written : 0),
                 static_cast<size_t>(message.GetSize()));
}

// --- configuration -----------------------------------------------------------------------

void HaivisionSrtTsOutput::Configure(const Vireo::SrtOutputConfig_t& config) {
  SleepThread();
  CloseSocket();
  WaitForThreadSleeped();
  {
    Lock_t lock(m_Mutex);
    m_Closing = false;
    DestroySocket();
  }
  DelayForConfigChanging(config);
  WaitForConnectionInvalid();
  CreateSocket(config);
  RunThread();
}

Vireo::SrtOutputStatus_t HaivisionSrtTsOutput::GetStatus(bool reset) {
  Vireo::SrtOutputStatus_t status;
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

void HaivisionSrtTsOutput::CloseSocket() {
  Vireo::ScopeExit wake(BindVoid<HaivisionSrtTsOutput, &HaivisionSrtTsOutput::NotifyAll>(this));
  Lock_t lock(m_Mutex);
  if (!m_Socket) return;
  m_Closing = true;
  m_Socket->Close();
}

void HaivisionSrtTsOutput::DelayForConfigChanging(const Vireo::SrtOutputConfig_t& config) {
  bool changed;
  {
    Lock_t lock(m_Mutex);
    changed = config.timeToLive != m_Config.timeToLive || config.typeOfService != m_Config.typeOfService ||
              config.localIp != m_Config.localIp;
  }
  if (!changed) return;
  m_Delaying.store(true);
  XP::CThread::Sleep(CONFIG_DELAY_MS);
  m_Delaying.store(false);
}

void HaivisionSrtTsOutput::WaitForConnectionInvalid() {
  Lock_t lock(m_Mutex);
  m_Condition.wait(lock, [this] { return m_State == Vireo::SrtConnectionInvalid; });
  m_Closing = false;
}

void HaivisionSrtTsOutput::CreateSocket(const Vireo::SrtOutputConfig_t& config) {
  Vireo::ScopeExit wake(BindVoid<HaivisionSrtTsOutput, &HaivisionSrtTsOutput::NotifyAll>(this));
  Lock_t lock(m_Mutex);
  m_Socket.reset(new HaivisionSrtOutputSocket(config));
  if (m_Socket->GetSocketState() != 0) {
    m_Socket.reset();
    return;
  }
  m_Config = config;
  m_State = Vireo::SrtConnectionConnecting;
  m_Error = Vireo::SrtErrorNone;
}

void HaivisionSrtTsOutput::SleepThread() {
  Vireo::ScopeExit wake(BindVoid<HaivisionSrtTsOutput, &HaivisionSrtTsOutput::NotifyAll>(this));
  Lock_t lock(m_Mutex);
  m_ThreadState = 3;
}

void HaivisionSrtTsOutput::WaitForThreadSleeped() {
  Lock_t lock(m_Mutex);
  m_Condition.wait(lock, [this] { return m_ThreadState == 4; });
}

void HaivisionSrtTsOutput::RunThread() {
  Vireo::ScopeExit wake(BindVoid<HaivisionSrtTsOutput, &HaivisionSrtTsOutput::NotifyAll>(this));
  Lock_t lock(m_Mutex);
  m_ThreadState = 0;
}

void HaivisionSrtTsOutput::PauseThread() {
  Vireo::ScopeExit wake(BindVoid<HaivisionSrtTsOutput, &HaivisionSrtTsOutput::NotifyAll>(this));
  Lock_t lock(m_Mutex);
  m_ThreadState = 1;
}

void HaivisionSrtTsOutput::WaitForThreadPaused() {
  Lock_t lock(m_Mutex);
  m_Condition.wait(lock, [this] { return m_ThreadState == 2; });
}

// --- the worker --------------------------------------------------------------------------

bool HaivisionSrtTsOutput::CheckThreadState() {
  Vireo::ScopeExit wake(BindVoid<HaivisionSrtTsOutput, &HaivisionSrtTsOutput::NotifyAll>(this));
  Lock_t lock(m_Mutex);
  switch (m_ThreadState) {
    case 1:
      m_ThreadState = 2;
      return false;
    case 3:
      m_ThreadState = 4;
      return true;
    case 4:
      lock.unlock();
      XP::CThread::Sleep(100);
      return true;
    default:
      CheckClosing(lock);
      return true;
  }
}

void HaivisionSrtTsOutput::CheckClosing(Lock_t& lock) {
  if (m_Closing) {
    DestroySocket();
    if (m_Delaying.load()) {
      lock.unlock();
      XP::CThread::Sleep(1000);
      lock.lock();
    }
    return;
  }
  switch (m_State) {
    case Vireo::SrtConnectionInvalid:
      m_Condition.wait(lock);
      return;
    case Vireo::SrtConnectionConnecting:
      ConnectSocket(lock);
      return;
    case Vireo::SrtConnectionConnected:
      if (m_Socket->GetSocketState() != 2) {
        m_Error = Vireo::SrtErrorRemoteDisconnected;
        RecreateSocket();
      }
      break;
    default:
      break;
  }
  m_Condition.wait_for(lock, std::chrono::milliseconds(RETRY_WAIT_MS),
                       [this] { return m_Closing || m_ThreadState != 0; });
}

void HaivisionSrtTsOutput::ConnectSocket(Lock_t& lock) {
  HaivisionSrtOutputSocket* socket = m_Socket.get();
  lock.unlock();
  socket->Connect();
  const uint32_t reduced = socket->GetSocketState();
  const Vireo::SrtConnectionError_e error =
      reduced == 2 || reduced == 1 ? Vireo::SrtErrorNone : socket->GetLastConnectionError();
  lock.lock();
  if (m_Closing) return;
  if (reduced == 2) {
    m_State = Vireo::SrtConnectionConnected;
    m_Error = Vireo::SrtErrorNone;
    return;
  }
  m_Error = reduced == 1 ? Vireo::SrtErrorRejected : error;
  RecreateSocket();
  if (m_Error == Vireo::SrtErrorRejected || m_Error == Vireo::SrtErrorOther)
    m_Condition.wait_for(lock, std::chrono::milliseconds(RETRY_WAIT_MS),
                         [this] { return m_Closing || m_ThreadState != 0; });
}

void HaivisionSrtTsOutput::RecreateSocket() {
  m_Socket.reset();
  m_Socket.reset(new HaivisionSrtOutputSocket(m_Config));
  m_State = Vireo::SrtConnectionConnecting;
  if (m_Error == Vireo::SrtErrorDiscoveryTimeout && m_Config.discoveryTimeout == 0) {
    m_Error = Vireo::SrtErrorNone;
    return;
  }
  ++m_Reconnections;
}

void HaivisionSrtTsOutput::DestroySocket() {
  m_Socket.reset();
  m_State = Vireo::SrtConnectionInvalid;
  m_Reconnections = 0;
}
