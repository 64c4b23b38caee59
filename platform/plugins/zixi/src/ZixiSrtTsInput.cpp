// The Zixi stand-in's receiver (see ZixiSrtTsInput.h).
#include "ZixiSrtTsInput.h"

#include <log4cpp/Category.hh>

#include "Time.h"

namespace {

// A worker reads transport stream messages from an SRT connection and passes them through an
// extractor to the subscribers. Configure replaces the connection and its remote cursor as a
// whole, while Start and Stop only switch forwarding. ConnectedStep reads without the connection's
// lock, retakes it to judge the result, then delivers under a single time stamp. GetStatus merges
// the socket's counters, the cursor's error and the locally counted discards.
log4cpp::Category& Log() {
  static log4cpp::Category& category = log4cpp::Category::getInstance("vireo.zixi");
  return category;
}

}  // namespace

ZixiSrtTsInput::LibraryUse::LibraryUse() { srt_startup(); }
ZixiSrtTsInput::LibraryUse::~LibraryUse() { srt_cleanup(); }

ZixiSrtTsInput::ZixiSrtTsInput(ZixiSrt::Resolver_t resolver)
    : m_Resolver(resolver), m_Connection(*this, "Vireo-ZixiIn", 0), m_ReceiveBuffer(RECEIVE_BUFFER_SIZE) {
  m_Extractor.Subscribe(
      XP::INTERNAL::GetFunctorFactory(&ZixiSrtTsInput::DeliverExtracted).Bind<&ZixiSrtTsInput::DeliverExtracted>(this));
  m_Extractor.SubscribeStatus(XP::INTERNAL::GetFunctorFactory(&ZixiSrtTsInput::ProcessTsExtractorStatus)
                                  .Bind<&ZixiSrtTsInput::ProcessTsExtractorStatus>(this));
  // The worker starts last, because its step uses the extractor and its subscriptions.
  m_Connection.Run();
}

ZixiSrtTsInput::~ZixiSrtTsInput() {
  Stop();
  // The worker must end here: the buffer and extractor are declared after m_Connection, so they
  // are destroyed before it.
  m_Connection.Shutdown();
  m_Extractor.Unsubscribe(
      XP::INTERNAL::GetFunctorFactory(&ZixiSrtTsInput::DeliverExtracted).Bind<&ZixiSrtTsInput::DeliverExtracted>(this));
  m_Extractor.UnsubscribeStatus(XP::INTERNAL::GetFunctorFactory(&ZixiSrtTsInput::ProcessTsExtractorStatus)
                                    .Bind<&ZixiSrtTsInput::ProcessTsExtractorStatus>(this));
}

void ZixiSrtTsInput::Start() { m_Connection.SetForwarding(true); }

void ZixiSrtTsInput::Stop() { m_Connection.SetForwarding(false); }

ZixiSrtInputConfig_t ZixiSrtTsInput::Translate(const Vireo::ZixiInputConfig_t& config) {
  ZixiSrtInputConfig_t c;
  c.callMode = Vireo::SrtCallModeCaller;
  c.localIp = config.localIp;
  // Port 0 lets the system choose a free local port.
  c.localPort = 0;
  c.discoveryTimeout = CONNECT_TIMEOUT_MS;
  // The MSS for the largest payload: a sender's FEC packets are as long as its largest
  // payload, and libsrt discards what does not fit the units it receives into.
  c.payloadSize = RECEIVE_BUFFER_SIZE;
  c.streamId = config.streamId;
  c.latency = config.maxLatency;
  c.packetFilter = ZixiSrt::PacketFilter(config.fecOverhead);
  c.keyLength = ZixiSrt::KeyLength(config.decryptionMode);
  c.passphrase = ZixiSrt::Passphrase(config.decryptionMode, config.decryptionKey, config.password);
  return c;
}

