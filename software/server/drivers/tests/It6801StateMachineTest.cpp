// IT6801 video and audio state machines, driven by the HDMI source of the receiver model
// with the monitor stepped by hand (one step stands for the owner's 2000 ms period).
#include "It6801Sim.h"

#include "GpioControl.h"

class It6801StateTest : public It6801Sim {
 protected:
  typedef It6801ControlHal H;

  void SetUp() override {
    It6801Sim::SetUp();
    m_cable.reset(new SimBoard::HdmiCable(0));
  }
  H::VideoStateType_e Video() { return m_hal->m_Info.videoState; }
  H::AudioStateType_e Audio() { return m_hal->m_Info.audioState; }

  // A 1080p60 HDMI source with 48 kHz audio, plugged before start-up, brought to video on
  // (step 2) and audio on (step 5).
  void ToAudioOn() {
    m_cable->Plug();
    m_cable->Send(*SimBoard::HdmiCable::FindFormat("1920x1080p60"));
    m_cable->SetAudio(48000);
    StartUp();
    Steps(5);
    ASSERT_EQ(Video(), H::VSTATE_VIDEOON);
    ASSERT_EQ(Audio(), H::ASTATE_AUDIO_ON);
  }
  // Steps until port 0's equalisation search has ended.
  void UntilSearchEnds() {
    for (int i = 0; i < 60 && m_hal->m_Info.eq[0].ucEqSearching; ++i) Step();
    ASSERT_EQ(m_hal->m_Info.eq[0].ucEqSearching, 0);
  }

  std::unique_ptr<SimBoard::HdmiCable> m_cable;
};

TEST_F(It6801StateTest, SourcePluggedBeforeStartUpComesOnWithAudio) {
  m_cable->Plug();
  m_cable->Send(*SimBoard::HdmiCable::FindFormat("1920x1080p60"));
  m_cable->SetAudio(48000);
  StartUp();
  EXPECT_FALSE(m_chip->HotPlug());

  Step();
  EXPECT_TRUE(m_chip->HotPlug()) << "the pending 5 V event raises hot-plug at the first step";
  // The signal that hot-plug brings is found by the same step's sync wait.
  EXPECT_EQ(Video(), H::VSTATE_SYNC_CHECK);

  Trace();
  Step();
  EXPECT_EQ(Video(), H::VSTATE_VIDEOON);
  EXPECT_TRUE(InOrder(TracedWrites(), {"W0 84 8F", "W0 6A 81"}));
  EXPECT_EQ(m_chip->Peek(0, 0x53) & 0x0F, 0) << "video output on";
  EXPECT_EQ(Audio(), H::ASTATE_WAIT_READY) << "requested on entering video, then reset";
  EXPECT_EQ(m_hal->GetIt6801InputAudioReadyState(), unsigned(H::ASTATE_WAIT_READY));

  Steps(2);
  EXPECT_EQ(Audio(), H::ASTATE_WAIT_READY);
  EXPECT_EQ(m_hal->GetIt6801AudioVideoOutputReady(), 0);
  Step();  // three steps after the request
  EXPECT_EQ(Audio(), H::ASTATE_AUDIO_ON);
  EXPECT_EQ(m_chip->Peek(0, 0x52) & 0x1F, 0);
  EXPECT_EQ(m_hal->GetIt6801AudioVideoOutputReady(), 1);

  EXPECT_EQ(m_hal->GetIt6801InputLock(), LOCK_LOCKED);
  EXPECT_EQ(m_hal->GetIt6801InputMode(), HDMIINPUTMODE_HDMI);
  VideoFormat_e format = m_hal->GetIt6801InputVideoFormat();
  EXPECT_EQ(format, VIDEOFORMAT_1920x1080P_60);
  EXPECT_EQ(m_hal->GetIt6801InputAudioSampleRate(), AUDIOSAMPLERATE_48K);
  m_hal->It6801OutputVideoModeConfig(format);
  std::map<std::string, std::string> report;
  m_hal->It6801ReportStatus(report);
  EXPECT_EQ(report["src_streamInfo"], "1920x1080P60");
  EXPECT_EQ(report["output_configMode"], "YUV422_EMBSYNC_SDR");
  EXPECT_EQ(report["src_audioSampleRate"], "48.0KHz");
  EXPECT_EQ(report["src_hTotal"], "2200");
  // An RGB source without colorimetry: BT.601 full-range conversion to the YUV 4:2:2 bus.
  std::string status = m_cable->ReceiverStatus();
  EXPECT_NE(status.find("output bus: YUV 4:2:2, SDR, embedded syncs"), std::string::npos) << status;
  EXPECT_NE(status.find("matrix bCSCMtx_RGB2YUV_ITU601_0_255"), std::string::npos) << status;
  EXPECT_NE(status.find("video output: on\n"), std::string::npos) << status;
  EXPECT_NE(status.find("audio output: on"), std::string::npos) << status;
}

