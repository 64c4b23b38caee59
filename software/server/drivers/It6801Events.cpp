// IT6801 driver: the monitor step, the interrupt handler and the video and audio state
// machines. One step per monitor call; nothing happens in between.
#include "It6801ControlHal.h"

#include "CMutexLock.h"

// The mutex is taken here and again in It6801HdmiEventMonitor on the same thread, so this path
// relies on a mutex that its owner can lock a second time.
void It6801ControlHal::It6801StateMonitor() {
  XP::CMutexLock lock(ChipMutex());
  UpdateIt6801VideoInfo();
  It6801HdmiEventMonitor();
}

// The order lets one step carry an event all the way through. An SCDT interrupt sets
// VSTATE_SYNC_CHECK, the video handler moves on to VSTATE_VIDEOON, that entry requests audio, and
// the audio handler reads the input format in the same pass. With the handlers swapped, each
// hand-over would wait for another monitor call.
void It6801ControlHal::It6801HdmiEventMonitor() {
  XP::CMutexLock lock(ChipMutex());
  It6801HdmiInterruptHandler();
  It6801VideoHandler();
  It6801AudioHandler();
  It6801ManualEqAdjust();
  It6801HdmiEventManager();
}

// Status of the ports ------------------------------------------------------------------------

uint8_t It6801ControlHal::ClockCheck(uint8_t port) {
  return (HdmiRxRead(port == PORT_0 ? 0x0A : 0x0B) & 0x08) ? 1 : 0;
}

uint8_t It6801ControlHal::CheckPlug5VPower(uint8_t port) {
  return (HdmiRxRead(port == PORT_0 ? 0x0A : 0x0B) & 0x01) ? 1 : 0;
}

// Compares with the port select bit in the chip, not with currentPort. A port value other than 0
// or 1 matches nothing.
bool It6801ControlHal::It6801IsSelectedPort(uint8_t port) { return (HdmiRxRead(0x51) & 0x01) == port; }

// Answers for the port selected in 0x51, so a caller interested in a given port has to check
// It6801IsSelectedPort first.
uint8_t It6801ControlHal::IsHdmiMode() {
  const uint8_t status = (HdmiRxRead(0x51) & 0x01) ? 0x0B : 0x0A;
  return (HdmiRxRead(status) & 0x02) ? 1 : 0;
}

uint8_t It6801ControlHal::CheckScdt() { return (HdmiRxRead(0x0A) & 0x80) ? 1 : 0; }

// Each port has its own bit in 0xA8: 0x01 for port 0 and 0x10 for port 1.
uint8_t It6801ControlHal::CheckAvMute() {
  const uint8_t mute = HdmiRxRead(0xA8);
  const uint8_t bit = (HdmiRxRead(0x51) & 0x01) ? 0x10 : 0x01;
  return (mute & bit) ? 1 : 0;
}

// Interrupts ---------------------------------------------------------------------------------

void It6801ControlHal::It6801HdmiInterruptHandler() {
  // Everything is read before anything is written or handled, so the handlers below work on one
  // snapshot. 0x0A is read for its bus mode bit and is not written back.
  const uint8_t r05 = HdmiRxRead(0x05);
  const uint8_t r06 = HdmiRxRead(0x06);
  const uint8_t r07 = HdmiRxRead(0x07);
  const uint8_t r08 = HdmiRxRead(0x08);
  const uint8_t r09 = HdmiRxRead(0x09);
  const uint8_t r0A = HdmiRxRead(0x0A);
  const uint8_t rD0 = HdmiRxRead(0xD0);
  // Writing back the value read clears just the bits that were seen. An event whose bit was not
  // yet set in the snapshot stays pending for the next step.
  HdmiRxWrite(0x05, r05);
  HdmiRxWrite(0x06, r06);
  HdmiRxWrite(0x07, r07);
  HdmiRxWrite(0x08, r08);
  HdmiRxWrite(0x09, r09);
  // Only the low nibble: the equalisation bits are cleared as each is handled.
  HdmiRxWrite(0xD0, rD0 & 0x0F);

  HdmiRxInterruptPort0(r05);
  HdmiRxInterruptPort1(r06);
  HdmiRxInterruptAudioVideo(r07, r0A);
  HdmiRxInterruptPacketMissing(r08);
  HdmiRxInterruptPackets(r09);
  // Equalisation done and failed, last.
  HdmiRxInterruptEq(rD0);
}

