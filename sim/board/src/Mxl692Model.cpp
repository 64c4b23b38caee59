// The MxL692 demodulator model (see Mxl692Model.h).
#include "simboard/Mxl692Model.h"

#include "mxlware/MxlWire.h"
#include "simboard/InputSwitch.h"
#include "simboard/RfSignal.h"
#include "sysenv/SysPath.h"

#include <cmath>
#include <cstring>

namespace SimBoard {

namespace {

// Simulates the demodulator's command protocol: Write takes one command frame and prepares a
// reply, and Read hands that reply out once. Handle moves the state from firmware load through
// xtal, tuning and acquisition, refusing most commands until a valid image is loaded. Status
// commands go on to StatusAnswer, which works out lock, level and error counts from the RF signal
// file and the clock. The reset register in the FPGA window gates both directions, and the helpers
// rely on their caller holding m_Lock.
constexpr uint8_t kOk = 0, kInvalid = 2, kNotSupported = 5, kNotReady = 6, kDataError = 7;

// Codes above 1 all mean 8 MHz here; CMD_TUNE lets no code above 2 into the state.
uint32_t BandwidthHz(uint8_t code) { return code == 0 ? 6000000u : code == 1 ? 7000000u : 8000000u; }

void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

Mxl692Model::Mxl692Model() { m_LastLine = ResetLine(); }

uint32_t Mxl692Model::ResetLine() {
  // A window that cannot be opened reads as 1, so the chip then counts as out of reset.
  if (!m_Window.IsOpen() && !m_Window.Open(SysEnv::Path(FpgaWindow::kSystemPath))) return 1;
  uint32_t value = 1;
  m_Window.Read(kResetRegister, value);
  return value;
}

// A nonzero m_FixedNow replaces the real clock; 0 means that none is set.
uint64_t Mxl692Model::Now() const { return m_FixedNow ? m_FixedNow : InputSwitch::NowMs(); }

bool Mxl692Model::Present() {
  std::lock_guard<std::mutex> lock(m_Lock);
  return ResetLine() != 0;
}

void Mxl692Model::OnFpgaWrite(unsigned reg, uint32_t value) {
  if (reg != kResetRegister) return;
  std::lock_guard<std::mutex> lock(m_Lock);
  // Only the step from 0 to nonzero powers the chip on, which drops the firmware, the tuning and
  // an unread reply. Rewriting a nonzero value keeps them.
  if (m_LastLine == 0 && value != 0) PowerOn();
  m_LastLine = value;
}

void Mxl692Model::PowerOn() {
  m_State = State_t();
  m_Reply.clear();
}

bool Mxl692Model::FirmwareRunning() {
  std::lock_guard<std::mutex> lock(m_Lock);
  return m_State.firmwareRunning;
}

uint32_t Mxl692Model::TunedHz() {
  std::lock_guard<std::mutex> lock(m_Lock);
  return m_State.tuned ? m_State.tunedHz : 0;
}

void Mxl692Model::Answer(uint8_t status, const void* payload, size_t length) {
  // A reply is the status, a length byte and the payload, so 11 payload bytes make 13 in all. It
  // replaces a reply not yet read.
  m_Reply.assign(2, 0);
  m_Reply[0] = status;
  m_Reply[1] = static_cast<uint8_t>(length);
  const uint8_t* p = static_cast<const uint8_t*>(payload);
  if (length) m_Reply.insert(m_Reply.end(), p, p + length);
}

bool Mxl692Model::Write(const uint8_t* data, size_t n) {
  std::lock_guard<std::mutex> lock(m_Lock);
  if (ResetLine() == 0) return false;
  // The second byte must match the payload that follows: n = 3 needs data[1] = 1. A malformed
  // frame still returns true and reports its error in the reply; false is kept for a chip held in
  // reset.
  if (n < 2 || n != 2u + data[1] || data[1] > MxlWire::kMaxPayload) {
    Answer(kDataError);
    return true;
  }
  Handle(data[0], data + 2, data[1]);
  return true;
}

bool Mxl692Model::Read(uint8_t* data, size_t n) {
  std::lock_guard<std::mutex> lock(m_Lock);
  if (ResetLine() == 0) return false;
  std::memset(data, 0, n);
  if (m_Reply.empty()) Answer(kDataError);
  // A shorter read gets only the front of the reply and the rest is lost, as the reply is cleared
  // next; a longer read ends in zeros.
  std::memcpy(data, m_Reply.data(), n < m_Reply.size() ? n : m_Reply.size());
  m_Reply.clear();
  return true;
}

void Mxl692Model::Handle(uint8_t command, const uint8_t* payload, size_t length) {
  State_t& s = m_State;
  using namespace MxlWire;
  const bool running = s.firmwareRunning;
  // The commands in this first switch work without firmware; those in the second need it running.
  switch (command) {
    case CMD_DEV_RESET:
      // Must come before Answer, because PowerOn clears the pending reply.
      PowerOn();
      Answer(kOk, &kDeviceType, 1);
      return;
    case CMD_POWER_REGULATORS:
    case CMD_LOOPTHROUGH:
      Answer(length == 1 ? kOk : kInvalid);
      return;
    case CMD_FW_BEGIN:
      // A new download stops the running firmware at once, even if its header turns out to have
      // the wrong size.
      s.firmwareRunning = false;
      s.header.assign(payload, payload + length);
      // The image starts with the header, so CheckImage sees header and data as one block.
      s.image = s.header;
      Answer(length == kHeaderSize ? kOk : kInvalid);
      return;
    case CMD_FW_DATA:
      // The 76000 byte limit includes the header. A refused chunk leaves the image as it was.
      if (s.header.size() != kHeaderSize || s.image.size() + length > 76000) {
        Answer(kDataError);
        return;
      }
      s.image.insert(s.image.end(), payload, payload + length);
      Answer(kOk);
      return;
    case CMD_FW_END:
      s.firmwareRunning = s.header.size() == kHeaderSize && CheckImage(s.image.data(), s.image.size());
      // Only the image is dropped; the header stays because CMD_VERSION reads the version from it.
      s.image.clear();
      Answer(s.firmwareRunning ? kOk : kDataError);
      return;
    default:
      break;
  }
  if (!running) {
    // Relies on the numeric order of the codes: up to CMD_QAM_ERRORS they count as known but too
    // early.
    Answer(command <= CMD_QAM_ERRORS ? kNotReady : kNotSupported);
    return;
  }
  switch (command) {
    case CMD_VERSION: {
      ImageHeader header;
      ParseHeader(s.header.data(), s.header.size(), header);
      const uint8_t record[11] = {0x92, header.version[0], header.version[1], header.version[2], header.version[3],
                                  header.rc, 1, 0, 0, 0, 0};
      Answer(kOk, record, sizeof record);
      return;
    }
    case CMD_XTAL:
      if (length != 5 || payload[0] < 1 || payload[0] > 31) {
        Answer(kInvalid);
        return;
      }
      s.xtal = true;
      Answer(kOk);
      return;
    case CMD_DEMOD_TYPE:
      if (length != 1 || payload[0] > 2) {
        Answer(kInvalid);
        return;
      }
      s.demodType = payload[0];
      // A changed demodulator type, like a new tune, ends acquisition, so lock needs a fresh
      // acquire command.
      s.acquiring = false;
      Answer(kOk);
      return;
    case CMD_POWER_MODE:
    case CMD_MPEG_OUT:
    case CMD_QAM_PARAMS:
      Answer(s.xtal ? kOk : kNotReady);
      return;
    case CMD_TUNE: {
      if (!s.xtal) {
        Answer(kNotReady);
        return;
      }
      if (length != 6 || payload[5] > 2) {
        Answer(kInvalid);
        return;
      }
      // The first four payload bytes are the frequency in Hz, low byte first. Byte 4 is not looked
      // at, and byte 5 is the bandwidth code.
      s.tunedHz = GetLe32(payload);
      s.bandwidthCode = payload[5];
      s.tuned = true;
      s.acquiring = false;
      Answer(kOk);
      return;
    }
    case CMD_ATSC_INIT:
      Answer(s.tuned && s.demodType == 2 ? kOk : kNotReady);
      return;
    case CMD_ATSC_ACQUIRE:
    case CMD_QAM_RESTART:
      if (!s.tuned) {
        Answer(kNotReady);
        return;
      }
      s.acquiring = true;
      // Restarts the lock delay, and the error count with it.
      s.acquiredMs = Now();
      s.countedMs = s.acquiredMs;
      Answer(kOk);
      return;
    case CMD_TUNER_LOCK:
    case CMD_TUNER_AGC:
    case CMD_ATSC_STATUS:
    case CMD_ATSC_ERRORS:
    case CMD_QAM_STATUS:
    case CMD_QAM_ERRORS:
      StatusAnswer(command);
      return;
    default:
      Answer(kNotSupported);
      return;
  }
}

void Mxl692Model::StatusAnswer(uint8_t command) {
  State_t& s = m_State;
  const RfSignal rf = RfSignal::Load();
  const uint64_t now = Now();
  const bool pll = s.tuned && s.xtal;
  const uint32_t half = BandwidthHz(s.bandwidthCode) / 2;
  // The carrier may lie up to half a bandwidth either side of the tuned frequency, edges included:
  // 600 MHz with code 0 accepts 597 to 603 MHz. Adding half on the left, not subtracting it on the
  // right, keeps the unsigned value from going below zero.
  const bool inBand = pll && rf.carrier && rf.frequencyHz + half >= s.tunedHz && rf.frequencyHz <= s.tunedHz + half;
  // The lock delay runs from the later of the signal's start and the acquire command.
  const uint64_t start = rf.sinceMs > s.acquiredMs ? rf.sinceMs : s.acquiredMs;
  const bool locked = inBand && s.acquiring && s.demodType == 2 && rf.modulation == "8vsb" && rf.snrTenths >= 150 &&
                      now >= start + kLockDelayMs;
  std::vector<uint8_t> out;
  switch (command) {
    case MxlWire::CMD_TUNER_LOCK:
      out = {static_cast<uint8_t>(pll), static_cast<uint8_t>(pll)};
      break;
    case MxlWire::CMD_TUNER_AGC: {
      int level = inBand ? rf.levelHundredths : -10000;
      if (level < -10000) level = -10000;
      if (level > 1000) level = 1000;
      // Gain falls in a straight line from 1023 at level -10000 to 0 at 1000; level -2000 gives
      // 1023 * 3000 / 11000 = 279.
      const uint16_t gain = static_cast<uint16_t>(std::lround(1023.0 * (1000 - level) / 11000.0));
      out.push_back(static_cast<uint8_t>(inBand));
      Put16(out, gain);
      Put16(out, static_cast<uint16_t>(static_cast<int16_t>(level)));
      break;
    }
    case MxlWire::CMD_ATSC_STATUS:
    case MxlWire::CMD_QAM_STATUS: {
      const uint16_t snr = inBand ? static_cast<uint16_t>(rf.snrTenths) : 0;
      // The QAM form puts eight zero bytes before the shared fields, while the ATSC form puts
      // three lock bytes after them.
      if (command == MxlWire::CMD_QAM_STATUS) out = {0, 0, 0, 0, 0, 0, 0, 0};
      Put16(out, snr);
      Put16(out, 0);
      Put32(out, 0);
      if (command == MxlWire::CMD_ATSC_STATUS) {
        for (int i = 0; i < 3; ++i) out.push_back(static_cast<uint8_t>(locked));
      }
      break;
    }
    case MxlWire::CMD_ATSC_ERRORS: {
      uint32_t errors = 0, total = 0;
      if (locked) {
        // Counts from the last reading or from the moment of lock, whichever is later, so time
        // before lock adds no packets.
        const uint64_t from = s.countedMs > start + kLockDelayMs ? s.countedMs : start + kLockDelayMs;
        const double packets = (now > from ? now - from : 0) * kPacketsPerSecond / 1000.0 + s.packetCarry;
        total = static_cast<uint32_t>(packets);
        // The fraction is kept for the next reading, so frequent polling loses nothing: 10.7
        // packets report 10 and carry 0.7.
        s.packetCarry = packets - total;
        const double bad = total * rf.errorRate + s.errorCarry;
        errors = static_cast<uint32_t>(bad);
        s.errorCarry = bad - errors;
      }
      // Moves on even when unlocked, so each reply covers only the time since the previous one.
      s.countedMs = now;
      Put32(out, errors);
      Put32(out, total);
      Put32(out, errors * 188u);
      break;
    }
    default:
      out.assign(28, 0);
      break;
  }
  Answer(kOk, out.data(), out.size());
}

}  // namespace SimBoard
