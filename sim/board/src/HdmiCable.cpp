// The HDMI source of the simulated receiver.
#include "simboard/HdmiCable.h"

#include "simboard/I2cBus.h"

#include <cstdio>
#include <cstring>

namespace SimBoard {

namespace {

// The conversion matrices by the names an operator knows them, to say which one is loaded
// (bank 1 0x70-0x84).
struct Matrix {
  const char* name;
  // The 21 bytes cover registers 0x70 to 0x84 inclusive, in register order, so ReceiverStatus can
  // compare a whole matrix with one memcmp.
  uint8_t bytes[21];
};
const Matrix kMatrices[] = {
    {"bCSCMtx_RGB2YUV_ITU601_16_235",
     {0x00, 0x80, 0x10, 0xB2, 0x04, 0x65, 0x02, 0xE9, 0x00, 0x93, 0x3C, 0x18, 0x04, 0x55, 0x3F, 0x49, 0x3D, 0x9F, 0x3E, 0x18, 0x04}},
    {"bCSCMtx_RGB2YUV_ITU601_0_255",
     {0x10, 0x80, 0x10, 0x09, 0x04, 0x0E, 0x02, 0xC9, 0x00, 0x0F, 0x3D, 0x84, 0x03, 0x6D, 0x3F, 0xAB, 0x3D, 0xD1, 0x3E, 0x84, 0x03}},
    {"bCSCMtx_RGB2YUV_ITU709_16_235",
     {0x00, 0x80, 0x10, 0xB8, 0x05, 0xB4, 0x01, 0x94, 0x00, 0x4A, 0x3C, 0x17, 0x04, 0x9F, 0x3F, 0xD9, 0x3C, 0x10, 0x3F, 0x17, 0x04}},
    {"bCSCMtx_RGB2YUV_ITU709_0_255",
     {0x10, 0x80, 0x10, 0xEA, 0x04, 0x77, 0x01, 0x7F, 0x00, 0xD0, 0x3C, 0x83, 0x03, 0xAD, 0x3F, 0x4B, 0x3D, 0x32, 0x3F, 0x83, 0x03}},
    {"bCSCMtx_YUV2RGB_ITU601_16_235",
     {0x00, 0x00, 0x00, 0x00, 0x08, 0x6B, 0x3A, 0x50, 0x3D, 0x00, 0x08, 0xF5, 0x0A, 0x02, 0x00, 0x00, 0x08, 0xFD, 0x3F, 0xDA, 0x0D}},
    {"bCSCMtx_YUV2RGB_ITU601_0_255",
     {0x04, 0x00, 0xA7, 0x4F, 0x09, 0x81, 0x39, 0xDD, 0x3C, 0x4F, 0x09, 0xC4, 0x0C, 0x01, 0x00, 0x4F, 0x09, 0xFD, 0x3F, 0x1F, 0x10}},
    {"bCSCMtx_YUV2RGB_ITU709_16_235",
     {0x00, 0x00, 0x00, 0x00, 0x08, 0x55, 0x3C, 0x88, 0x3E, 0x00, 0x08, 0x51, 0x0C, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x84, 0x0E}},
    {"bCSCMtx_YUV2RGB_ITU709_0_255",
     {0x04, 0x00, 0xA7, 0x4F, 0x09, 0xBA, 0x3B, 0x4B, 0x3E, 0x4F, 0x09, 0x57, 0x0E, 0x02, 0x00, 0x4F, 0x09, 0xFE, 0x3F, 0xE8, 0x10}},
    {"bCSCMtx_RGB_0_255_RGB_16_235",
     {0x10, 0x10, 0x00, 0xE0, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x06}},
    {"bCSCMtx_RGB_16_235_RGB_0_255",
     {0xED, 0xED, 0x00, 0x50, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x50, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x50, 0x09}},
};

struct Rate {
  unsigned hz;
  uint8_t code;  // IEC 60958 sampling-frequency code
};
// SetAudio accepts only the rates listed here.
const Rate kRates[] = {{32000, 3}, {44100, 0}, {48000, 2}, {88200, 8}, {96000, 10}, {176400, 12}, {192000, 14}};

std::string Hex(uint8_t v) {
  char b[8];
  std::snprintf(b, sizeof b, "0x%02X", v);
  return b;
}

}  // namespace

// Each row gives name, width, height, interlaced, rate in hundredths of a hertz, pixel clock in
// kHz, total width, total height and video code. The numbers must agree with each other: for
// 1920x1080p60, 2200 x 1125 x 60 is 148.5 MHz. For interlaced rows the rate counts fields and the
// total height a whole frame, so 1920x1080i60 needs 2200 x 1125 x 30, or 74.25 MHz.
const std::vector<HdmiCable::Format>& HdmiCable::Formats() {
  // CEA-861 timings; the 1000/1001 rates run the pixel clock slower by that factor.
  static const std::vector<Format> formats = {
      {"640x480p60", 640, 480, false, 6000, 25200, 800, 525, 1},
      {"640x480p59.94", 640, 480, false, 5994, 25175, 800, 525, 1},
      {"720x480p60", 720, 480, false, 6000, 27027, 858, 525, 2},
      {"720x480p59.94", 720, 480, false, 5994, 27000, 858, 525, 2},
      {"720x480i60", 720, 480, true, 6000, 13514, 858, 525, 6},
      {"720x480i59.94", 720, 480, true, 5994, 13500, 858, 525, 6},
      {"720x576p50", 720, 576, false, 5000, 27000, 864, 625, 17},
      {"720x576i50", 720, 576, true, 5000, 13500, 864, 625, 21},
      {"1280x720p60", 1280, 720, false, 6000, 74250, 1650, 750, 4},
      {"1280x720p59.94", 1280, 720, false, 5994, 74176, 1650, 750, 4},
      {"1280x720p50", 1280, 720, false, 5000, 74250, 1980, 750, 19},
      {"1280x720p30", 1280, 720, false, 3000, 74250, 3300, 750, 62},
      {"1280x720p25", 1280, 720, false, 2500, 74250, 3960, 750, 61},
      {"1280x720p24", 1280, 720, false, 2400, 59400, 3300, 750, 60},
      {"1920x1080i60", 1920, 1080, true, 6000, 74250, 2200, 1125, 5},
      {"1920x1080i59.94", 1920, 1080, true, 5994, 74176, 2200, 1125, 5},
      {"1920x1080i50", 1920, 1080, true, 5000, 74250, 2640, 1125, 20},
      {"1920x1080p60", 1920, 1080, false, 6000, 148500, 2200, 1125, 16},
      {"1920x1080p59.94", 1920, 1080, false, 5994, 148352, 2200, 1125, 16},
      {"1920x1080p50", 1920, 1080, false, 5000, 148500, 2640, 1125, 31},
      {"1920x1080p30", 1920, 1080, false, 3000, 74250, 2200, 1125, 34},
      {"1920x1080p29.97", 1920, 1080, false, 2997, 74176, 2200, 1125, 34},
      {"1920x1080p25", 1920, 1080, false, 2500, 74250, 2640, 1125, 33},
      {"1920x1080p24", 1920, 1080, false, 2400, 74250, 2750, 1125, 32},
      {"1920x1080p23.98", 1920, 1080, false, 2398, 74176, 2750, 1125, 32},
  };
  return formats;
}

// The name must match exactly, for example "1920x1080p59.94"; otherwise the result is null. The
// pointer refers to the static table and stays valid.
const HdmiCable::Format* HdmiCable::FindFormat(const std::string& name) {
  for (const Format& f : Formats())
    if (name == f.name) return &f;
  return nullptr;
}

// Fills the first five data bytes of an AVI InfoFrame. With colour 1, colorimetry 2, limited range
// and 1920x1080p60 (code 16) the result is 0x20, 0xA8, 0x04, 0x10, 0x00. The masks keep an
// oversized option from spilling into neighbouring fields.
void HdmiCable::AviBytes(const Format& format, const Options& o, uint8_t bytes[5]) {
  bytes[0] = static_cast<uint8_t>((o.colour & 3) << 5);
  bytes[1] = static_cast<uint8_t>((o.colorimetry & 3) << 6 | 0x28);  // 16:9, same as picture
  bytes[2] = static_cast<uint8_t>(o.limited ? 1 << 2 : 0);           // RGB range: limited or default
  bytes[3] = static_cast<uint8_t>(format.vic & 0x7F);
  bytes[4] = static_cast<uint8_t>(o.limited ? 0 : 1 << 6);           // YCC range: limited or full
}

// The receiver belongs to bus 0 and is looked up once. The pointer is null when the board has
// none, so each use of it has to be guarded.
HdmiCable::HdmiCable(int port) : m_port(port), m_chip(I2cBus::Get(0).HdmiReceiver()) {}

// Edits to the source state go through the chip's ChangeSource for this port, and are silently
// dropped when no receiver is fitted.
void HdmiCable::Change(const std::function<void(HdmiSource&)>& change) {
  if (m_chip) m_chip->ChangeSource(m_port, change);
}

void HdmiCable::Plug() {
  Change([](HdmiSource& s) { s.plugged = 1; });
}

void HdmiCable::Unplug() {
  Change([](HdmiSource& s) { s.plugged = 0; });
}

void HdmiCable::Send(const Format& f) { Send(f, Options()); }

// Replaces the timing, the AVI bytes, the colour depth and the HDMI or DVI flag together. It does
// not touch plugged, audio, encryption or error state, so a signal can be set up before the cable
// is plugged in.
void HdmiCable::Send(const Format& f, const Options& o) {
  uint8_t avi[5];
  AviBytes(f, o, avi);
  Change([&](HdmiSource& s) {
    s.hasSignal = 1;
    s.hdmi = o.dvi ? 0 : 1;
    s.interlaced = f.interlaced;
    s.width = f.width;
    s.height = f.height;
    s.totalWidth = f.totalWidth;
    s.totalHeight = f.totalHeight;
    s.pixelClockKHz = f.pixelClockKHz;
    s.rateCentiHz = f.rateCentiHz;
    // Only 30 and 36 are passed on; any other depth, such as 0 or 48, becomes 24.
    s.colourDepth = static_cast<uint8_t>(o.depth == 30 || o.depth == 36 ? o.depth : 24);
    std::memcpy(s.avi, avi, 5);
  });
}

// Clears only the signal flag; the timing of the last Send stays stored in the source.
void HdmiCable::NoSignal() {
  Change([](HdmiSource& s) { s.hasSignal = 0; });
}

void HdmiCable::LoseSync(bool lost) {
  Change([&](HdmiSource& s) { s.syncLost = lost; });
}

void HdmiCable::SetHdmi(bool hdmi) {
  Change([&](HdmiSource& s) { s.hdmi = hdmi; });
}

void HdmiCable::SetAvi(const uint8_t bytes[5]) {
  Change([&](HdmiSource& s) { std::memcpy(s.avi, bytes, 5); });
}

// Rate 0 clears the audio registers and succeeds. 48000 stores 0x81, 0 and code 2. A rate outside
// the table, such as 22050, returns false and leaves the source as it was.
bool HdmiCable::SetAudio(unsigned rateHz) {
  if (rateHz == 0) {
    SetAudioRegisters(0, 0, 1);
    return true;
  }
  for (const Rate& r : kRates) {
    if (r.hz == rateHz) {
      SetAudioRegisters(0x81, 0, r.code);  // LPCM present, first channel pair
      return true;
    }
  }
  return false;
}

void HdmiCable::SetAudioRegisters(uint8_t aa, uint8_t ab, uint8_t ae) {
  Change([&](HdmiSource& s) {
    s.audioA = aa;
    s.audioB = ab;
    s.audioRate = ae;
  });
}

void HdmiCable::HdcpStart() {
  // The first argument selects the port: 0x05 for port 0, 0x06 for port 1. HdcpDone, HdcpOff and
  // EccErrors use the same pair with other bits.
  if (m_chip) m_chip->Raise(static_cast<uint8_t>(0x05 + m_port), 0x08);
}

void HdmiCable::HdcpDone(bool encrypted) {
  // The flag is updated before the event is raised, so code that reacts to the event finds the new
  // encryption state.
  Change([&](HdmiSource& s) { s.encrypted = encrypted; });
  if (m_chip) m_chip->Raise(static_cast<uint8_t>(0x05 + m_port), 0x10);
}

void HdmiCable::HdcpOff() {
  Change([](HdmiSource& s) { s.encrypted = 0; });
  if (m_chip) m_chip->Raise(static_cast<uint8_t>(0x05 + m_port), 0x80);
}

void HdmiCable::SetAvMute(bool on) {
  Change([&](HdmiSource& s) { s.avMute = on; });
}

// Raises only the event for a set or clear packet; the stored mute state is changed separately by
// SetAvMute.
void HdmiCable::MutePacket(bool set) {
  if (m_chip) m_chip->Raise(0x07, set ? 0x10 : 0x20);
}

void HdmiCable::AudioFifoError() {
  if (m_chip) m_chip->Raise(0x07, 0x80);
}

void HdmiCable::EccErrors(uint32_t count) {
  // The Raise below accounts for the first error, so one fewer stays pending: a count of 3 leaves
  // 2, and 1 leaves 0. kSteady is a marker rather than a number and must be stored undiminished. A
  // count of 0 clears what was pending and raises nothing.
  Change([&](HdmiSource& s) { s.eccPending = count == 0 || count == HdmiSource::kSteady ? count : count - 1; });
  if (m_chip && count) m_chip->Raise(static_cast<uint8_t>(0x05 + m_port), 0x40);
}

void HdmiCable::DeskewErrors(uint32_t count) {
  Change([&](HdmiSource& s) { s.deskewPending = count == 0 || count == HdmiSource::kSteady ? count : count - 1; });
  // Counts work as in EccErrors, but both ports share 0x09 and are told apart by the bit: 0x20 for
  // port 0, 0x40 for port 1.
  if (m_chip && count) m_chip->Raise(0x09, m_port == 0 ? 0x20 : 0x40);
}

void HdmiCable::SetErrorRegisters(const uint8_t values[5], bool steady) {
  Change([&](HdmiSource& s) {
    std::memcpy(s.errorValues, values, 5);
    s.errorsSteady = steady;
  });
  if (!m_chip) return;
  // A burst sets the registers once; a steady source keeps setting them.
  for (int i = 0; i < 5; ++i) {
    // Port 0 uses 0xB2 to 0xB6 and port 1 uses 0xB7 to 0xBB, all in bank 0.
    uint8_t reg = static_cast<uint8_t>((m_port == 0 ? 0xB2 : 0xB7) + i);
    // The new bits are ORed in so that errors already recorded survive: 0x01 written over 0x80
    // gives 0x81.
    m_chip->Poke(0, reg, static_cast<uint8_t>(m_chip->Peek(0, reg) | values[i]));
  }
}

// The amplitudes are stored in the order blue, green, red, matching the parameters.
void HdmiCable::SetEqualisation(HdmiSource::EqOutcome_e outcome, uint8_t validBits, uint8_t b, uint8_t g, uint8_t r) {
  Change([&](HdmiSource& s) {
    s.eqOutcome = outcome;
    s.eqValid = validBits;
    s.amplitude[0] = b;
    s.amplitude[1] = g;
    s.amplitude[2] = r;
  });
}

void HdmiCable::SetMhl(bool on) {
  Change([&](HdmiSource& s) { s.mhl = on; });
}

void HdmiCable::IgnoreHotPlug(bool ignore) {
  Change([&](HdmiSource& s) { s.ignoreHotPlug = ignore; });
}

// Builds a readable report from two views: what the source offers, and what the chip's registers
// say. It only peeks at registers.
std::string HdmiCable::ReceiverStatus() const {
  if (!m_chip) return "no HDMI receiver fitted\n";
  It6801Model& c = *m_chip;
  std::string out;
  for (int p = 0; p < 2; ++p) {
    HdmiSource s = c.Source(p);
    // The status register is 0x0A for port 0 and 0x0B for port 1. Below, bit 0x08 clear is
    // reported as waiting for hot-plug, and bit 0x80 set as sending.
    uint8_t status = c.Peek(0, static_cast<uint8_t>(0x0A + p));
    out += "port " + std::to_string(p) + ": " + (s.plugged ? "plugged" : "unplugged");
    if (s.plugged && s.hasSignal) {
      char sig[64];
      // The rate is split into whole and hundredths: 5994 prints as 59.94, and the two-digit
      // padding makes 5000 print as 50.00.
      std::snprintf(sig, sizeof sig, ", offers %ux%u%c%u.%02u %s", s.width, s.height, s.interlaced ? 'i' : 'p',
                    s.rateCentiHz / 100, s.rateCentiHz % 100, s.hdmi ? "HDMI" : "DVI");
      out += sig;
    }
    if (s.plugged && s.hasSignal && !(status & 0x08)) out += ", waiting for hot-plug";
    out += std::string(", status ") + Hex(status) + ((status & 0x80) ? " (sending)" : "") + "\n";
  }
  out += std::string("hot-plug: ") + (c.HotPlug() ? "high" : "low") + " (" + std::to_string(c.HotPlugRises()) +
         " rises); EDID: " + (c.EdidEnabled() ? "enabled" : "disabled") + (c.InReset() ? "; held in reset" : "") +
         "\n";
  const uint8_t r51 = c.Peek(0, 0x51), r65 = c.Peek(0, 0x65);
  static const char* kColours[4] = {"RGB 4:4:4", "YUV 4:2:2", "YUV 4:4:4", "reserved"};
  // Bits 5-4 of 0x65 pick the colour name and bit 6 the sync style: 0x50 gives "YUV 4:2:2" with
  // embedded syncs.
  out += std::string("output bus: ") + kColours[(r65 >> 4) & 3] + ((r51 & 0x40) ? ", DDR" : ", SDR") +
         ((r65 & 0x40) ? ", embedded syncs" : ", separate syncs") + ((r51 & 0x04) ? ", BT.656" : "") + " (0x51 " +
         Hex(r51) + ", 0x65 " + Hex(r65) + ")\n";
  static const char* kConversions[4] = {"none", "reserved", "RGB to YUV", "YUV to RGB"};
  uint8_t loaded[21];
  for (int i = 0; i < 21; ++i) loaded[i] = c.Peek(1, static_cast<uint8_t>(0x70 + i));
  std::string matrix = "none";
  // All 21 bytes have to match, so a matrix that differs in a single byte is not given a name.
  for (const Matrix& m : kMatrices)
    if (std::memcmp(m.bytes, loaded, 21) == 0) matrix = m.name;
  // Here "none" still means that no table entry matched. One nonzero byte is enough to change it
  // to "unknown"; 21 zero bytes keep it as "none".
  if (matrix == "none") {
    for (uint8_t b : loaded)
      if (b) matrix = "unknown";
  }
  // The conversion mode comes from bits 1-0 of 0x65 and is independent of the matrix bytes, so the
  // report can show a matrix loaded while the conversion is "none".
  out += std::string("conversion: ") + kConversions[r65 & 3] + " (code " + std::to_string(r65 & 3) +
         "), matrix " + matrix + "\n";
  const uint8_t r53 = c.Peek(0, 0x53), r52 = c.Peek(0, 0x52);
  // Any of the low four bits of 0x53 reports the video as off; mute is bit 7 and is shown in
  // addition. Audio works the same way with the low five bits of 0x52.
  out += std::string("video output: ") + ((r53 & 0x0F) ? "off" : "on") + ((r53 & 0x80) ? ", muted" : "") + "\n";
  out += std::string("audio output: ") + ((r52 & 0x1F) ? "off" : "on") + "\n";
  return out;
}

}  // namespace SimBoard
