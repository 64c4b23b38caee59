// The "verrin-in" plug-in's ZLTP receiver (see VerrinZltpTsInput.h).
#include "VerrinZltpTsInput.h"

#include <pthread.h>
#include <sys/time.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <log4cpp/Category.hh>

#include "Time.h"
#include "vireo/NetAdapter.h"
#include "zltp/zltpv3.h"

namespace {

// Receives a ZLTP stream on one worker thread and passes it on as TS packets. Callers change the
// configuration, the generation number and the flags under m_Lock and signal m_Wake; Run compares
// them on each turn and closes, opens or drains the session to match. Data goes from zltpv3_recv
// through the extractor to DeliverExtracted, which adds the stamp taken for the whole piece.
// Session counters are folded into running totals, so a status spans reconnections and a reset
// moves a base instead of clearing anything.
log4cpp::Category& Log() {
  static log4cpp::Category& category = log4cpp::Category::getInstance("vireo.verrin");
  return category;
}

// What a failed connect means to the status.
Vireo::ZltpConnectionError_e ConnectError(int result, bool pull) {
  // Both codes end up as one status value, so a failed pull and a plain time-out look the same to
  // the caller. ZLTP_ECLOSED on a direct connect falls through to ZltpErrorOther.
  if (result == ZLTP_ETIMEOUT || result == ZLTP_EPULL) return Vireo::ZltpErrorDiscoveryTimeout;
  // A pull request answered by nothing usable: the peer refused our authorization text.
  if (result == ZLTP_ECLOSED && pull) return Vireo::ZltpErrorRejected;
  return Vireo::ZltpErrorOther;
}

// A negative word becomes 0; cast directly to 64 bits it would turn into an enormous value.
uint64_t Positive(int32_t word) { return word > 0 ? static_cast<uint64_t>(word) : 0; }

// Subtraction that stops at 0, since an unsigned difference below zero would wrap.
uint64_t Less(uint64_t value, uint64_t base) { return value > base ? value - base : 0; }

}  // namespace

VerrinZltpTsInput::VerrinZltpTsInput() : m_Piece(PIECE_SIZE) {
  // Both subscriptions come before the thread starts, because the worker may feed the extractor as
  // soon as it runs.
  m_Extractor.Subscribe(XP::INTERNAL::GetFunctorFactory(&VerrinZltpTsInput::DeliverExtracted)
                            .Bind<&VerrinZltpTsInput::DeliverExtracted>(this));
  m_Extractor.SubscribeStatus(XP::INTERNAL::GetFunctorFactory(&VerrinZltpTsInput::ProcessTsExtractorStatus)
                                  .Bind<&VerrinZltpTsInput::ProcessTsExtractorStatus>(this));
  m_Worker = std::thread([this] {
    ::pthread_setname_np(::pthread_self(), "Vireo-ZltpIn");
    Run();
  });
}

VerrinZltpTsInput::~VerrinZltpTsInput() {
  {
    std::lock_guard<std::mutex> lock(m_Lock);
    // Set under the lock so the worker cannot test m_Quit, miss the notification and then sleep
    // on.
    m_Quit = true;
    m_Forwarding = false;
  }
  m_Wake.notify_all();
  // The join can last as long as a connect in progress. Once it returns nothing feeds the
  // extractor, so the unsubscribing below meets no delivery.
  m_Worker.join();
  m_Extractor.Unsubscribe(XP::INTERNAL::GetFunctorFactory(&VerrinZltpTsInput::DeliverExtracted)
                              .Bind<&VerrinZltpTsInput::DeliverExtracted>(this));
  m_Extractor.UnsubscribeStatus(XP::INTERNAL::GetFunctorFactory(&VerrinZltpTsInput::ProcessTsExtractorStatus)
                                    .Bind<&VerrinZltpTsInput::ProcessTsExtractorStatus>(this));
}

// --- operations of the callers -----------------------------------------------------------

void VerrinZltpTsInput::Start() {
  std::lock_guard<std::mutex> lock(m_Lock);
  m_Forwarding = true;
}

