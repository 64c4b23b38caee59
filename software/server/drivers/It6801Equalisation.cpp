// IT6801 driver: link equalisation. The chip's amplitudes become manual equalisation
// values; a failed automatic equalisation toggles the clock polarity and runs again; when
// errors persist a timed search (one step per monitor call) tries three fixed values and
// keeps the best. Triggers wait for a few steps around HDCP authentication.
#include "It6801ControlHal.h"

#include "It6801Tables.h"

namespace {

uint8_t AmplitudeValue(uint8_t amplitude) { return amplitude < 3 ? 3 : static_cast<uint8_t>(amplitude & 0x7F); }

}  // namespace

bool It6801ControlHal::IsMhl(uint8_t port) {
  return (HdmiRxRead(port == PORT_0 ? 0x0A : 0x0B) & 0x40) != 0;
}

// All three channels valid; port 0 in MHL mode carries one channel.
bool It6801ControlHal::AmplitudesComplete(uint8_t port) {
  if (port == PORT_0 && IsMhl(PORT_0)) return (m_Info.ampValid[PORT_0] & 0x03) == 0x03;
  return m_Info.ampValid[port] == 0x3F;
}

void It6801ControlHal::It6801ManualEqAdjust() {
  for (int p = 0; p < 2; ++p)
    if (m_Info.eq[p].ucEqSearching == 1) HdmiAdjustEq(&m_Info.eq[p]);
}

void It6801ControlHal::It6801HdmiEventManager() {
  It6801DeviceInfo_t& d = m_Info;
  if (d.eqEventFlags == 0) return;

  if (d.eqEventFlags & B_PORT0_Waiting) {
    if (d.waitCount[PORT_0] != 0) {
      --d.waitCount[PORT_0];
      m_Log.debug("B_PORT0_Waiting  0x%x ...Event=0x%x ...Reg93=0x%x", d.waitCount[PORT_0], d.eqEventFlags,
                  HdmiRxRead(0x93));
    } else {
      d.eqEventFlags &= static_cast<uint8_t>(~B_PORT0_Waiting);
      m_Log.debug("B_PORT0_Waiting  OK ...");
    }
  } else if ((d.eqEventFlags & B_PORT0_TMDSEvent) && ClockCheck(PORT_0)) {
    m_Log.debug("TMDSEvent Port 0 Rx CKOn Detect");
    TmdsClockCheck(PORT_0);
    HdmiStartEqDetect(&d.eq[PORT_0]);
    d.eqEventFlags &= static_cast<uint8_t>(~B_PORT0_TMDSEvent);
  } else if ((d.eqEventFlags & B_PORT0_TimingChgEvent) && ClockCheck(PORT_0)) {
    m_Log.debug("TimingChgEvent Port 0 Rx CKOn Detect");
    HdmiStartEqDetect(&d.eq[PORT_0]);
    d.eqEventFlags &= static_cast<uint8_t>(~B_PORT0_TimingChgEvent);
  }

  if (d.eqEventFlags & B_PORT1_Waiting) {
    if (d.waitCount[PORT_1] != 0) {
      --d.waitCount[PORT_1];
      m_Log.debug("B_PORT1_Waiting 0x%x ...", d.waitCount[PORT_1]);
    } else {
      d.eqEventFlags &= static_cast<uint8_t>(~B_PORT1_Waiting);
      m_Log.debug("B_PORT1_Waiting  OK ...");
    }
  } else if ((d.eqEventFlags & B_PORT1_TMDSEvent) && ClockCheck(PORT_1)) {
    m_Log.debug("TMDSEvent Port 1 Rx CKOn Detect");
    TmdsClockCheck(PORT_1);
    HdmiStartEqDetect(&d.eq[PORT_1]);
    d.eqEventFlags &= static_cast<uint8_t>(~B_PORT1_TMDSEvent);
  } else if ((d.eqEventFlags & B_PORT1_TimingChgEvent) && ClockCheck(PORT_1)) {
    m_Log.debug("TimingChgEvent Port 1 Rx CKOn Detect");
    HdmiStartEqDetect(&d.eq[PORT_1]);
    d.eqEventFlags &= static_cast<uint8_t>(~B_PORT1_TimingChgEvent);
  }
}

