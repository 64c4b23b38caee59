// The ACK: what the session's receive buffer holds (bitmap), one report per channel, and the
// channels' loss lists.
#include "bwe/Bwe.h"
#include "platform/Log.h"
#include "platform/Time.h"
#include "recv/LossList.h"
#include "recv/RcvBuffer.h"
#include "recv/Recv.h"
#include "session/Session.h"
#include "wire/AckCodec.h"
#include "wire/Pack.h"
#include "wire/Seq.h"

#include <cstring>
#include <time.h>

namespace zltp {

namespace {

constexpr std::memory_order kRelaxed = std::memory_order_relaxed;
// Loss words of one ACK; a later channel still writes up to its first live entry.
constexpr size_t kLossWordsBudget = 1024;
// Channels whose blocks one ACK carries: 7 always fit the payload (the worst case is 1377
// bytes); with more, successive ACKs take successive runs of 7.
constexpr int kAckRun = 7;

// Drop and received of a report scaled down together into 16 bits, keeping their ratio.
void Scale16(uint32_t drop, uint32_t received, uint16_t* outDrop, uint16_t* outReceived)
{
    const uint32_t larger = drop > received ? drop : received;
    if (larger > 0xFFFF) {
        drop = static_cast<uint32_t>(static_cast<uint64_t>(drop) * 0xFFFF / larger);
        received = static_cast<uint32_t>(static_cast<uint64_t>(received) * 0xFFFF / larger);
    }
    *outDrop = static_cast<uint16_t>(drop);
    *outReceived = static_cast<uint16_t>(received);
}

RcvBuffer* OrderingBuffer(Session* session, Channel* channel)
{
    return session->extended ? channel->rcvBuffer : session->rcvBuffer;
}

void WriteReport(Session* session, Channel* channel, AckWriter& writer, uint32_t now)
{
    AckReport report = {};
    report.rtt = channel->receiverRtt.load(kRelaxed);
    RcvBuffer* buffer = OrderingBuffer(session, channel);
    report.ordered = buffer ? RcvBufferOrdered(buffer) : 0;
    report.window = buffer ? RcvBufferSpace(buffer) : 0;
    const int32_t lost = channel->lostByGap.load(kRelaxed);
    const int32_t received = channel->received.load(kRelaxed);
    Scale16(lost > 0 ? static_cast<uint32_t>(lost) : 0, received > 0 ? static_cast<uint32_t>(received) : 0,
            &report.drop, &report.received);
    BurstPeak(channel, &report.burstPeak, &report.burstWeight);
    report.bandwidth = channel->estimator ? BweEstimate(channel->estimator) : 0;
    report.echoTime = static_cast<uint32_t>(channel->echoOffset.load(kRelaxed)) + now;
    ZLTP_LOG(4, "%d : bw : %d\n", channel->index, report.bandwidth);
    ZLTP_LOG(4, "Gen report %d , %d, win: %d, %d/%d;\n", channel->index, report.ordered, report.window,
             report.drop, report.received);
    writer.Report(channel->index, report);
}

// Writes the channel's live loss entries, dropping those the ordered point has passed. The
// walk goes on past the byte budget (writing nothing more) so every dead entry is freed.
void WriteLoss(Session* session, Channel* channel, AckWriter& writer, size_t* lossBytes)
{
    if (!channel->lossList)
        return;
    RcvBuffer* buffer = OrderingBuffer(session, channel);
    const uint32_t ordered = buffer ? RcvBufferOrdered(buffer) : 0;
    bool open = false;
    bool writing = true;
    ::pthread_mutex_lock(&channel->lossMutex);
    LossEntry* entry = channel->lossList->oldest;
    while (entry) {
        LossEntry* next = entry->next;
        // Live entries end within one window after the ordered point; anything else is
        // passed (or was never reachable) and no ACK will report it.
        if (!SeqWithinAhead(entry->last, ordered)) {
            LossListErase(channel->lossList, entry);
        } else if (writing) {
            if ((!open && !(open = writer.LossBegin(channel->index))) || !writer.LossAdd(entry->first, entry->last)) {
                writing = false;
            } else {
                ZLTP_LOG(4, "Loss pack [%d, %d] \n", entry->first, entry->last);
                *lossBytes += entry->first == entry->last ? 4 : 8;
                if (*lossBytes >= kLossWordsBudget)
                    writing = false;
            }
        }
        entry = next;
    }
    ::pthread_mutex_unlock(&channel->lossMutex);
    if (open)
        writer.LossEnd();
}

} // namespace

int RcvBufferBitmap(RcvBuffer* buffer, uint8_t* bytes, int room, uint32_t* base)
{
    std::memset(bytes, 0, static_cast<size_t>(room));
    // The timer thread does not wait for the receive thread: three short tries.
    bool locked = false;
    for (int attempt = 0; attempt < 3 && !locked; ++attempt) {
        locked = buffer->lock.TryLockRead();
        if (!locked) {
            const struct timespec pause = {0, 1000};
            ::nanosleep(&pause, nullptr);
        }
    }
    if (!locked)
        return -1;
    int bits = -1;
    const int32_t capacity = buffer->capacity;
    if (buffer->orderedSlot >= 0 && buffer->read != buffer->end) {
        auto fromRead = [&](int32_t slot) { return (slot - buffer->read + capacity) % capacity; };
        int32_t start = buffer->read;
        *base = buffer->base;
        const int32_t orderedAt = fromRead(buffer->orderedSlot);
        if (buffer->read != 0 && orderedAt > 0 && orderedAt <= fromRead(buffer->end)) {
            start = buffer->orderedSlot;
            *base = buffer->ordered;
        }
        const int32_t span = (buffer->end - start + capacity) % capacity;
        bits = span < room * 8 ? span : room * 8;
        int32_t slot = start;
        for (int i = 0; i < bits; ++i) {
            if (buffer->slots[slot])
                bytes[i / 8] = static_cast<uint8_t>(bytes[i / 8] | (1u << (i % 8)));
            slot = slot + 1 == capacity ? 0 : slot + 1;
        }
    }
    buffer->lock.UnlockRead();
    return bits;
}

Pack* GenerateAck(Session* session)
{
    const uint32_t room = static_cast<uint32_t>(session->payloadSize > 0 ? session->payloadSize : 1400);
    Pack* ack = PackNew(room, 0, 0);
    if (!ack)
        return nullptr;
    const uint32_t now = MsSince(&session->startTime);
    ack->type = PACK_ACK;
    ack->sessionId = session->sessionId;
    ack->extended = session->extended;
    ack->session = session;
    ack->timestamp = ack->creationTime = now;
    ack->payloadOffset = kStagingSize;

    AckWriter writer(PackPayload(ack), room);
    const uint16_t serial = session->ackSerialOwn++;
    const uint32_t ordered = session->rcvBuffer ? RcvBufferOrdered(session->rcvBuffer) : 0;
    ZLTP_LOG(4, "Gen ack %d , %d\n", serial, ordered);
    writer.Head(serial, ordered);

    uint8_t bitmap[kAckBitmapMaxBytes];
    uint32_t base = 0;
    const int bits = session->rcvBuffer ? RcvBufferBitmap(session->rcvBuffer, bitmap, kAckBitmapMaxBytes, &base) : -1;
    if (bits > 0)
        writer.Bitmap(base, bitmap, static_cast<uint32_t>(bits));

    int count = session->channelCount.load(kRelaxed);
    if (count > kMaxChannels)
        count = kMaxChannels;
    int start = 0, run = count;
    if (count > kAckRun) {
        start = session->ackRunStart.load(kRelaxed) % count;
        run = kAckRun;
        session->ackRunStart.store((start + kAckRun) % count, kRelaxed);
    }
    for (int i = 0; i < run; ++i)
        WriteReport(session, &session->channels[(start + i) % count], writer, now);
    size_t lossBytes = 0;
    for (int i = 0; i < run; ++i)
        WriteLoss(session, &session->channels[(start + i) % count], writer, &lossBytes);
    ack->payloadLength = static_cast<uint32_t>(writer.Length());
    return ack;
}

} // namespace zltp
