// The plug-in's SRT receiver (see HaivisionSrtTsInput.h).
#include "HaivisionSrtTsInput.h"

#include "Time.h"

// Turns SRT messages into stamped transport packets. Each worker step reads one message and passes
// it to the extractor, whose callbacks feed the packet subscribers and the packets-per-message
// subscribers. The clock value taken right after the read is kept in m_Stamp, so packets cut from
// one message carry the same time. Both callbacks are bound before Run, so the worker finds them
// in place.
HaivisionSrtTsInput::HaivisionSrtTsInput()
    : m_Connection(*this, "Vireo-HaivSrtIn", CONFIG_DELAY_MS), m_ReceiveBuffer(RECEIVE_BUFFER_SIZE) {
  m_Extractor.Subscribe(XP::INTERNAL::GetFunctorFactory(&HaivisionSrtTsInput::DeliverExtracted)
                            .Bind<&HaivisionSrtTsInput::DeliverExtracted>(this));
  m_Extractor.SubscribeStatus(XP::INTERNAL::GetFunctorFactory(&HaivisionSrtTsInput::ProcessTsExtractorStatus)
                                  .Bind<&HaivisionSrtTsInput::ProcessTsExtractorStatus>(this));
  m_Connection.Run();
}

HaivisionSrtTsInput::~HaivisionSrtTsInput() {
  Stop();
  // Shut down before the callbacks go, the reverse of the constructor's order, as the worker is
  // what drives the extractor.
  m_Connection.Shutdown();
  m_Extractor.Unsubscribe(XP::INTERNAL::GetFunctorFactory(&HaivisionSrtTsInput::DeliverExtracted)
                              .Bind<&HaivisionSrtTsInput::DeliverExtracted>(this));
  m_Extractor.UnsubscribeStatus(XP::INTERNAL::GetFunctorFactory(&HaivisionSrtTsInput::ProcessTsExtractorStatus)
                                    .Bind<&HaivisionSrtTsInput::ProcessTsExtractorStatus>(this));
}

// --- operations of the callers -----------------------------------------------------------

void HaivisionSrtTsInput::Start() { m_Connection.SetForwarding(true); }

void HaivisionSrtTsInput::Stop() { m_Connection.SetForwarding(false); }

void HaivisionSrtTsInput::Configure(const Vireo::SrtInputConfig_t& config) {
  // Closing first ends a read the worker may be blocked in; the new socket is built only after the
  // delay and the wait.
  m_Connection.CloseSocket();
  m_Connection.DelayForConfigChanging(config, &HaivisionSrtTsInput::LocalAddressChanged);
  m_Connection.WaitForConnectionInvalid();
  m_Connection.CreateSocket(config);
}

bool HaivisionSrtTsInput::LocalAddressChanged(const Vireo::SrtInputConfig_t& current,
                                              const Vireo::SrtInputConfig_t& next) {
  return next.localIp != current.localIp;
}

Vireo::SrtInputStatus_t HaivisionSrtTsInput::GetStatus(bool reset) {
  Vireo::SrtInputStatus_t status;
  m_Connection.GetStatus(status, reset);
  return status;
}

void HaivisionSrtTsInput::SubscribeTpPerSrtPacket(const CountFunctor_t& functor) { m_TpPerSrtPacket.Subscribe(functor); }

void HaivisionSrtTsInput::UnsubscribeTpPerSrtPacket(const CountFunctor_t& functor) {
  m_TpPerSrtPacket.Unsubscribe(functor);
}

// --- the worker's connected step ---------------------------------------------------------

void HaivisionSrtTsInput::CheckPacketState(Lock_t& lock) {
  if (!m_Connection.IsForwarding(lock)) {
    m_Connection.Wait(lock);
    return;
  }
  HaivisionSrtInputSocket* socket = m_Connection.GetConnectedSocket(lock);
  lock.unlock();
  const int n = socket->Read(m_ReceiveBuffer);
  // Taken before the mutex is locked again, so waiting for it does not shift the stamp.
  const uint64_t t = XP::Time::GetTicks27M();
  lock.lock();
  // Configure or Stop may have run during the read, so closing is checked before the socket is
  // touched again.
  if (m_Connection.IsClosing(lock)) return;
  if (socket->GetSocketState() != SrtSocketConnected) {
    m_Connection.ConnectionLost(lock);
    return;
  }
  // Must precede the sync byte test: after an empty read the buffer still holds the previous
  // message.
  if (n <= 0) {
    m_EmptyReadLog.Print("%s(): Read 0 byte !", "CheckPacketState");
    return;
  }
  if (m_ReceiveBuffer[0] != TS_SYNC_BYTE) {
    m_PurgeLog.Print("%s(): Purge srt packet", "CheckPacketState");
    return;
  }
  m_Connection.Deliver(lock, [&] {
    m_Stamp = t;
    // Cut to the bytes read: a 376-byte message hands over two packets, without old data behind
    // them.
    m_Extractor.PutBuffer(m_ReceiveBuffer.Subslice(0, static_cast<unsigned int>(n)), t);
  });
}

void HaivisionSrtTsInput::DeliverExtracted(const Vireo::TsPacket& packet) { DeliverPacket(packet, m_Stamp); }

void HaivisionSrtTsInput::ProcessTsExtractorStatus(const Vireo::TsExtractor::TsExtractorStatus_t& status) {
  m_TpPerSrtPacket(status.packets);
}