void It6801ControlHal::TmdsClockCheck(uint8_t port) {
  It6801DeviceInfo_t& d = m_Info;
  if (port == PORT_0) {
    const uint8_t r90 = HdmiRxRead(0x90);
    const uint8_t r91 = HdmiRxRead(0x91);
    m_Log.debug("HDMI Reg90  = 0x%x, Reg91  = 0x%x", r90, r91);
    m_Log.debug("Port 0 TMDS CLK  = 0x%x", TmdsClock(PORT_0, r91, r90) & 0xFF);
    m_Log.debug("HDMI Reg020  = 0x%x", HdmiRxRead(0x20));
    if (IsMhl(PORT_0)) {
      ChangeBank(1);
      HdmiRxSet(0xB8, 0x80, 0x00);
      HdmiRxSet(0xB6, 0x07, 0x00);
      ChangeBank(0);
    }
    if (d.ampApplied[PORT_0]) {
      m_Log.debug("B_PORT0_TimingChgEvent");
      d.eqEventFlags |= B_PORT0_Waiting | B_PORT0_TimingChgEvent;
      d.waitCount[PORT_0] = 3;
    } else {
      ChangeBank(1);
      HdmiRxRead(0xD4);
      ChangeBank(0);
      d.eqEventFlags &= static_cast<uint8_t>(~0x07);
    }
    return;
  }
  const uint8_t r92 = HdmiRxRead(0x92);
  const uint8_t r90 = HdmiRxRead(0x90);
  m_Log.debug("Port 1 TMDS CLK  = %d", static_cast<int>(TmdsClock(PORT_1, r92, r90)));
  m_Log.debug("HDMI Reg038  = 0x%x", HdmiRxRead(0x38));
  ChangeBank(1);
  const uint8_t c1 = HdmiRxRead(0xC1);
  const uint8_t c2 = HdmiRxRead(0xC2);
  ChangeBank(0);
  m_Log.debug("HDMI Reg1C1  = 0x%x ,Reg1C2  = 0x%x", c1, c2);
  if (d.ampApplied[PORT_1]) {
    m_Log.debug("B_PORT1_TimingChgEvent");
    d.eqEventFlags |= B_PORT1_Waiting | B_PORT1_TimingChgEvent;
    d.waitCount[PORT_1] = 3;
    return;
  }
  ChangeBank(1);
  const uint8_t dc = HdmiRxRead(0xDC);
  ChangeBank(0);
  if (dc == 0) {
    m_Log.debug("Trigger Port 1 EQ");
    HdmiRxWrite(0x3A, 0x38);
    HdmiRxSet(0x3A, 0x04, 0x04);
    HdmiRxSet(0x3A, 0x04, 0x00);
  }
}

void It6801ControlHal::AmpValidCheck(uint8_t port) {
  It6801DeviceInfo_t& d = m_Info;
  ChangeBank(1);
  if (port == PORT_0) {
    const uint8_t valid = HdmiRxRead(0xD0);
    m_Log.debug("AmpValidCheck( ) port 0 ");
    m_Log.debug("REG_RX_1D0 = 0x%x", valid);
    m_Log.debug("Reg1D4 = 0x%x", HdmiRxRead(0xD4));
    if ((valid & 0x03) == 0x03) {
      d.amp[PORT_0][0] = HdmiRxRead(0xD5);
      d.ampValid[PORT_0] |= 0x03;
      m_Log.debug("B AMP VALID port 0 Reg1D5 = 0x%x ", d.amp[PORT_0][0]);
    }
    if ((valid & 0x0C) == 0x0C) {
      d.amp[PORT_0][1] = HdmiRxRead(0xD6);
      d.ampValid[PORT_0] |= 0x0C;
      m_Log.debug("G AMP VALID port 0 Reg1D6 = 0x%x ", d.amp[PORT_0][1]);
    }
    if ((valid & 0x30) == 0x30) {
      d.amp[PORT_0][2] = HdmiRxRead(0xD7);
      d.ampValid[PORT_0] |= 0x30;
      m_Log.debug("R AMP VALID port 0 Reg1D7 = 0x%x ", d.amp[PORT_0][2]);
    }
  } else {
    const uint8_t valid = HdmiRxRead(0xD8);
    m_Log.debug("AmpValidCheck( ) port 1 ");
    m_Log.debug("Reg1D8 = 0x%x ", valid);
    m_Log.debug("Reg1DC = 0x%x ", HdmiRxRead(0xDC));
    if ((valid & 0x03) == 0x03) {
      d.amp[PORT_1][0] = HdmiRxRead(0xDD);
      d.ampValid[PORT_1] |= 0x03;
      m_Log.debug("B AMP VALID port 1 Reg1DD = 0x%x", d.amp[PORT_1][0]);
    }
    if ((valid & 0x0C) == 0x0C) {
      d.amp[PORT_1][1] = HdmiRxRead(0xDE);
      d.ampValid[PORT_1] |= 0x0C;
      m_Log.debug("G AMP VALID port 1 Reg1DD = 0x%x ", d.amp[PORT_1][1]);
    }
    if ((valid & 0x30) == 0x30) {
      d.amp[PORT_1][2] = HdmiRxRead(0xDF);
      d.ampValid[PORT_1] |= 0x30;
      m_Log.debug("R AMP VALID port 1 Reg1DD = 0x%x ", d.amp[PORT_1][2]);
    }
  }
  ChangeBank(0);
  if (AmplitudesComplete(port)) {
    OverWriteAmpValue2Eq(port);
    HdmiStartEqDetect(&d.eq[port]);
  }
}

