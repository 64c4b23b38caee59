// The fake OEM layer (see FakeChip.h).
#include "FakeChip.h"

#include "mxlware/MxLWare_EAGLE.h"

#include <cstring>

namespace FakeChip {

// Stands in for the bus: writes are recorded here, and reads are served from the raw stream or the
// queued answers. Reset clears this state but not the driver's, so an initialised device stays so
// until CfgDrvUnInit.
std::vector<std::vector<uint8_t>> requests;
std::deque<std::vector<uint8_t>> answers;
// Not owned; the bytes must outlive the reads that consume them.
const uint8_t* stream = nullptr;
size_t streamLeft = 0;
bool useStream = false;

void Reset() {
  requests.clear();
  answers.clear();
  stream = nullptr;
  streamLeft = 0;
  useStream = false;
}

}  // namespace FakeChip

extern "C" {

MXL_STATUS_E MxL_EAGLE_Oem_Init(uint8_t, void* oemData) { return oemData ? MXL_SUCCESS : MXL_INVALID_PARAMETER; }
MXL_STATUS_E MxL_EAGLE_Oem_UnInit(uint8_t) { return MXL_SUCCESS; }

MXL_STATUS_E MxL_EAGLE_Oem_I2C_Write(uint8_t, uint8_t* data, uint16_t count) {
  FakeChip::requests.emplace_back(data, data + count);
  return MXL_SUCCESS;
}

MXL_STATUS_E MxL_EAGLE_Oem_I2C_Read(uint8_t, uint8_t* data, uint16_t count) {
  // Whatever the source cannot fill stays zero.
  std::memset(data, 0, count);
  // The stream takes precedence over queued answers and may cut frames anywhere; once exhausted it
  // yields zeros.
  if (FakeChip::useStream) {
    const size_t n = count < FakeChip::streamLeft ? count : FakeChip::streamLeft;
    if (n) std::memcpy(data, FakeChip::stream, n);
    FakeChip::stream += n;
    FakeChip::streamLeft -= n;
    return MXL_SUCCESS;
  }
  // All zeros mean status 0 and length 0: success for a plain command, but status 1 for a request
  // expecting a record.
  if (FakeChip::answers.empty()) return MXL_SUCCESS;
  const std::vector<uint8_t> answer = FakeChip::answers.front();
  FakeChip::answers.pop_front();
  // A short answer is zero-padded, a long one cut to count.
  std::memcpy(data, answer.data(), answer.size() < count ? answer.size() : count);
  return MXL_SUCCESS;
}

MXL_STATUS_E MxL_EAGLE_Oem_DevReset(uint8_t) { return MXL_SUCCESS; }
void MxL_EAGLE_Oem_SleepInMs(uint16_t) {}
MXL_STATUS_E MxL_EAGLE_Oem_MemSet(void* dst, uint8_t value, uint32_t count) {
  std::memset(dst, value, count);
  return MXL_SUCCESS;
}
MXL_STATUS_E MxL_EAGLE_Oem_MemCpy(void* dst, const void* src, uint32_t count) {
  std::memcpy(dst, src, count);
  return MXL_SUCCESS;
}
void MxL_EAGLE_Oem_MutexGet(uint8_t) {}
void MxL_EAGLE_Oem_MutexRelease(uint8_t) {}
void MxL_EAGLE_Oem_Debug_Printf(const char*, ...) {}
void MxL_EAGLE_Oem_Debug_EnableDebugLog(int) {}
const char* MxL_EAGLE_Oem_Debug_StatusToString(MXL_STATUS_E) { return ""; }

}  // extern "C"
