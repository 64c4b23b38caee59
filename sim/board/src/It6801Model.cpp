// The IT6801 HDMI receiver model.
#include "simboard/It6801Model.h"

#include <cstring>
#include <type_traits>

namespace SimBoard {

namespace {

// Marks a state file that has been set up; the constructor fills in defaults when it finds another
// value.
constexpr uint32_t kMagic = 0x36383031;  // "6801"
constexpr uint8_t kIdentity[4] = {0x54, 0x49, 0x02, 0x68};
// Kept once, in bank 0, and reachable from each bank, so that software can always switch back.
constexpr uint8_t kBankRegister = 0x0F;

bool IsIdentity(unsigned bank, uint8_t reg) { return bank == 0 && reg <= 0x03; }
// Refresh computes these two, one per port, and bus writes to them are dropped.
bool IsStatus(unsigned bank, uint8_t reg) { return bank == 0 && (reg == 0x0A || reg == 0x0B); }
// Events collect here until the bus writes a 1 to their bit; see WriteRegister.
bool IsInterrupt(unsigned bank, uint8_t reg) { return bank == 0 && ((reg >= 0x05 && reg <= 0x09) || reg == 0xD0); }
bool IsError(unsigned bank, uint8_t reg) { return bank == 0 && reg >= 0xB2 && reg <= 0xBB; }
// Results that Refresh or StartEqualisation fills in. WriteRegister drops bus writes to them, so a
// register added to either of those belongs here too if software must not change it.
bool IsMeasured(unsigned bank, uint8_t reg) {
  switch (bank) {
    case 0:
      return (reg >= 0x90 && reg <= 0x93) || reg == 0x95 || reg == 0x99 || reg == 0x9A ||
             (reg >= 0x9C && reg <= 0x9F) || (reg >= 0xA3 && reg <= 0xA5) || reg == 0xA8 || reg == 0xAA ||
             reg == 0xAB || reg == 0xAE;
    case 1:
      return reg == 0xD0 || (reg >= 0xD4 && reg <= 0xD8) || (reg >= 0xDC && reg <= 0xDF);
    case 2:
      return reg >= 0x15 && reg <= 0x19;
    default:
      return false;
  }
}

HdmiSource DefaultSource() {
  HdmiSource s;
  // Zero means unplugged, without signal and with no errors pending; the lines below set only what
  // differs from that.
  std::memset(&s, 0, sizeof s);
  s.hdmi = 1;
  s.colourDepth = 24;
  s.audioRate = 1;  // "not indicated"
  s.eqOutcome = HdmiSource::EQ_DONE;
  s.eqValid = 0x3F;
  s.amplitude[0] = s.amplitude[1] = s.amplitude[2] = 0x20;
  return s;
}

// The TMDS clock as the chip counts it: a divisor n of one of three references (bits of
// 0x90 per port) with the finest resolution that fits 8 bits.
void TmdsCount(uint32_t tmdsKHz, uint8_t& selectBits, uint8_t& count) {
  selectBits = 0;
  count = 0;
  if (tmdsKHz == 0) return;
  const uint32_t refs[3] = {12288000, 6144000, 3072000};
  const uint8_t bits[3] = {2, 1, 0};  // 12288: second bit, 6144: first bit, 3072: neither
  for (int i = 0; i < 3; ++i) {
    // Rounded to nearest. 148500 kHz gives 83 on the first reference. 27000 kHz gives 455 there,
    // which is too large for 8 bits, so the second reference is used and gives 228.
    uint32_t n = (refs[i] + tmdsKHz / 2) / tmdsKHz;
    if (n <= 255 || i == 2) {
      selectBits = bits[i];
      // Only the last reference can still overflow: 10000 kHz would give 307 and is held at 255.
      count = static_cast<uint8_t>(n > 255 ? 255 : n);
      return;
    }
  }
}

}  // namespace

// This struct is the raw content of the receiver's state file, so moving or resizing a field
// changes the meaning of files already on disk, while their magic would still match.
struct It6801Model::State {
  uint32_t magic;
  uint8_t regs[4][256];
  uint8_t lineLow;
  // The hot-plug output towards port 0, driven by bank 1 register 0xB0; port 1 does not depend on
  // it.
  uint8_t hotPlug;
  uint8_t edidArmed;   // 0xC0 bit 5 seen set
  uint8_t edidPulsed;  // ... and cleared again: the EDID may be read
  // Counts low-to-high changes of hotPlug. PowerOn leaves it alone, so it runs on across resets.
  uint32_t hotPlugRises;
  uint8_t eqPulse[2];  // equalisation start sequence: 1 after 0x38, 2 after 0x3C
  uint8_t readAtHotPlugValid;
  uint8_t spare;
  // The EDID as port 0 presented it at the last rise of hotPlug, valid only when
  // readAtHotPlugValid is set.
  uint8_t readAtHotPlug[256];
  HdmiSource source[2];
};

static_assert(std::is_trivially_copyable<HdmiSource>::value, "kept in a file");

// The EDID RAM's face on the bus: a plain pointer chip that answers only while the
// receiver is out of reset.
class It6801Model::EdidRamChip : public I2cChip {
 public:
  // Sharing ownership keeps the model alive for as long as this second bus address is in use.
  explicit EdidRamChip(std::shared_ptr<It6801Model> model) : m_model(std::move(model)) {}
  bool Present() override { return m_model->Present(); }
  bool Write(const uint8_t* data, size_t n) override { return m_model->EdidWrite(data, n); }
  bool Read(uint8_t* data, size_t n) override { return m_model->EdidRead(data, n); }