void It6801ControlHal::OverWriteAmpValue2Eq(uint8_t port) {
  It6801DeviceInfo_t& d = m_Info;
  if (!AmplitudesComplete(port)) return;
  const uint8_t b = AmplitudeValue(d.amp[port][0]);
  const uint8_t g = AmplitudeValue(d.amp[port][1]);
  const uint8_t r = AmplitudeValue(d.amp[port][2]);
  d.ampApplied[port] = 1;
  if (port == PORT_0) {
    const bool mhl = IsMhl(PORT_0);
    const uint8_t r26 = static_cast<uint8_t>(HdmiRxRead(0x26) | 0x20);
    HdmiRxWrite(0x26, r26);
    m_Log.debug("REG_RX_026 = 0x%x", r26);
    // MHL carries one channel: its value goes to all three.
    HdmiRxWrite(0x27, b);
    HdmiRxWrite(0x28, mhl ? b : g);
    HdmiRxWrite(0x29, mhl ? b : r);
    if (!mhl) d.eqEventFlags &= static_cast<uint8_t>(~0x07);
    m_Log.debug(mhl ? "Over-Write port 0 MHL EQ" : "Over-Write port 0 EQ");
    m_Log.debug("B port 0 REG_RX_027 = 0x%x", b);
    m_Log.debug("G port 0 REG_RX_028 = 0x%x", mhl ? b : g);
    m_Log.debug("R port 0 REG_RX_029 = 0x%x", mhl ? b : r);
    HdmiRxWrite(0x22, 0x00);
    HdmiRxWrite(0xD0, 0x30);
    return;
  }
  HdmiRxSet(0x3E, 0x20, 0x20);
  HdmiRxWrite(0x3F, b);
  HdmiRxWrite(0x40, g);
  HdmiRxWrite(0x41, r);
  d.eqEventFlags &= static_cast<uint8_t>(~0x70);
  HdmiRxWrite(0x3A, 0x00);
  HdmiRxWrite(0xD0, 0xC0);
}

void It6801ControlHal::HdmiRxInterruptEqFail(uint8_t port) {
  It6801DeviceInfo_t& d = m_Info;
  if (port > PORT_1 || d.eq[port].ucEqSearching != 0 || !CheckPlug5VPower(port)) return;
  const uint8_t tmdsEvent = port == PORT_0 ? B_PORT0_TMDSEvent : B_PORT1_TMDSEvent;
  const uint8_t waiting = port == PORT_0 ? B_PORT0_Waiting : B_PORT1_Waiting;
  if (d.eqEventFlags & tmdsEvent) {
    m_Log.debug(port == PORT_0 ? " HdmiRxInterruptEqFail not yet r\n" : "HdmiRxInterruptEqFail not yet");
    if (!(d.eqEventFlags & waiting)) {
      HdmiRxWrite(port == PORT_0 ? 0x22 : 0x3A, 0x00);
      d.eqEventFlags |= waiting | tmdsEvent;
      d.waitCount[port] = 3;
    } else {
      d.eqEventFlags |= waiting;
      ++d.waitCount[port];
    }
    return;
  }
  if (!AmplitudesComplete(port)) {
    AmpValidCheck(port);
    if (!AmplitudesComplete(port)) TogglePolarity(port);
  }
}

