// The host driver's argument checks, life cycle, answer checks and firmware chunks, against
// a fake chip.
#include "FakeChip.h"
#include "mxlware/MxLWare_EAGLE.h"
#include "mxlware/MxlWire.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

// Gives each test a driver with device 0 initialised at address 0x60 and a freshly reset fake
// chip. The tests share one process, so anything they leave behind in the driver has to be undone
// here before the next one starts.
class HostDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeChip::Reset();
    uint32_t address = 0x60;
    // An earlier test may have left any device initialised, and a second init would be refused
    // with MXL_ALREADY_INITIALIZED. The result is ignored because MXL_NOT_INITIALIZED is the
    // normal answer for a device that was not up.
    for (uint8_t id = 0; id < MXL_EAGLE_MAX_NUM_DEVICES; ++id) MxLWare_EAGLE_API_CfgDrvUnInit(id);
    ASSERT_EQ(MxLWare_EAGLE_API_CfgDrvInit(0, &address, MXL_EAGLE_DEVICE_692), MXL_SUCCESS);
  }
  void TearDown() override { MxLWare_EAGLE_API_CfgDrvUnInit(0); }
};

// Each case makes one call with one unacceptable value. The request log must still be empty
// afterwards, which shows that the driver refused the call itself and did not leave the decision
// to the chip.
TEST_F(HostDriverTest, ValuesOutOfRangeAreRefusedBeforeTheChip) {
  // These three records start out valid and are captured by reference, so a change made by one
  // case is still there for the next. That is why a case that moves on to another field assigns
  // the whole record again: "tune mode 2" has to replace the 1006000001 Hz left by "tune high".
  MXL_EAGLE_TUNER_CHANNEL_PARAMS_T tune = {479000000, 0, 0};
  MXL_EAGLE_DEV_XTAL_T xtal = {26, 0, 0, 0, 1};
  MXL_EAGLE_QAM_DEMOD_PARAMS_T qam = {1, 2, 2, 6, 1, 6875000, 6875000};
  const std::vector<uint8_t> image = MxlWire::MakeImage((const uint8_t[4]){1, 2, 3, 4}, 5, {1, 2, 3});
  std::vector<uint8_t> corrupt = image;
  // Flipping one bit leaves the length valid, so this image gets past the size check and fails on
  // its content, with MXL_DATA_ERROR instead of MXL_INVALID_PARAMETER.
  corrupt.back() ^= 1;
  const std::vector<uint8_t> big(76001, 0);
  struct Case {
    const char* what;
    std::function<MXL_STATUS_E()> call;
    MXL_STATUS_E status;
  } cases[] = {
      {"device 5", [] { return MxLWare_EAGLE_API_CfgDevDemodType(5, 2); }, MXL_INVALID_PARAMETER},
      {"device 4 not initialised", [] { return MxLWare_EAGLE_API_CfgDevDemodType(4, 2); }, MXL_NOT_INITIALIZED},
      {"demod type 3", [] { return MxLWare_EAGLE_API_CfgDevDemodType(0, 3); }, MXL_INVALID_PARAMETER},
      {"power mode 2", [] { return MxLWare_EAGLE_API_CfgDevPowerMode(0, 2); }, MXL_INVALID_PARAMETER},
      {"crystal 0", [&] { xtal.xtalCap = 0; return MxLWare_EAGLE_API_CfgDevXtal(0, &xtal); }, MXL_INVALID_PARAMETER},
      {"crystal 32", [&] { xtal.xtalCap = 32; return MxLWare_EAGLE_API_CfgDevXtal(0, &xtal); }, MXL_INVALID_PARAMETER},
      {"crystal flag 2", [&] { xtal = {26, 0, 2, 0, 1}; return MxLWare_EAGLE_API_CfgDevXtal(0, &xtal); },
       MXL_INVALID_PARAMETER},
      {"tune low", [&] { tune.freqHz = 43999999; return MxLWare_EAGLE_API_CfgTunerChannelTune(0, &tune); },
       MXL_INVALID_PARAMETER},
      {"tune high", [&] { tune.freqHz = 1006000001; return MxLWare_EAGLE_API_CfgTunerChannelTune(0, &tune); },
       MXL_INVALID_PARAMETER},
      {"tune mode 2", [&] { tune = {479000000, 2, 0}; return MxLWare_EAGLE_API_CfgTunerChannelTune(0, &tune); },
       MXL_INVALID_PARAMETER},
      {"bandwidth 3", [&] { tune = {479000000, 0, 3}; return MxLWare_EAGLE_API_CfgTunerChannelTune(0, &tune); },
       MXL_INVALID_PARAMETER},
      {"QAM annex 2", [&] { qam.annexType = 2; return MxLWare_EAGLE_API_CfgQamDemodParams(0, &qam); },
       MXL_INVALID_PARAMETER},
      {"firmware 15 bytes", [&] { return MxLWare_EAGLE_API_CfgDevFwDownload(0, image.data(), 15, nullptr); },
       MXL_INVALID_PARAMETER},
      {"firmware 76001 bytes", [&] { return MxLWare_EAGLE_API_CfgDevFwDownload(0, big.data(), 76001, nullptr); },
       MXL_INVALID_PARAMETER},
      {"firmware CRC", [&] {
         return MxLWare_EAGLE_API_CfgDevFwDownload(0, corrupt.data(), static_cast<uint32_t>(corrupt.size()), nullptr);
       }, MXL_DATA_ERROR},
      {"null record", [] { return MxLWare_EAGLE_API_ReqTunerLockStatus(0, nullptr); }, MXL_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so a request that slipped out is reported under the case that caused
    // it.
    FakeChip::requests.clear();
    EXPECT_EQ(c.call(), c.status) << c.what;
    EXPECT_TRUE(FakeChip::requests.empty()) << c.what;
  }
  // The edges themselves pass.
  tune = {44000000, 1, 2};
  // With no scripted answer the fake chip replies [0, 0], status 0 and no payload, which a tune
  // request takes as success.
  EXPECT_EQ(MxLWare_EAGLE_API_CfgTunerChannelTune(0, &tune), MXL_SUCCESS);
  tune.freqHz = 1006000000;
  EXPECT_EQ(MxLWare_EAGLE_API_CfgTunerChannelTune(0, &tune), MXL_SUCCESS);
}

// Device numbers run from 0 to 4, and each has its own state: device 4 can be initialised with the
// address device 0 already uses. The refused second init of device 0 leaves nothing to undo, since
// a single uninit is enough before it can be initialised again.
TEST_F(HostDriverTest, InitialisationIsCountedPerDevice) {
  uint32_t address = 0x60;
  EXPECT_EQ(MxLWare_EAGLE_API_CfgDrvInit(0, &address, MXL_EAGLE_DEVICE_692), MXL_ALREADY_INITIALIZED);
  EXPECT_EQ(MxLWare_EAGLE_API_CfgDrvInit(4, &address, MXL_EAGLE_DEVICE_692), MXL_SUCCESS);
  EXPECT_EQ(MxLWare_EAGLE_API_CfgDrvInit(5, &address, MXL_EAGLE_DEVICE_692), MXL_INVALID_PARAMETER);
  EXPECT_EQ(MxLWare_EAGLE_API_CfgDrvInit(3, nullptr, MXL_EAGLE_DEVICE_692), MXL_INVALID_PARAMETER);
  EXPECT_EQ(MxLWare_EAGLE_API_CfgDrvUnInit(4), MXL_SUCCESS);
  EXPECT_EQ(MxLWare_EAGLE_API_CfgDrvUnInit(4), MXL_NOT_INITIALIZED);
  EXPECT_EQ(MxLWare_EAGLE_API_CfgDrvUnInit(0), MXL_SUCCESS);
  EXPECT_EQ(MxLWare_EAGLE_API_CfgDrvInit(0, &address, MXL_EAGLE_DEVICE_692), MXL_SUCCESS);
}

// An answer is a status byte, a payload length and the payload. For the AGC request the payload is
// 5 bytes, little endian: 1 is the lock, 0x34 0x12 is gain 0x1234, and 0x18 0xFC is 0xFC18, which
// as a signed 16-bit value is -1000.
TEST_F(HostDriverTest, OnlyAnAnswerOfTheExpectedStatusAndLengthIsStored) {
  struct Case {
    std::vector<uint8_t> answer;
    MXL_STATUS_E status;
    bool stored;
  } cases[] = {
      {{0, 5, 1, 0x34, 0x12, 0x18, 0xFC}, MXL_SUCCESS, true},
      {{0, 4, 1, 0x34, 0x12, 0x18}, MXL_FAILURE, false},        // short
      {{0, 6, 1, 0x34, 0x12, 0x18, 0xFC, 9}, MXL_FAILURE, false},  // long
      {{6, 0}, MXL_NOT_READY, false},                              // the chip's own status
      {{9, 5, 1, 0x34, 0x12, 0x18, 0xFC}, MXL_FAILURE, false},     // no status of ours
  };
  for (const Case& c : cases) {
    // The 7s are markers: if a refused answer were stored even in part, one of them would have
    // changed.
    MXL_EAGLE_TUNER_AGC_STATUS_T agc = {7, 7, 7};
    FakeChip::answers = {c.answer};
    EXPECT_EQ(MxLWare_EAGLE_API_ReqTunerAgcStatus(0, &agc), c.status) << int(c.answer[0]) << "/" << int(c.answer[1]);
    EXPECT_EQ(static_cast<int>(agc.isLocked), c.stored ? 1 : 7);
    EXPECT_EQ(static_cast<int>(agc.rawAgcGain), c.stored ? 0x1234 : 7);
    EXPECT_EQ(static_cast<int>(agc.rxPowerDbHundredths), c.stored ? -1000 : 7);
  }
  // The reset request answers the device type: another type is not supported.
  FakeChip::answers = {{0, 1, 2}};
  EXPECT_EQ(MxLWare_EAGLE_API_CfgDevReset(0), MXL_NOT_SUPPORTED);
  FakeChip::answers = {{0, 1, 3}};
  EXPECT_EQ(MxLWare_EAGLE_API_CfgDevReset(0), MXL_SUCCESS);
}

// The image is 616 bytes, a 16-byte header and 600 of payload. The header travels in the BEGIN
// request, the payload in DATA requests of at most 250 bytes (250 + 250 + 100), and an empty END
// closes the download.
TEST_F(HostDriverTest, FirmwareGoesInFramedChunks) {
  const std::vector<uint8_t> payload(600, 0xA5);
  const std::vector<uint8_t> image = MxlWire::MakeImage((const uint8_t[4]){1, 6, 4, 2}, 3, payload);
  ASSERT_EQ(MxLWare_EAGLE_API_CfgDevFwDownload(0, image.data(), static_cast<uint32_t>(image.size()), nullptr),
            MXL_SUCCESS);
  std::vector<std::pair<int, size_t>> frames;
  for (const auto& r : FakeChip::requests) {
    // Has to stop the test on failure, because the next check reads r[1], the frame's payload
    // length.
    ASSERT_GE(r.size(), 2u);
    ASSERT_EQ(r.size(), 2u + r[1]);
    frames.emplace_back(r[0], r.size() - 2);
  }
  const std::vector<std::pair<int, size_t>> expected = {
      {MxlWire::CMD_FW_BEGIN, 16}, {MxlWire::CMD_FW_DATA, 250}, {MxlWire::CMD_FW_DATA, 250},
      {MxlWire::CMD_FW_DATA, 100}, {MxlWire::CMD_FW_END, 0}};
  EXPECT_EQ(frames, expected);
  // A refusal half way stops the download with the chip's status.
  FakeChip::requests.clear();
  // The first answer accepts BEGIN and the second refuses the first DATA request with status 7.
  // Two requests in the log therefore mean that neither more data nor END followed the refusal.
  FakeChip::answers = {{0, 0}, {7, 0}};
  EXPECT_EQ(MxLWare_EAGLE_API_CfgDevFwDownload(0, image.data(), static_cast<uint32_t>(image.size()), nullptr),
            MXL_DATA_ERROR);
  EXPECT_EQ(FakeChip::requests.size(), 2u);
}
