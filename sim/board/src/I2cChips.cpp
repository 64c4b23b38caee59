// I2C chip models of the simulated board.
#include "simboard/I2cChips.h"

#include <ctime>
#include <utility>

namespace SimBoard {

// Implements chips as bytes in state files. Shape functions describe size, fill, bit masks and
// page length, and RegisterChip runs the common register protocol from them. Pca9500Eeprom adds
// write control and programming time on top, asking a QuasiPort for the control pin. Accesses to
// the file bytes are made under a StateLock, and a chip whose file did not open refuses transfers.
RegisterChip::Shape Bm8563Shape() {
  RegisterChip::Shape s;
  s.size = s.fileSize = 16;
  // Alarm registers: hour and day alarms have no bit 6, the weekday alarm only bits 7, 2-0.
  s.masks.assign(16, 0xFF);
  s.masks[0x0A] = 0xBF;
  s.masks[0x0B] = 0xBF;
  s.masks[0x0C] = 0x87;
  return s;
}

RegisterChip::Shape Ds1338Shape() {
  RegisterChip::Shape s;
  s.size = s.fileSize = 64;  // clock registers 0x00-0x07, RAM 0x08-0x3F
  return s;
}

RegisterChip::Shape ClockGeneratorShape() {
  RegisterChip::Shape s;
  s.size = s.fileSize = 256;
  return s;
}

namespace {

// State file of the PCA9500's EEPROM: its 256 bytes, the pointer, then the monotonic time
// (ms, 8 bytes little-endian) when programming ends; all 0xFF (a new file) means idle.
const size_t kPcaPointer = 256;
// One pointer byte follows the 256 data bytes, so the time starts at 257 and its 8 bytes end the
// file at 265.
const size_t kPcaBusyUntil = 257;
const size_t kPcaFileSize = 265;

// One replaceable clock shared by all EEPROM models; while it is empty, NowMs uses the monotonic
// system clock.
std::function<uint64_t()>& TestClock() {
  static std::function<uint64_t()> clock;
  return clock;
}

uint64_t NowMs() {
  if (TestClock()) return TestClock()();
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

}  // namespace

RegisterChip::Shape Pca9500EepromShape() {
  RegisterChip::Shape s;
  s.size = 256;
  s.fileSize = kPcaFileSize;
  s.fill = 0xFF;  // erased
  s.page = 4;
  s.pointerAt = kPcaPointer;
  return s;
}

RegisterChip::Shape At24c04Shape(unsigned half) {
  RegisterChip::Shape s;
  s.size = 256;
  // Both halves map the same 512-byte file, the second from offset 256.
  s.base = half ? 256 : 0;
  s.fileSize = 512;
  s.fill = 0xFF;
  s.page = 16;
  return s;
}

RegisterChip::RegisterChip(const std::string& statePath, const Shape& shape) : m_shape(shape) {
  m_state.Open(statePath, shape.fileSize, shape.fill);
}

// The first byte selects the register and the rest is data. A write of one byte only moves the
// pointer, which is how a later Read is aimed.
bool RegisterChip::Write(const uint8_t* data, size_t n) {
  if (!m_state.IsOpen()) return false;
  if (n == 0) return true;  // address-only probe
  StateLock lock(m_state);
  const size_t start = data[0] % m_shape.size;
  SetPointer(start);
  // A write wraps inside its page instead of running into the next: with page 4 and start 6, four
  // bytes land at 6, 7, 4, 5. Without pages it wraps at the chip's size.
  size_t pageStart = m_shape.page ? start - start % m_shape.page : 0;
  size_t at = start;
  for (size_t i = 1; i < n; ++i) {
    m_state.Data()[m_shape.base + at] = data[i] & Mask(at);
    if (m_shape.page)
      at = pageStart + (at - pageStart + 1) % m_shape.page;
    else
      at = (at + 1) % m_shape.size;
  }
  if (n > 1) SetPointer(at);
  return true;
}

// Starts at the pointer left by the previous transfer and leaves it after the last byte read.
// Reads ignore pages and wrap only at the chip's size.
bool RegisterChip::Read(uint8_t* data, size_t n) {
  if (!m_state.IsOpen()) return false;
  StateLock lock(m_state);
  size_t at = Pointer();
  for (size_t i = 0; i < n; ++i) {
    data[i] = m_state.Data()[m_shape.base + at] & Mask(at);
    at = (at + 1) % m_shape.size;
  }
  SetPointer(at);
  return true;
}

size_t RegisterChip::Pointer() const {
  // SIZE_MAX means the pointer lives in this object; otherwise it is one byte in the state file,
  // shared by those who open the file.
  if (m_shape.pointerAt == SIZE_MAX) return m_pointer;
  return m_state.Data()[m_shape.pointerAt] % m_shape.size;
}

void RegisterChip::SetPointer(size_t reg) {
  if (m_shape.pointerAt == SIZE_MAX)
    m_pointer = reg;
  else
    m_state.Data()[m_shape.pointerAt] = static_cast<uint8_t>(reg);
}

Pca9500Eeprom::Pca9500Eeprom(const std::string& statePath, std::shared_ptr<QuasiPort> port, bool writableWhenHigh)
    : RegisterChip(statePath, Pca9500EepromShape()), m_port(std::move(port)), m_writableWhenHigh(writableWhenHigh) {
  if (m_state.IsOpen() && m_state.Created()) {
    StateLock lock(m_state);
    // A new file is filled with 0xFF, which would otherwise put the pointer at 255.
    SetPointer(0);  // as at power-up
  }
}

void Pca9500Eeprom::SetClock(std::function<uint64_t()> clock) { TestClock() = std::move(clock); }

bool Pca9500Eeprom::WriteEnabled() {
  // The preset stands if there is no port or its read fails, so the control pin, bit 7, then
  // counts as high.
  uint8_t level = 0xFF;
  if (m_port) m_port->Read(&level, 1);
  return ((level & 0x80) != 0) == m_writableWhenHigh;
}

bool Pca9500Eeprom::Present() {
  // Answering here lets the transfer go on to Read or Write, which fail, so the bus reports EIO
  // instead of ENXIO.
  if (!m_state.IsOpen()) return true;
  StateLock lock(m_state);
  uint64_t until = 0;
  for (int i = 7; i >= 0; --i) until = until << 8 | m_state.Data()[kPcaBusyUntil + i];
  const uint64_t now = NowMs();
  // A time far ahead was written under another boot's clock (or is a new file's fill).
  return until <= now || until > now + 1000;
}

bool Pca9500Eeprom::Write(const uint8_t* data, size_t n) {
  if (!m_state.IsOpen()) return false;
  if (n <= 1) return RegisterChip::Write(data, n);  // a probe, or the pointer alone
  // RegisterChip::Write and SetPointer work under this lock, and the former takes it again, so
  // StateLock has to nest.
  StateLock lock(m_state);
  if (!WriteEnabled()) {
    SetPointer(data[0] % m_shape.size);  // the word address is taken, the data refused
    return false;
  }
  if (!RegisterChip::Write(data, n)) return false;
  // The address byte takes no programming time: 5 bytes count as 4. The total must stay within the
  // 1000 ms that Present accepts, or the chip would look idle at once.
  const uint64_t until = NowMs() + kProgramMsPerByte * (n - 1);
  for (int i = 0; i < 8; ++i) m_state.Data()[kPcaBusyUntil + i] = static_cast<uint8_t>(until >> (8 * i));
  return true;
}

// Reads a register without moving the pointer; an index beyond the size gives 0.
uint8_t RegisterChip::Peek(size_t reg) {
  if (!m_state.IsOpen() || reg >= m_shape.size) return 0;
  StateLock lock(m_state);
  return m_state.Data()[m_shape.base + reg] & Mask(reg);
}

void RegisterChip::Poke(size_t reg, uint8_t value) {
  if (!m_state.IsOpen() || reg >= m_shape.size) return;
  StateLock lock(m_state);
  m_state.Data()[m_shape.base + reg] = value & Mask(reg);
}

// Byte 0 is the output latch and byte 1 the outside levels; both start high.
QuasiPort::QuasiPort(const std::string& statePath) { m_state.Open(statePath, 2, 0xFF); }

bool QuasiPort::Write(const uint8_t* data, size_t n) {
  if (!m_state.IsOpen()) return false;
  if (n == 0) return true;
  StateLock lock(m_state);
  // Each byte of a write replaces the latch, so only the last one remains.
  m_state.Data()[0] = data[n - 1];
  return true;
}

bool QuasiPort::Read(uint8_t* data, size_t n) {
  if (!m_state.IsOpen()) return false;
  StateLock lock(m_state);
  // A pin reads high only if neither side pulls it low: latch 0xF0 with inputs 0x3C reads 0x30.
  for (size_t i = 0; i < n; ++i) data[i] = m_state.Data()[0] & m_state.Data()[1];
  return true;
}

uint8_t QuasiPort::Latch() {
  if (!m_state.IsOpen()) return 0;
  StateLock lock(m_state);
  return m_state.Data()[0];
}

void QuasiPort::SetInputs(uint8_t levels) {
  if (!m_state.IsOpen()) return;
  StateLock lock(m_state);
  m_state.Data()[1] = levels;
}

}  // namespace SimBoard