void It6801ControlHal::TogglePolarity(uint8_t port) {
  const uint8_t enable = port == PORT_0 ? 0xB5 : 0xC5;
  const uint8_t polarity = port == PORT_0 ? 0xB9 : 0xC9;
  const uint8_t autoEq = port == PORT_0 ? 0x22 : 0x3A;
  m_Log.debug(port == PORT_0 ? "TogglePolarity Port 0 " : "TogglePolarity Port 1 ");
  ChangeBank(1);
  HdmiRxSet(enable, 0x10, 0x00);
  HdmiRxWrite(polarity, static_cast<uint8_t>(HdmiRxRead(polarity) ^ 0x80));
  HdmiRxSet(enable, 0x10, 0x10);
  ChangeBank(0);
  m_Log.debug(port == PORT_0 ? "TogglePolarity Trigger Port 0 EQ " : "TogglePolarity Trigger Port 1 EQ ");
  HdmiRxWrite(autoEq, 0x38);
  HdmiRxSet(autoEq, 0x04, 0x04);
  HdmiRxSet(autoEq, 0x04, 0x00);
}

void It6801ControlHal::DisableOverWriteRs(uint8_t port) {
  It6801DeviceInfo_t& d = m_Info;
  d.ampApplied[port] = 0;
  d.ampValid[port] = 0;
  HdmiRxWrite(port == PORT_0 ? 0x22 : 0x3A, 0x00);
  HdmiRxSet(port == PORT_0 ? 0x26 : 0x3E, 0x20, 0x00);
  m_Log.debug(port == PORT_0 ? "DisableOverWriteRs( ) port 0 " : "DisableOverWriteRs( ) port 1 ");
  d.eq[port].ucEqSearching = 0;
  d.eq[port].ucEQState = 255;
  d.eccCount[port] = d.deskewCount[port] = 0;
  d.eqEventFlags &= static_cast<uint8_t>(port == PORT_0 ? 0xF0 : 0x0F);
  d.waitCount[port] = 0;
}

// The search ---------------------------------------------------------------------------------

void It6801ControlHal::HdmiStartEqDetect(It6801EqData_t* eq) {
  if (eq->ucEQState != 255) return;
  if (eq->ucPortID == PORT_0 && IsMhl(PORT_0)) return;
  HdmiSwitchEqState(eq, It6801IsSelectedPort(eq->ucPortID) ? 0 : 21);
  eq->ucEqSearching = 1;
  HdmiAdjustEq(eq);
  eq->ucErrorCount[0] = eq->ucErrorCount[1] = eq->ucErrorCount[2] = 10;
}

void It6801ControlHal::HdmiAdjustEq(It6801EqData_t* eq) {
  switch (eq->ucEQState) {
    case 30:
    case 60:
    case 70:
      HdmiJudgeEccValue(eq);
      break;
    case 80:
      HdmiJudgeEccValue(eq);
      eq->ucEQState = 155;
      break;
    case 81:
    case 156:
      eq->ucEqSearching = 0;
      eq->ucEQState = 255;
      break;
    default:
      break;
  }
  if (eq->ucEQState == 255) {
    eq->ucEqSearching = 0;
    return;
  }
  if (eq->ucEQState < 20)
    HdmiCheckScdtOn(eq);
  else if (eq->ucEQState < 80)
    HdmiPollingucErrorCount(eq);
  ++eq->ucEQState;
}

void It6801ControlHal::HdmiSwitchEqState(It6801EqData_t* eq, uint8_t state) {
  eq->ucEQState = state;
  m_Log.debug("Port=0x%x, HdmiSwitchEqState 0x%x", eq->ucPortID, state);
  switch (state) {
    case 30:
      HdmiRxInterruptHdmiModeChange(eq, 0);
      break;
    case 60:
      HdmiRxInterruptHdmiModeChange(eq, 1);
      break;
    case 70:
      HdmiRxInterruptHdmiModeChange(eq, 2);
      break;
    case 80:
      break;
    default:
      It6801HdcpContentOff(eq->ucPortID, 0);
      break;
  }
  eq->ucECCvalue = 0;
  eq->ucECCfailCount = 0;
  eq->ucSatCount = 0;
}

