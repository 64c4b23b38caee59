// OPT_ANC_MEMBERS: the member list of a repair packet (PACK_ANC) on the wire, as type 1,
// length 6 + 2n, the XOR of the members' payload lengths, the base (smallest member) and one
// 16-bit offset from the base per member. The whole option must fit the 40-byte options
// area, so at most 16 members travel; the record holds up to 32.
#pragma once

#include <cstdint>

namespace zltp {

constexpr uint8_t OPT_ANC_MEMBERS = 1;
constexpr int kMaxAncMembers = 32;

struct AncMembers {
    uint32_t type;            // 1
    uint32_t base;            // smallest member streamSeqno by SeqCmp
    uint32_t members[kMaxAncMembers];
    int32_t count;
    uint16_t lengthXor;
};

// A zeroed record of type 1, or null without memory.
AncMembers* AncMembersNew();
void AncMembersFree(AncMembers* members);

// Writes the whole option (type, length and value) into buffer: its length, or -1 (nothing
// written) when it does not fit room.
int AncOptionWrite(const AncMembers* members, uint8_t* buffer, int room);
// Reads an option value of length bytes: a new record, or null when the length is below 6
// or memory is short. Entries past 32 and an odd last byte are ignored.
AncMembers* AncOptionRead(const uint8_t* value, int length);

} // namespace zltp