TEST_F(It6801StateTest, SignalLossRepeatedScdtOffAndUnplug) {
  ToAudioOn();
  Capture log("kestrel.it6801controlhal");
  m_cable->NoSignal();
  Trace();
  Step();
  EXPECT_EQ(Video(), H::VSTATE_WAIT_SYNC);
  EXPECT_EQ(Audio(), H::ASTATE_AUDIO_OFF);
  EXPECT_TRUE(Has(TracedWrites(), "W0 53 7D")) << "video output off";
  EXPECT_TRUE(Has(log.Lines(), "DEBUG SCDT OFF"));

  // Switching to the state already held does nothing.
  m_chip->Raise(0x07, 0x02);
  Trace();
  Step();
  EXPECT_TRUE(Has(log.Lines(), "DEBUG SCDT OFF"));
  EXPECT_FALSE(Has(TracedWrites(), "W0 53 7D"));

  m_cable->Unplug();
  Trace();
  Step();
  EXPECT_EQ(Video(), H::VSTATE_NO_POWER);
  EXPECT_FALSE(m_chip->HotPlug());
  EXPECT_TRUE(InOrder(TracedWrites(), {"W0 53 7D", "W0 11 A1", "P 1", "W0 11 A0", "W1 B0 01"}))
      << "output off, front-end reset, hot-plug low";
  EXPECT_EQ(m_hal->GetIt6801InputLock(), LOCK_UNLOCKED);
}

// Unplugging a source that sends raises 5 V and sync-change events together; the sync
// change is handled after the 5 V one, so the step ends waiting for sync, output off.
TEST_F(It6801StateTest, UnplugWhileSending) {
  ToAudioOn();
  m_cable->Unplug();
  Capture log("kestrel.it6801controlhal");
  Step();
  EXPECT_TRUE(InOrder(log.Lines(), {"DEBUG Power 5V OFF", "DEBUG port 0 It6801AfeReset()", "DEBUG SCDT OFF"}));
  EXPECT_EQ(Video(), H::VSTATE_WAIT_SYNC);
  EXPECT_EQ(Audio(), H::ASTATE_AUDIO_OFF);
  EXPECT_FALSE(m_chip->HotPlug());
  EXPECT_EQ(m_chip->Peek(0, 0x53), 0x7D);
}

// A signal found by a sync-change interrupt is configured in the same step: the interrupt
// handler enters the sync check and the video handler right after it enters video.
TEST_F(It6801StateTest, ReturningSignalComesOnInOneStep) {
  ToAudioOn();
  m_cable->NoSignal();
  Step();
  ASSERT_EQ(Video(), H::VSTATE_WAIT_SYNC);
  m_cable->Send(*SimBoard::HdmiCable::FindFormat("1280x720p50"));
  Capture log("kestrel.it6801controlhal");
  Step();
  EXPECT_TRUE(InOrder(log.Lines(), {"DEBUG SCDT ON", "DEBUG It6801VideoOutputEnable -> On"}));
  EXPECT_EQ(Video(), H::VSTATE_VIDEOON);
  EXPECT_EQ(m_hal->GetIt6801InputVideoFormat(), VIDEOFORMAT_1280x720P_50);
}

