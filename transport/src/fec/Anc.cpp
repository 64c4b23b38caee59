/*
 * Builds XOR repair packets for sending, takes members back out of them on receipt, and works out
 * how many to send. On the sending side FecParams turns a loss report into a ratio and group size,
 * AncGroupShape turns a packet count and ratio into groups, and Group passes each group to
 * AncBuild. On the receiving side AncXor and AncMembersRemove are used as a pair, one changing the
 * sums and the other the member list. Nothing here takes a lock, so callers must guard the
 * packets.
 */
#include "fec/Anc.h"

#include "session/Session.h"
#include "wire/Pack.h"
#include "wire/Seq.h"
#include "zltp/zltpv3.h"

#include <cstring>

namespace zltp {

namespace {

// XORs src into dst over n bytes, a word at a time.
void XorBytes(uint8_t* dst, const uint8_t* src, uint32_t n)
{
    uint32_t i = 0;
    // memcpy keeps the word access valid at any alignment; the loop below takes the last 0 to 7
    // bytes.
    for (; i + 8 <= n; i += 8) {
        uint64_t a, b;
        std::memcpy(&a, dst + i, 8);
        std::memcpy(&b, src + i, 8);
        a ^= b;
        std::memcpy(dst + i, &a, 8);
    }
    for (; i < n; ++i)
        dst[i] ^= src[i];
}

} // namespace

Pack* AncBuild(uint32_t capacity, Pack* const* members, int count)
{
    if (count > kMaxAncMembers)
        count = kMaxAncMembers;
    if (count < 1)
        return nullptr;
    AncMembers* list = AncMembersNew();
    if (!list)
        return nullptr;
    Pack* repair = PackNew(capacity, 0, 0);
    if (!repair) {
        AncMembersFree(list);
        return nullptr;
    }
    repair->payloadOffset = kStagingSize;
    repair->extended = members[0]->extended;
    repair->type = PACK_ANC;
    uint8_t* body = PackPayload(repair);
    uint32_t length = 0;
    uint16_t lengthXor = 0;
    uint32_t base = members[0]->streamSeqno;
    for (int i = 0; i < count; ++i) {
        const Pack* member = members[i];
        uint32_t memberLength = member->payloadLength;
        if (memberLength > capacity)
            memberLength = capacity;
        // Only the first length bytes of the body are filled so far. The shared part is XORed and
        // the rest copied, which equals XORing with zeros and needs no cleared buffer.
        const uint32_t common = memberLength < length ? memberLength : length;
        XorBytes(body, PackPayload(member), common);
        if (memberLength > length) {
            std::memcpy(body + length, PackPayload(member) + length, memberLength - length);
            length = memberLength;
        }
        repair->seqno ^= member->seqno;
        repair->streamSeqno ^= member->streamSeqno;
        repair->chanIndex ^= member->chanIndex;
        repair->timestamp ^= member->timestamp;
        // XORing out all other lengths leaves the missing one: lengths 100, 60 and 120 give 32,
        // and a receiver holding 100 and 120 gets 32 ^ 100 ^ 120 = 60.
        lengthXor ^= static_cast<uint16_t>(member->payloadLength);
        list->members[i] = member->streamSeqno;
        if (SeqCmp(member->streamSeqno, base) < 0)
            base = member->streamSeqno;
    }
    repair->payloadLength = length;
    repair->sessionId = members[0]->sessionId;
    list->base = base;
    list->count = count;
    list->lengthXor = lengthXor;
    PackAddOption(repair, list);
    return repair;
}

// XOR is its own inverse, so this takes out a member that AncBuild put in; a second call with the
// same member would put it back. The listed numbers stay untouched, so AncMembersRemove must
// follow.
void AncXor(const Pack* member, Pack* repair)
{
    repair->chanIndex ^= member->chanIndex;
    repair->seqno ^= member->seqno;
    repair->streamSeqno ^= member->streamSeqno;
    repair->timestamp ^= member->timestamp;
    AncMembers* list = PackFindOption(repair, OPT_ANC_MEMBERS);
    if (list)
        list->lengthXor ^= static_cast<uint16_t>(member->payloadLength);
    uint32_t n = member->payloadLength < repair->payloadLength ? member->payloadLength
                                                               : repair->payloadLength;
    XorBytes(PackPayload(repair), PackPayload(member), n);
}

int AncMembersRemove(AncMembers* members, uint32_t s)
{
    for (int32_t i = 0; i < members->count && i < kMaxAncMembers; ++i) {
        if (members->members[i] == s) {
            for (int32_t j = i + 1; j < members->count && j < kMaxAncMembers; ++j)
                members->members[j - 1] = members->members[j];
            --members->count;
            return 0;
        }
    }
    return ZLTP_ENOTFOUND;
}

int AncGroupShape(int n, float ratio, int* perGroup)
{
    *perGroup = 0;
    if (n < 1)
        return 0;
    // Single precision throughout: a float 1 - r divided in double gives other groups.
    const float total = static_cast<float>(n) / (1.0f - ratio) + 1.0f;
    const int t = static_cast<int>(total);
    const int m = t - n;
    if (m < 1)
        return 0;
    // n / m rounded up, so that m groups span all n packets: (10 - 1) / 3 + 1 = 4.
    const int per = (n - 1) / m + 1;
    if (per < 2)
        return 0;
    *perGroup = per;
    return m;
}

static int Group(Pack* const* packets, int n, Pack** out, float ratio, bool interleaved)
{
    int per = 0;
    const int m = AncGroupShape(n, ratio, &per);
    if (per > kMaxAncMembers)
        per = kMaxAncMembers;
    Pack* group[kMaxAncMembers];
    int made = 0;
    for (int j = 0; j < m; ++j) {
        // The modulo wraps the last groups round to the first packets. With n = 10, m = 3 and per
        // = 4, block groups take 0-3, 4-7 and 8, 9, 0, 1; interleaved ones take 0, 3, 6, 9, then
        // 1, 4, 7, 0, then 2, 5, 8, 1. No group gets the same index twice.
        for (int i = 0; i < per; ++i)
            group[i] = packets[(interleaved ? m * i + j : per * j + i) % n];
        Pack* repair = AncBuild(kAncCapacity, group, per);
        if (repair)
            out[made++] = repair;
    }
    return made;
}

int AncGroupBlock(Pack* const* packets, int n, Pack** out, float ratio)
{
    return Group(packets, n, out, ratio, false);
}

int AncGroupInterleaved(Pack* const* packets, int n, Pack** out, float ratio)
{
    return Group(packets, n, out, ratio, true);
}

void FecParams(uint32_t drop, uint32_t received, uint32_t burstPeak, int32_t* k, float* ratio)
{
    if (drop == 0) {
        *k = 0;
        *ratio = 0.0f;
        return;
    }
    // 25 dropped and 75 received with a burst peak of 3 give r = 0.25 and k = 12; 1 dropped of 100
    // is raised to 0.05.
    float r = static_cast<float>(drop) / static_cast<float>(drop + received);
    if (r < 0.05f)
        r = 0.05f;
    if (r > 0.6f)
        r = 0.6f;
    // Single precision: 1 / 0.05f is 20 here, 19 in double.
    const float quotient = static_cast<float>(burstPeak) / r;
    *k = quotient <= 20.0f ? static_cast<int32_t>(quotient) : 20;
    *ratio = r;
}

void FecParamsUpdate(Channel* channel, uint32_t drop, uint32_t received, uint32_t burstPeak)
{
    int32_t k = 0;
    float ratio = 0.0f;
    FecParams(drop, received, burstPeak, &k, &ratio);
    // Two separate relaxed stores: a reader may see the new ratio with the old group size.
    channel->fecLossRatio.store(ratio, std::memory_order_relaxed);
    channel->fecGroupSize.store(k, std::memory_order_relaxed);
}

} // namespace zltp
