/*
 * Recovers lost data packets from repair packets and hands them to the session. A repair packet
 * first has the members the session holds XORed out; if one member is left it becomes that packet,
 * otherwise it is filed in the session's fecStore. Each data packet, received or rebuilt, is then
 * tried against that store, and what it completes is inserted and tried in turn. A rebuilt record
 * is checked against the member number it should carry before the session sees it.
 */
#include "fec/FecReceive.h"

#include "fec/Anc.h"
#include "fec/PacketBucket.h"
#include "platform/List.h"
#include "session/Session.h"
#include "session/SessionOps.h"
#include "wire/AncOption.h"
#include "wire/Pack.h"
#include "zltp/zltpv3.h"

namespace zltp {

namespace {

// A rebuilt record the session may take: the number it stands for and (extended header) a
// channel that exists; SessionInsertPacket would look up a channel that does not.
bool RebuiltValid(Session* session, const Pack* rebuilt, uint32_t member)
{
    if (rebuilt->streamSeqno != member)
        return false;
    if (session->extended && !ChannelFind(session, rebuilt->chanIndex))
        return false;
    return true;
}

// Inserts a rebuilt record: true when the session took it (the caller keeps its reference).
bool InsertRebuilt(Session* session, Pack* rebuilt)
{
    if (session->extended && !ChannelFind(session, rebuilt->chanIndex)) {
        session->fecRebuiltRefused.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    return SessionInsertPacket(session, rebuilt) == 0;
}

bool HasDuplicate(const AncMembers* members)
{
    for (int32_t i = 0; i < members->count; ++i)
        for (int32_t j = i + 1; j < members->count; ++j)
            if (members->members[i] == members->members[j])
                return true;
    return false;
}

} // namespace

int FecReceive(Session* session, Pack* pack)
{
    if (pack->type == PACK_DATA)
        return FecOnData(session, pack);
    if (pack->type == PACK_ANC)
        return FecOnAnc(session, pack);
    return ZLTP_EPACKET;
}

int FecOnData(Session* session, Pack* pack)
{
    PacketBucket* ring = session->fecStore;
    if (!ring)
        return ZLTP_ENOMEM;
    Pack* out[kMaxDecoded];
    List* work = nullptr;  // made only when something was rebuilt
    Pack* current = pack;
    // Each pass tries one packet and queues what it rebuilt, so a chain needs no recursion. With
    // repairs over {1, 2} and {2, 3} filed, packet 1 yields 2, and 2 on the next pass yields 3.
    // Rebuilt records carry a reference from the store, dropped after their own pass; the caller's
    // pack is left alone.
    for (;;) {
        const int rebuilt = AttemptDeocde(ring, current, out, kMaxDecoded);
        if (current != pack)
            PackRelease(current);
        for (int i = 0; i < rebuilt; ++i) {
            Pack* record = out[i];
            const AncMembers* left = PackFindOption(record, OPT_ANC_MEMBERS);
            // The XORed header must come out as the one number left in the member list; anything
            // else is not that member.
            if (!left || !RebuiltValid(session, record, left->members[0])) {
                session->fecRebuiltRefused.fetch_add(1, std::memory_order_relaxed);
                PackRelease(record);
                continue;
            }
            if (!InsertRebuilt(session, record)) {
                PackRelease(record);
                continue;
            }
            if (!work)
                work = ListNew();
            // Without memory for the queue the record is still delivered, as the session already
            // took it; only its chance to complete other groups is lost.
            if (!work || !ListPushBack(work, record, 0))
                PackRelease(record);
        }
        int32_t tag = 0;
        current = work ? static_cast<Pack*>(ListPopFront(work, &tag)) : nullptr;
        if (!current)
            break;
    }
    if (work)
        ListFree(work, nullptr);
    return 0;
}

int FecOnAnc(Session* session, Pack* repair)
{
    AncMembers* members = PackFindOption(repair, OPT_ANC_MEMBERS);
    if (!members || members->count < 2 || members->count > kMaxAncMembers || HasDuplicate(members))
        return ZLTP_EPACKET;
    if (!session->fecStore)
        return ZLTP_ENOMEM;
    // AncMembersRemove shifts the live list down, so walking it by index while removing would skip
    // entries; the loops walk this copy.
    const AncMembers copy = *members;
    bool missing = false;
    for (int32_t i = 0; i < copy.count && !missing; ++i) {
        Pack* held = SessionLookupPacket(session, copy.members[i]);
        if (!held)
            missing = true;
        PackRelease(held);
    }
    if (!missing)
        return ZLTP_EHELD;  // not needed

    // The lookup above changed nothing, so a repair packet that is not needed leaves intact. Here
    // each held member is taken out, stopping while one is still listed.
    for (int32_t i = 0; i < copy.count && members->count > 1; ++i) {
        Pack* held = SessionLookupPacket(session, copy.members[i]);
        if (!held)
            continue;
        AncXor(held, repair);
        AncMembersRemove(members, copy.members[i]);
        PackRelease(held);
    }
    if (members->count == 1) {
        // The repair packet has become its last member.
        repair->type = PACK_DATA;
        // With the others XORed out, lengthXor is the last member's own length. Zero, or more than
        // the body holds, cannot be right and would expose bytes beyond the payload.
        if (members->lengthXor == 0 || members->lengthXor > repair->payloadLength ||
            !RebuiltValid(session, repair, members->members[0])) {
            session->fecRebuiltRefused.fetch_add(1, std::memory_order_relaxed);
            return ZLTP_EPACKET;
        }
        repair->payloadLength = members->lengthXor;
        if (!InsertRebuilt(session, repair))
            return 0;
        return FecOnData(session, repair);
    }
    // The store's reference is taken before filing, because once filed the packet can be released
    // by a window advance on the application thread. A refusal leaves it with us to give back.
    PackRef(repair);
    const int result = PacketBucketInsert(session->fecStore, repair);
    if (result != 0)
        PackRelease(repair);
    return result;
}

} // namespace zltp