 private:
  std::shared_ptr<It6801Model> m_model;
};

It6801Model::It6801Model(const std::string& receiverPath, const std::string& edidPath) {
  m_state.Open(receiverPath, sizeof(State), 0);
  m_edid.Open(edidPath, 256, 0);
  if (!m_state.IsOpen() || !m_edid.IsOpen()) return;
  StateLock lock(m_state);
  // A file that is already set up keeps its registers, sources and hot-plug state, so a restarted
  // program finds the chip as it was left. The test and the setup happen under one lock.
  if (S().magic != kMagic) {
    std::memset(&S(), 0, sizeof(State));
    S().magic = kMagic;
    std::memcpy(S().regs[0], kIdentity, sizeof kIdentity);
    S().source[0] = S().source[1] = DefaultSource();
    // Comes after the sources are set, because PowerOn calls Refresh, which derives the status
    // from them.
    PowerOn(true);
  }
}

// Callers must have checked that m_state is open and must hold its StateLock; the reference points
// straight into the file's data.
It6801Model::State& It6801Model::S() const { return *reinterpret_cast<State*>(m_state.Data()); }

bool It6801Model::LineLow() const { return S().lineLow != 0; }

std::shared_ptr<I2cChip> It6801Model::EdidChip(const std::shared_ptr<It6801Model>& self) {
  return std::make_shared<EdidRamChip>(self);
}

// A chip held in reset does not answer on the bus, so it counts as absent while its line is low.
bool It6801Model::Present() {
  if (!m_state.IsOpen() || !m_edid.IsOpen()) return false;
  StateLock lock(m_state);
  return !LineLow();
}

// The caller holds the m_state lock. Registers, hot-plug, EDID RAM and the start sequences are
// cleared, while the sources, the reset line and the hot-plug history stay.
void It6801Model::PowerOn(bool keepIdentity) {
  State& s = S();
  uint8_t identity[4];
  // The identity bytes lie inside the registers about to be cleared, so they are set aside first.
  std::memcpy(identity, s.regs[0], 4);
  std::memset(s.regs, 0, sizeof s.regs);
  if (keepIdentity) std::memcpy(s.regs[0], identity, 4);
  s.hotPlug = 0;
  s.edidArmed = s.edidPulsed = 0;
  s.eqPulse[0] = s.eqPulse[1] = 0;
  {
    // Where both locks are needed, m_state is taken first and m_edid second, here as in EdidWrite,
    // EdidRead and PresentedLocked. The reverse order could deadlock against them.
    StateLock edid(m_edid);
    std::memset(m_edid.Data(), 0, 256);
  }
  // The status registers are zero at this point, so Refresh sees everything present as a change
  // and raises events for it; the lines below replace those.
  Refresh();
  // Power-on leaves only the 5 V and clock-on events pending, whatever else came up.
  for (int p = 0; p < 2; ++p) s.regs[0][0x05 + p] = 0;
  s.regs[0][0x07] = s.regs[0][0x08] = s.regs[0][0x09] = s.regs[0][0xD0] = 0;
  for (int p = 0; p < 2; ++p) {
    uint8_t status = s.regs[0][0x0A + p];
    // A port with cable, clock, HDMI and sync has status 0x8B, which gives events 0x03.
    s.regs[0][0x05 + p] = static_cast<uint8_t>((status & 0x01 ? 0x01 : 0) | (status & 0x08 ? 0x02 : 0));
  }
}

// Status, measured registers and the interrupts of every status change, from the sources,
// the hot-plug line and the selected port.
void It6801Model::Refresh() {
  // The caller holds the m_state lock. Must run after each change to a source, to hotPlug or to
  // the selected port, since nothing else recomputes these registers.
  State& s = S();
  uint8_t* r = s.regs[0];
  const int selected = r[0x51] & 1;
  // Taken before the loop overwrites the status, as the InfoFrame event below needs the earlier
  // state.
  const bool wasHdmi = (r[0x0A + selected] & 0x02) != 0;
  bool sending[2];
  for (int p = 0; p < 2; ++p) {
    const HdmiSource& src = s.source[p];
    // Port 0 sends only while hot-plug is high, unless its source ignores that line; port 1 needs
    // just a cable and a signal.
    sending[p] = src.plugged && src.hasSignal && (p == 1 || s.hotPlug || src.ignoreHotPlug);
    uint8_t status = static_cast<uint8_t>((src.plugged ? 0x01 : 0) | (sending[p] && src.hdmi ? 0x02 : 0) |
                                          (sending[p] ? 0x08 : 0) | (src.plugged && src.mhl ? 0x40 : 0) |
                                          (sending[p] && !src.syncLost ? 0x80 : 0));
    // The XOR leaves the bits that differ from the last status. Events are ORed in, so one not yet
    // cleared survives later changes.
    uint8_t changed = r[0x0A + p] ^ status;
    r[0x0A + p] = status;
    uint8_t& events = r[0x05 + p];
    if (changed & 0x01) events |= 0x01;
    // A clock that appears raises 0x06, one that goes away 0x04.
    if (changed & 0x08) events |= static_cast<uint8_t>(0x04 | (status & 0x08 ? 0x02 : 0));
    if (changed & 0x02) events |= 0x20;
    // Sync changes of the port not selected raise nothing; the event register is not kept per
    // port.
    if ((changed & 0x80) && p == selected) r[0x07] |= 0x02;
    if ((changed & 0x40) && p == 0) r[0x07] |= 0x01;
  }

  // Per port: TMDS clock count, HDCP status, AV mute.
  r[0x90] = 0;
  // Cleared along with 0x90 because the loop ORs both ports' bits into them.
  r[0xA8] = 0;
  for (int p = 0; p < 2; ++p) {
    const HdmiSource& src = s.source[p];
    // Deep colour raises the link clock: 148500 kHz at 36 bits gives 222750 kHz. A depth of 0
    // counts as 24, and a silent port as no clock.
    uint32_t tmds = sending[p] ? src.pixelClockKHz * (src.colourDepth ? src.colourDepth : 24) / 24 : 0;
    uint8_t select, count;
    TmdsCount(tmds, select, count);
    // Port 0 takes bits 0 and 1, port 1 bits 2 and 3.
    r[0x90] |= static_cast<uint8_t>(select << (2 * p));
    r[0x91 + p] = count;
    r[p == 0 ? 0x93 : 0x95] = sending[p] && src.encrypted ? 0x01 : 0x00;
    if (sending[p] && src.avMute) r[0xA8] |= p == 0 ? 0x01 : 0x10;
  }

  // The selected port's timing, audio and AVI InfoFrame.
  const HdmiSource& src = s.source[selected];
  // Without sync nothing can be measured, so the values below fall back to zero even though the
  // port's clock is still counted above.
  const bool on = sending[selected] && !src.syncLost;
  uint16_t tw = 0, aw = 0, th = 0, ah = 0;
  uint8_t depthCode = 0, clockCount = 0;
  if (on) {
    tw = static_cast<uint16_t>(src.totalWidth & 0x3FFF);
    aw = static_cast<uint16_t>(src.width & 0x3FFF);
    // Interlaced signals are measured per field.
    th = static_cast<uint16_t>((src.interlaced ? src.totalHeight / 2 : src.totalHeight) & 0xFFF);
    // An interlaced signal of 1125 total and 1080 active lines gives 562 and 540.
    ah = static_cast<uint16_t>((src.interlaced ? src.height / 2 : src.height) & 0xFFF);
    depthCode = src.colourDepth == 30 ? 5 : src.colourDepth == 36 ? 6 : 4;
    uint32_t mhz = src.pixelClockKHz / 1000;
    // 148500 kHz is 148 MHz, and 3264 / 148 gives 22. The result is held within 1 to 255, and
    // anything below 1 MHz gives 255 without a division by zero.
    clockCount = static_cast<uint8_t>(mhz == 0 ? 255 : (3264 / mhz > 255 ? 255 : (3264 / mhz < 1 ? 1 : 3264 / mhz)));
  }
  r[0x9C] = tw & 0xFF;
  r[0x9D] = static_cast<uint8_t>(tw >> 8);
  r[0x9E] = aw & 0xFF;
  r[0x9F] = static_cast<uint8_t>(aw >> 8);
  r[0xA3] = th & 0xFF;
  // Shares the high bits of both heights: 1125 (0x465) and 1080 (0x438) give 0x65, 0x44 and 0x38
  // in 0xA3 to 0xA5.
  r[0xA4] = static_cast<uint8_t>((th >> 8) | ((ah >> 8) << 4));
  r[0xA5] = ah & 0xFF;
  // The depth code sits in the high nibble: 30 bits gives 0x50, or 0x52 when interlaced.
  r[0x99] = static_cast<uint8_t>((on && src.interlaced ? 0x02 : 0) | depthCode << 4);
  r[0x9A] = clockCount;
  const bool hdmi = on && src.hdmi;
  r[0xAA] = hdmi ? src.audioA : 0;
  r[0xAB] = hdmi ? src.audioB : 0;
  r[0xAE] = hdmi ? (src.audioRate & 0x0F) : 0x01;
  uint8_t* avi = &s.regs[2][0x15];
  uint8_t fresh[5] = {0, 0, 0, 0, 0};
  if (hdmi) std::memcpy(fresh, src.avi, 5);
  // A source that starts sending HDMI, or sends new InfoFrame data, announces it.
  if (hdmi && (!wasHdmi || std::memcmp(avi, fresh, 5) != 0)) r[0x09] |= 0x01;
  // Copied only after the comparison, which needs the old bytes. When HDMI stops, the bytes go to
  // zero without an event.
  std::memcpy(avi, fresh, 5);
}

// The caller holds the m_state lock. Reading can change state: pending errors are raised here, at
// the moment software looks, and use up their count.
uint8_t It6801Model::ReadRegister(uint8_t reg) {
  State& s = S();
  if (reg == kBankRegister) return s.regs[0][kBankRegister];
  // The whole byte is stored, but only its two low bits choose the bank.
  const unsigned bank = s.regs[0][kBankRegister] & 3;
  uint8_t& v = s.regs[bank][reg];
  if (bank == 0) {
    // Error sources set their bits again before the next read.
    for (int p = 0; p < 2; ++p) {
      HdmiSource& src = s.source[p];
      // With a count of 2, a read sets the bit and leaves 1. After software clears it the next
      // read sets it again and leaves 0, and after one more clear it stays clear. kSteady never
      // runs down.
      if (reg == 0x05 + p && !(v & 0x40) && src.eccPending) {
        v |= 0x40;
        if (src.eccPending != HdmiSource::kSteady) --src.eccPending;
      }
      const uint8_t deskew = p == 0 ? 0x20 : 0x40;
      if (reg == 0x09 && !(v & deskew) && src.deskewPending) {
        v |= deskew;
        if (src.deskewPending != HdmiSource::kSteady) --src.deskewPending;
      }
      const uint8_t first = p == 0 ? 0xB2 : 0xB7;
      // Port 0 owns 0xB2 to 0xB6 and port 1 0xB7 to 0xBB. Steady errors come back on each read,
      // however often they are cleared.
      if (reg >= first && reg < first + 5 && src.errorsSteady) v |= src.errorValues[reg - first];
    }
  }
  return v;
}

void It6801Model::WriteRegister(uint8_t reg, uint8_t value) {
  State& s = S();
  if (reg == kBankRegister) {
    s.regs[0][kBankRegister] = value;
    return;
  }
  const unsigned bank = s.regs[0][kBankRegister] & 3;
  if (IsIdentity(bank, reg) || IsStatus(bank, reg) || IsMeasured(bank, reg)) return;
  uint8_t& v = s.regs[bank][reg];
  if (IsInterrupt(bank, reg) || IsError(bank, reg)) {
    // Writing a 1 clears that bit: 0x23 written with 0x03 leaves 0x20.
    v = static_cast<uint8_t>(v & ~value);
    return;
  }
  v = value;
  // The measured registers describe only the selected port, so a new selection must recompute
  // them.
  if (bank == 0 && reg == 0x51) {
    Refresh();
  } else if (bank == 0 && (reg == 0x22 || reg == 0x3A)) {
    uint8_t& pulse = s.eqPulse[reg == 0x22 ? 0 : 1];
    // The start needs 0x38, 0x3C, 0x38 in a row on the port's register (0x22 for port 0, 0x3A for
    // port 1). The closing 0x38 also opens the next sequence.
    if (value == 0x38) {
      if (pulse == 2) StartEqualisation(reg == 0x22 ? 0 : 1);
      pulse = 1;
    } else {
      // 0x3C counts only after a 0x38; any other value starts over.
      pulse = value == 0x3C && pulse ? 2 : 0;
    }
  } else if (bank == 0 && reg == 0xC0) {
    // The EDID becomes readable after bit 5 is set and then cleared; a write without the bit has
    // no effect unless it was seen set before.
    if (value & 0x20) {
      s.edidArmed = 1;
    } else if (s.edidArmed) {
      s.edidArmed = 0;
      s.edidPulsed = 1;
    }
  } else if (bank == 1 && reg == 0xB0) {
    // Both low bits are needed: 0x01 or 0x02 alone leaves the line low.
    const uint8_t high = (value & 0x03) == 0x03;
    if (high != s.hotPlug) {
      s.hotPlug = high;
      if (high) {
        ++s.hotPlugRises;
        // Taken at the rise itself, so later EDID writes do not alter the snapshot. It is empty,
        // and marked invalid, when the EDID was not enabled yet.
        std::vector<uint8_t> read = PresentedLocked(0);
        s.readAtHotPlugValid = !read.empty();
        std::memset(s.readAtHotPlug, 0, sizeof s.readAtHotPlug);
        if (!read.empty()) std::memcpy(s.readAtHotPlug, read.data(), read.size());
      }
      // Port 0's source starts or stops with this line, so status and events follow at once.
      Refresh();
    }
  }
}

// Equalisation finishes immediately: the outcome set in the source is copied to the result
// registers and its interrupt raised.
void It6801Model::StartEqualisation(int port) {
  State& s = S();
  const HdmiSource& src = s.source[port];
  uint8_t* bank1 = s.regs[1];
  bank1[port == 0 ? 0xD0 : 0xD8] = src.eqValid;
  for (int i = 0; i < 3; ++i) bank1[(port == 0 ? 0xD5 : 0xDD) + i] = src.amplitude[i];
  const bool done = src.eqOutcome == HdmiSource::EQ_DONE;
  // Port 0 reports 0x10 for done and 0x20 otherwise, port 1 0x40 and 0x80.
  s.regs[0][0xD0] |= static_cast<uint8_t>((done ? 0x10 : 0x20) << (2 * port));
}

bool It6801Model::Write(const uint8_t* data, size_t n) {
  if (!m_state.IsOpen()) return false;
  StateLock lock(m_state);
  if (LineLow()) return false;
  if (n == 0) return true;
  // The first byte sets the register pointer and the rest go to consecutive registers. A lone byte
  // thus only prepares a following Read, which starts where the pointer stands.
  m_pointer = data[0];
  for (size_t i = 1; i < n; ++i) {
    // Recorded before the write takes effect, so a write to the bank register is listed under the
    // bank it leaves.
    Record(ChipAccess::WRITE, kReceiverAddress, S().regs[0][kBankRegister] & 3, m_pointer, data[i]);
    WriteRegister(m_pointer, data[i]);
    ++m_pointer;
  }
  return true;
}

bool It6801Model::Read(uint8_t* data, size_t n) {
  if (!m_state.IsOpen()) return false;
  StateLock lock(m_state);
  if (LineLow()) return false;
  for (size_t i = 0; i < n; ++i) {
    data[i] = ReadRegister(m_pointer);
    Record(ChipAccess::READ, kReceiverAddress, S().regs[0][kBankRegister] & 3, m_pointer, data[i]);
    ++m_pointer;
  }
  return true;
}

bool It6801Model::EdidWrite(const uint8_t* data, size_t n) {
  if (!m_state.IsOpen() || !m_edid.IsOpen()) return false;
  StateLock lock(m_state);
  // The EDID RAM has its own address but follows the receiver's reset line, which is why the
  // receiver's state is locked here as well.
  if (LineLow()) return false;
  if (n == 0) return true;
  StateLock edid(m_edid);
  m_edidPointer = data[0];
  for (size_t i = 1; i < n; ++i) {
    Record(ChipAccess::WRITE, kEdidAddress, 0, m_edidPointer, data[i]);
    m_edid.Data()[m_edidPointer++] = data[i];
  }
  return true;
}

bool It6801Model::EdidRead(uint8_t* data, size_t n) {
  if (!m_state.IsOpen() || !m_edid.IsOpen()) return false;
  StateLock lock(m_state);
  if (LineLow()) return false;
  StateLock edid(m_edid);
  for (size_t i = 0; i < n; ++i) {
    data[i] = m_edid.Data()[m_edidPointer];
    Record(ChipAccess::READ, kEdidAddress, 0, m_edidPointer, data[i]);
    ++m_edidPointer;
  }
  return true;
}

void It6801Model::OnLine(unsigned number, bool level) {
  if (number != kResetLine || !m_state.IsOpen()) return;
  {
    StateLock lock(m_state);
    // A repeated level changes nothing. Without this, a second high would run PowerOn again and
    // wipe the registers.
    if (level == !LineLow()) return;
    if (!level) {
      // Held in reset: the hot-plug output drops and the port-0 source stops.
      S().lineLow = 1;
      S().hotPlug = 0;
      // Lets port 0's status fall with its hot-plug line. The other registers keep their content
      // until the release, when PowerOn clears them.
      Refresh();
    } else {
      S().lineLow = 0;
      PowerOn(true);
    }
  }
  Mark(level ? "L 927 1" : "L 927 0");
}

// Looks at a register without bus side effects: no pending error is used up, nothing is traced,
// and it works in reset too.
uint8_t It6801Model::Peek(unsigned bank, uint8_t reg) {
  if (!m_state.IsOpen()) return 0;
  StateLock lock(m_state);
  return reg == kBankRegister ? S().regs[0][kBankRegister] : S().regs[bank & 3][reg];
}

// Bypasses the read-only and write-1-to-clear rules and runs no Refresh, so a poked status or
// measured value lasts only until the next Refresh.
void It6801Model::Poke(unsigned bank, uint8_t reg, uint8_t value) {
  if (!m_state.IsOpen()) return;
  StateLock lock(m_state);
  (reg == kBankRegister ? S().regs[0][kBankRegister] : S().regs[bank & 3][reg]) = value;
}

// The RAM as written over the bus, without the per-port bytes that PresentedLocked puts over it.
uint8_t It6801Model::EdidRam(uint8_t offset) {
  if (!m_edid.IsOpen()) return 0;
  StateLock lock(m_edid);
  return m_edid.Data()[offset];
}

bool It6801Model::InReset() {
  if (!m_state.IsOpen()) return false;
  StateLock lock(m_state);
  return LineLow();
}

bool It6801Model::HotPlug() {
  if (!m_state.IsOpen()) return false;
  StateLock lock(m_state);
  return S().hotPlug != 0;
}

uint32_t It6801Model::HotPlugRises() {
  if (!m_state.IsOpen()) return 0;
  StateLock lock(m_state);
  return S().hotPlugRises;
}

bool It6801Model::EdidEnabled() {
  if (!m_state.IsOpen()) return false;
  StateLock lock(m_state);
  // Needs the finished pulse on bit 5 as well as both low bits of 0xC0 clear, the same test as in
  // PresentedLocked.
  return S().edidPulsed && !(S().regs[0][0xC0] & 0x03);
}

// The caller holds the m_state lock. One RAM image serves both ports; bytes that must differ come
// from registers and are laid over a copy, so the RAM itself is unchanged.
std::vector<uint8_t> It6801Model::PresentedLocked(int port) {
  State& s = S();
  if (!s.edidPulsed || (s.regs[0][0xC0] & 0x03) || port < 0 || port > 1) return {};
  std::vector<uint8_t> edid(256);
  {
    StateLock lock(m_edid);
    std::memcpy(edid.data(), m_edid.Data(), 256);
  }
  const uint8_t* r = s.regs[0];
  // Bytes 127 and 255 are the checksums of the two 128-byte EDID blocks. They are kept per port
  // because the bytes replaced below differ too.
  edid[127] = r[port == 0 ? 0xC4 : 0xC8];
  edid[255] = r[port == 0 ? 0xC5 : 0xC9];
  const unsigned at = r[0xC1];
  // 0 means no replacement, and 255 is refused because the second byte would fall outside the 256.
  if (at != 0 && at + 1 < 256) {
    edid[at] = r[port == 0 ? 0xC2 : 0xC6];
    edid[at + 1] = r[port == 0 ? 0xC3 : 0xC7];
  }
  return edid;
}

std::vector<uint8_t> It6801Model::PresentedEdid(int port) {
  if (!m_state.IsOpen() || !m_edid.IsOpen()) return {};
  StateLock lock(m_state);
  return PresentedLocked(port);
}

std::vector<uint8_t> It6801Model::EdidReadAtHotPlug() {
  if (!m_state.IsOpen()) return {};
  StateLock lock(m_state);
  if (!S().readAtHotPlugValid) return {};
  return std::vector<uint8_t>(S().readAtHotPlug, S().readAtHotPlug + 256);
}

HdmiSource It6801Model::Source(int port) {
  if (!m_state.IsOpen() || port < 0 || port > 1) return DefaultSource();
  StateLock lock(m_state);
  return S().source[port];
}

void It6801Model::ChangeSource(int port, const std::function<void(HdmiSource&)>& change) {
  if (!m_state.IsOpen() || port < 0 || port > 1) return;
  StateLock lock(m_state);
  // The callback runs with m_state locked and should only edit the source it is given. Refresh
  // follows under the same lock, so no reader sees a new source with old registers.
  change(S().source[port]);
  Refresh();
}

void It6801Model::Raise(uint8_t reg, uint8_t bits) {
  // Registers that are not interrupts are ignored, so this cannot alter settings or status.
  if (!m_state.IsOpen() || !IsInterrupt(0, reg)) return;
  StateLock lock(m_state);
  S().regs[0][reg] |= bits;
}

void It6801Model::Record(ChipAccess::Kind_e kind, uint16_t address, uint8_t bank, uint8_t reg, uint8_t value) {
  // Taken while the callers hold state locks, so code under m_traceMutex must never take a
  // StateLock.
  std::lock_guard<std::mutex> guard(m_traceMutex);
  if (m_tracing) m_trace.push_back({kind, address, bank, reg, value, std::this_thread::get_id(), std::string()});
}

void It6801Model::StartTrace() {
  // Entries of an earlier trace stay and new ones follow them; ClearTrace empties the list.
  std::lock_guard<std::mutex> guard(m_traceMutex);
  m_tracing = true;
}

void It6801Model::StopTrace() {
  std::lock_guard<std::mutex> guard(m_traceMutex);
  m_tracing = false;
}

void It6801Model::Mark(const std::string& text) {
  std::lock_guard<std::mutex> guard(m_traceMutex);
  if (m_tracing) m_trace.push_back({ChipAccess::MARK, 0, 0, 0, 0, std::this_thread::get_id(), text});
}

std::vector<ChipAccess> It6801Model::Trace() {
  std::lock_guard<std::mutex> guard(m_traceMutex);
  // Returns a copy, so the caller can walk it while the bus goes on recording.
  return m_trace;
}

void It6801Model::ClearTrace() {
  std::lock_guard<std::mutex> guard(m_traceMutex);
  m_trace.clear();
}

}  // namespace SimBoard