// Returns after the drain in progress has ended, so no packet reaches a subscriber afterwards
// until Start. A subscriber must not call it: the worker would wait for itself.
void VerrinZltpTsInput::Stop() {
  Lock_t lock(m_Lock);
  m_Forwarding = false;
  m_Wake.wait(lock, [this] { return !m_Delivering; });
}

void VerrinZltpTsInput::Configure(const Vireo::ZltpInputConfig_t& config) {
  Lock_t lock(m_Lock);
  m_Config = config;
  // The number ties this call to its own configuration. If another Configure follows before the
  // worker looks, the worker takes the newest one and the >= below releases both callers.
  const uint64_t generation = ++m_Generation;
  m_Wake.notify_all();
  m_Wake.wait(lock, [this, generation] { return m_AppliedGeneration >= generation || m_Quit; });
}

uint64_t VerrinZltpTsInput::Widen(uint64_t previous, uint32_t now) {
  // The 32-bit difference is right across a wrap: previous 0x1FFFFFFFF and now 2 differ by 3,
  // giving 0x200000002. It holds as long as fewer than 2^32 counts pass between two reads.
  return previous + static_cast<uint32_t>(now - static_cast<uint32_t>(previous));
}

Vireo::ZltpInputStatus_t VerrinZltpTsInput::Publishable(const Counters_t& totals, const Counters_t& base,
                                                        Vireo::ZltpInputStatus_t status) {
  status.reconnections = Less(totals.reconnections, base.reconnections);
  status.receivedPackets = Less(totals.received, base.received);
  status.lostPackets = Less(totals.lost, base.lost);
  status.droppedPackets = Less(totals.dropped, base.dropped);
  // Recovered is derived from the two differences above, so they must be set first. Lost 10 and
  // dropped 4 give 6; lost 2 and dropped 3 give 0.
  status.recoveredPackets = Less(status.lostPackets, status.droppedPackets);
  return status;
}

// Adds what the session counted since the previous read to m_Totals, then remembers the new
// readings, so repeated calls count nothing twice. If the option cannot be read, the totals stay
// as they were.
void VerrinZltpTsInput::ReadSessionCounters(ChannelStats& stats) {
  std::memset(&stats, 0, sizeof stats);
  int length = sizeof stats;
  if (zltpv3_getopt(m_Session, ZLTP_OPT_STATS, &stats, &length) != 0) return;
  const uint64_t lost = Widen(m_SessionLost, stats.lostTotal);
  const uint64_t givenUp = Widen(m_SessionGivenUp, stats.givenUpTotal);
  m_Totals.received += Less(stats.receivedTotal, m_SessionReceived);
  m_Totals.lost += lost - m_SessionLost;
  m_Totals.dropped += givenUp - m_SessionGivenUp;
  m_SessionReceived = stats.receivedTotal;
  m_SessionLost = lost;
  m_SessionGivenUp = givenUp;
}

