/*
 * Finds, unlinks and counts child sessions in circular rings whose links sit inside the session
 * records, so lookup steps back from a link to its owner.
 */
#include "session/SessionList.h"

#include "session/Session.h"

#include <cstddef>

namespace zltp {

Session* SessionOfLink(Link* link)
{
    return reinterpret_cast<Session*>(reinterpret_cast<char*>(link) - offsetof(Session, parentLink));
}

Session* SessionListFind(Link* head, uint32_t sessionId)
{
    // A null next is not a ring yet; the walk ends only at head and would follow the null.
    if (!head->next)
        return nullptr;
    for (Link* link = head->next; link != head; link = link->next) {
        Session* session = SessionOfLink(link);
        if (session->sessionId == sessionId)
            return session;
    }
    return nullptr;
}

int SessionListRemove(Session* session, Session*)
{
    LinkDel(&session->parentLink);
    return 0;
}

int SessionListCount(const Session* listener)
{
    return LinkCount(&listener->acceptedChildren) + LinkCount(&listener->newChildren);
}

} // namespace zltp
