// zltpv3_setopt and zltpv3_getopt on a live session (handle and pointers checked by the
// caller). A refused value changes nothing; getopt writes nothing before its room test.
#pragma once

namespace zltp {

struct Session;

int SetOption(Session* session, int option, const void* value, int length);
int GetOption(Session* session, int option, void* record, int* length);

} // namespace zltp