Vireo::ZltpInputStatus_t VerrinZltpTsInput::GetStatus(bool reset) {
  std::lock_guard<std::mutex> lock(m_Lock);
  Vireo::ZltpInputStatus_t status;
  status.connectionState = m_State;
  status.connectionError = m_Error;
  // m_Session is set only while connected; otherwise the session fields keep their defaults and
  // the totals are still reported.
  if (m_Session) {
    ChannelStats stats;
    ReadSessionCounters(stats);
    PeerAddress peer;
    std::memset(&peer, 0, sizeof peer);
    int length = sizeof peer;
    // The length check makes sure a whole address record was written before its fields are used.
    if (zltpv3_getopt(m_Session, ZLTP_OPT_PEERS, &peer, &length) == 0 && length >= static_cast<int>(sizeof peer) &&
        peer.family == 0) {
      status.remoteIp = XP::CIpAddress(std::string(peer.address));
      status.remotePort = peer.port;
    }
    status.upTime = Positive(stats.sessionAge);
    status.roundTripTime = Positive(stats.receiverRtt);
    // Jitter: the smoothed change of the one-way delay between two reads (RFC 3550's 1/16).
    if (m_LastDelay >= 0) {
      // The larger value comes first, so the change is never negative. With a jitter of 0, delays
      // of 20 and then 36 give a change of 16 and a new jitter of 1. Each status call is one step
      // of the smoothing, so the result depends on how often callers poll.
      const double change = stats.lastDelay > m_LastDelay ? stats.lastDelay - m_LastDelay : m_LastDelay - stats.lastDelay;
      m_Jitter += (change - m_Jitter) / 16.0;
    }
    m_LastDelay = stats.lastDelay;
    status.jitterTime = static_cast<uint64_t>(m_Jitter + 0.5);
    // Positive has already widened the value to 64 bits, so the multiplication cannot overflow a
    // 32-bit word.
    status.linkBandwidth = Positive(stats.receiveRate) * 8;
    status.maxDelay = Positive(stats.maxDelay);
    status.curDelay = Positive(stats.lastDelay);
    status.pktDelay = Positive(stats.pendingDelay);
    status.sndTime = Positive(stats.senderTime);
    status.rcvTime = Positive(stats.receiverTime);
    status.bufSize = Positive(stats.freeSlots);
  }
  timeval now{};
  TimeNow(&now);
  status.timeNow = static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_usec) / 1000;
  Counters_t totals = m_Totals;
  const uint64_t purged = m_Purged.load();
  // Purged pieces are counted outside m_Totals because the worker adds them without the lock. They
  // join the dropped count here, and their own base is added below to match.
  totals.dropped += purged;
  Counters_t base = m_Base;
  base.dropped += m_PurgedBase;
  status = Publishable(totals, base, status);
  if (reset) {
    // The base moves after the status was computed, so the resetting call still returns the
    // finished interval. Using the value of purged read above leaves a piece purged since then to
    // the next interval.
    m_Base = m_Totals;
    m_PurgedBase = purged;
  }
  return status;
}

// --- the worker --------------------------------------------------------------------------

void VerrinZltpTsInput::Run() {
  Lock_t lock(m_Lock);
  while (!m_Quit) {
    // Checked before anything else, so a new configuration replaces even a running session or an
    // idle state.
    if (m_AppliedGeneration != m_Generation) {
      CloseSession(lock, Vireo::ZltpErrorNone);
      // Read after CloseSession, which gives up the lock for a while: a Configure that arrived
      // meanwhile is taken up here too.
      m_AppliedGeneration = m_Generation;
      m_Configured = true;
      m_Idle = false;
      // The first attempt under a new configuration does not count as a reconnection.
      m_EverOpened = false;
      m_Error = Vireo::ZltpErrorNone;
      // CloseSession has just pushed the next attempt a second ahead; a new configuration is tried
      // at once.
      m_NextAttempt = Clock_t::now();
      m_Wake.notify_all();
      continue;
    }
    if (!m_Configured || m_Idle) {
      m_Wake.wait(lock);
      continue;
    }
    if (!m_Session) {
      if (Clock_t::now() < m_NextAttempt) {
        m_Wake.wait_until(lock, m_NextAttempt);
        continue;
      }
      OpenAndConnect(lock);
      continue;
    }
    Drain(lock);
    // The lock was released during the drain, so the state is tested again before the short pause
    // that paces the polling.
    if (m_Session && !m_Quit && m_AppliedGeneration == m_Generation)
      m_Wake.wait_for(lock, std::chrono::milliseconds(1));
  }
  // Passing m_Error keeps the last error unchanged on the way out.
  CloseSession(lock, m_Error);
  m_Wake.notify_all();
}

