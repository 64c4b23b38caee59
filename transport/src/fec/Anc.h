// Repair packets (PACK_ANC): the XOR of a group of data packets, so that a receiver missing
// exactly one member rebuilds it from the others. Building and grouping run on whichever
// thread sends (application, receive or timer); XORing members out runs on the receive
// thread under the FEC store's mutex. Grouping arithmetic is single precision: the peer's
// group sizes come out of the same float steps.
#pragma once

#include "wire/AncOption.h"

#include <cstdint>

namespace zltp {

struct Pack;
struct Channel;

constexpr uint32_t kAncCapacity = 1500;
// Groups of more members than this do not fit the 40-byte options area.
constexpr int kMaxAncWireMembers = 16;

// The XOR of up to 32 members (more are cut) in a record of capacity body bytes with its
// member list as option 1; reference count 0. Null without memory or members.
Pack* AncBuild(uint32_t capacity, Pack* const* members, int count);
// XORs a member's chanIndex, seqno, streamSeqno, timestamp, payload length and the first
// min(lengths) payload bytes into a repair packet.
void AncXor(const Pack* member, Pack* repair);
// Removes s from the list: 0, or ZLTP_ENOTFOUND.
int AncMembersRemove(AncMembers* members, uint32_t s);

// Repair packets for n packets at ratio r: consecutive groups (block) or strided ones
// (interleaved), written to out (room for at least n entries); the number written.
int AncGroupBlock(Pack* const* packets, int n, Pack** out, float ratio);
int AncGroupInterleaved(Pack* const* packets, int n, Pack** out, float ratio);
// Groups the arithmetic gives for n packets at ratio r: their number (0 when a group would
// have fewer than two members) and members per group.
int AncGroupShape(int n, float ratio, int* perGroup);

// A channel's group size k and loss ratio from a report of the peer (drop, received, burst
// peak): ratio drop / (drop + received) within 0.05-0.6, k = peak / ratio truncated, at
// most 20; no drop: both 0.
void FecParamsUpdate(Channel* channel, uint32_t drop, uint32_t received, uint32_t burstPeak);
void FecParams(uint32_t drop, uint32_t received, uint32_t burstPeak, int32_t* k, float* ratio);

} // namespace zltp
