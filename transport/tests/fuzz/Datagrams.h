// The fuzz inputs' run of datagrams: after the first byte, each a 2-byte little-endian length
// then that many bytes. Each one that parses goes to the session's packet handler as if it
// had come in (its session id set, past the id check); after it, the caller's hook runs.
#pragma once

#include "conn/Conn.h"
#include "session/Session.h"
#include "wire/Header.h"
#include "wire/Pack.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zltp {
namespace testing {

template <typename AfterEach>
void HandleDatagrams(Session* s, const uint8_t* data, size_t size, AfterEach afterEach)
{
    size_t at = size > 0 ? 1 : 0;
    while (at + 2 <= size) {
        size_t length = data[at] | static_cast<size_t>(data[at + 1]) << 8;
        at += 2;
        if (length > size - at)
            length = size - at;
        Pack* pack = PackNew(static_cast<uint32_t>(s->payloadSize) + 1, 0, 0);
        const size_t room = kStagingSize + static_cast<size_t>(s->payloadSize);
        if (length <= room) {
            std::memcpy(PackStaging(pack), data + at, length);
            if (PackParse(pack, static_cast<int>(length)) == 0) {
                pack->sessionId = s->sessionId;
                pack->session = s;
                PackRef(pack);
                HandlePacket(s, pack);
                PackRelease(pack);
                pack = nullptr;
                afterEach();
            }
        }
        if (pack)
            PackFree(pack);
        at += length;
    }
}

} // namespace testing
} // namespace zltp