// Register 0x05: port 0's HDCP, mode, clock and 5 V events.
void It6801ControlHal::HdmiRxInterruptPort0(uint8_t r05) {
  It6801DeviceInfo_t& d = m_Info;
  if (r05 & 0x80) {
    m_Log.debug("Port 0 HDCP Off Detected");
    d.eccCount[PORT_0] = 0;
  }
  // The HDCP off test above runs first, so when both bits arrive together the count restarts at 0
  // and this error is the first of a new run.
  if (r05 & 0x40) {
    m_Log.debug("Port 0 ECC Error 0x%x", d.eccCount[PORT_0]);
    HdmiRxInterruptP0Ecc();
  }
  if (r05 & 0x20) {
    m_Log.debug("Port 0 HDMI/DVI Mode change");
    // A mode change without an input clock is ignored, because the mode bit says nothing useful
    // until the clock is there.
    if (ClockCheck(PORT_0)) HdmiRxInterruptHdmiModeChange(static_cast<uint8_t>(PORT_0));
  }
  if (r05 & 0x08) {
    m_Log.debug("Port 0 HDCP Authentication Start");
    d.eccCount[PORT_0] = 0;
    // The first start with no amplitude applied opens a wait of 3. A further start while waiting
    // fails this test and takes the branch below, which lengthens the wait: 3 becomes 4. Once an
    // amplitude is applied, only a pending TMDS event still leads to waiting.
    if (d.ampApplied[PORT_0] == 0 && !(d.eqEventFlags & B_PORT0_Waiting)) {
      HdmiRxWrite(0x22, 0x00);
      d.eqEventFlags |= B_PORT0_Waiting | B_PORT0_TMDSEvent;
      d.waitCount[PORT_0] = 3;
    } else if (d.eqEventFlags & B_PORT0_TMDSEvent) {
      d.eqEventFlags |= B_PORT0_Waiting;
      ++d.waitCount[PORT_0];
    }
  }
  if (r05 & 0x10) m_Log.debug("Port 0 HDCP Authentication Done");
  if (r05 & 0x04) m_Log.debug("Port 0 Input Clock Change Detect");
  if (r05 & 0x02) {
    m_Log.debug("Port 0 Rx CKOn Detect");
    d.eccCount[PORT_0] = d.deskewCount[PORT_0] = 0;
    // The interrupt bit is a snapshot, so the clock is read again here. It may have gone since,
    // and the equalisation search would then have nothing to measure.
    if (ClockCheck(PORT_0)) {
      TmdsClockCheck(PORT_0);
      HdmiStartEqDetect(&d.eq[PORT_0]);
    }
  }
  if (r05 & 0x01) {
    m_Log.debug("Port 0 Power 5V change");
    HdmiRxInterrupt5VPowerChange(PORT_0);
  }
}

