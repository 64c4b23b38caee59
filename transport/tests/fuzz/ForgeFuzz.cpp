// libFuzzer entry of the forged-datagram fuzz body (the clang stage builds it; the test
// binary replays its corpus through ZltpForgeFuzzOne).
#include <cstddef>
#include <cstdint>

extern "C" int ZltpForgeFuzzOne(const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return ZltpForgeFuzzOne(data, size);
}
