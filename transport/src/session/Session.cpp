#include "session/Session.h"

#include "api/Registry.h"
#include "crypto/Cipher.h"
#include "fec/PacketBucket.h"
#include "platform/SeqSet.h"
#include "platform/SessionId.h"
#include "platform/Socket.h"
#include "platform/Time.h"
#include "recv/AckRecord.h"
#include "send/SndBuffer.h"
#include "session/SessionOps.h"
#include "wire/Pack.h"
#include "zltp/zltpv3.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace zltp {

Channel* ChannelFind(Session* session, int index)
{
    // Acquire: a channel is made before the count that shows it is published.
    int count = session->channelCount.load(std::memory_order_acquire);
    if (count > kMaxChannels)
        count = kMaxChannels;
    for (int i = 0; i < count; ++i)
        if (session->channels[i].index == index)
            return &session->channels[i];
    return nullptr;
}

static void Defaults(Session* s)
{
    s->handshakeInterval = 100000;
    s->mtu = 1500;
    s->payloadSize = s->mtu - 100;
    s->statPeriod = 250000;
    s->ratePeriod = 1000000;
    s->ackInterval = 50000;
    s->rcvBufferSize = 32768;
    s->sndBufferSize = 32768;
    s->timerTick = 10000;
    s->echoWindow = 5000;
    s->earlyAckSpacing = 20000;
    s->deliveredCapacity = 32;
    s->idlePeriod = 100000;
    s->holeWait = 3000;
    s->fec = 0;
    s->noDelay = 1;
    s->redundancy = 1;
    s->delayReport = 0;
    s->overload = 1;
    s->socketOps = DefaultSocketOps();
}

// A session made by a listening session starts with the listener's settings.
static void Inherit(Session* s, const Session* parent)
{
    s->handshakeInterval = parent->handshakeInterval;
    s->mtu = parent->mtu;
    s->payloadSize = s->mtu - 100;
    s->statPeriod = parent->statPeriod;
    s->ratePeriod = parent->ratePeriod;
    s->ackInterval = parent->ackInterval;
    s->rcvBufferSize = parent->rcvBufferSize;
    s->sndBufferSize = parent->sndBufferSize;
    s->timerTick = parent->timerTick;
    s->echoWindow = parent->echoWindow;
    s->earlyAckSpacing = parent->earlyAckSpacing;
    s->deliveredCapacity = parent->deliveredCapacity;
    s->idlePeriod = parent->idlePeriod;
    s->holeWait = parent->holeWait;
    s->latency = parent->latency;
    s->portRateDefault = parent->portRateDefault;
    s->fec = parent->fec.load();
    s->noDelay = parent->noDelay.load();
    s->redundancy = parent->redundancy.load();
    s->delayReport = parent->delayReport.load();
    s->overload = parent->overload.load();
    s->delayLog = parent->delayLog;
    s->socketOps = parent->socketOps;
    // The listener deciphers what the child's peer sends; the child's replies must be
    // enciphered the same way (options 12 and 13 are taken over as well).
    s->encryptionMode = parent->encryptionMode;
    std::memcpy(s->key, parent->key, sizeof s->key);
    s->keyLength = parent->keyLength;
}

Session* SessionNew(Session* parent)
{
    Session* s = new (std::nothrow) Session();
    if (!s)
        return nullptr;
    if (parent) {
        Inherit(s, parent);
        s->parent = parent;
    } else {
        Defaults(s);
    }
    ::pthread_mutex_init(&s->sendMutex, nullptr);
    ::pthread_mutex_init(&s->deliveredMutex, nullptr);
    ::pthread_mutex_init(&s->recvMutex, nullptr);
    ::pthread_mutex_init(&s->nackMutex, nullptr);
    ::pthread_mutex_init(&s->setupMutex, nullptr);
    SemaphoreInit(&s->connectSemaphore, 0);
    SemaphoreInit(&s->childSemaphore, 0);
    LinkInit(&s->acceptedChildren);
    LinkInit(&s->newChildren);
    LinkInit(&s->parentLink);
    if (!parent)
        s->sessionId = SessionIdNew();
    RegistryAdd(s);
    return s;
}

