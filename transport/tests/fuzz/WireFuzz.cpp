// Fuzz target over the readers of outside input: the packet reader and its option walk, the
// handshake body reader and the ACK body walk. Built with libFuzzer by the clang stage
// (KESTREL_FUZZ); the test binary replays the corpus and every crash found through the same entry.
#include "platform/Log.h"
#include "session/Session.h"
#include "wire/AckCodec.h"
#include "wire/AncOption.h"
#include "wire/Handshake.h"
#include "wire/Header.h"
#include "wire/Pack.h"

#include <cstring>
#include <memory>

using namespace zltp;

namespace {

// Touches everything the walk yields, so a read out of bounds shows.
uint32_t WalkAck(const uint8_t* body, size_t length)
{
    uint32_t sum = 0;
    AckReader reader(body, length);
    AckHead head;
    if (!reader.Head(&head))
        return 0;
    sum += head.serial + head.ordered;
    AckBlock block;
    while (reader.Next(&block)) {
        if (block.type == ACK_BLOCK_BITMAP) {
            uint32_t base, count;
            const uint8_t* bits;
            if (AckReadBitmap(block, &base, &bits, &count))
                for (uint32_t i = 0; i < count; ++i)
                    sum += (bits[i / 8] >> (i % 8)) & 1;
        } else if (block.type == ACK_BLOCK_REPORT) {
            AckReport report;
            if (AckReadReport(block, &report))
                sum += report.echoTime + report.ordered;
        } else if (block.type == ACK_BLOCK_LOSS) {
            AckLossReader loss(block);
            uint32_t first, last;
            while (loss.Next(&first, &last))
                sum += first ^ last;
        }
    }
    return sum;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Session* session = [] {
        Session* s = new Session();
        s->payloadSize = 1400;
        return s;
    }();
    // Quiet while it runs: refused packets log at level 2, and the level may be raised.
    const int level = g_LogLevel.exchange(0);
    volatile uint32_t sink = 0;

    // As the receive thread does: at most payload size + 72 bytes into a received record.
    const size_t room = kStagingSize + 1400;
    const size_t length = size < room ? size : room;
    Pack* pack = PackNew(1400, 0, 0);
    if (length)
        std::memcpy(PackStaging(pack), data, length);
    if (PackParse(pack, static_cast<int>(length)) == 0) {
        if (pack->type == PACK_HANDSHAKE || pack->type == PACK_HANDSHAKE_ANSWER)
            HandshakeBodyRead(session, PackPayload(pack), static_cast<int>(pack->payloadLength));
        else if (pack->type == PACK_ACK)
            sink = sink + WalkAck(PackPayload(pack), pack->payloadLength);
        for (int i = 0; i < pack->optionCount; ++i)
            sink = sink + static_cast<uint32_t>(pack->options[i]->count);
    }
    PackFree(pack);

    // The same bytes straight into each body reader, from an exact-size copy.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
    if (size)
        std::memcpy(copy.get(), data, size);
    HandshakeBodyRead(session, copy.get(), static_cast<int>(size < 65536 ? size : 65536));
    sink = sink + WalkAck(copy.get(), size);
    if (AncMembers* members = AncOptionRead(copy.get(), static_cast<int>(size < 255 ? size : 255)))
        AncMembersFree(members);
    (void)sink;
    g_LogLevel.store(level);
    return 0;
}