// 5 V and clock without a signal: the 22nd step in the sync wait resets the port.
TEST_F(It6801StateTest, NoSignalResetAfterTwentyTwoSteps) {
  ToAudioOn();
  UntilSearchEnds();
  m_cable->LoseSync(true);
  Capture log("kestrel.it6801controlhal");
  for (int step = 1; step <= 21; ++step) {
    Trace();
    Step();
    ASSERT_EQ(Video(), H::VSTATE_WAIT_SYNC);
    ASSERT_EQ(m_hal->m_Info.syncLossCount, step);
    ASSERT_EQ(PausedMs(), 0u) << step;
  }
  Trace();
  Step();
  EXPECT_EQ(m_hal->m_Info.syncLossCount, 0);
  EXPECT_TRUE(InOrder(TracedWrites(), {"W1 B0 01", "W0 11 AF", "P 300", "W0 11 A0", "W1 B0 03", "W0 22 00"}))
      << "timeout reset with hot-plug low, then automatic equalisation again";
  std::vector<std::string> lines = log.Lines();
  EXPECT_TRUE(Has(lines, "DEBUG SCDT off count = 0x15"));
  EXPECT_TRUE(Has(lines, "DEBUG sys_state_P0 = 0xb"));
  EXPECT_TRUE(Has(lines, "DEBUG WaitingForScdt( ) CDR reset !!!"));
  EXPECT_TRUE(Has(lines, "DEBUG DisableOverWriteRs( ) port 0 "));
  EXPECT_TRUE(Has(lines, "DEBUG HDMI Reg90  = 0x2, Reg91  = 0x53"));
}

TEST_F(It6801StateTest, EccBurstsResetThePortOnTheTwentyThird) {
  ToAudioOn();
  UntilSearchEnds();
  m_cable->EccErrors(22);
  Trace();
  Steps(22);
  EXPECT_EQ(m_hal->m_Info.eccCount[0], 22);
  EXPECT_EQ(PausedMs(), 0u) << "22 change nothing";
  Step();  // a quiet step keeps the count
  m_cable->EccErrors(1);
  Capture log("kestrel.it6801controlhal");
  Trace();
  Step();
  EXPECT_EQ(m_hal->m_Info.eccCount[0], 0);
  EXPECT_TRUE(InOrder(TracedWrites(), {"W1 B0 01", "W0 11 AF", "P 300", "W0 11 A0", "W1 B0 03"}));
  std::vector<std::string> lines = log.Lines();
  EXPECT_TRUE(InOrder(lines, {"DEBUG Port 0 ECC Error 0x16", "DEBUG CDR reset for Port0 ECC_TIMEOUT \r\n",
                              "DEBUG Port 0 HPD 0 HDMI \r\n", "DEBUG Port 0 HPD 1 HDMI \r\n"}));

  // The reset's hot-plug pulse restarts the source; its clock-on starts a search, during
  // which errors are only counted.
  Step();
  ASSERT_EQ(m_hal->m_Info.eq[0].ucEqSearching, 1);
  m_cable->EccErrors(25);
  Trace();
  Steps(25);
  EXPECT_EQ(m_hal->m_Info.eccCount[0], 25);
  EXPECT_EQ(PausedMs(), 0u);
}

TEST_F(It6801StateTest, DeskewBurstTogglesTheChannelRegister) {
  ToAudioOn();
  UntilSearchEnds();
  ASSERT_EQ(m_chip->Peek(0, 0x20), 0x00);
  m_cable->DeskewErrors(22);
  Steps(22);
  EXPECT_EQ(m_chip->Peek(0, 0x20), 0x00);
  m_cable->DeskewErrors(1);
  Trace();
  Step();
  EXPECT_EQ(m_chip->Peek(0, 0x20), 0x3F);
  EXPECT_TRUE(InOrder(TracedWrites(), {"W0 09 20", "W0 20 3F"}));
  EXPECT_EQ(PausedMs(), 0u);
  EXPECT_EQ(m_hal->m_Info.deskewCount[0], 0);
}