void VerrinZltpTsInput::OpenAndConnect(Lock_t& lock) {
  // Copied because the configuration may be replaced while the lock is released below; the
  // generation tells afterwards whether that happened.
  const Vireo::ZltpInputConfig_t config = m_Config;
  const uint64_t generation = m_AppliedGeneration;
  // An unset remote never starts a handshake: Linux would send one for 0.0.0.0 to this host.
  if (config.remoteIp == XP::CIpAddress() || config.remotePort == 0) {
    Log().warn("%s(): no remote address or port: the ZLTP input stays idle", "OpenAndConnect");
    m_Idle = true;
    m_State = Vireo::ZltpConnectionInvalid;
    return;
  }
  // Counts attempts after the first, whether or not they succeed.
  if (m_EverOpened) ++m_Totals.reconnections;
  m_EverOpened = true;
  m_State = Vireo::ZltpConnectionConnecting;
  lock.unlock();

  Vireo::ZltpConnectionError_e error = Vireo::ZltpErrorNone;
  bool refused = false;
  zltpv3_session* session = zltpv3_open(0);
  int result = session ? 0 : ZLTP_ENOMEM;
  const int32_t fec = config.mode == Vireo::ZltpModeAlternate ? 1 : 0;
  // The mask keeps the value within the positive range of a signed 32-bit option.
  const int32_t latency = static_cast<int32_t>(config.bufferTime & 0x7FFFFFFF);
  if (result == 0) result = zltpv3_setopt(session, ZLTP_OPT_FEC, &fec, sizeof fec);
  if (result == 0) result = zltpv3_setopt(session, ZLTP_OPT_LATENCY, &latency, sizeof latency);
  if (result == 0 && config.nicBandwidth != 0) {
    // Converts thousands of bits to bytes: 8000 becomes 1000000. The product is taken in 64 bits
    // and capped at the largest int32_t.
    const uint64_t bytes = static_cast<uint64_t>(config.nicBandwidth) * 1000 / 8;
    const int32_t target = static_cast<int32_t>(bytes > 0x7FFFFFFF ? 0x7FFFFFFF : (bytes ? bytes : 1));
    result = zltpv3_setopt(session, ZLTP_OPT_TARGET_BW, &target, sizeof target);
  }
  if (result == 0) {
    const int encryption = config.encryptionMode == Vireo::ZltpEncryptionAes128   ? 1
                           : config.encryptionMode == Vireo::ZltpEncryptionAes256 ? 2
                                                                                  : 0;
    const bool usePassphrase = config.authorization == Vireo::ZltpAuthorizationRequired;
    result = zltpv3_authorization(session, usePassphrase ? 1 : 0, encryption,
                                  config.key.empty() ? nullptr : config.key.c_str(),
                                  config.serialNumber.empty() ? nullptr : config.serialNumber.c_str());
    if (result != 0) {
      // The value is never named: it is the key.
      Log().warn("%s(): the key was refused by the transport (length or missing): no connection is tried",
                 "OpenAndConnect");
      refused = true;
    }
  }
  if (result == 0) {
    std::string why;
    // An empty result means the adapter was refused. That parks the worker until the next
    // configuration, since a retry would use the same name.
    const std::string device = Vireo::NetAdapter::Resolve(config.interfaceName, &why);
    if (device.empty()) {
      Log().warn("%s(): adapter refused: %s", "OpenAndConnect", why.c_str());
      result = ZLTP_ENOTFOUND;
      refused = true;
    } else if (config.localIp == XP::CIpAddress()) {
      result = zltpv3_add_interface(session, device.c_str(), 0);
    } else {
      result = zltpv3_bind(session, device.c_str(), config.localIp.GetIp().c_str(), 0, 0);
    }
  }
  // Despite its name, this mode also starts the exchange from here, with a pull request to the
  // remote address.
  const bool pull = config.connectMode == Vireo::ZltpConnectListen;
  if (result == 0) {
    PeerAddress peer;
    std::memset(&peer, 0, sizeof peer);
    std::snprintf(peer.address, sizeof peer.address, "%s", config.remoteIp.GetIp().c_str());
    peer.port = config.remotePort;
    const uint32_t timeoutMs = config.connectionTimeout ? config.connectionTimeout : DEFAULT_TIMEOUT_MS;
    // Milliseconds to microseconds: 1500 becomes 1500000. Above 2000000 ms the result is fixed at
    // 2000000000, which still fits an int.
    const int timeoutUs = static_cast<int>(timeoutMs > 2000000 ? 2000000000u : timeoutMs * 1000u);
    result = pull ? zltpv3_pull_connect(session, &peer, 1, 0, timeoutUs) : zltpv3_connect(session, &peer, 1, timeoutUs);
    if (result != 0) error = ConnectError(result, pull);
  } else {
    error = Vireo::ZltpErrorOther;
  }

  lock.lock();
  // A connect that succeeded after a new Configure or during destruction is stale, and its session
  // is closed below without being published.
  if (result == 0 && generation == m_Generation && !m_Quit) {
    m_Session = session;
    // A new session counts from zero, so its last readings do too; m_Totals carries on.
    m_SessionReceived = m_SessionLost = m_SessionGivenUp = 0;
    m_LastDelay = -1;
    m_State = Vireo::ZltpConnectionConnected;
    m_Error = Vireo::ZltpErrorNone;
    Log().info("%s(): connected", "OpenAndConnect");
    return;
  }
  m_State = Vireo::ZltpConnectionInvalid;
  // A stale success leaves the error alone.
  if (result != 0) m_Error = error;
  if (refused) m_Idle = true;
  m_NextAttempt = Clock_t::now() + std::chrono::milliseconds(RETRY_DELAY_MS);
  lock.unlock();
  // The session was never put in m_Session, so no other thread can reach it and it is closed
  // without holding the lock.
  if (session) zltpv3_close(session);
  lock.lock();
}

