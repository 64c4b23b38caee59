// The plug-in's SRT sender (see HaivisionSrtTsOutput.h).
#include "HaivisionSrtTsOutput.h"

#include "HaivisionSrtLog.h"
#include "MyPrintf.h"

// Gathers packets into messages and writes each full one to the connected socket. SendPacket feeds
// the stitcher, which takes its space from GetOutputBuffer and hands the result to SendBuffer
// through its delegate. Sending therefore runs inside SendPacket, with m_GatherLock held, while
// the worker only connects and watches the connection. The delegate is set before Run starts that
// worker.
HaivisionSrtTsOutput::HaivisionSrtTsOutput()
    : m_Connection(*this, "Vireo-HaivSrtOut", CONFIG_DELAY_MS),
      m_Stitcher(XP::INTERNAL::GetFunctorFactory(&HaivisionSrtTsOutput::GetOutputBuffer)
                     .Bind<&HaivisionSrtTsOutput::GetOutputBuffer>(this)),
      m_OutputBuffer(OUTPUT_BUFFER_SIZE) {
  m_Stitcher.GetDelegate() += SendBufferFunctor();
  m_Connection.Run();
}

HaivisionSrtTsOutput::~HaivisionSrtTsOutput() {
  m_Connection.Shutdown();
  // Waits for a SendPacket still in progress before the delegate is removed.
  std::lock_guard<std::mutex> gather(m_GatherLock);
  m_Stitcher.GetDelegate() -= SendBufferFunctor();
}

XP::CFunctor<void(const XP::CSlice<unsigned char>&, unsigned int)> HaivisionSrtTsOutput::SendBufferFunctor() {
  return XP::INTERNAL::GetFunctorFactory(&HaivisionSrtTsOutput::SendBuffer).Bind<&HaivisionSrtTsOutput::SendBuffer>(this);
}

// --- gathering ---------------------------------------------------------------------------

void HaivisionSrtTsOutput::SendPacket(const Vireo::TsPacket& packet) {
  std::lock_guard<std::mutex> gather(m_GatherLock);
  m_Stitcher.Put(packet.GetData());
}

XP::CSlice<unsigned char> HaivisionSrtTsOutput::GetOutputBuffer() {
  // The slice length sets the message size: 7 packets give 1316 bytes, 3 give 564.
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
  // An unchanged count returns here, so a partly gathered message is kept.
  if (count == m_PacketsPerMessage) return;
  // Set before Clear, so the drop message prints the new count and later buffers get the new size.
  m_PacketsPerMessage = count;
  m_Stitcher.Clear(true);
}

void HaivisionSrtTsOutput::SendBuffer(const XP::CSlice<unsigned char>& message, unsigned int missing) {
  // A message that is not full is dropped. With 3 of 7 packets gathered and a new count of 4, size
  // is 564 and missing 752, which prints 3 packets dropped, from 7 to 4.
  if (missing > 0) {
    XP::MyPrintf("HaivisionSrtTsOutput::%s: Dropping %zu packets to change from %zu to %zu", "SendBuffer",
                 static_cast<size_t>(message.GetSize() / 188), static_cast<size_t>((message.GetSize() + missing) / 188),
                 static_cast<size_t>(m_PacketsPerMessage));
    return;
  }
  // Declared before the lock, so it is destroyed after it: the wake runs with the mutex released,
  // on the early return too.
  Vireo::ScopeExit wake(m_Connection.WakeFunctor());
  Lock_t lock = m_Connection.Lock();
  HaivisionSrtOutputSocket* socket = m_Connection.GetConnectedSocket(lock);
  // Without a connection the message is discarded, not queued for later.
  if (!socket) return;
  const int written = socket->Write(message);
  // The cast keeps the comparison signed, so a negative result also counts as short. The rest is
  // not sent again.
  if (written < static_cast<int>(message.GetSize())) {
    // Every message fails while a lost peer goes unnoticed: logged, at most once a period.
    static HaivisionSrtLog shortWrite(log4cpp::Priority::WARN);
    shortWrite.Print("out::%s %zu bytes written (%zu expected)", "SendBuffer",
                     static_cast<size_t>(written > 0 ? written : 0), static_cast<size_t>(message.GetSize()));
  }
}

// --- configuration -----------------------------------------------------------------------

void HaivisionSrtTsOutput::Configure(const Vireo::SrtOutputConfig_t& config) {
  // The worker is put to sleep and its blocking call ended by the close; the old socket is
  // destroyed only once the worker is known to sleep. RunThread comes last, when the new socket is
  // in place.
  m_Connection.SleepThread();
  m_Connection.CloseSocket();
  m_Connection.WaitForThreadSleeped();
  {
    Lock_t lock = m_Connection.Lock();
    m_Connection.EndClosing(lock);
    m_Connection.DestroySocket(lock);
  }
  m_Connection.DelayForConfigChanging(config, &HaivisionSrtTsOutput::NetworkFieldsChanged);
  m_Connection.WaitForConnectionInvalid();
  m_Connection.CreateSocket(config);
  m_Connection.RunThread();
}

bool HaivisionSrtTsOutput::NetworkFieldsChanged(const Vireo::SrtOutputConfig_t& current,
                                                const Vireo::SrtOutputConfig_t& next) {
  return next.timeToLive != current.timeToLive || next.typeOfService != current.typeOfService ||
         next.localIp != current.localIp;
}

Vireo::SrtOutputStatus_t HaivisionSrtTsOutput::GetStatus(bool reset) {
  Vireo::SrtOutputStatus_t status;
  m_Connection.GetStatus(status, reset);
  return status;
}

// --- the worker's connected step ---------------------------------------------------------

void HaivisionSrtTsOutput::ConnectedStep(Lock_t& lock) {
  // SendBuffer only logs a failed write; the loss is acted on here.
  if (m_Connection.GetConnectedSocket(lock)->GetSocketState() != SrtSocketConnected) m_Connection.ConnectionLost(lock);
  m_Connection.WaitRetry(lock);
}