TEST_F(It6801StateTest, SampleRateChangeIsNoticedWithinTwoSteps) {
  ToAudioOn();
  Step();  // the format was just checked; the next check is two steps away
  m_cable->SetAudio(44100);
  Step();
  EXPECT_EQ(Audio(), H::ASTATE_AUDIO_ON);
  Step();
  EXPECT_EQ(Audio(), H::ASTATE_REQUEST_AUDIO);
  Step();
  EXPECT_EQ(Audio(), H::ASTATE_WAIT_READY);
  EXPECT_EQ(m_hal->GetIt6801InputAudioSampleRate(), AUDIOSAMPLERATE_44_1K);
}

TEST_F(It6801StateTest, SwitchToDviWithVideoOn) {
  ToAudioOn();
  Capture log("kestrel.it6801controlhal");
  m_cable->SetHdmi(false);
  Step();
  EXPECT_EQ(Video(), H::VSTATE_VIDEOON);
  EXPECT_EQ(Audio(), H::ASTATE_AUDIO_OFF);
  EXPECT_EQ(m_chip->Peek(0, 0x52) & 0x1F, 0x1F);
  EXPECT_EQ(m_hal->GetIt6801InputMode(), HDMIINPUTMODE_DVI);
  EXPECT_EQ(m_hal->m_Info.modeFlags & 0x08, 0);
  EXPECT_EQ(m_chip->Peek(0, 0x71) & 0x07, 0x04) << "RGB input forced";
  // 148.5 MHz: BT.709 by pixel clock.
  EXPECT_NE(m_cable->ReceiverStatus().find("matrix bCSCMtx_RGB2YUV_ITU709_0_255"), std::string::npos);
  EXPECT_TRUE(InOrder(log.Lines(), {"DEBUG Port 0 HDMI/DVI Mode change", "DEBUG It6801SwitchAudioState : ASTATE_AUDIO_OFF",
                                    "DEBUG HDMI/DVI Mode : DVI"}));
}

TEST_F(It6801StateTest, MutePacketsWithAndWithoutAvMute) {
  ToAudioOn();
  Capture log("kestrel.it6801controlhal");
  // Without AV mute, a mute packet is undone by the same step's video check.
  m_cable->MutePacket(true);
  Step();
  EXPECT_TRUE(InOrder(log.Lines(), {"DEBUG Set Mute Packet Received", "DEBUG It6801SetVideoMute -> On",
                                    "DEBUG It6801SetVideoMute -> Off"}));
  EXPECT_EQ(m_chip->Peek(0, 0x53) & 0xC0, 0x40);

  m_cable->SetAvMute(true);
  m_cable->MutePacket(true);
  Steps(2);
  EXPECT_EQ(m_chip->Peek(0, 0x53) & 0xC0, 0xC0) << "muted while AV mute holds";
  log.Lines();
  m_cable->MutePacket(false);
  Step();
  std::vector<std::string> lines = log.Lines();
  EXPECT_TRUE(Has(lines, "DEBUG Packet Left Mute"));
  EXPECT_FALSE(Has(lines, "DEBUG It6801SetVideoMute -> Off"));
  EXPECT_EQ(m_chip->Peek(0, 0x53) & 0x80, 0x80);

  m_cable->SetAvMute(false);
  m_cable->MutePacket(false);
  Step();
  EXPECT_TRUE(Has(log.Lines(), "DEBUG It6801SetVideoMute -> Off"));
  EXPECT_EQ(m_chip->Peek(0, 0x53) & 0xC0, 0x40);
}

TEST_F(It6801StateTest, FiveVoltOnPortOneChangesNoState) {
  ToAudioOn();
  const uint32_t rises = m_chip->HotPlugRises();
  Capture log("kestrel.it6801controlhal");
  SimBoard::HdmiCable(1).Plug();
  Trace();
  Step();
  EXPECT_TRUE(Has(log.Lines(), "DEBUG Port 1 Power 5V change"));
  EXPECT_EQ(Video(), H::VSTATE_VIDEOON);
  EXPECT_EQ(Audio(), H::ASTATE_AUDIO_ON);
  for (const std::string& w : TracedWrites()) EXPECT_NE(w.substr(0, 5), "W1 B0") << "no hot-plug line touched";
  EXPECT_EQ(m_chip->HotPlugRises(), rises);
  EXPECT_TRUE(m_chip->HotPlug());
}

