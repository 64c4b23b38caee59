// Test support: a zeroed session record as a new session has it, with the settings the
// wire code reads, and datagram helpers.
#pragma once

#include "session/Session.h"
#include "session/SessionOps.h"
#include "wire/Pack.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zltp {
namespace testing {

inline std::unique_ptr<Session> MakeSession()
{
    std::unique_ptr<Session> session(new Session());
    session->payloadSize = 1400;
    session->mtu = 1500;
    session->echoWindow = 5000;
    LinkInit(&session->acceptedChildren);
    LinkInit(&session->newChildren);
    LinkInit(&session->parentLink);
    return session;
}

// Adds channel slots 0..n-1 with their indices.
inline void AddChannels(Session* session, int n)
{
    for (int i = 0; i < n; ++i) {
        session->channels[i].session = session;
        session->channels[i].index = static_cast<uint8_t>(i);
    }
    session->channelCount = n;
}

inline std::vector<uint8_t> Hex(const std::string& text)
{
    std::vector<uint8_t> bytes;
    int high = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            continue;
        if (high < 0) {
            high = v;
        } else {
            bytes.push_back(static_cast<uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    return bytes;
}

inline std::string ToHex(const void* data, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    const auto* p = static_cast<const uint8_t*>(data);
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

struct SessionDeleter {
    void operator()(Session* session) const { SessionFree(session); }
};
using SessionPtr = std::unique_ptr<Session, SessionDeleter>;

// A session as the library makes one, with its buffers (capacities may be set first).
inline SessionPtr NewSession(int32_t capacity = 32768)
{
    SessionPtr session(SessionNew(nullptr));
    session->rcvBufferSize = capacity;
    session->sndBufferSize = capacity;
    SessionInitBuffers(session.get());
    return session;
}

// A received data packet (reference count 0, as the parser leaves it).
inline Pack* DataPacket(uint32_t seqno, uint32_t streamSeqno, uint8_t chanIndex = 0,
                        uint32_t timestamp = 0)
{
    Pack* pack = PackNew(16, seqno, streamSeqno);
    pack->type = PACK_DATA;
    pack->chanIndex = chanIndex;
    pack->viaChanIndex = chanIndex;
    pack->timestamp = timestamp;
    pack->payloadOffset = kStagingSize;
    pack->payloadLength = 0;
    return pack;
}

struct PackDeleter {
    void operator()(Pack* pack) const { PackFree(pack); }
};
using PackPtr = std::unique_ptr<Pack, PackDeleter>;

} // namespace testing
} // namespace zltp
