// Channel choice and per-channel budgets.
#include "platform/Log.h"
#include "send/Send.h"
#include "session/Session.h"

namespace zltp {

namespace {

// Relaxed order suffices because each value is read and written on its own; no code here infers
// one atomic's state from another's.
constexpr std::memory_order kRelaxed = std::memory_order_relaxed;

// The session's channel order: by priority, index order among equals.
Channel* OrderAt(Session* session, int position)
{
    // A null entry falls back to the channel at the same index, so callers always get a channel
    // for a position below the count.
    Channel* channel = __atomic_load_n(&session->channelOrder[position], __ATOMIC_RELAXED);
    return channel ? channel : &session->channels[position];
}

int ChannelTotal(const Session* session)
{
    const int count = session->channelCount.load(kRelaxed);
    // The cap keeps positions inside the channel arrays and inside usable[kMaxChannels] in
    // ScheduleSubChannel.
    return count > kMaxChannels ? kMaxChannels : count;
}

bool Usable(const Channel* channel)
{
    return channel->state.load(kRelaxed) == CHANNEL_CONNECTED && channel->port &&
           channel->port->state.load(kRelaxed) == PORT_RUNNING;
}

bool Inflated(const Channel* channel)
{
    return RttInflated(channel->minRtt.load(kRelaxed), channel->rtt.load(kRelaxed));
}

} // namespace

bool RttInflated(int32_t minRtt, int32_t rtt)
{
    if (rtt <= minRtt)
        return false;
    // With a minimum of 80 the allowance is 100, so 180 is not inflated and 181 is; with a minimum
    // of 300 the limit is 500.
    const int32_t allowed = minRtt <= 100 ? 100 : minRtt <= 500 ? 200 : 300;
    return rtt - minRtt > allowed;
}

// Charges the length to the returned channel at once, so the next call already sees it against the
// budget. Null means the caller must drop the data.
Channel* SelectSubflow(Session* session, int length)
{
    const int count = ChannelTotal(session);
    if (count < 1)
        return nullptr;
    const bool overload = session->overload.load(kRelaxed) != 0;
    if (count == 1) {
        Channel* only = OrderAt(session, 0);
        const int32_t budget = only->budget.load(kRelaxed);
        const int32_t used = only->used.load(kRelaxed);
        // A lone channel refuses only when all four conditions hold. With budget 10000 and 9000
        // used, 1000 more bytes are refused under overload with an inflated RTT. A budget of 0
        // never refuses.
        if (overload && Inflated(only) && budget != 0 && used + length >= budget) {
            ZLTP_LOG(2, "Overload %d , %d, rtt min: %d, cur: %d\n", used, budget,
                     only->minRtt.load(kRelaxed), only->rtt.load(kRelaxed));
            return nullptr;
        }
        only->used.fetch_add(length, kRelaxed);
        return only;
    }

    // The stored position may lie beyond a channel count that has since shrunk, so it is checked
    // before use.
    int last = session->lastSelected.load(kRelaxed);
    if (last < 0 || last >= count)
        last = 0;
    auto withinBudget = [&](const Channel* c) {
        return Usable(c) && c->used.load(kRelaxed) + length <= c->budget.load(kRelaxed);
    };
    auto notInflated = [&](const Channel* c) { return Usable(c) && (!overload || !Inflated(c)); };
    int chosen = -1;
    // Round robin in two rounds: the first two passes demand room in the budget, the last two
    // ignore it but, under overload, reject inflated channels. With last 1 of 4 channels,
    // positions are tried in the order 2, 3, 0, 1.
    for (int pass = 0; pass < 4 && chosen < 0; ++pass) {
        // Passes 1 and 3 look after the last selected channel, 2 and 4 from the first up to it.
        const int from = pass % 2 == 0 ? last + 1 : 0;
        const int to = pass % 2 == 0 ? count : last + 1;
        for (int i = from; i < to; ++i) {
            const Channel* c = OrderAt(session, i);
            if (pass < 2 ? withinBudget(c) : notInflated(c)) {
                chosen = i;
                break;
            }
        }
    }
    // Without overload the later passes ask only for a usable channel, so getting here means there
    // is none. Position 0 is still returned; SubflowSend queues nothing if its port is not
    // running.
    if (chosen < 0) {
        if (overload)
            return nullptr;
        chosen = 0;
    }
    session->lastSelected.store(chosen, kRelaxed);
    Channel* channel = OrderAt(session, chosen);
    channel->used.fetch_add(length, kRelaxed);
    return channel;
}

// Budgets are rebuilt from zero on each call, from the channels' estimates and a target.
// SelectSubflow then spends against them.
void ScheduleSubChannel(Session* session)
{
    const int count = ChannelTotal(session);
    if (count < 1)
        return;
    if (count == 1) {
        Channel* only = OrderAt(session, 0);
        only->budget.store(only->estimate.load(kRelaxed), kRelaxed);
        return;
    }
    const int32_t sendingRate = session->sendingRate.load(kRelaxed);
    const int64_t target = sendingRate > 0 ? sendingRate : session->targetBandwidth;
    // Usability is sampled once, so both one-priority steps below judge a channel alike.
    bool usable[kMaxChannels];
    for (int i = 0; i < count; ++i) {
        usable[i] = Usable(OrderAt(session, i));
        // Channels not reached below keep this 0, which makes SelectSubflow pass them over in its
        // budget rounds.
        OrderAt(session, i)->budget.store(0, kRelaxed);
    }
    int64_t total = 0;

    // The order is sorted with the highest priority first, so comparing the two ends is enough to
    // tell whether priorities differ.
    if (OrderAt(session, count - 1)->priority < OrderAt(session, 0)->priority) {
        // Priority groups: the highest takes its estimates, each further group what is left.
        const int32_t highest = OrderAt(session, 0)->priority;
        int64_t remaining = 0;
        for (int i = 0; i < count; ++i) {
            Channel* c = OrderAt(session, i);
            const int64_t estimate = c->estimate.load(kRelaxed);
            int64_t budget = estimate;
            if (c->priority != highest) {
                // Position 0 has the highest priority and never gets here, so i - 1 is valid. With
                // target 1000 and estimates 600, 500 and 300 in three groups, the budgets become
                // 600, 400 and 0.
                if (c->priority != OrderAt(session, i - 1)->priority) {
                    remaining = target - total;
                    if (remaining < 1)
                        break;
                }
                budget = estimate < remaining ? estimate : remaining;
            }
            c->budget.store(static_cast<int32_t>(budget), kRelaxed);
            total += budget;
        }
        return;
    }

    // One priority: healthy channels with reports take their estimates, then others in
    // order until the target is met.
    for (int i = 0; i < count; ++i) {
        Channel* c = OrderAt(session, i);
        if (usable[i] && c->reportReceived > 0 && c->lossPerMille.load(kRelaxed) <= 20 &&
            c->rtt.load(kRelaxed) <= 150) {
            c->budget.store(c->estimate.load(kRelaxed), kRelaxed);
            total += c->estimate.load(kRelaxed);
        }
    }
    // Adds whole estimates, so the total may pass the target: with target 1000, 400 from healthy
    // channels, then 500 and 300, it ends at 1200.
    while (total < target) {
        Channel* next = nullptr;
        for (int i = 0; i < count && !next; ++i) {
            Channel* c = OrderAt(session, i);
            // Budget 0 marks a channel not yet taken. The estimate must be above 0, or the channel
            // would keep budget 0 and be picked again without end.
            if (usable[i] && c->budget.load(kRelaxed) == 0 && c->estimate.load(kRelaxed) > 0 &&
                (c->rtt.load(kRelaxed) <= 500 || !Inflated(c)))
                next = c;
        }
        if (!next)
            break;
        next->budget.store(next->estimate.load(kRelaxed), kRelaxed);
        total += next->estimate.load(kRelaxed);
    }
    for (int i = 0; i < count; ++i) {
        const Channel* c = OrderAt(session, i);
        ZLTP_LOG(4, "Channel bpw: %d; ebw: %d , total: %d\n", c->budget.load(kRelaxed),
                 c->estimate.load(kRelaxed), static_cast<int32_t>(total));
    }
}

} // namespace zltp