// Register 0x06: port 1's HDCP, mode, clock and 5 V events.
void It6801ControlHal::HdmiRxInterruptPort1(uint8_t r06) {
  It6801DeviceInfo_t& d = m_Info;
  if (r06 & 0x80) {
    m_Log.debug("Port 1 HDCP Off Detected");
    d.eccCount[PORT_1] = 0;
  }
  if (r06 & 0x40) {
    m_Log.debug("Port 1 ECC Error");
    HdmiRxInterruptP1Ecc();
  }
  if (r06 & 0x20) {
    m_Log.debug("Port 1 HDMI/DVI Mode change");
    if (ClockCheck(PORT_1)) HdmiRxInterruptHdmiModeChange(static_cast<uint8_t>(PORT_1));
  }
  if (r06 & 0x08) {
    m_Log.debug("Port 1 HDCP Authentication Start");
    d.eccCount[PORT_1] = 0;
    // Works as on port 0, with 0x3A in place of 0x22.
    if (d.ampApplied[PORT_1] == 0 && !(d.eqEventFlags & B_PORT1_Waiting)) {
      m_Log.debug("power down auto EQ of PORT 1");
      HdmiRxWrite(0x3A, 0x00);
      d.eqEventFlags |= B_PORT1_Waiting | B_PORT1_TMDSEvent;
      d.waitCount[PORT_1] = 3;
    } else if (d.eqEventFlags & B_PORT1_TMDSEvent) {
      d.eqEventFlags |= B_PORT1_Waiting;
      ++d.waitCount[PORT_1];
    }
  }
  // Tested after the start bit on purpose. If start and done arrive together with no amplitude
  // applied, the start branch sets a wait of 3 and this one cancels it, leaving only
  // B_PORT1_TMDSEvent set for the later steps.
  if (r06 & 0x10) {
    m_Log.debug("Port 1 HDCP Authentication Done");
    if (d.eqEventFlags & B_PORT1_Waiting) d.waitCount[PORT_1] = 0;
    if (d.ampApplied[PORT_1] == 0) {
      d.eqEventFlags &= static_cast<uint8_t>(~B_PORT1_Waiting);
      d.waitCount[PORT_1] = 0;
      d.eqEventFlags |= B_PORT1_TMDSEvent;
    }
  }
  if (r06 & 0x04) m_Log.debug("Port 1 Input Clock Change Detect");
  if (r06 & 0x02) {
    m_Log.debug("Port 1 Rx CKOn Detect");
    d.eccCount[PORT_1] = d.deskewCount[PORT_1] = 0;
    // Unlike port 0, the search depends on HDCP. With no clock change, no start and no pending
    // TMDS event, only the clock is checked. Otherwise a finished authentication starts the
    // search, and an unfinished one opens the wait. For example, 0x06 with no flags set fails the
    // first test on bit 0x04, has no 0x10, and so ends with a wait count of 3.
    if (!(r06 & 0x0C) && !(d.eqEventFlags & B_PORT1_TMDSEvent)) {
      if (ClockCheck(PORT_1)) TmdsClockCheck(PORT_1);
    } else if (r06 & 0x10) {
      if (ClockCheck(PORT_1)) {
        TmdsClockCheck(PORT_1);
        HdmiStartEqDetect(&d.eq[PORT_1]);
      }
    } else if (!(d.eqEventFlags & B_PORT1_Waiting)) {
      HdmiRxWrite(0x3A, 0x00);
      d.eqEventFlags |= B_PORT1_Waiting | B_PORT1_TMDSEvent;
      d.waitCount[PORT_1] = 3;
    }
  }
  if (r06 & 0x01) {
    m_Log.debug("Port 1 Power 5V change");
    HdmiRxInterrupt5VPowerChange(PORT_1);
  }
}

// Register 0x07: audio, mute packets, timer, video mode, SCDT and (with 0x0A) bus mode.
void It6801ControlHal::HdmiRxInterruptAudioVideo(uint8_t r07, uint8_t r0A) {
  if (r07 & 0x80) {
    m_Log.debug("Audio FIFO Error");
    HdmiRxResetAudio();
  }
  if (r07 & 0x40) m_Log.debug("Audio Auto Mute");
  // Leaving mute is handled before setting it, so if both packets were seen in one step the output
  // ends up muted.
  if (r07 & 0x20) {
    m_Log.debug("Packet Left Mute");
    It6801SetVideoMute(0);
  }
  if (r07 & 0x10) {
    m_Log.debug("Set Mute Packet Received");
    It6801SetVideoMute(1);
  }
  if (r07 & 0x08) m_Log.debug("Timer Counter Tntterrupt");
  if (r07 & 0x04) m_Log.debug("Video Mode Changed");
  // The bit reports a change and not its direction; the handler reads the current level itself.
  if (r07 & 0x02) HdmiRxInterruptScdtChange();
  if (r07 & 0x01) m_Log.debug((r0A & 0x40) ? "Port 0 Bus Mode : MHL" : "Port 0 Bus Mode : HDMI ");
}

// Register 0x08: packets and infoframes no longer received (logged only).
void It6801ControlHal::HdmiRxInterruptPacketMissing(uint8_t r08) {
  // The index is the bit number in 0x08, so the order of the texts matters. Bits 6 and 7 are not
  // looked at.
  static const char* const kMissing[6] = {"ISRC1 Detect",       "ISRC2 Detect",
                                          "3D InfoFrame Detect", "CD Detect",
                                          "No AVI InfoFrame Received", "No Audio InfoFrame Received"};
  for (int bit = 5; bit >= 0; --bit)
    if (r08 & (1 << bit)) m_Log.debug("%s", kMissing[bit]);
}

