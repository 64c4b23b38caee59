// A scripted run for the ACK cross-check (ackcheck.py): one channel over the impairing
// harness, the first two transmissions of a fixed set of stream numbers dropped, 1000 writes;
// when all are delivered the capture is written to the path given and the dropped numbers
// are printed as "holes n n ...".
#include "send/Send.h"
#include "recv/Recv.h"
#include "support/EndpointPair.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <vector>

using namespace zltp;
using namespace zltp::testing;

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: zltp_ackdump <capture path>\n");
        return 2;
    }
    const std::set<uint32_t> holes = {100, 101, 102, 250, 400, 401, 402, 403, 404, 405, 777};
    auto dropped = std::make_shared<std::map<uint32_t, int>>();
    EndpointOptions options;
    options.overload = false;  // every write taken, however slow the machine
    options.forward.delayUs = 5000;
    options.backward.delayUs = 5000;
    options.forward.dropIf = [holes, dropped](const Pack& p) {
        // The first two transmissions, so that no resend (the head rule resends on every ACK)
        // fills a hole before an ACK has reported it; the third gets through.
        return p.type == PACK_DATA && holes.count(p.streamSeqno) && ++(*dropped)[p.streamSeqno] <= 2;
    };
    EndpointPair pair(options);
    if (!pair.Ok())
        return 1;
    std::thread writer([&] {
        std::vector<uint8_t> data(1316, 0x47);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 1000; ++i) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(i * 1000));
            SendData(pair.sender, data.data(), static_cast<int>(data.size()));
        }
    });
    std::vector<uint8_t> buffer(1500);
    int delivered = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (delivered < 1000 && std::chrono::steady_clock::now() < end)
        if (RecvData(pair.receiver, buffer.data(), 1500) > 0)
            ++delivered;
    writer.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    pair.Stop();
    if (delivered != 1000 || !ImpairOps::Dump(argv[1])) {
        std::fprintf(stderr, "delivered %d of 1000\n", delivered);
        return 1;
    }
    std::printf("holes");
    for (uint32_t n : holes)
        std::printf(" %u", n);
    std::printf("\n");
    return 0;
}
