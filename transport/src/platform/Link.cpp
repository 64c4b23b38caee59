/*
 * Splices links in and out of circular rings; the head is a link too, so the ends need no special
 * case.
 */
#include "platform/Link.h"

namespace zltp {

void LinkInit(Link* link)
{
    link->next = link;
    link->previous = link;
}

void LinkAddTail(Link* link, Link* head)
{
    if (!head->next)
        LinkInit(head);
    link->previous = head->previous;
    link->next = head;
    head->previous->next = link;
    head->previous = link;
}

void LinkDel(Link* link)
{
    if (!link->next)
        return;
    link->previous->next = link->next;
    link->next->previous = link->previous;
    // Pointing at itself, a link deleted again changes nothing in the ring.
    LinkInit(link);
}

int LinkCount(const Link* head)
{
    int count = 0;
    if (!head->next)
        return 0;
    for (const Link* link = head->next; link != head; link = link->next)
        ++count;
    return count;
}

} // namespace zltp