// Register 0x09: deskew errors and new packets.
void It6801ControlHal::HdmiRxInterruptPackets(uint8_t r09) {
  It6801DeviceInfo_t& d = m_Info;
  if (r09 & 0x80) m_Log.debug("H2V Buffer Skew Fail");
  if (r09 & 0x40) {
    m_Log.debug("Port 1 Deskew Error");
    // The handler has already written 0x09 back once. This second write drops an error raised
    // again in between, so that it is not counted on the next step as well.
    HdmiRxWrite(0x09, 0x40);
    HdmiRxInterruptP1Deskew();
  }
  if (r09 & 0x20) {
    m_Log.debug("Port 0 Deskew Error");
    HdmiRxWrite(0x09, 0x20);
    HdmiRxInterruptP0Deskew();
  }
  if (r09 & 0x10) m_Log.debug("New Audio Packet Received");
  if (r09 & 0x08) m_Log.debug("New ACP Packet Received");
  if (r09 & 0x04) m_Log.debug("New SPD Packet Received");
  if (r09 & 0x02) m_Log.debug("New MPEG InfoFrame Received");
  if (r09 & 0x01) {
    m_Log.debug("New AVI InfoFrame Received");
    // Only a request: It6801VideoHandler reconfigures the output if video is on. Configuring here
    // would touch the output before sync has been found.
    d.modeFlags |= 0x20;
  }
}

// Register 0xD0: equalisation done and failed. A done bit drops the other port's bits of this
// pass; they stay set in the chip and come again on a later step.
void It6801ControlHal::HdmiRxInterruptEq(uint8_t rD0) {
  It6801DeviceInfo_t& d = m_Info;
  if (rD0 & 0x10) {
    HdmiRxWrite(0xD0, 0x30);
    // With 0x50 read, this leaves 0x10, so port 1's done bit waits for a later step. Port 0's own
    // fail bit survives the mask, so 0x30 runs the done handling first and the fail handling after
    // it.
    rD0 &= 0x3F;
    m_Log.debug("Port 0 EQ done interrupt");
    AmpValidCheck(PORT_0);
    HdmiStartEqDetect(&d.eq[PORT_0]);
  }
  if (rD0 & 0x40) {
    HdmiRxWrite(0xD0, 0xC0);
    rD0 &= 0xCF;
    m_Log.debug("Port 1 EQ done interrupt");
    AmpValidCheck(PORT_1);
  }
  if (rD0 & 0x20) {
    HdmiRxWrite(0xD0, 0x20);
    m_Log.debug("Port 0 EQ Fail Interrupt");
    HdmiRxInterruptEqFail(PORT_0);
  }
  if (rD0 & 0x80) {
    HdmiRxWrite(0xD0, 0x80);
    m_Log.debug("Port 1 EQ Fail Interrupt");
    HdmiRxInterruptEqFail(PORT_1);
  }
}

// Error bursts: 23 in a row reset the port, unless its equalisation search runs.
void It6801ControlHal::HdmiRxInterruptP0Ecc() {
  // The value before the increment is tested, so 22 earlier errors plus this one make 23. The
  // count also rises while a search runs, so the first error after the search may trigger the
  // reset at once. HDCP off, an authentication start and Rx CKOn set it back to 0.
  uint8_t before = m_Info.eccCount[PORT_0]++;
  if (before >= 22 && m_Info.eq[PORT_0].ucEqSearching != 1) {
    m_Info.eccCount[PORT_0] = 0;
    m_Log.debug("CDR reset for Port0 ECC_TIMEOUT \r\n");
    HdmiRxEccTimingOut(PORT_0);
  }
}

void It6801ControlHal::HdmiRxInterruptP1Ecc() {
  uint8_t before = m_Info.eccCount[PORT_1]++;
  if (before >= 22 && m_Info.eq[PORT_1].ucEqSearching != 1) {
    m_Info.eccCount[PORT_1] = 0;
    m_Log.debug("CDR reset for Port1 ECC_TIMEOUT");
    HdmiRxEccTimingOut(PORT_1);
  }
}

void It6801ControlHal::HdmiRxInterruptP0Deskew() {
  uint8_t before = m_Info.deskewCount[PORT_0]++;
  if (before >= 22 && m_Info.eq[PORT_0].ucEqSearching != 1) {
    m_Info.deskewCount[PORT_0] = 0;
    m_Log.debug("CDR reset for Port0 DESKEW_TIMEOUT");
    // The remedy here is a toggle and not the reset used for ECC errors: any non-zero value
    // becomes 0x00, and 0x00 becomes 0x3F. Each further burst therefore tries the other setting.
    HdmiRxWrite(0x20, HdmiRxRead(0x20) ? 0x00 : 0x3F);
  }
}

void It6801ControlHal::HdmiRxInterruptP1Deskew() {
  uint8_t before = m_Info.deskewCount[PORT_1]++;
  if (before >= 22 && m_Info.eq[PORT_1].ucEqSearching != 1) {
    m_Info.deskewCount[PORT_1] = 0;
    m_Log.debug("CDR reset for Port1 DESKEW_TIMEOUT");
    HdmiRxWrite(0x38, HdmiRxRead(0x38) ? 0x00 : 0x3F);
  }
}

