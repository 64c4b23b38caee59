// A scripted run for the ACK cross-check (ackcheck.py): one channel over the impairing
// harness, every transmission of a fixed set of stream numbers dropped until an ACK reports it, 1000 writes;
// when all are delivered the capture is written to the path given and the dropped numbers
// are printed as "holes n n ...".
#include "send/Send.h"
#include "recv/Recv.h"
#include "support/EndpointPair.h"
#include "wire/AckCodec.h"
#include "wire/Pack.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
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
    // Every transmission of a hole is dropped until an ACK that reports it has passed, so no
    // resend (the head rule resends on every ACK, and a loaded receiver may read the later
    // numbers and a resend in one batch) fills a hole before it is reported.
    struct Seen {
        std::mutex lock;
        std::set<uint32_t> reported;
    };
    auto seen = std::make_shared<Seen>();
    EndpointOptions options;
    options.overload = false;  // every write taken, however slow the machine
    options.forward.delayUs = 5000;
    options.backward.delayUs = 5000;
    options.backward.dropIf = [seen](const Pack& p) {
        if (p.type != PACK_ACK)
            return false;
        AckReader reader(PackPayload(&p), p.payloadLength);
        AckBlock block;
        std::lock_guard<std::mutex> guard(seen->lock);
        while (reader.Next(&block)) {
            if (block.type != ACK_BLOCK_LOSS)
                continue;
            AckLossReader loss(block);
            uint32_t first, last;
            while (loss.Next(&first, &last))
                for (uint32_t n = first; n <= last && n - first < 4096; ++n)
                    seen->reported.insert(n);
        }
        return false;
    };
    options.forward.dropIf = [holes, seen](const Pack& p) {
        if (p.type != PACK_DATA || !holes.count(p.streamSeqno))
            return false;
        std::lock_guard<std::mutex> guard(seen->lock);
        return seen->reported.count(p.streamSeqno) == 0;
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
