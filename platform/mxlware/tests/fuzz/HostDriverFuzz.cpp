// The host driver under libFuzzer: the input is what the chip answers (every read takes the
// next bytes), and, past its first byte's worth, a firmware image to download.
#include "../FakeChip.h"
#include "mxlware/MxLWare_EAGLE.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FakeChip::Reset();
  FakeChip::useStream = true;
  FakeChip::stream = data;
  FakeChip::streamLeft = size;
  uint32_t address = 0x60;
  MxLWare_EAGLE_API_CfgDrvUnInit(0);
  MxLWare_EAGLE_API_CfgDrvInit(0, &address, MXL_EAGLE_DEVICE_692);
  MXL_EAGLE_DEV_VER_T version;
  MXL_EAGLE_TUNER_LOCK_STATUS_T lock;
  MXL_EAGLE_TUNER_AGC_STATUS_T agc;
  MXL_EAGLE_ATSC_DEMOD_STATUS_T atsc;
  MXL_EAGLE_ATSC_DEMOD_ERROR_COUNTERS_T atscErrors;
  MXL_EAGLE_QAM_DEMOD_STATUS_T qam;
  MXL_EAGLE_QAM_DEMOD_ERROR_COUNTERS_T qamErrors;
  MxLWare_EAGLE_API_CfgDevReset(0);
  MxLWare_EAGLE_API_ReqDevVersionInfo(0, &version);
  MxLWare_EAGLE_API_ReqTunerLockStatus(0, &lock);
  MxLWare_EAGLE_API_ReqTunerAgcStatus(0, &agc);
  MxLWare_EAGLE_API_ReqAtscDemodStatus(0, &atsc);
  MxLWare_EAGLE_API_ReqAtscDemodErrorCounters(0, &atscErrors);
  MxLWare_EAGLE_API_ReqQamDemodStatus(0, &qam);
  MxLWare_EAGLE_API_ReqQamDemodErrorCounters(0, &qamErrors);
  const size_t skip = size ? data[0] : 0;
  if (skip < size)
    MxLWare_EAGLE_API_CfgDevFwDownload(0, data + skip, static_cast<uint32_t>(size - skip), nullptr);
  MxLWare_EAGLE_API_CfgDrvUnInit(0);
  return 0;
}