// Holds the low four reset bits of the port for the whole sleep and then releases them. Port 0
// also has its hot plug line dropped around the reset, while port 1's is left alone. When called
// from the monitor, the sleep runs with the chip mutex held, so other users of the chip wait too.
void It6801ControlHal::HdmiRxEccTimingOut(uint8_t port) {
  const uint8_t reset = port == PORT_0 ? 0x11 : 0x18;
  if (port == PORT_0) It6801HpdControl(PORT_0, 0);
  HdmiRxSet(reset, 0x0F, 0x0F);
  m_Sleep(300);
  HdmiRxSet(reset, 0x0F, 0x00);
  if (port == PORT_0) It6801HpdControl(PORT_0, 1);  // only with 5 V present
}

void It6801ControlHal::HdmiRxInterruptHdmiModeChange(uint8_t port) {
  It6801DeviceInfo_t& d = m_Info;
  // Needed before IsHdmiMode, which reads the selected port. Without it, a change on the idle port
  // would switch the audio of the active one.
  if (!It6801IsSelectedPort(port)) return;
  if (IsHdmiMode()) {
    // If video is not on yet, nothing is lost: entering VSTATE_VIDEOON requests audio itself.
    if (d.videoState == VSTATE_VIDEOON) {
      m_Log.debug("It6801SwitchAudioState : VSTATE_VIDEOON -> ASTATE_REQUEST_AUDIO");
      It6801SwitchAudioState(ASTATE_REQUEST_AUDIO);
    }
    d.modeFlags |= 0x08;
    m_Log.debug("HDMI/DVI Mode : HDMI");
  } else {
    m_Log.debug("It6801SwitchAudioState : ASTATE_AUDIO_OFF");
    It6801SwitchAudioState(ASTATE_AUDIO_OFF);
    // DVI carries no InfoFrames, so a reconfiguration still pending from an AVI InfoFrame is
    // dropped.
    d.modeFlags &= static_cast<uint8_t>(~0x20);
    if (d.videoState == VSTATE_VIDEOON) SetDviVideoOutput();
    d.modeFlags &= static_cast<uint8_t>(~0x08);
    m_Log.debug("HDMI/DVI Mode : DVI");
  }
}

// Only the selected port moves the video state machine. On the other port the hot plug line just
// follows the 5 V level, so its source sees a sink but cannot disturb the picture.
void It6801ControlHal::HdmiRxInterrupt5VPowerChange(uint8_t port) {
  if (It6801IsSelectedPort(port)) {
    if (CheckPlug5VPower(port)) {
      m_Log.debug("Power 5V ON");
      It6801SwitchVideoState(VSTATE_WAIT_SYNC);
      It6801HpdControl(port, 1);
    } else {
      m_Log.debug("Power 5V OFF");
      It6801SwitchVideoState(VSTATE_NO_POWER);
      It6801HpdControl(port, 0);
    }
  } else {
    It6801HpdControl(port, CheckPlug5VPower(port));
  }
}

// The level is read live, so a short loss that is over by now counts as sync on. From
// VSTATE_VIDEOON that still goes through VSTATE_SYNC_CHECK, and so the output is configured afresh
// for a signal that may have changed.
void It6801ControlHal::HdmiRxInterruptScdtChange() {
  const uint8_t selected = HdmiRxRead(0x51) & 0x01;
  if (selected == m_Info.currentPort && CheckScdt()) {
    m_Log.debug("SCDT ON");
    It6801SwitchVideoState(VSTATE_SYNC_CHECK);
  } else {
    m_Log.debug("SCDT OFF");
    It6801SwitchVideoState(VSTATE_WAIT_SYNC);
    It6801SwitchAudioState(ASTATE_AUDIO_OFF);
  }
}

// Video state machine ------------------------------------------------------------------------

