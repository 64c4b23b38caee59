/*
 * Stores option values in a live session and reads back its statistics and peer addresses.
 * SetOption checks a value, then either writes it to a session field or hands it to a helper that
 * also updates ports, channels or threads; GetOption fills caller-supplied records. Values arrive
 * as untyped bytes and are mostly copied out with memcpy, so they need no alignment. Counters are
 * separate relaxed atomics, so a statistics record gathers readings taken one after another, not a
 * single instant. Peer addresses are larger than one atomic and are copied under the session's
 * send mutex.
 */
#include "api/Options.h"

#include "crypto/Auth.h"
#include "platform/CpuAffinity.h"
#include "platform/Time.h"
#include "recv/RcvBuffer.h"
#include "send/Send.h"
#include "session/Session.h"
#include "session/SessionOps.h"
#include "zltp/zltpv3.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>

namespace zltp {

namespace {

constexpr std::memory_order kRelaxed = std::memory_order_relaxed;
// Kept as int so that comparisons with the caller's length are signed: a negative length then
// counts as too small instead of turning into a huge unsigned number.
constexpr int kStatsSize = static_cast<int>(sizeof(ChannelStats));
constexpr int kNamedSize = 68;  // interface name (64 bytes), then an s32

// Reads four bytes whatever length the caller gave, so even a flag option needs a whole int behind
// its pointer.
int32_t Int(const void* value)
{
    int32_t v;
    std::memcpy(&v, value, sizeof v);
    return v;
}

// The name and s32 of a 68-byte record; false when the name is not terminated in its 64 bytes.
bool Named(const void* value, char name[64], int32_t* number)
{
    // The name is copied before it is tested, so after a false result it may lack its terminator
    // and must not be used as a string.
    std::memcpy(name, value, 64);
    std::memcpy(number, static_cast<const uint8_t*>(value) + 64, sizeof *number);
    return ::strnlen(name, 64) < 64;
}

// Ports and channels each hold their own priority, so both are updated. A name that matches no
// port with a queue returns ZLTP_ENOTFOUND before any channel is touched.
int SetPriority(Session* s, const char* name, int32_t priority)
{
    bool found = false;
    for (int i = 0; i < s->portCount && i < kMaxPorts; ++i) {
        Port& port = s->ports[i];
        // strncmp stops at the size of the field, so a longer name with the same beginning could
        // compare equal; the strlen test rules that out.
        if (port.queue && std::strncmp(port.interfaceName, name, sizeof port.interfaceName) == 0 &&
            std::strlen(name) < sizeof port.interfaceName) {
            port.priority = priority;
            found = true;
        }
    }
    if (!found)
        return ZLTP_ENOTFOUND;
    const int count = s->channelCount.load(kRelaxed);
    for (int i = 0; i < count && i < kMaxChannels; ++i) {
        Channel& channel = s->channels[i];
        // No length test is needed here: the name has already passed it in the port loop, or the
        // function would have returned.
        if (channel.port && std::strncmp(channel.port->interfaceName, name, sizeof channel.port->interfaceName) == 0)
            channel.priority = priority;
    }
    // The new priorities can leave the channels out of order, so they are sorted once after all of
    // them are changed.
    ChannelsSortByPriority(s);
    return 0;
}

int SetCpuSet(Session* s, const void* value, int length)
{
    if (length != static_cast<int>(sizeof(CpuSet)))
        return ZLTP_EINVAL;
    CpuSet set;
    std::memcpy(&set, value, sizeof set);
    // The count must stay inside the 256 numbers the record holds.
    if (set.count < 1 || set.count > 256)
        return ZLTP_EINVAL;
    // Stored only after both checks, so a refused record leaves the earlier set in place.
    s->cpuSet = set;
    const int32_t state = s->state.load(kRelaxed);
    // Threads that already run get the new set at once; in other states it is only stored. The
    // range test relies on the numeric order of the state constants.
    if (state >= STATE_LISTENING && state <= STATE_ESTABLISHED) {
        // Each flag guards its thread handle, which means nothing until the thread has been
        // started. The outcome of applying the set is not returned.
        if (s->recvRunning)
            ApplyCpuAffinity(&s->cpuSet, s->recvThread);
        if (s->timerRunning)
            ApplyCpuAffinity(&s->cpuSet, s->timerThread);
    }
    return 0;
}

void Max(int32_t* into, int32_t value)
{
    if (value > *into)
        *into = value;
}

// Adds one channel's counters in by the sum rules (maximum or total).
void AddChannel(ChannelStats* r, const Channel& c)
{
    // Round-trip times take the maximum and counters and rates add up: channels with rtt 40 and 70
    // give 70, while send rates of 1000 and 500 give 1500. The record must start from zeros.
    Max(&r->receiverRtt, c.receiverRtt.load(kRelaxed));
    r->lostByGap += c.lostByGap.load(kRelaxed);
    r->givenUp += c.givenUp.load(kRelaxed);
    r->received += c.received.load(kRelaxed);
    r->receiveRate += c.receiveRate.load(kRelaxed);
    r->receivedTotal += c.totalReceived.load(kRelaxed);
    // The cast keeps the low 32 bits and unsigned sums wrap, so a total of 4294967301 reads as 5.
    r->lostTotal += static_cast<uint32_t>(c.totalLost.load(kRelaxed));
    r->givenUpTotal += static_cast<uint32_t>(c.totalGivenUp.load(kRelaxed));
    Max(&r->rtt, c.rtt.load(kRelaxed));
    r->peerDrop += c.reportDrop.load(kRelaxed);
    r->peerReceived += c.reportReceived.load(kRelaxed);
    r->sendRate += c.sendRate.load(kRelaxed);
}

// These values belong to the session, not to a channel, so they are assigned rather than added,
// and once per request is enough.
void SessionWords(Session* s, ChannelStats* r)
{
    r->maxDelay = s->maxDelay.load(kRelaxed);
    r->lastDelay = s->lastDelay.load(kRelaxed);
    r->pendingDelay = s->pendingDelay.load(kRelaxed);
    r->senderTime = s->senderTime.load(kRelaxed);
    r->receiverTime = s->receiverTime.load(kRelaxed);
    // Before the receive buffer exists, the free space reads 0; likewise the age below stays 0
    // until the start time has been set.
    r->freeSlots = s->rcvBuffer ? static_cast<int32_t>(RcvBufferSpace(s->rcvBuffer)) : 0;
    r->sessionAge = s->initialised ? static_cast<int32_t>(MsSince(&s->startTime)) : 0;
}

int32_t LinkStatus(Session* s, const Channel& c)
{
    if (c.state.load(kRelaxed) != CHANNEL_CONNECTED)
        return 0;
    // Both terms count milliseconds from the session's start. At 10000 with the last packet at
    // 7500 the silence is 2500 and the result 1; with it at 7000 the silence is exactly 3000 and
    // the result 2.
    const int32_t silent = static_cast<int32_t>(MsSince(&s->startTime) - c.lastReceive.load(kRelaxed));
    return silent < 3000 ? 1 : 2;
}

// The request picks one of three forms. A name sums the channels of that interface; an empty name
// with a length of exactly 208 sums all channels; an empty name with more room gives one record
// per channel.
int Statistics(Session* s, uint8_t* out, int* length)
{
    if (*length < kStatsSize)
        return ZLTP_EINVAL;
    ChannelStats r;
    // The buffer is input as well as output: its first 64 bytes select the interface, so the
    // caller must set them, if only to an empty name.
    std::memcpy(&r, out, sizeof r);
    const int count = s->channelCount.load(kRelaxed);
    if (r.interfaceName[0] != 0) {
        if (::strnlen(r.interfaceName, sizeof r.interfaceName) >= sizeof r.interfaceName)
            return ZLTP_EINVAL;
        // Clears all but the name, so leftovers in the caller's buffer do not enter the sums and
        // the name is returned with the result.
        std::memset(reinterpret_cast<uint8_t*>(&r) + sizeof r.interfaceName, 0, sizeof r - sizeof r.interfaceName);
        bool matched = false;
        for (int i = 0; i < count && i < kMaxChannels; ++i) {
            const Channel& c = s->channels[i];
            if (!c.port || std::strncmp(c.port->interfaceName, r.interfaceName, sizeof c.port->interfaceName) != 0 ||
                std::strlen(r.interfaceName) >= sizeof c.port->interfaceName)
                continue;
            AddChannel(&r, c);
            // Assigned, not combined: with several channels on one interface, the last in the
            // table decides.
            r.linkStatus = LinkStatus(s, c);
            matched = true;
        }
        SessionWords(s, &r);
        // Written even when no channel matched, so ZLTP_ENOTFOUND still comes with the session's
        // own values and zero counters.
        std::memcpy(out, &r, sizeof r);
        *length = kStatsSize;
        return matched ? 0 : ZLTP_ENOTFOUND;
    }
    if (*length == kStatsSize) {
        std::memset(&r, 0, sizeof r);
        for (int i = 0; i < count && i < kMaxChannels; ++i)
            AddChannel(&r, s->channels[i]);
        SessionWords(s, &r);
        std::memcpy(out, &r, sizeof r);
        return 0;
    }
    // Whole records only: a length of 500 has room for 2, so three channels yield two records and
    // a returned length of 416. Without channels the length becomes 0.
    const int n = count < *length / kStatsSize ? count : *length / kStatsSize;
    for (int i = 0; i < n; ++i) {
        std::memset(&r, 0, sizeof r);
        AddChannel(&r, s->channels[i]);
        // The session's values go into the first record alone; later records hold zeros there.
        if (i == 0)
            SessionWords(s, &r);
        std::memcpy(out + i * kStatsSize, &r, sizeof r);
    }
    *length = kStatsSize * n;
    return 0;
}

// Writes one PeerAddress per channel, in table order, as far as whole records fit. The first four
// bytes of the buffer are input: non-zero asks for every address in IPv6 form, zero for IPv4 form
// where possible.
int Peers(Session* s, uint8_t* out, int* length)
{
    if (*length < 0)
        return ZLTP_EINVAL;
    int32_t wantV6 = 0;
    if (*length >= static_cast<int>(sizeof(int32_t)))
        std::memcpy(&wantV6, out, sizeof wantV6);
    const int count = s->channelCount.load(kRelaxed);
    const int room = *length / static_cast<int>(sizeof(PeerAddress));
    const int n = count < room ? count : room;
    for (int i = 0; i < n; ++i) {
        ::pthread_mutex_lock(&s->sendMutex);
        // Copied under the lock so that the text and port come from one consistent address; the
        // formatting then runs without holding up other users of the mutex.
        const struct sockaddr_storage address = s->channels[i].peerAddress;
        ::pthread_mutex_unlock(&s->sendMutex);
        PeerAddress record;
        // Zeros give family 0 (IPv4) by default and clear the padding. An address of neither
        // family leaves the record empty, which keeps record i in step with channel i.
        std::memset(&record, 0, sizeof record);
        if (address.ss_family == AF_INET6) {
            const auto& in6 = reinterpret_cast<const struct sockaddr_in6&>(address);
            record.port = ntohs(in6.sin6_port);
            const bool mapped = IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr);
            // An IPv4-mapped address carries the IPv4 address in its last four bytes, so those
            // alone are printed unless IPv6 form was asked for.
            if (!wantV6 && mapped) {
                ::inet_ntop(AF_INET, in6.sin6_addr.s6_addr + 12, record.address, sizeof record.address);
            } else {
                record.family = 1;
                ::inet_ntop(AF_INET6, &in6.sin6_addr, record.address, sizeof record.address);
            }
        } else if (address.ss_family == AF_INET) {
            const auto& in = reinterpret_cast<const struct sockaddr_in&>(address);
            record.port = ntohs(in.sin_port);
            if (wantV6) {
                // Builds the mapped form: ten zero bytes, two of 0xFF, then the four IPv4 bytes,
                // already in network order.
                struct in6_addr mapped = {};
                mapped.s6_addr[10] = mapped.s6_addr[11] = 0xFF;
                std::memcpy(mapped.s6_addr + 12, &in.sin_addr, 4);
                record.family = 1;
                ::inet_ntop(AF_INET6, &mapped, record.address, sizeof record.address);
            } else {
                ::inet_ntop(AF_INET, &in.sin_addr, record.address, sizeof record.address);
            }
        }
        std::memcpy(out + i * static_cast<int>(sizeof record), &record, sizeof record);
    }
    *length = static_cast<int>(sizeof(PeerAddress)) * n;
    return 0;
}

} // namespace

