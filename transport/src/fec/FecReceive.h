// The receiver's side of FEC: repair packets are used at once when all but one member are
// held, else filed; every received or rebuilt data packet is tried against the repair
// packets filed under its number, cascading while rebuilt packets complete other groups.
// Runs on the receive thread; the caller holds a reference on the packet for the call.
#pragma once

#include <cstdint>

namespace zltp {

struct Session;
struct Pack;

// PACK_DATA to FecOnData, PACK_ANC to FecOnAnc; ZLTP_EPACKET for any other type.
int FecReceive(Session* session, Pack* pack);
// 0, or ZLTP_ENOMEM without a store.
int FecOnData(Session* session, Pack* pack);
// 0; ZLTP_EPACKET without a member list, with fewer than two members, a member listed twice
// or a rebuilt record that cannot be a member; ZLTP_EHELD when every member is held; or the
// store's refusal.
int FecOnAnc(Session* session, Pack* repair);

} // namespace zltp