void It6801ControlHal::It6801SwitchVideoState(VideoStateType_e state) {
  It6801DeviceInfo_t& d = m_Info;
  // Entry actions run once per change. Without this return, repeated SCDT off events would rewrite
  // the output registers each time.
  if (state == d.videoState) return;
  switch (state) {
    case VSTATE_WAIT_SYNC:
      It6801VideoOutputEnable(0);
      // A pending AVI request belongs to the signal just lost.
      d.modeFlags &= static_cast<uint8_t>(~0x20);
      d.deskewCount[PORT_0] = d.deskewCount[PORT_1] = 0;
      HdmiRxWrite(0x6A, 0x82);
      break;
    case VSTATE_NO_POWER:
      It6801VideoOutputEnable(0);
      It6801AfeReset();
      break;
    case VSTATE_SYNC_CHECK:
      HdmiRxWrite(0x6A, 0x82);
      break;
    case VSTATE_VIDEOON:
      // Configured before it is enabled, so the bus does not start in the old format.
      It6801VideoOutputConfigure();
      It6801VideoOutputEnable(1);
      It6801SwitchAudioState(ASTATE_REQUEST_AUDIO);
      HdmiRxWrite(0x84, 0x8F);
      HdmiRxWrite(0x6A, 0x81);
      d.syncLossCount = 0;
      break;
    default:
      break;
  }
  // Stored after the entry actions, so code called from them still sees the old state.
  d.videoState = state;
  d.reportedVideoState = static_cast<uint32_t>(state);
}

void It6801ControlHal::It6801VideoHandler() {
  It6801DeviceInfo_t& d = m_Info;
  switch (d.videoState) {
    case VSTATE_SYNC_CHECK:
      It6801SwitchVideoState(VSTATE_VIDEOON);
      break;
    case VSTATE_VIDEOON:
      if (d.modeFlags & 0x20) {
        m_Log.debug("VSTATE_VIDEOON: VideoOutputConfigure");
        It6801VideoOutputConfigure();
        d.modeFlags &= static_cast<uint8_t>(~0x20);
      }
      // Bit 7 of 0x53 is set by muting and cleared by a completed unmute, so this retries on each
      // step until the source ends its AV mute. Content switched off by It6801HdcpContentOff stays
      // off, because the flag blocks the retry.
      if ((HdmiRxRead(0x53) & 0x80) && d.hdcpContentOff == 0 && CheckAvMute() == 0) It6801SetVideoMute(0);
      break;
    case VSTATE_WAIT_SYNC:
      WaitingForScdt();
      break;
    default:
      break;
  }
}

// Polls SCDT as well as relying on its interrupt, then recovers a port that has power and clock
// but finds no sync. Steps during an equalisation search are not counted, since a reset would
// spoil the search.
void It6801ControlHal::WaitingForScdt() {
  It6801DeviceInfo_t& d = m_Info;
  if (CheckScdt()) {
    It6801SwitchVideoState(VSTATE_SYNC_CHECK);
    return;
  }
  const uint8_t port = HdmiRxRead(0x51) & 0x01;
  if (d.eq[port].ucEqSearching == 1) return;
  const uint8_t status = HdmiRxRead(port == PORT_0 ? 0x0A : 0x0B);
  if ((status & 0x09) != 0x09) return;  // 5 V and clock, but no signal
  ++d.syncLossCount;
  m_Log.debug("SCDT off count = 0x%x", d.syncLossCount);
  m_Log.debug(port == PORT_0 ? "sys_state_P0 = 0x%x" : "sys_state_P1 = 0x%x", status);
  // Reached on the 22nd counted step. Steps without power or clock neither add to the count nor
  // clear it.
  if (d.syncLossCount > 21) {
    d.syncLossCount = 0;
    m_Log.debug("WaitingForScdt( ) CDR reset !!!");
    HdmiRxEccTimingOut(port);
    DisableOverWriteRs(port);
    TmdsClockCheck(port);
  }
}

// Pulses one bit of the register that HdmiRxEccTimingOut resets with four, on the port selected in
// 0x51. The loss count restarts so that the next signal gets its full number of steps.
void It6801ControlHal::It6801AfeReset() {
  if (HdmiRxRead(0x51) & 0x01) {
    m_Log.debug("port 1 It6801AfeReset()");
    HdmiRxSet(0x18, 0x01, 0x01);
    m_Sleep(1);
    HdmiRxSet(0x18, 0x01, 0x00);
    DisableOverWriteRs(PORT_1);
  } else {
    m_Log.debug("port 0 It6801AfeReset()");
    HdmiRxSet(0x11, 0x01, 0x01);
    m_Sleep(1);
    HdmiRxSet(0x11, 0x01, 0x00);
    DisableOverWriteRs(PORT_0);
  }
  m_Info.syncLossCount = 0;
}

// Video output switches ----------------------------------------------------------------------