// Applies equalisation value index; the search state stays as it is.
void It6801ControlHal::HdmiRxInterruptHdmiModeChange(It6801EqData_t* eq, uint8_t index) {
  if (index > 2) index = 2;
  if (eq->ucPortID == PORT_0) {
    HdmiRxSet(0x26, 0x20, 0x20);
    HdmiRxWrite(0x27, IT6801EQTable[index]);
    m_Log.debug("Port=%X ,ucIndex = 0x%x, HdmiRxInterruptHdmiModeChange Reg027 = 0x%x", eq->ucPortID, index,
                HdmiRxRead(0x27));
  } else {
    HdmiRxSet(0x3E, 0x20, 0x20);
    HdmiRxWrite(0x3F, IT6801EQTable[index]);
    m_Log.debug("Port=%X ,ucIndex = 0x%x, HdmiRxInterruptHdmiModeChange Reg03F = 0x%x", eq->ucPortID, index,
                HdmiRxRead(0x3F));
  }
}

void It6801ControlHal::HdmiCheckScdtOn(It6801EqData_t* eq) {
  const uint8_t port = eq->ucPortID & 1;
  if (!It6801IsSelectedPort(port)) return;
  const uint8_t status = HdmiRxRead(port == PORT_0 ? 0x0A : 0x0B);
  const uint8_t errorReg = port == PORT_0 ? 0xB2 : 0xB7;
  const uint8_t receiveError = HdmiRxRead(errorReg);
  HdmiRxWrite(errorReg, receiveError);
  const uint8_t hdcp = HdmiRxRead(port == PORT_0 ? 0x93 : 0x95);

  if ((status & 0x89) == 0x09) ++eq->ucECCfailCount;  // 5 V and clock, no signal
  if (receiveError & 0xC0) {
    ++eq->ucECCvalue;
    It6801HdcpContentOff(port, 1);
    if (eq->ucECCvalue > 2) {
      eq->ucECCvalue = 0;
      m_Log.debug("HdmiCheckScdtOn() for ECC / Deskew issue");
      const uint8_t channel = port == PORT_0 ? 0x20 : 0x38;
      if (HdmiRxRead(channel) == 0) {
        HdmiRxWrite(channel, 0x3F);
        m_Log.debug(port == PORT_0 ? "Port 0 Reg20=0x%x" : "Port 1 Reg38=0x%x", 0x3F);
      }
    }
  }
  if (eq->ucEQState != 19) return;
  m_Log.debug("Port=%d, CheckScdton=%d, Receive_Err=0x%x, ucECCfailCount=0x%x, SCDT=%X, HDCP=0x%x", port,
              eq->ucEQState, receiveError, eq->ucECCfailCount, status, hdcp);
  const It6801DeviceInfo_t& d = m_Info;
  bool goodAmplitudes;
  if (port == PORT_0 && IsMhl(PORT_0))
    goodAmplitudes = (d.amp[PORT_0][0] & 0x7F) >= 15;
  else
    goodAmplitudes = (d.amp[port][0] & 0x7F) >= 15 && (d.amp[port][1] & 0x7F) >= 15 && (d.amp[port][2] & 0x7F) >= 15;
  if ((receiveError & 0xC0) == 0xC0) {
    m_Log.debug("HdmiCheckScdtOn() CDR reset for Port %d ECC_TIMEOUT", port);
    HdmiRxEccTimingOut(port);
    HdmiSwitchEqState(eq, 155);
  } else if (eq->ucECCfailCount == 0 && goodAmplitudes) {
    HdmiSwitchEqState(eq, 155);
  } else {
    HdmiSwitchEqState(eq, 20);
  }
}

