// The sessions alive in this process, so that an exported operation can refuse a handle that
// was never returned or was closed already, instead of following a stale pointer. Sessions
// enter when they are made and leave when they are freed. Any thread may ask.
#pragma once

namespace zltp {

struct Session;

void RegistryAdd(Session* session);
void RegistryRemove(Session* session);
// True when the pointer is a live session.
bool RegistryHas(const void* handle);

} // namespace zltp
