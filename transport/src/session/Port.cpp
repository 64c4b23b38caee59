/*
 * Opens a local socket in one of the session's port slots, starts the port, and later stops it or
 * drops what it holds. Opening checks its arguments first, then creates and binds the socket
 * through the session's replaceable socket operations, and fills the record only once nothing but
 * the start can fail. Stopping and dropping are separate steps, because a slot's queue outlives
 * the stop and is reused by the next opening.
 */
#include "platform/EventQueue.h"
#include "platform/Log.h"
#include "send/Send.h"
#include "session/Session.h"
#include "session/SessionOps.h"
#include "wire/Pack.h"
#include "zltp/zltpv3.h"

#include <cstring>

namespace zltp {

namespace {

const int32_t kInitialTokens = 65536;

void CloseSocket(const Session* session, int fd)
{
    if (fd >= 0 && session->socketOps.close)
        session->socketOps.close(fd);
}

} // namespace

int InitPort(Session* session, int slot, const char* interfaceName, const char* address,
             int portNumber, int priority, int family)
{
    // The records hold at most 8 ports, and their text fields are copied whole or not at all.
    if (slot < 0 || slot >= kMaxPorts)
        return ZLTP_ENOMEM;
    Port* port = &session->ports[slot];
    // A length equal to the array size means no room for the terminator: a 15-character name fits
    // the 16 bytes, one of 16 is refused. This is what makes the strcpy calls below fit.
    if (interfaceName && strnlen(interfaceName, sizeof port->interfaceName) >= sizeof port->interfaceName)
        return ZLTP_EINVAL;
    if (address && strnlen(address, sizeof port->address) >= sizeof port->address)
        return ZLTP_EINVAL;
    const SocketOps& ops = session->socketOps;

    const int fd = ops.create ? ops.create(family) : -1;
    if (fd < 0)
        return ZLTP_ENOMEM;
    // Buffer sizes are a preference: a failure is logged and the opening goes on, unlike a failed
    // bind.
    if (session->socketSendBufferSize > 0 && ops.setSendBuffer &&
        ops.setSendBuffer(fd, session->socketSendBufferSize) < 0)
        ZLTP_LOG(1, "Set socket send buffer failed");
    if (session->socketReceiveBufferSize > 0 && ops.setReceiveBuffer &&
        ops.setReceiveBuffer(fd, session->socketReceiveBufferSize) < 0)
        ZLTP_LOG(1, "Set socket receive buffer failed");

    if (interfaceName && ops.bindDevice) {
        if (ops.bindDevice(fd, interfaceName) < 0) {
            CloseSocket(session, fd);
            return ZLTP_EDEVICE;
        }
    }
    if (address && ops.bind &&
        ops.bind(fd, interfaceName, address, static_cast<uint16_t>(portNumber), family) != 0) {
        CloseSocket(session, fd);
        return ZLTP_EBIND;
    }
    // Obtained before the record is changed, so running out of memory here leaves the slot as it
    // was.
    EventQueue* const kept = port->queue;
    EventQueue* queue = kept ? kept : EventQueueNew();
    if (!queue) {
        CloseSocket(session, fd);
        return ZLTP_ENOMEM;
    }

    port->socket = fd;
    if (!kept)
        port->queue = queue;  // a reused slot's queue is never written again: others read it
    std::memset(port->interfaceName, 0, sizeof port->interfaceName);
    if (interfaceName)
        std::strcpy(port->interfaceName, interfaceName);
    std::memset(port->address, 0, sizeof port->address);
    if (address)
        std::strcpy(port->address, address);
    port->portNumber = portNumber;
    port->priority = priority;
    port->rate = session->portRateDefault;
    port->tokens = kInitialTokens;
    port->session = session;
    port->sendThreadStarted = 0;
    if (PortStart(session, port) != 0) {
        // The queue stays in the slot for a later attempt or for PortDropRecords; only the socket
        // is undone.
        port->socket = -1;
        CloseSocket(session, fd);
        return ZLTP_ENOMEM;
    }
    // Set last, so PortClose passes over a slot whose first start failed.
    port->opened.store(1);
    return 0;
}

// Call only when no thread can still reach the port, as SessionFree does after closing its ports.
// Slots never opened are passed here too, hence the check on the queue.
void PortDropRecords(Port* port)
{
    for (Pack*& slot : port->recvSlots) {
        PackPoolDiscard(slot);
        slot = nullptr;
    }
    PackPoolDrop(&port->recvSpare);
    if (port->queue) {
        // The queued packets are released first, while the queue can still be walked.
        EventQueueReleaseAll(port->queue);
        EventQueueFree(port->queue);
        port->queue = nullptr;
    }
}

void PortClose(Session* session, Port* port)
{
    if (!port->opened.load())
        return;
    PortStop(session, port);
}

} // namespace zltp
