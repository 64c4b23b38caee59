// Sends 20000 data packets on two channels with FEC on (k 6) and probing through the
// impairing harness, and writes the harness's capture to the file named by the argument,
// for fecdump.py to check.
#include "fec/Anc.h"
#include "platform/Socket.h"
#include "send/Send.h"
#include "send/SndBuffer.h"
#include "session/Session.h"
#include "session/SessionOps.h"
#include "support/ImpairOps.h"

#include <netinet/in.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace zltp;

// The session is put into the established state by hand, with no handshake. Both channels send to
// one local UDP socket that only discards, and the send loop makes its own acknowledgements.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <dump file>\n", argv[0]);
        return 2;
    }
    int sink = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_storage address;
    // Port 0 lets the kernel choose a free port; getsockname then reads the chosen one into
    // address, which becomes the peer of both channels.
    MakeSockAddr(0, "127.0.0.1", 0, &address);
    ::bind(sink, reinterpret_cast<sockaddr*>(&address), sizeof(sockaddr_in));
    socklen_t length = sizeof address;
    ::getsockname(sink, reinterpret_cast<sockaddr*>(&address), &length);

    Session* session = SessionNew(nullptr);
    session->sndBufferSize = 4096;
    SessionInitBuffers(session);
    session->socketOps = testing::ImpairOps::Table();
    session->extended = 1;
    session->fec = 1;
    session->state = STATE_ESTABLISHED;
    for (int i = 0; i < 2; ++i) {
        if (InitPort(session, i, nullptr, "127.0.0.1", 0, 0, 0) != 0)
            return 1;
        session->portCount = i + 1;
        Channel* channel = &session->channels[i];
        ChannelInit(channel, session, &session->ports[i], i);
        channel->state = CHANNEL_CONNECTED;
        channel->budget = 1000000000;
        channel->receivedFlag = 1;  // proven: no redundancy copies
        channel->probeCount = 16;
        std::memcpy(&channel->peerAddress, &address, sizeof address);
        FecParamsUpdate(channel, 30, 70, 2);  // k 6, r 0.3
    }
    session->channelCount = 2;
    ChannelsSortByPriority(session);

    std::vector<uint8_t> data(1400);
    uint32_t seed = 12345;
    std::thread drain([sink] {
        char buffer[2048];
        while (::recv(sink, buffer, sizeof buffer, 0) >= 0) {
        }
    });
    for (int n = 0; n < 20000; ++n) {
        // Unsigned arithmetic wraps at 32 bits and the seed is fixed, so each run sends the same
        // sizes and bytes. The first step gives 3554416254; shifted by 8 and taken modulo 1400
        // that is 638, so the first packet has 639 bytes. Sizes stay within 1 to 1400, the length
        // of data.
        seed = seed * 1103515245 + 12345;
        const int size = 1 + static_cast<int>((seed >> 8) % 1400);
        for (int i = 0; i < size; ++i)
            data[static_cast<size_t>(i)] = static_cast<uint8_t>((seed >> 16) + i * 7);
        if (SendData(session, data.data(), size) != size)
            return 1;
        for (int i = 0; i < 2; ++i) {
            Channel& c = session->channels[i];
            // No receiver answers, so the loop acknowledges up to 64 numbers behind the newest.
            // The mask keeps the result in 31 bits: a counter of 10 gives 2147483594, just below
            // the wrap.
            SndBufferAck(c.sndBuffer, (c.dataCounter - 64) & 0x7FFFFFFF, KEY_SEQNO);
        }
        SndBufferAck(session->sndBuffer, (session->streamCounter - 128) & 0x7FFFFFFF, KEY_STREAM);
        // Holds the writer back while the two queues together have more than 512 entries.
        while (session->ports[0].queue->count.load() + session->ports[1].queue->count.load() > 512)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // Waits at most 2000 turns of a millisecond, then goes on even if something is still queued.
    for (int i = 0; i < 2000 && (session->ports[0].queue->count.load() || session->ports[1].queue->count.load()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // An empty queue does not show that the last packet taken from it has been sent, hence the
    // further pause before the dump.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool ok = testing::ImpairOps::Dump(argv[1]);
    SessionFree(session);
    ::shutdown(sink, SHUT_RDWR);
    ::close(sink);
    // The drain loop ends only when recv fails, so the sink is shut down and closed before the
    // join.
    drain.join();
    return ok ? 0 : 1;
}
