// libFuzzer entry of the receive-path fuzz body (the clang stage builds it; the test binary
// replays its corpus through ZltpRecvFuzzOne).
#include <cstddef>
#include <cstdint>

extern "C" int ZltpRecvFuzzOne(const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return ZltpRecvFuzzOne(data, size);
}