int SetOption(Session* s, int option, const void* value, int length)
{
    if (option < 0 || option > ZLTP_OPT_LAST)
        return ZLTP_EOPTION;
    switch (option) {
    case ZLTP_OPT_SNDBUF:
        if (Int(value) < 1)
            return ZLTP_EINVAL;
        s->sndBufferSize = Int(value);
        return 0;
    // Writes the same field as ZLTP_OPT_SNDBUF but without the lower bound; whichever was set last
    // holds.
    case ZLTP_OPT_SNDBUF_RAW:
        s->sndBufferSize = Int(value);
        return 0;
    case ZLTP_OPT_RCVBUF:
        s->rcvBufferSize = Int(value);
        return 0;
    case ZLTP_OPT_EXTENDED:
        // Only the low byte of a flag counts: 1 turns it on, but 256 has a zero low byte and turns
        // it off. The flags below follow the same rule.
        s->extended = static_cast<uint8_t>(Int(value) & 0xFF) != 0;
        return 0;
    case ZLTP_OPT_FEC:
        s->fec.store((Int(value) & 0xFF) != 0, kRelaxed);
        return 0;
    case ZLTP_OPT_OVERLOAD:
        s->overload.store((Int(value) & 0xFF) != 0, kRelaxed);
        return 0;
    case ZLTP_OPT_NODELAY:
        s->noDelay.store((Int(value) & 0xFF) != 0, kRelaxed);
        return 0;
    case ZLTP_OPT_DELAY_REPORT:
        s->delayReport.store((Int(value) & 0xFF) != 0, kRelaxed);
        return 0;
    case ZLTP_OPT_TARGET_BW:
        if (Int(value) < 1)
            return ZLTP_EINVAL;
        s->targetBandwidth = Int(value);
        return 0;
    case ZLTP_OPT_LATENCY:
        if (Int(value) < 0)
            return ZLTP_EINVAL;
        s->latency = Int(value);
        return 0;
    case ZLTP_OPT_ACCEPT_CB:
        // Takes function and user pointer together. The length is not consulted, so value must
        // point to a complete record.
        std::memcpy(&s->acceptCallback, value, sizeof s->acceptCallback);
        return 0;
    case ZLTP_OPT_BANDWIDTH_CB:
        std::memcpy(&s->bandwidthCallback, value, sizeof s->bandwidthCallback);
        return 0;
    case ZLTP_OPT_AUTH:
        return SetAuthorization(s, value, length);
    case ZLTP_OPT_ENCRYPTION:
        return SetEncryption(s, Int(value));
    case ZLTP_OPT_PASSPHRASE:
        // No length is passed on, so the pass phrase must be zero-terminated.
        return SetPassphrase(s, static_cast<const char*>(value));
    case ZLTP_OPT_SOCK_SNDBUF:
        s->socketSendBufferSize = Int(value);
        return 0;
    case ZLTP_OPT_SOCK_RCVBUF:
        s->socketReceiveBufferSize = Int(value);
        return 0;
    case ZLTP_OPT_DELAY_LOG:
        // Here value is the stream itself, not a pointer to one. The session keeps the pointer, so
        // the stream must stay open while the session may write to it.
        s->delayLog = static_cast<FILE*>(const_cast<void*>(value));
        return 0;
    case ZLTP_OPT_PACING: {
        // A longer record is accepted and its tail ignored, whereas ZLTP_OPT_PRIORITY below
        // demands exactly 68 bytes.
        if (length < kNamedSize)
            return ZLTP_EINVAL;
        char name[64];
        int32_t rate;
        if (!Named(value, name, &rate))
            return ZLTP_EINVAL;
        return SetPortRate(s, name, rate);
    }
    case ZLTP_OPT_SOCKET_OPS:
        // The exact size is required because the whole table of function pointers is replaced in
        // one copy.
        if (length != static_cast<int>(sizeof(SocketOps)))
            return ZLTP_EINVAL;
        std::memcpy(&s->socketOps, value, sizeof s->socketOps);
        return 0;
    case ZLTP_OPT_PRIORITY: {
        if (length != kNamedSize)
            return ZLTP_EINVAL;
        char name[64];
        int32_t priority;
        if (!Named(value, name, &priority))
            return ZLTP_EINVAL;
        return SetPriority(s, name, priority);
    }
    case ZLTP_OPT_CPUSET:
        return SetCpuSet(s, value, length);
    default:
        return ZLTP_EOPTION;  // 1, 3, 4, 7, 20
    }
}

int GetOption(Session* s, int option, void* record, int* length)
{
    // Any option other than these two gives ZLTP_ENOTFOUND, not the ZLTP_EOPTION that SetOption
    // uses, and leaves the record and length untouched.
    switch (option) {
    case ZLTP_OPT_STATS:
        return Statistics(s, static_cast<uint8_t*>(record), length);
    case ZLTP_OPT_PEERS:
        return Peers(s, static_cast<uint8_t*>(record), length);
    default:
        return ZLTP_ENOTFOUND;
    }
}

} // namespace zltp