// A failed read of an interrupt register loses nothing: the events come on the next step.
TEST_F(It6801StateTest, FailedInterruptReadDefersTheEvents) {
  m_cable->Plug();
  StartUp();
  SimBoard::I2cBus::Get(0).FailNext(0x48, 1);  // the read of 0x05
  m_hal->It6801HdmiEventMonitor();
  EXPECT_EQ(Video(), H::VSTATE_INIT);
  EXPECT_FALSE(m_chip->HotPlug());
  m_hal->It6801HdmiEventMonitor();
  EXPECT_EQ(Video(), H::VSTATE_WAIT_SYNC);
  EXPECT_TRUE(m_chip->HotPlug());
}

// Every source of waits at once stays well inside the owner's 2000 ms period.
TEST_F(It6801StateTest, WorstStepWaitsLessThanThePeriod) {
  ToAudioOn();
  UntilSearchEnds();
  Trace();
  Step();
  std::printf("idle monitor step: %zu register transfers, %u ms of waits\n", m_chip->Trace().size(), PausedMs());
  EXPECT_EQ(PausedMs(), 0u);

  SimBoard::HdmiCable one(1);
  one.Plug();
  one.Send(*SimBoard::HdmiCable::FindFormat("1280x720p60"));
  m_cable->LoseSync(true);
  Steps(3);
  H::It6801DeviceInfo_t& d = m_hal->m_Info;
  for (int p = 0; p < 2; ++p) {
    d.eq[p].ucEqSearching = 0;
    d.eq[p].ucEQState = 255;
    d.eccCount[p] = 22;
    d.deskewCount[p] = 22;
  }
  d.videoState = H::VSTATE_WAIT_SYNC;
  d.syncLossCount = 21;
  d.audioState = H::ASTATE_REQUEST_AUDIO;
  m_cable->EccErrors(1);
  one.EccErrors(1);
  m_cable->DeskewErrors(1);
  one.DeskewErrors(1);
  m_cable->AudioFifoError();
  m_chip->Raise(0xD0, 0xA0);  // equalisation failed on both ports
  m_cable->MutePacket(true);
  Trace();
  Step();
  std::printf("worst monitor step: %zu register transfers, %u ms of waits\n", m_chip->Trace().size(), PausedMs());
  EXPECT_GE(PausedMs(), 900u) << "both ports' timeouts and the sync-loss reset ran";
  EXPECT_LT(PausedMs(), 2000u);
}

TEST_F(It6801StateTest, ChipHeldInResetGivesNoSource) {
  ToAudioOn();
  GpioControl().SetGpio(21, false, GpioControl::GPIO_PIN_TYPE_0);
  ASSERT_TRUE(m_chip->InReset());
  Steps(2);
  EXPECT_EQ(m_hal->GetPlug5VPowerState(H::PORT_0), 0);
  EXPECT_EQ(m_hal->GetIt6801InputLock(), LOCK_UNLOCKED);
  EXPECT_EQ(m_hal->GetIt6801InputVideoFormat(), VIDEOFORMAT_UNKNOWN);
  EXPECT_EQ(m_hal->GetIt6801InputAudioSampleRate(), AUDIOSAMPLERATE_44_1K) << "a failed read is code 0";
}

class It6801AbsentTest : public It6801Sim {
 protected:
  SimBoard::LayoutOptions Options() const override {
    SimBoard::LayoutOptions o;
    o.hdmirx = "none";
    return o;
  }
};

TEST_F(It6801AbsentTest, EveryStepCompletesWithoutAChip) {
  ASSERT_EQ(m_chip, nullptr);
  StartUp();
  Steps(3);
  EXPECT_EQ(m_hal->GetIt6801InputLock(), LOCK_UNLOCKED);
  EXPECT_EQ(m_hal->GetIt6801InputVideoFormat(), VIDEOFORMAT_UNKNOWN);
  EXPECT_EQ(m_hal->GetIt6801InputMode(), HDMIINPUTMODE_DVI);
  std::map<std::string, std::string> report;
  m_hal->It6801ReportStatus(report);
  EXPECT_EQ(report["src_streamInfo"], "0x0P24");
  EXPECT_EQ(m_pauses, (std::vector<unsigned>{100, 100, 1}));
}
