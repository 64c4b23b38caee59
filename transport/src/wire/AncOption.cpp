/*
 * Converts a repair packet's member list between an allocated record and its TLV option, storing
 * each member as a 16-bit distance from the base. The reader returns a new record that the caller
 * must release with AncMembersFree.
 */
#include "wire/AncOption.h"

#include "wire/Bytes.h"
#include "wire/Seq.h"

#include <cstdlib>

namespace zltp {

AncMembers* AncMembersNew()
{
    auto* members = static_cast<AncMembers*>(std::calloc(1, sizeof(AncMembers)));
    if (members)
        members->type = OPT_ANC_MEMBERS;
    return members;
}

void AncMembersFree(AncMembers* members)
{
    std::free(members);
}

int AncOptionWrite(const AncMembers* members, uint8_t* buffer, int room)
{
    int n = members->count;
    if (n < 0)
        n = 0;
    if (n > kMaxAncMembers)
        n = kMaxAncMembers;
    // Three 16-bit units hold the XOR and the base: 16 members give 38, a 40-byte option; 17 would
    // need 42.
    const int valueLength = 2 * (n + 3);
    if (valueLength + 2 > room)
        return -1;
    buffer[0] = OPT_ANC_MEMBERS;
    buffer[1] = static_cast<uint8_t>(valueLength);
    PutU16(buffer + 2, members->lengthXor);
    PutU32(buffer + 4, members->base);
    for (int i = 0; i < n; ++i)
        PutU16(buffer + 8 + 2 * i,
               static_cast<uint16_t>(SeqOffset(members->members[i], members->base)));
    return valueLength + 2;
}

AncMembers* AncOptionRead(const uint8_t* value, int length)
{
    if (length < 6)
        return nullptr;
    AncMembers* members = AncMembersNew();
    if (!members)
        return nullptr;
    members->lengthXor = GetU16(value);
    members->base = GetU32(value + 2);
    int entries = (length - 6) / 2;
    if (entries > kMaxAncMembers)
        entries = kMaxAncMembers;
    // Adding the base can pass the end of the number space, so the mask wraps it.
    for (int i = 0; i < entries; ++i)
        members->members[i] = (GetU16(value + 6 + 2 * i) + members->base) & kSeqMask;
    members->count = entries;
    return members;
}

} // namespace zltp