void It6801ControlHal::HdmiPollingucErrorCount(It6801EqData_t* eq) {
  const uint8_t port = eq->ucPortID & 1;
  const uint8_t status = HdmiRxRead(port == PORT_0 ? 0x0A : 0x0B);
  const uint8_t base = port == PORT_0 ? 0xB2 : 0xB7;
  uint8_t errors[5];
  for (uint8_t i = 0; i < 5; ++i) errors[i] = HdmiRxRead(static_cast<uint8_t>(base + i));
  for (uint8_t i = 0; i < 5; ++i)
    HdmiRxWrite(static_cast<uint8_t>(base + i), i == 1 ? static_cast<uint8_t>(errors[i] & ~0x1F) : errors[i]);

  const bool selected = It6801IsSelectedPort(port);
  const bool noSignal = !(status & 0x80);
  uint8_t receiveError = errors[0];
  if (selected && noSignal) {
    receiveError = 0xFF;
    eq->ucECCfailCount |= 0x80;
  }
  const bool saturated = errors[2] == 0xFF || errors[3] == 0xFF;
  eq->ucSatCount = saturated ? static_cast<uint8_t>(eq->ucSatCount + 1) : 0;
  if (eq->ucSatCount > 3) {
    if (eq->ucEQState > 30) {
      const uint8_t again = HdmiRxRead(static_cast<uint8_t>(base + 2));
      HdmiRxWrite(static_cast<uint8_t>(base + 2), again);
      if (again == 0xFF) {
        const uint8_t channel = port == PORT_0 ? 0x20 : 0x38;
        const uint8_t toggled = HdmiRxRead(channel) == 0 ? 0x3F : 0x00;
        HdmiRxWrite(channel, toggled);
        m_Log.debug(port == PORT_0 ? "Port 0 Reg20=0x%x" : "Port 1 Reg38=0x%x", toggled);
      }
    }
    const uint8_t reset = port == PORT_0 ? 0x11 : 0x18;
    HdmiRxSet(reset, 0x0C, 0x0C);
    HdmiRxSet(reset, 0x0C, 0x00);
    m_Log.debug(port == PORT_0 ? "HdmiPollingucErrorCount( ) Port 0 CDR reset"
                               : "HdmiPollingucErrorCount( ) Port 1 CDR reset");
    eq->ucSatCount = 0;
    eq->ucECCfailCount = static_cast<uint8_t>((eq->ucECCfailCount | 0x40) & ~0x0F);
  }
  if (receiveError == 0) {
    eq->ucECCfailCount = 0;
  } else {
    ++eq->ucECCvalue;
    ++eq->ucECCfailCount;
  }
  if ((eq->ucECCfailCount & 0x0F) > 3 && ((eq->ucECCfailCount & 0x40) || !saturated)) {
    eq->ucECCvalue = selected && (noSignal || (eq->ucECCfailCount & 0x80)) ? 138 : 10;
    StoreEccCount(eq);
    const uint8_t s = eq->ucEQState;
    HdmiSwitchEqState(eq, s < 30 ? 30 : s < 60 ? 60 : s < 70 ? 70 : 80);
  }
}

void It6801ControlHal::StoreEccCount(It6801EqData_t* eq) {
  m_Log.debug("StoreEccCount() ucEQPort->ucECCvalue = 0x%x", eq->ucECCvalue);
  const uint8_t s = eq->ucEQState;
  if (s <= 60) {
    eq->ucErrorCount[0] = eq->ucECCvalue;
  } else if (s <= 70) {
    eq->ucErrorCount[1] = eq->ucECCvalue;
  } else if (s <= 80) {
    eq->ucErrorCount[2] = eq->ucECCvalue;
    JudgeBestEq(eq);
  }
}

void It6801ControlHal::HdmiJudgeEccValue(It6801EqData_t* eq) {
  StoreEccCount(eq);
  const uint8_t s = eq->ucEQState;
  if (eq->ucECCvalue <= 5)
    HdmiSwitchEqState(eq, 155);  // good enough: keep this setting
  else if (s == 30 || s == 60 || s == 70 || s == 80)
    HdmiSwitchEqState(eq, s);
  eq->ucECCvalue = 0;
  eq->ucECCfailCount = 0;
  eq->ucSatCount = 0;
}

// A later index wins a tie.
void It6801ControlHal::JudgeBestEq(It6801EqData_t* eq) {
  uint8_t best = 0;
  for (uint8_t i = 1; i < 3; ++i)
    if (eq->ucErrorCount[i] <= eq->ucErrorCount[best]) best = i;
  m_Log.debug("Best IT6801EQTable ucErrorCount[%X]=0x%x, IT6801EQTable Value=0x%x", best, eq->ucErrorCount[best],
              IT6801EQTable[best]);
  const uint8_t port = eq->ucPortID & 1;
  const uint8_t eqReg = port == PORT_0 ? 0x27 : 0x3F;
  if (HdmiRxRead(eqReg) & 0x80) {  // a table value is in use
    HdmiRxSet(port == PORT_0 ? 0x26 : 0x3E, 0x20, 0x20);
    HdmiRxWrite(eqReg, IT6801EQTable[best]);
    m_Log.debug(port == PORT_0 ? "Port=0x%x, ucIndex = 0x%x, JudgeBestEq Reg027 = 0x%x"
                               : "Port=0x%x, ucIndex = 0x%x, JudgeBestEq Reg03F = 0x%x",
                port, best, IT6801EQTable[best]);
  } else {
    OverWriteAmpValue2Eq(port);
  }
}
