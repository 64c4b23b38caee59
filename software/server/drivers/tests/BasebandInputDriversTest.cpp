// The GS2971 receiver's register sequences, and the MxL692 demodulator's control, host
// driver and integration layer on the simulated chip.
#include "DriversSim.h"
#include "FpgaMemAdapter.h"
#include "Gs2971ControlHal.h"
#include "LogCapture.h"
#include "Mxl692Control.h"
#include "Mxl692Oem.h"
#include "RecordingMemAdapter.h"
#include "mxlware/MxlWire.h"
#include "simboard/Mxl692Model.h"
#include "simboard/RfSignal.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <fstream>

namespace {

// Checks two receivers at different depths. The GS2971 tests run the register code on a recording
// memory adapter and compare the writes and register values it leaves. The MxL692 tests first
// cover the plain conversions and the host layer without a chip, then use a fixture that runs the
// whole control on a simulated one, including start-up, failed firmware and bus traffic. Many
// results are judged by captured log lines, so the exact message texts are part of what is
// checked.
typedef std::vector<std::string> Lines_t;

bool Has(const Lines_t& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace

// --- GS2971 ------------------------------------------------------------------------------------

TEST(Gs2971ControlHalTest, AsiStartIsResetPulseThenModeLines) {
  RecordingMemAdapter mem;
  // Built for SDI and switched before Initialize, so the expected mode lines have to follow the
  // later choice.
  Gs2971ControlHal hal(Gs2971ControlHal::INPUT_MODE_SDI, mem);
  // Pauses go into the same list as the writes, as the P entries, so the comparison checks where
  // each wait falls and the test does not really sleep.
  hal.SetSleep([&mem](unsigned ms) { mem.Pause(ms); });
  hal.SetInputMode(Gs2971ControlHal::INPUT_MODE_ASI);
  hal.Initialize();
  const Lines_t expected = {"W 1A 1",  "P 100",   "W 1A 0",  "P 100",   "W 1A 1",  "P 300",
                            "W 100 1", "W 101 0", "W 103 1", "W 104 1", "W 107 0", "W 108 1",
                            "W 109 0", "W 102 1", "W 106 1"};
  EXPECT_EQ(mem.Writes(), expected);
}

TEST(Gs2971ControlHalTest, AsiEnableAndAudioSourceRegisters) {
  RecordingMemAdapter mem;
  Gs2971ControlHal hal(Gs2971ControlHal::INPUT_MODE_ASI, mem);
  struct {
    int state;
    unsigned enable;
  } states[] = {{2, 0}, {1, 1}, {0, 1}, {7, 1}};
  // Of these values only 2 clears the enable register; 7, which is none of the other listed
  // states, still sets it.
  for (const auto& c : states) {
    hal.SetAsiInState(static_cast<Enable_e>(c.state));
    EXPECT_EQ(mem.Value(Gs2971ControlHal::kAsiEnable), c.enable) << c.state;
  }
  struct {
    int src, channel;
    unsigned reg, before, after;
  } audio[] = {
      {0, 0, 0xC00, 0xAB, 0xA2}, {1, 1, 0xC01, 0xF0, 0xF3}, {2, 0, 0xC00, 0x10F, 0x104}, {3, 1, 0xC01, 0, 5},
      {4, 1, 0xC01, 0x100, 0x1FF},  // source 4 fills the low eight bits
      {4, 7, 0xC00, 0, 0xFF},       // any channel but 1 is channel 0
      {9, 0, 0xC00, 0x3C, 0x30},    // an unknown source leaves the low four bits 0
  };
  // Sources 0 to 3 put the source number plus 2 into the low four bits and keep the bits above:
  // 0xAB with source 0 becomes 0xA2, and 0x10F with source 2 becomes 0x104.
  for (const auto& c : audio) {
    mem.Preset(c.reg, c.before);
    hal.Gs2971SetAudioChannel(static_cast<Gs2971ControlHal::SdiAudioSrc_e>(c.src),
                              static_cast<Gs2971ControlHal::AudioOutputChannel_e>(c.channel));
    EXPECT_EQ(mem.Value(c.reg), c.after) << c.src << " " << c.channel;
  }
  // Preset to 3 rather than 1 to show that the lock state is returned as read, not reduced to 0 or
  // 1.
  mem.Preset(Gs2971ControlHal::kAsiLock, 3);
  EXPECT_EQ(hal.GetAsiLockState(), 3u);
}

// --- MxL692: conversions and the channel table ------------------------------------------------

TEST(Mxl692ConversionTest, ChannelTableAndStatusConversions) {
  RecordingMemAdapter mem;
  Mxl692Control control(mem);
  Capture log("vmx7400.mxl692control");
  // Channels beyond the ends are clamped, so 0 gives the frequency of channel 1 and 200 that of
  // channel 83. The upper rows fit steps of 6 MHz: from 15 to 82 is 67 steps, and 479 + 402 = 881
  // MHz.
  struct {
    unsigned short channel;
    unsigned hz;
    const char* message;
  } channels[] = {
      {0, 47000000, "ERROR Channel (0) was out of range low, setting to 1"},
      {1, 47000000, nullptr},
      {4, 69000000, nullptr},
      {7, 177000000, nullptr},
      {15, 479000000, nullptr},
      {82, 881000000, nullptr},
      {83, 887000000, "ERROR Channel (83) was out of range high, setting to 83"},
      {200, 887000000, "ERROR Channel (200) was out of range high, setting to 83"},
  };
  for (const auto& c : channels) {
    // Reading the captured lines also empties the capture, so the check below sees only what this
    // channel logged.
    log.Lines();
    EXPECT_EQ(control.GetVsbInputChannelFrequency(c.channel, Mxl692Control::AtscOverTheAir), c.hz) << c.channel;
    const Lines_t lines = log.Lines();
    if (c.message) {
      EXPECT_TRUE(Has(lines, c.message)) << c.channel;
    } else {
      EXPECT_TRUE(lines.empty()) << c.channel;
    }
  }
  // The rows fit hundredths of a dBm plus 48.75, cut toward zero: -5000 is -50 + 48.75 = -1.25 and
  // gives -1, while 2500 is 73.75 and gives 73.
  struct {
    int16_t power;
    int level;
  } levels[] = {{-5000, -1}, {2500, 73}, {0, 48}, {INT16_MIN, -278}, {INT16_MAX, 376}};
  for (const auto& c : levels) EXPECT_EQ(Mxl692Control::RfLevelDbmv(c.power), c.level) << c.power;
  // The raw value is taken as signed tenths of a dB, with a half added before the cut toward zero:
  // 215 is 21.5 + 0.5 = 22, and 214 is 21.9, which gives 21. 0x8000 is therefore negative: -3276.8
  // + 0.5 gives -3276.
  struct {
    uint16_t snr;
    int mer;
  } mers[] = {{215, 22}, {214, 21}, {0, 0}, {0x7FFF, 3277}, {0x8000, -3276}};
  for (const auto& c : mers) EXPECT_EQ(Mxl692Control::MerDb(c.snr), c.mer) << c.snr;
}

TEST(Mxl692OemTest, StatusNamesAndArgumentChecks) {
  EXPECT_STREQ(MxL_EAGLE_Oem_Debug_StatusToString(MXL_SUCCESS), "MXL_SUCCESS");
  EXPECT_STREQ(MxL_EAGLE_Oem_Debug_StatusToString(MXL_DATA_ERROR), "MXL_DATA_ERROR");
  EXPECT_STREQ(MxL_EAGLE_Oem_Debug_StatusToString(static_cast<MXL_STATUS_E>(9)), "FATAL ERROR! INVALID STATUS CODE");
  EXPECT_EQ(MxL_EAGLE_Oem_Init(0, nullptr), MXL_INVALID_PARAMETER);
  // Closing a device that was never opened counts as success, unlike opening one without its data.
  EXPECT_EQ(MxL_EAGLE_Oem_UnInit(0), MXL_SUCCESS);
  uint8_t byte = 0;
  // No bus descriptor is set at this point, which is why the read and the write below report not
  // initialised.
  EXPECT_EQ(MxlOemI2cDescriptor(), -1);
  EXPECT_EQ(MxL_EAGLE_Oem_I2C_Read(0, &byte, 1), MXL_NOT_INITIALIZED);
  EXPECT_EQ(MxL_EAGLE_Oem_I2C_Write(0, &byte, 1), MXL_NOT_INITIALIZED);
  pthread_mutex_t* mutex = linuxMutexCreate();
  ASSERT_NE(mutex, nullptr);
  // Recursive: the host driver takes it around each exchange and around multi-step calls.
  EXPECT_EQ(pthread_mutex_lock(mutex), 0);
  EXPECT_EQ(pthread_mutex_lock(mutex), 0);
  // Each lock needs its own unlock, and a pthread mutex must not be destroyed while it is still
  // held.
  pthread_mutex_unlock(mutex);
  pthread_mutex_unlock(mutex);
  linuxMutexDelete(mutex);
}

// --- MxL692 on the simulated chip ---------------------------------------------------------------

class Mxl692Test : public DriversSim {
 protected:
  void SetUp() override {
    DriversSim::SetUp();
    m_Fpga.reset(new FpgaMemAdapter);
    m_Control.reset(new Mxl692Control(*m_Fpga));
    // Waits are noted instead of slept, so tests can compare them and start-up costs no real time.
    m_Control->SetSleep([this](unsigned ms) { m_Waits.push_back(ms); });
  }
  // Undoes SetUp in reverse: the control was built on the adapter, so it goes first, and the
  // simulated unit goes last.
  void TearDown() override {
    m_Control.reset();
    m_Fpga.reset();
    DriversSim::TearDown();
  }
  void Play(uint32_t hz) {
    SimBoard::RfSignal signal;
    signal.carrier = true;
    signal.frequencyHz = hz;
    signal.sinceMs = 0;
    signal.errorRate = 0.001;
    // A failed assertion here returns from this helper only; the calling test goes on, marked as
    // failed.
    ASSERT_TRUE(signal.Save());
  }
  void WriteFirmware(const std::vector<uint8_t>& bytes) {
    std::ofstream out(SysEnv::Path(MXLFIRMWARE_PATH), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // The two status requests must come first, because the lock getter reports what they last stored
  // and does not fetch a new state itself.
  bool Locked() {
    m_Control->GetTunerStatus();
    m_Control->GetVsbDemodStatus();
    bool locked = false;
    m_Control->GetVsbInputRfLock(locked);
    return locked;
  }

  std::unique_ptr<FpgaMemAdapter> m_Fpga;
  std::unique_ptr<Mxl692Control> m_Control;
  std::vector<unsigned> m_Waits;
};

TEST_F(Mxl692Test, StartUpTunesChannelFifteenAndLocksOnAnEightVsbCarrier) {
  Play(479000000);
  m_Control->SetVsbInState(ENABLE_ENABLED);
  m_Control->SetVsbInChannel(15);
  m_Control->ApplySettings();
  EXPECT_TRUE(m_Control->IsConfigured());
  // These are all the waits of one start-up in order, 800 ms in total, so an added or dropped wait
  // fails the test.
  EXPECT_EQ(m_Waits, (std::vector<unsigned>{100, 100, 100, 500}));
  EXPECT_EQ(SimBoard::I2cBus::Get(0).Demodulator()->TunedHz(), 479000000u);
  unsigned hz = 0;
  m_Control->GetVsbInputSelectFrequency(hz);
  EXPECT_EQ(hz, 479000000u);
  // Lock may take a while to appear, so the status is read again and again until it does or the
  // time limit passes.
  EXPECT_TRUE(Eventually([this] { return Locked(); }));
  int level = 0, mer = 0;
  unsigned short agc = 0;
  m_Control->GetVsbInputRfLevel(level);
  m_Control->GetVsbInputMer(mer);
  m_Control->GetVsbInputDemodAgc(agc);
  // -30 + 48.75 = 18.75, cut to 18.
  EXPECT_EQ(level, 18);  // -30 dBm
  EXPECT_EQ(mer, 30);
  // 1023 x 40 / 110 is exactly 372, and a quarter of that, 93, is reported.
  EXPECT_EQ(agc, 372 / 4);  // raw gain 1023 x 40 / 110
  // A failed status read keeps the last values: the chip held in reset answers nothing.
  m_Fpga->Write(Mxl692Control::kResetRegister, 0);
  EXPECT_TRUE(Locked());
}

TEST_F(Mxl692Test, EveryStartUpReleasesTheDriverItInitialised) {
  // The first start-up fails after the driver came up (the chip does not answer the reset
  // request); the next ones must not be refused as already initialised.
  SimBoard::I2cBus::Get(0).FailNext(Mxl692Control::kI2cAddress, 1);
  m_Control->ApplySettings();
  EXPECT_FALSE(m_Control->IsConfigured());
  m_Control->ApplySettings();
  EXPECT_TRUE(m_Control->IsConfigured());
  Capture log("vmx7400.mxl692control");
  // The third start-up runs on a chip that is already configured; it must succeed without logging
  // a single error.
  m_Control->ApplySettings();
  EXPECT_TRUE(m_Control->IsConfigured());
  for (const std::string& line : log.Lines()) EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;
}

TEST_F(Mxl692Test, FirmwareProblemsLeaveTheChipUnconfigured) {
  struct Case {
    const char* what;
    std::vector<uint8_t> image;
    bool present;
    const char* message;
  };
  const uint8_t version[4] = {1, 2, 3, 4};
  std::vector<uint8_t> corrupt = MxlWire::MakeImage(version, 1, std::vector<uint8_t>(100, 1));
  // Inverting one byte keeps the image's size but no longer matches its checksum, so this case
  // gets past the size checks and ends with code 7.
  corrupt[40] ^= 0xFF;
  // A missing file has its own message, both wrong sizes share code 2, and a checksum mismatch
  // gives code 7.
  const Case cases[] = {
      {"missing", {}, false, "ERROR Deviceid:0 error opening file /usr/share/sw/mxl_eagle_fw.mbin.\n"},
      {"oversized", std::vector<uint8_t>(76001, 0), true, "ERROR Deviceid:0 firmware download failed (error code: 2)\n"},
      {"too short", std::vector<uint8_t>(15, 0), true, "ERROR Deviceid:0 firmware download failed (error code: 2)\n"},
      {"bad CRC", corrupt, true, "ERROR Deviceid:0 firmware download failed (error code: 7)\n"},
  };
  for (const Case& c : cases) {
    // Removed before each case, so the missing case really finds no file and no case sees the
    // image of the one before.
    std::remove(SysEnv::Path(MXLFIRMWARE_PATH).c_str());
    if (c.present) WriteFirmware(c.image);
    Capture log("vmx7400.mxl692control");
    // The same control object serves all the cases, so each start-up also follows a failed one.
    m_Control->ApplySettings();
    EXPECT_FALSE(m_Control->IsConfigured()) << c.what;
    const Lines_t lines = log.Lines();
    EXPECT_TRUE(Has(lines, c.message)) << c.what;
    // The crystal step follows and the chip, without firmware, refuses it.
    EXPECT_TRUE(Has(lines, "ERROR Deviceid:0 MxLWare_EAGLE_API_CfgDevXtal failed, statusRet:0x6\n")) << c.what;
  }
}

TEST_F(Mxl692Test, QamTunesItsDefaultFrequencyAndBadBandwidthsFallBack) {
  m_Control->ApplySettings();
  ASSERT_TRUE(m_Control->IsConfigured());
  EXPECT_TRUE(m_Control->Mxl692_ConfigQamDemod());
  // No channel or frequency was chosen in this test, so 57 MHz is what the QAM setup uses by
  // itself.
  EXPECT_EQ(SimBoard::I2cBus::Get(0).Demodulator()->TunedHz(), 57000000u);
  // Neither 0 nor 4 is a supported bandwidth; the setup logs the error and still succeeds, so
  // callers cannot detect a bad value from the result.
  for (unsigned char bandwidth : {0, 4}) {
    Capture log("vmx7400.mxl692control");
    m_Control->SetVsbInBandwidth(bandwidth);
    EXPECT_TRUE(m_Control->Mxl692_ConfigVsbDemod());
    EXPECT_TRUE(Has(log.Lines(), "ERROR Vsb Unsupport Rx BandWidth Value"));
  }
}

TEST_F(Mxl692Test, EachOemTransferIsOneMessageAndAClosedBusGivesNotInitialised) {
  // Cleared first, so the counts below cover this one start-up alone.
  SimBoard::I2cBus::Get(0).ClearJournal();
  m_Control->ApplySettings();
  ASSERT_TRUE(m_Control->IsConfigured());
  size_t writes = 0, reads = 0;
  for (const SimBoard::I2cJournalEntry& e : SimBoard::I2cBus::Get(0).Journal()) {
    ASSERT_EQ(e.address, Mxl692Control::kI2cAddress);
    if (e.read) {
      ++reads;
    } else {
      ++writes;
      ASSERT_GE(e.bytes.size(), 2u);
      // Byte 1 of a request holds the length of what follows the two-byte header: a request with 5
      // bytes of payload is a message of 7 bytes.
      EXPECT_EQ(e.bytes.size(), 2u + e.bytes[1]);  // one framed request per message
    }
  }
  // Each request is matched by one read that fetches its answer, so the counts have to agree.
  EXPECT_EQ(writes, reads);
  EXPECT_GT(writes, 100u);  // the firmware went in chunks
  // The real descriptor is kept and put back at the end, so the driver has its bus again when the
  // fixture takes it down.
  const int fd = MxlOemI2cDescriptor();
  MxlOemSetI2cDescriptor(-1);
  // Has no result to check; it shows that the control gets through a status request with the bus
  // closed.
  m_Control->GetTunerStatus();
  MXL_EAGLE_TUNER_LOCK_STATUS_T status;
  EXPECT_EQ(MxLWare_EAGLE_API_ReqTunerLockStatus(0, &status), MXL_NOT_INITIALIZED);
  MxlOemSetI2cDescriptor(fd);
}
