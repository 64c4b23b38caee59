// libFuzzer target: line bytes through the frame machine and the record decoder, plus the
// encode/parse and decode/encode round trips. Built by the clang stage (KESTREL_FUZZ).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "link/CLinkFrame.h"
#include "MyPrintf.h"
#include "link/SsOp.h"

namespace {

int Quiet(const char*, ...) { return 0; }

void CheckRecord(const unsigned char* bytes, unsigned int length)
{
    SsOp op;
    unsigned int consumed = op.DeserializeOp(bytes, length);
    if (consumed == 0) return;
    if (consumed > length || consumed > CLinkFrame::kMaxRecordBytes) abort();
    // Records a sender can build (at most 240 data bytes) encode back to the same bytes.
    if (op.GetDataLength() <= SsOp::kMaxDataPerRecord) {
        std::vector<unsigned char> again;
        if (!op.GetSerializedOp(again) || again.size() != consumed) abort();
        for (unsigned int i = 0; i < consumed; ++i)
            if (again[i] != bytes[i]) abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    XP::Init(&Quiet);
    CLinkFrame machine;
    for (size_t i = 0; i < size; ++i) {
        if (machine.Feed(data[i])) {
            const std::vector<unsigned char>& body = machine.GetBody();
            if (body.empty() || body.size() > CLinkFrame::kMaxRecordBytes + 1) abort();
            CheckRecord(body.data(), static_cast<unsigned int>(body.size()));
        }
    }
    CheckRecord(data, static_cast<unsigned int>(size));

    // Any record of allowed length survives framing unchanged.
    if (size <= CLinkFrame::kMaxRecordBytes) {
        std::vector<unsigned char> record(data, data + size);
        std::vector<unsigned char> frame = CLinkFrame::Encode(record);
        for (unsigned char b : frame)
            if (b == 0x11 || b == 0x13) abort();
        CLinkFrame parser;
        bool done = false;
        for (unsigned char b : frame) done = parser.Feed(b);
        if (!done) abort();
        std::vector<unsigned char> body = parser.GetBody();
        body.pop_back();
        if (body != record) abort();
    }
    return 0;
}
