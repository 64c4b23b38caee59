// The exported operations: each checks its handle against the registry of live sessions and
// its arguments, then calls the library's own operation.
#include "api/Options.h"
#include "api/Registry.h"
#include "conn/Conn.h"
#include "recv/Recv.h"
#include "send/Send.h"
#include "session/Session.h"
#include "session/SessionOps.h"
#include "zltp/zltpv3.h"

#include <cstring>

using namespace zltp;

namespace {

// The registry is asked about the handle's value before the cast, so a pointer it does not hold
// yields null and no Session field is read through it here. Nothing keeps the session open after
// the lookup; the pointer stays valid because zltpv3_close must not overlap another call on the
// handle.
Session* Live(zltpv3_session* handle)
{
    return RegistryHas(handle) ? reinterpret_cast<Session*>(handle) : nullptr;
}

bool Terminated(const char* text, size_t room)
{
    // strnlen looks at no more than room bytes and returns room when it finds no zero. With room
    // 64, a text of 63 characters passes and one of 64 fails. Null fails too, so callers with an
    // optional name test it for null first.
    return text && ::strnlen(text, room) < room;
}

// send and recv work while connecting and connected.
int DataState(const Session* session)
{
    // A snapshot: the state may change right after the load. Only listening and closed are turned
    // away, so any other refusal is left to SendData and RecvData.
    switch (session->state.load(std::memory_order_relaxed)) {
    case STATE_LISTENING:
        return ZLTP_ESTATE;
    case STATE_CLOSED:
        return ZLTP_ECLOSED;
    default:
        return 0;
    }
}

} // namespace

extern "C" {

zltpv3_session* zltpv3_open(int)
{
    // The handle is the session's own address, which is what lets Live cast it back. A null result
    // passes through unchanged.
    return reinterpret_cast<zltpv3_session*>(SessionNew(nullptr));
}

int zltpv3_close(zltpv3_session* handle)
{
    Session* session = Live(handle);
    if (!session)
        return ZLTP_EINVAL;
    return SessionClose(session);
}

int zltpv3_bind(zltpv3_session* handle, const char* interfaceName, const char* address, uint16_t port,
                int priority)
{
    Session* session = Live(handle);
    // The address is required, while a null interfaceName is allowed and skips its length test.
    if (!session || !Terminated(address, 64) || (interfaceName && !Terminated(interfaceName, 64)))
        return ZLTP_EINVAL;
    return BindPort(session, interfaceName, address, port, priority, 0, true);
}

int zltpv3_bind2(zltpv3_session* handle, const char* interfaceName, const PeerAddress* local, int priority)
{
    Session* session = Live(handle);
    // Only families 0 and 1 get through, and the address text must end inside its own field,
    // because BindPort receives it as a bare pointer without a size.
    if (!session || !local || (local->family != 0 && local->family != 1) ||
        !Terminated(local->address, sizeof local->address) || (interfaceName && !Terminated(interfaceName, 64)))
        return ZLTP_EINVAL;
    return BindPort(session, interfaceName, local->address, local->port, priority, local->family, false);
}

int zltpv3_add_interface(zltpv3_session* handle, const char* interfaceName, int priority)
{
    Session* session = Live(handle);
    // Unlike in the bind calls the name is required: Terminated is false for null.
    if (!session || !Terminated(interfaceName, 64))
        return ZLTP_EINVAL;
    return AddInterface(session, interfaceName, priority, 0);
}

int zltpv3_add_interface2(zltpv3_session* handle, const char* interfaceName, int priority, int family)
{
    Session* session = Live(handle);
    if (!session || !Terminated(interfaceName, 64) || (family != 0 && family != 1))
        return ZLTP_EINVAL;
    return AddInterface(session, interfaceName, priority, family);
}

int zltpv3_remove_interface(zltpv3_session* handle, const char* interfaceName)
{
    Session* session = Live(handle);
    if (!session || !Terminated(interfaceName, 64))
        return ZLTP_EINVAL;
    return RemoveInterface(session, interfaceName);
}

int zltpv3_connect(zltpv3_session* handle, const PeerAddress* peers, int count, int timeoutUs)
{
    Session* session = Live(handle);
    if (!session)
        return ZLTP_EINVAL;
    return Connect(session, peers, count, timeoutUs);
}

int zltpv3_pull_connect(zltpv3_session* handle, const PeerAddress* peers, int count, int, int timeoutUs)
{
    Session* session = Live(handle);
    if (!session)
        return ZLTP_EINVAL;
    // Tested before PullConnect, so a listening session is refused before any request is started.
    if (session->listenerFlag)
        return ZLTP_ELISTENING;
    return PullConnect(session, peers, count, timeoutUs);
}

int zltpv3_listen(zltpv3_session* handle, int)
{
    // Reports only whether the handle is live; the session is left as it was.
    return Live(handle) ? 0 : ZLTP_EINVAL;
}

int zltpv3_accept(zltpv3_session* handle, int)
{
    return Live(handle) ? 0 : ZLTP_EINVAL;
}

int zltpv3_setopt(zltpv3_session* handle, int option, const void* value, int length)
{
    Session* session = Live(handle);
    // Null is refused for every option. For ZLTP_OPT_DELAY_LOG the value is the stream pointer
    // itself, so a log once set cannot be set back to null here.
    if (!session || !value)
        return ZLTP_EINVAL;
    return SetOption(session, option, value, length);
}

int zltpv3_getopt(zltpv3_session* handle, int option, void* record, int* length)
{
    Session* session = Live(handle);
    if (!session || !record || !length)
        return ZLTP_EINVAL;
    return GetOption(session, option, record, length);
}

int zltpv3_send(zltpv3_session* handle, const void* data, int length, int)
{
    Session* session = Live(handle);
    if (!session || !data)
        return ZLTP_EINVAL;
    // State errors are negative, so they cannot be confused with a byte count, where 0 means the
    // data was dropped.
    const int state = DataState(session);
    return state != 0 ? state : SendData(session, data, length);
}

int zltpv3_recv(zltpv3_session* handle, void* buffer, int room)
{
    Session* session = Live(handle);
    if (!session || !buffer)
        return ZLTP_EINVAL;
    const int state = DataState(session);
    return state != 0 ? state : RecvData(session, buffer, room);
}

void zltpv3_get_version(int* major, int* minor, int* build)
{
    // Each pointer may be null, so a caller can ask for just one part; no handle is needed.
    if (major)
        *major = 3;
    if (minor)
        *minor = 2;
    if (build)
        *build = 124;
}

} // extern "C"
