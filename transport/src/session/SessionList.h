// The rings of child sessions that a listening session keeps (accepted and new), each child
// linked through its parentLink. The listener's receive thread walks and changes them.
#pragma once

#include <cstdint>

namespace zltp {

struct Link;
struct Session;

// The session whose parentLink this is.
Session* SessionOfLink(Link* link);
// The session of that id in the ring, or null.
Session* SessionListFind(Link* head, uint32_t sessionId);
// Unlinks the session from whichever of the listener's rings holds it; 0.
int SessionListRemove(Session* session, Session* listener);
// Children in both rings.
int SessionListCount(const Session* listener);

} // namespace zltp
