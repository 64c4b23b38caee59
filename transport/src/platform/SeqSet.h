// Ordered set of distinct 31-bit sequence numbers (the NACK list). The numbers come from a
// peer, and SeqCmp orders only numbers within +-32766 of each other, so the set keeps every
// member within 32766 of its smallest: a number that would stretch it further is refused
// and counted. Members sit in a ring bitmap of 32768 bits indexed by number mod 32768, which
// is one slot per number of that span; every operation is bounded by the 512 words.
// Not thread-safe: the owner locks it (the session's NACK mutex).
#pragma once

#include <cstdint>

namespace zltp {

struct SeqSet;

// A copy-out from this start begins at the smallest number.
constexpr uint32_t kSeqSetFromFirst = 0x80000000u;

SeqSet* SeqSetNew();
void SeqSetFree(SeqSet* set);
int32_t SeqSetCount(const SeqSet* set);
// 1 inserted, 0 already held, ZLTP_EBEYOND refused (above 0x7FFFFFFF, or more than 32766
// from the other members).
int SeqSetInsert(SeqSet* set, uint32_t number);
// Removes every number before the bound.
void SeqSetEraseBefore(SeqSet* set, uint32_t bound);
// Copies numbers in order into out, from start (kSeqSetFromFirst: the smallest; a number
// not held: the first after it), at most room; returns how many.
int SeqSetCopyOut(const SeqSet* set, uint32_t start, uint32_t* out, int room);
// Numbers refused by SeqSetInsert since the set was made.
uint64_t SeqSetRefused(const SeqSet* set);

} // namespace zltp