void VerrinZltpTsInput::Drain(Lock_t& lock) {
  // The pointer stays valid without the lock because only the worker clears m_Session or closes a
  // session.
  zltpv3_session* session = m_Session;
  m_Delivering = true;
  lock.unlock();
  int n;
  while ((n = zltpv3_recv(session, m_Piece.GetBegin(), PIECE_SIZE)) > 0) {
    // Tested before m_Forwarding, so unusable pieces are counted while stopped as well.
    if (m_Piece[0] != TS_SYNC_BYTE) {
      m_Purged.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    // While stopped, pieces are still read and discarded, so a later Start begins with current
    // data.
    if (!m_Forwarding.load()) continue;
    // One stamp serves every packet cut from this piece; DeliverExtracted reads it back from
    // m_Stamp.
    m_Stamp = XP::Time::GetTicks27M();
    m_Extractor.PutBuffer(m_Piece.Subslice(0, static_cast<unsigned int>(n)), m_Stamp);
  }
  lock.lock();
  m_Delivering = false;
  m_Wake.notify_all();
  // Zero just ends this round; a negative result is taken as the peer having left.
  if (n < 0) CloseSession(lock, Vireo::ZltpErrorRemoteDisconnected);
}

// Called with the lock held and returns with it held, but releases it around the close, so callers
// must look at shared state again.
void VerrinZltpTsInput::CloseSession(Lock_t& lock, Vireo::ZltpConnectionError_e error) {
  zltpv3_session* session = m_Session;
  if (session) {
    ChannelStats stats;
    ReadSessionCounters(stats);  // the session's last counts stay in the totals
    m_Session = nullptr;
    m_Error = error;
    m_NextAttempt = Clock_t::now() + std::chrono::milliseconds(RETRY_DELAY_MS);
  }
  m_State = Vireo::ZltpConnectionInvalid;
  if (!session) return;
  lock.unlock();
  zltpv3_close(session);
  lock.lock();
}

void VerrinZltpTsInput::DeliverExtracted(const Vireo::TsPacket& packet) { DeliverPacket(packet, m_Stamp); }

void VerrinZltpTsInput::ProcessTsExtractorStatus(const Vireo::TsExtractor::TsExtractorStatus_t& status) {
  const Clock_t::time_point now = Clock_t::now();
  // An unchanged count is passed on at most once a second, a changed one immediately. A steady run
  // of 7 packets a piece therefore gives about one call a second.
  if (status.packets == m_LastCount && now - m_LastCountSent < std::chrono::seconds(1)) return;
  m_LastCount = status.packets;
  m_LastCountSent = now;
  m_TpPerPacket(status.packets);
}