void It6801ControlHal::It6801VideoOutputEnable(uint8_t on) {
  if (on) {
    // The pulse and the wait come before the low bits of 0x53 are released, so the outputs start
    // driving only afterwards.
    HdmiRxSet(0x64, 0x80, 0x80);
    HdmiRxSet(0x64, 0x80, 0x00);
    m_Sleep(10);
    HdmiRxSet(0x53, 0x0F, 0x00);
    m_Log.debug("It6801VideoOutputEnable -> On");
  } else {
    HdmiRxSet(0x53, 0x0F, 0x0F);
    // This value also leaves bit 7 clear, so after the next enable the video handler does not take
    // the output for muted.
    HdmiRxWrite(0x53, 0x7D);
    m_Log.debug("It6801VideoOutputEnable -> Off");
  }
}

// Muting works in any state, but unmuting only with video on, as in other states the output is
// meant to stay off. The source's mute is checked again half way: if it still holds, bits 7 and 6
// are left alone and a set bit 7 makes the video handler try again.
void It6801ControlHal::It6801SetVideoMute(uint8_t on) {
  if (on) {
    HdmiRxSet(0x53, 0xC0, 0xC0);
    HdmiRxSet(0x52, 0x20, 0x20);
    HdmiRxSet(0x53, 0x0E, 0x00);
    m_Log.debug("It6801SetVideoMute -> On");
    return;
  }
  if (m_Info.videoState != VSTATE_VIDEOON) return;
  HdmiRxSet(0x53, 0x01, 0x00);
  HdmiRxSet(0x53, 0x0E, 0x00);
  if (CheckAvMute() != 1) {
    HdmiRxSet(0x53, 0x0E, 0x0E);
    HdmiRxSet(0x53, 0x0E, 0x00);
    HdmiRxSet(0x53, 0xC0, 0xC0);
    HdmiRxSet(0x53, 0xC0, 0x40);
    m_Log.debug("It6801SetVideoMute -> Off");
  } else {
    HdmiRxSet(0x52, 0x20, 0x20);
  }
}

// Writes much the same sequences as It6801SetVideoMute but checks neither the video state nor the
// source's mute, so the caller has to.
void It6801ControlHal::It6801ManualVideoTristate(uint8_t on) {
  if (on) {
    HdmiRxSet(0x53, 0xC0, 0xC0);
    HdmiRxSet(0x52, 0x20, 0x20);
    HdmiRxSet(0x53, 0x0E, 0x00);
    m_Log.debug("Manual Video / Audio off");
  } else {
    HdmiRxSet(0x53, 0x01, 0x00);
    HdmiRxSet(0x53, 0x0E, 0x00);
    HdmiRxSet(0x53, 0x0E, 0x0E);
    HdmiRxSet(0x53, 0x0E, 0x00);
    HdmiRxSet(0x53, 0xC0, 0xC0);
    HdmiRxSet(0x53, 0xC0, 0x40);
    m_Log.debug("Manual Video on");
  }
}

void It6801ControlHal::It6801HdcpContentOff(uint8_t port, uint8_t off) {
  It6801DeviceInfo_t& d = m_Info;
  if (!It6801IsSelectedPort(port)) return;
  if (off) {
    It6801ManualVideoTristate(1);
    d.hdcpContentOff = 1;
    m_Log.debug("HDCP Content Off");
    return;
  }
  // If video is not on, only the flag is cleared, and the normal path to VSTATE_VIDEOON brings the
  // picture back.
  if (d.videoState == VSTATE_VIDEOON && d.hdcpContentOff == 1) {
    It6801ManualVideoTristate(0);
    m_Log.debug("HDCP Content On");
  }
  d.hdcpContentOff = 0;
}

// Audio state machine ------------------------------------------------------------------------

void It6801ControlHal::It6801SwitchAudioState(AudioStateType_e state) {
  It6801DeviceInfo_t& d = m_Info;
  if (state == d.audioState) return;
  switch (state) {
    case ASTATE_AUDIO_OFF:
      // The same bit that AudioFifoReset pulses, here left set. It is released when a later audio
      // request runs HdmiRxResetAudio.
      HdmiRxSet(0x10, 0x02, 0x02);
      It6801AudioOutputEnable(0);
      break;
    case ASTATE_REQUEST_AUDIO:
      It6801AudioOutputEnable(0);
      break;
    case ASTATE_WAIT_READY:
      HdmiRxSetHwMuteClear();
      HdmiRxHwMuteClear();
      // It6801AudioHandler takes off 100 per step, so 201 goes to 101, 1 and 0, and audio comes on
      // in the third step after this one.
      d.audioCountdown = 201;
      break;
    case ASTATE_AUDIO_ON:
      It6801AudioOutputEnable(1);
      break;
    default:
      break;
  }
  d.audioState = state;
  d.reportedAudioState = static_cast<uint32_t>(state);
}