int SessionInitBuffers(Session* s)
{
    if (s->initialised)
        return 0;
    if (s->rcvBufferSize < 1 || s->sndBufferSize < 1 || s->deliveredCapacity < 1)
        return ZLTP_EINVAL;
    s->rcvBuffer = RcvBufferNew(s->rcvBufferSize, 0);
    s->deliveredRing = static_cast<Pack**>(
        std::calloc(static_cast<size_t>(s->deliveredCapacity), sizeof(Pack*)));
    s->nackList = SeqSetNew();
    s->sndBuffer = SndBufferNew(s->sndBufferSize);
    s->fecStore = PacketBucketNew(s->rcvBufferSize);
    s->ackRing = AckRecordRingNew();
    if (!s->rcvBuffer || !s->deliveredRing || !s->nackList || !s->sndBuffer || !s->fecStore || !s->ackRing) {
        RcvBufferDelete(s->rcvBuffer, true);
        std::free(s->deliveredRing);
        SeqSetFree(s->nackList);
        SndBufferFree(s->sndBuffer);
        PacketBucketDelete(s->fecStore);
        AckRecordRingFree(s->ackRing);
        s->ackRing = nullptr;
        s->rcvBuffer = nullptr;
        s->deliveredRing = nullptr;
        s->nackList = nullptr;
        s->sndBuffer = nullptr;
        s->fecStore = nullptr;
        return ZLTP_ENOMEM;
    }
    s->deliveredCount = 0;
    // Nothing delivered yet: the number before the delivery buffer's base, so a lost first
    // packet is waited for like any other hole.
    s->lastDelivered = (0u - 1u) & 0x7FFFFFFFu;
    struct timeval now;
    TimeNowMono(&now);
    s->startTime = now;
    s->ackTimer = now;
    s->lastReport = now;
    s->retransTimer = now;
    s->rateTimer = now;
    s->statTimer = now;
    TimeAddUsec(&s->statTimer, s->statPeriod);
    s->lastSend = 0;
    s->lastReceive = 0;
    s->initialised = 1;
    return 0;
}

void SessionFree(Session* s)
{
    if (!s)
        return;
    RegistryRemove(s);
    // Ports still open (a session never connected) are stopped first, so no send thread
    // outlives what it reaches; a closed session's ports were stopped by close.
    for (int i = 0; i < s->portCount && i < kMaxPorts; ++i)
        PortClose(s, &s->ports[i]);
    // Every thread that read the ports has ended.
    for (int i = 0; i < kMaxPorts; ++i)
        PortDropRecords(&s->ports[i]);
    if (s->initialised) {
        SeqSetFree(s->nackList);
        SndBufferFree(s->sndBuffer);
        s->sndBuffer = nullptr;
        // Each filed repair packet is released once, whatever number of buckets list it.
        PacketBucketDelete(s->fecStore);
        s->fecStore = nullptr;
        // The ring holds a reference on each packet it keeps.
        for (int32_t i = 0; i < s->deliveredCount; ++i)
            PackRelease(s->deliveredRing[i]);
        std::free(s->deliveredRing);
        s->nackList = nullptr;
        s->deliveredRing = nullptr;
        s->deliveredCount = 0;
        AckRecordRingFree(s->ackRing);
        s->ackRing = nullptr;
    }
    CipherFree(s->sendCipher);
    CipherFree(s->recvCipher);
    s->sendCipher = s->recvCipher = nullptr;
    OPENSSL_cleanse(s->key, sizeof s->key);
    OPENSSL_cleanse(s->iv, sizeof s->iv);
    ::pthread_mutex_destroy(&s->recvMutex);
    ::pthread_mutex_destroy(&s->deliveredMutex);
    ::pthread_mutex_destroy(&s->sendMutex);
    ::pthread_mutex_destroy(&s->nackMutex);
    ::pthread_mutex_destroy(&s->setupMutex);
    if (s->initialised) {
        int channels = s->channelCount.load();
        for (int i = 0; i < channels && i < kMaxChannels; ++i)
            ChannelFree(&s->channels[i]);
        RcvBufferDelete(s->rcvBuffer, true);
        s->rcvBuffer = nullptr;
    }
    s->initialised = 0;
    delete s;
}

SndBuffer* SessionSndBuffer(Session* s)
{
    return s->extended ? s->sndBuffer : s->channels[0].sndBuffer;
}

} // namespace zltp