void ZixiSrtTsInput::Configure(const Vireo::ZixiInputConfig_t& config) {
  // The old connection must be gone before its cursor is replaced.
  m_Connection.CloseSocket();
  m_Connection.WaitForConnectionInvalid();
  ZixiSrtInputConfig_t srt = Translate(config);
  std::vector<ZixiSrt::Remote_t> remotes;
  for (const Vireo::ZixiInputRemote_t& r : config.remotes) remotes.push_back(ZixiSrt::Remote_t{r.host, r.port});
  // A fresh cursor starts again from the first remote, with no attempts counted and no error.
  srt.cursor = std::make_shared<ZixiSrt::RemoteCursor>(remotes, m_Resolver);
  {
    Lock_t lock = m_Connection.Lock();
    // Published before the checks below, so GetStatus can report the error they set even though no
    // socket is created.
    m_Cursor = srt.cursor;
  }
  if (!ZixiSrt::PassphraseAcceptable(srt.passphrase)) {
    // The value is never named: it is the key or the password.
    Log().warn("%s(): the key or password is not 10 to 79 characters long: no connection is tried", "Configure");
    srt.cursor->Failed(Vireo::ZixiErrorNotAuthorized);
    return;
  }
  if (!srt.cursor->HasUsable()) {
    Log().warn("%s(): no remote with a host and a port: the Zixi input stays idle", "Configure");
    return;
  }
  m_Connection.CreateSocket(srt);
}

Vireo::ZixiInputStatus_t ZixiSrtTsInput::GetStatus(bool reset) {
  ZixiCoreStatus_t core;
  m_Connection.GetStatus(core, reset);
  std::shared_ptr<ZixiSrt::RemoteCursor> cursor;
  {
    Lock_t lock = m_Connection.Lock();
    // The shared copy keeps the cursor alive if Configure replaces it meanwhile.
    cursor = m_Cursor;
  }
  Vireo::ZixiInputStatus_t status = core.zixi;
  // The cast relies on both enumerations using the same values for the same states.
  status.connectionState = static_cast<Vireo::ZixiConnectionState_e>(core.connectionState);
  status.reconnections = core.reconnections;
  status.connectionError = cursor ? cursor->Error() : Vireo::ZixiErrorNone;
  status.currentRemoteIndex =
      core.connectionState == Vireo::SrtConnectionConnected && cursor ? cursor->ConnectedIndex() : 0;
  // A refused secret leaves no connected socket to report a key state, so the failure is derived
  // from the error.
  if (status.connectionError == Vireo::ZixiErrorNotAuthorized) status.decryptionState = Vireo::ZixiDecryptionFailed;
  // Loaded once, so a message discarded during this call falls into the next count instead of
  // vanishing at a reset. A total of 7 over a base of 5 adds 2.
  const uint64_t purged = m_Purged.load();
  status.droppedPackets += purged - m_PurgedBase;
  if (reset) m_PurgedBase = purged;
  return status;
}

// --- the worker's connected step ---------------------------------------------------------

void ZixiSrtTsInput::ConnectedStep(Lock_t& lock) {
  ZixiSrtInputSocket* socket = m_Connection.GetConnectedSocket(lock);
  // The step is entered with the lock held; the cursor is copied before it is released for the
  // blocking read.
  std::shared_ptr<ZixiSrt::RemoteCursor> cursor = m_Cursor;
  lock.unlock();
  const int n = socket->Read(m_ReceiveBuffer);
  // Taken before the lock is retaken, so waiting for it does not shift the stamp.
  const uint64_t t = XP::Time::GetTicks27M();
  lock.lock();
  // Closing is checked first, so a deliberate close is not reported as a lost remote.
  if (m_Connection.IsClosing(lock)) return;
  // Read returns 0 for any failure, so the socket's state is what tells a lost link from a read
  // that merely brought nothing.
  if (socket->GetSocketState() != SrtSocketConnected) {
    if (cursor) cursor->Lost();
    m_Connection.ConnectionLost(lock);
    return;
  }
  if (n <= 0) return;
  // Only the first byte is tested; the message is dropped whole.
  if (m_ReceiveBuffer[0] != TS_SYNC_BYTE) {
    m_Purged.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  // Messages are read while stopped too, so that the link's counters stay true.
  m_Connection.Deliver(lock, [&] {
    // Set before PutBuffer, because DeliverExtracted reads it for the packets the extractor hands
    // out.
    m_Stamp = t;
    m_Extractor.PutBuffer(m_ReceiveBuffer.Subslice(0, static_cast<unsigned int>(n)), t);
  });
}

void ZixiSrtTsInput::DeliverExtracted(const Vireo::TsPacket& packet) { DeliverPacket(packet, m_Stamp); }

void ZixiSrtTsInput::ProcessTsExtractorStatus(const Vireo::TsExtractor::TsExtractorStatus_t& status) {
  m_TpPerPacket(status.packets);
}
