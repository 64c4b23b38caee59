/*
 * Tracks which sequence numbers are present as bits in a ring, with the smallest member and the
 * span up to the largest marking the part in use. Inserts widen that part, SeqSetEraseBefore
 * advances its start, and SeqSetCopyOut scans it in order. Bits outside it stay clear and both its
 * ends are members; other steps lean on this when they skip a test.
 */
#include "platform/SeqSet.h"

#include "wire/Seq.h"
#include "zltp/zltpv3.h"

#include <cstdlib>

namespace zltp {

namespace {

const uint32_t kBits = 32768;
const uint32_t kWords = kBits / 64;
const uint32_t kBitMask = kBits - 1;

// Signed distance a - b on the 31-bit circle, taking the nearer way round. Within the
// window it equals SeqCmp and SeqOffset.
int32_t Distance(uint32_t a, uint32_t b)
{
    uint32_t d = (a - b) & kSeqMask;
    // 2 against 0x7FFFFFFF gives 3 across the wrap; the reverse gives 0x7FFFFFFD, past half the
    // circle, hence -3.
    return static_cast<int32_t>(d >= 0x40000000u ? d - 0x80000000u : d);
}

} // namespace

struct SeqSet {
    uint64_t words[kWords];
    uint32_t smallest;    // valid while count > 0
    uint32_t span;        // largest member's offset from the smallest, at most 32766
    int32_t count;
    uint64_t refused;
};

namespace {

bool Test(const SeqSet* set, uint32_t bit)
{
    return (set->words[bit / 64] >> (bit % 64)) & 1;
}

// Clears n bits from bit (wrapping round the ring); returns how many were set.
int32_t ClearRange(SeqSet* set, uint32_t bit, uint32_t n)
{
    int32_t cleared = 0;
    while (n > 0) {
        uint32_t word = bit / 64;
        uint32_t shift = bit % 64;
        uint32_t take = 64 - shift < n ? 64 - shift : n;
        // A full word gets its own case because shifting by 64 is undefined. Ten bits from bit 60
        // take four here, then six from the next word.
        uint64_t mask = (take == 64 ? ~0ull : ((1ull << take) - 1)) << shift;
        cleared += __builtin_popcountll(set->words[word] & mask);
        set->words[word] &= ~mask;
        n -= take;
        bit = (bit + take) & kBitMask;
    }
    return cleared;
}

// Offset from `from` of the first set bit among the n bits starting there, or -1.
int32_t FindSet(const SeqSet* set, uint32_t from, uint32_t n)
{
    uint32_t offset = 0;
    uint32_t bit = from & kBitMask;
    while (offset < n) {
        uint32_t shift = bit % 64;
        uint64_t word = set->words[bit / 64] >> shift;
        uint32_t take = 64 - shift;
        if (word) {
            uint32_t found = offset + static_cast<uint32_t>(__builtin_ctzll(word));
            // The word may hold set bits past the range: asked for 3 bits from 10 with the first
            // set at 20, found is 10 and the answer is -1.
            return found < n ? static_cast<int32_t>(found) : -1;
        }
        offset += take;
        bit = (bit + take) & kBitMask;
    }
    return -1;
}

void Clear(SeqSet* set)
{
    if (set->count > 0)
        ClearRange(set, set->smallest & kBitMask, set->span + 1);
    set->count = 0;
    set->span = 0;
}

} // namespace

SeqSet* SeqSetNew()
{
    return static_cast<SeqSet*>(std::calloc(1, sizeof(SeqSet)));
}

void SeqSetFree(SeqSet* set)
{
    std::free(set);
}

int32_t SeqSetCount(const SeqSet* set)
{
    return set->count;
}

uint64_t SeqSetRefused(const SeqSet* set)
{
    return set->refused;
}

int SeqSetInsert(SeqSet* set, uint32_t number)
{
    if (number > kSeqMask) {
        ++set->refused;
        return ZLTP_EBEYOND;
    }
    const uint32_t bit = number & kBitMask;
    if (set->count == 0) {
        set->smallest = number;
        set->span = 0;
    } else {
        int32_t offset = Distance(number, set->smallest);
        if (offset < 0) {
            // With smallest 100 and span 50, inserting 90 makes the span 60. Limits are checked
            // before smallest or span changes, so a refusal leaves the members as they were.
            uint32_t span = set->span + static_cast<uint32_t>(-offset);
            if (offset < -kSeqWindow || span > static_cast<uint32_t>(kSeqWindow)) {
                ++set->refused;
                return ZLTP_EBEYOND;
            }
            set->smallest = number;
            set->span = span;
        } else if (static_cast<uint32_t>(offset) > set->span) {
            if (offset > kSeqWindow) {
                ++set->refused;
                return ZLTP_EBEYOND;
            }
            set->span = static_cast<uint32_t>(offset);
        } else if (Test(set, bit)) {
            return 0;
        }
    }
    // Outside the old span the bit is known to be clear, so only the branch within it needs Test.
    set->words[bit / 64] |= 1ull << (bit % 64);
    ++set->count;
    return 1;
}

void SeqSetEraseBefore(SeqSet* set, uint32_t bound)
{
    if (set->count == 0)
        return;
    int32_t offset = Distance(bound, set->smallest);
    if (offset <= 0)
        return;
    if (static_cast<uint32_t>(offset) > set->span) {
        Clear(set);
        return;
    }
    set->count -= ClearRange(set, set->smallest & kBitMask, static_cast<uint32_t>(offset));
    if (set->count == 0) {
        set->span = 0;
        return;
    }
    // Members 10, 15 and 40 with bound 12: two bits are cleared, the search from 12 finds 15 at
    // offset 3, and smallest becomes 15, span 25. The search cannot come back empty, since the
    // largest member is still in range.
    uint32_t rest = set->span - static_cast<uint32_t>(offset) + 1;
    int32_t next = FindSet(set, (set->smallest + static_cast<uint32_t>(offset)) & kBitMask, rest);
    uint32_t moved = static_cast<uint32_t>(offset) + static_cast<uint32_t>(next);
    set->smallest = (set->smallest + moved) & kSeqMask;
    set->span -= moved;
}

int SeqSetCopyOut(const SeqSet* set, uint32_t start, uint32_t* out, int room)
{
    if (set->count == 0 || room <= 0)
        return 0;
    uint32_t offset = 0;
    // Tested before Distance, whose mask would turn this marker into number 0.
    if (start != kSeqSetFromFirst) {
        int32_t d = Distance(start, set->smallest);
        if (d > static_cast<int32_t>(set->span))
            return 0;
        if (d > 0)
            offset = static_cast<uint32_t>(d);
    }
    int copied = 0;
    while (copied < room && offset <= set->span) {
        int32_t next = FindSet(set, (set->smallest + offset) & kBitMask, set->span - offset + 1);
        if (next < 0)
            break;
        offset += static_cast<uint32_t>(next);
        out[copied++] = (set->smallest + offset) & kSeqMask;
        ++offset;
    }
    return copied;
}

} // namespace zltp