void It6801ControlHal::It6801AudioOutputEnable(uint8_t on) {
  if (on) {
    m_Log.debug("It6801AudioOutputEnable -> ON");
    HdmiRxSet(0x52, 0x1F, 0x00);
    // Follows the audio output, not the video output.
    m_OutputReady = 1;
  } else {
    m_Log.debug("It6801AudioOutputEnable -> OFF");
    HdmiRxSet(0x52, 0x1F, 0x1F);
    m_OutputReady = 0;
  }
}

void It6801ControlHal::It6801AudioHandler() {
  It6801DeviceInfo_t& d = m_Info;
  d.audioCountdown = d.audioCountdown > 100 ? static_cast<uint16_t>(d.audioCountdown - 100) : 0;
  switch (d.audioState) {
    case ASTATE_WAIT_READY:
      if (d.audioCountdown == 0) It6801SwitchAudioState(ASTATE_AUDIO_ON);
      break;
    case ASTATE_AUDIO_ON:
      if (d.audioCountdown == 0) {
        // 151 goes to 51 and then 0, so the input format is compared on every second step.
        d.audioCountdown = 151;
        AudioCaps_t now;
        GetHdmiRxInputAudio(&now);
        if (now.type != d.audioCaps.type || now.layout != d.audioCaps.layout ||
            now.sampleRate != d.audioCaps.sampleRate)
          It6801SwitchAudioState(ASTATE_REQUEST_AUDIO);
      }
      break;
    case ASTATE_REQUEST_AUDIO:
      GetHdmiRxInputAudio();
      // Without this bit there is no audio to set up yet; the state stays as it is and the next
      // step asks again.
      if (!(d.audioCaps.type & 0x80)) break;
      HdmiRxSet(0x54, 0x70, 0x10);
      if (d.audioCaps.type & 0x40)
        HdmiRxSet(0x54, 0x70, 0x00);
      else if (!(d.audioCaps.type & 0x20))
        HdmiRxHwMuteClear();
      HdmiRxSetHwMuteClearMode();
      HdmiRxResetAudio();
      It6801SwitchAudioState(ASTATE_WAIT_READY);
      break;
    default:
      break;
  }
}

// For example, 0xAA = 0x83, 0xAB = 0x00 and 0xAE = 0x02 give type 0x81, layout 3 and sample rate
// 2. The extra 0x01 marks the case where bits 6 and 5 of 0xAA and bit 0 of 0xAB are all clear.
void It6801ControlHal::GetHdmiRxInputAudio(AudioCaps_t* caps) {
  const uint8_t aa = HdmiRxRead(0xAA);
  const uint8_t ab = HdmiRxRead(0xAB);
  const uint8_t ae = HdmiRxRead(0xAE);
  caps->type = aa & 0xF0;
  if (!(aa & 0x60) && !(ab & 0x01)) caps->type |= 0x01;
  caps->layout = aa & 0x0F;
  caps->sampleRate = ae & 0x0F;
}

// Overwrites the reference that the periodic check compares with, so it is called when a format is
// being accepted.
void It6801ControlHal::GetHdmiRxInputAudio() { GetHdmiRxInputAudio(&m_Info.audioCaps); }

// Hardware mute clear: 0x7D bit 4 pulsed; bit 5 selects the clear mode.
void It6801ControlHal::HdmiRxSetHwMuteClear() { HdmiRxSet(0x7D, 0x10, 0x10); }

void It6801ControlHal::HdmiRxHwMuteClear() { HdmiRxSet(0x7D, 0x10, 0x00); }

void It6801ControlHal::HdmiRxSetHwMuteClearMode() { HdmiRxSet(0x7D, 0x20, 0x20); }

void It6801ControlHal::HdmiRxResetAudio() {
  HdmiRxSet(0x74, 0x0C, 0x0C);
  m_Sleep(100);
  HdmiRxSet(0x74, 0x0C, 0x00);
  AudioFifoReset();
}

void It6801ControlHal::AudioFifoReset() {
  HdmiRxSet(0x10, 0x02, 0x02);
  HdmiRxSet(0x10, 0x02, 0x00);
  const uint8_t value = HdmiRxRead(0x7B);
  // The value goes back unchanged, so the setting in 0x7B is kept.
  for (int i = 0; i < 4; ++i) HdmiRxWrite(0x7B, value);
}
