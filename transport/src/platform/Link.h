// Intrusive ring: a record that lives in a ring embeds one Link and is found from it by the
// link's fixed place in the record. An empty ring's head points at itself both ways.
// Not thread-safe: the owner of the ring locks it.
#pragma once

namespace zltp {

struct Link {
    Link* next;
    Link* previous;
};

void LinkInit(Link* link);
// Inserts the link before the head, at the end of the ring.
void LinkAddTail(Link* link, Link* head);
// Joins the link's neighbours; the link is left pointing at itself.
void LinkDel(Link* link);
// Links in the ring besides the head (0 for a head never initialised).
int LinkCount(const Link* head);

} // namespace zltp
