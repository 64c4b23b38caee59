// I2C chip models of the simulated board.
#include "simboard/I2cChips.h"

namespace SimBoard {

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

RegisterChip::Shape Pca9500EepromShape() {
  RegisterChip::Shape s;
  s.size = s.fileSize = 256;
  s.fill = 0xFF;  // erased
  s.page = 4;
  return s;
}

RegisterChip::Shape At24c04Shape(unsigned half) {
  RegisterChip::Shape s;
  s.size = 256;
  s.base = half ? 256 : 0;
  s.fileSize = 512;
  s.fill = 0xFF;
  s.page = 16;
  return s;
}

RegisterChip::RegisterChip(const std::string& statePath, const Shape& shape) : m_shape(shape) {
  m_state.Open(statePath, shape.fileSize, shape.fill);
}

bool RegisterChip::Write(const uint8_t* data, size_t n) {
  if (!m_state.IsOpen()) return false;
  if (n == 0) return true;  // address-only probe
  StateLock lock(m_state);
  m_pointer = data[0] % m_shape.size;
  size_t pageStart = m_shape.page ? m_pointer - m_pointer % m_shape.page : 0;
  size_t at = m_pointer;
  for (size_t i = 1; i < n; ++i) {
    m_state.Data()[m_shape.base + at] = data[i] & Mask(at);
    if (m_shape.page)
      at = pageStart + (at - pageStart + 1) % m_shape.page;
    else
      at = (at + 1) % m_shape.size;
  }
  if (n > 1) m_pointer = at;
  return true;
}

bool RegisterChip::Read(uint8_t* data, size_t n) {
  if (!m_state.IsOpen()) return false;
  StateLock lock(m_state);
  for (size_t i = 0; i < n; ++i) {
    data[i] = m_state.Data()[m_shape.base + m_pointer] & Mask(m_pointer);
    m_pointer = (m_pointer + 1) % m_shape.size;
  }
  return true;
}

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

QuasiPort::QuasiPort(const std::string& statePath) { m_state.Open(statePath, 2, 0xFF); }

bool QuasiPort::Write(const uint8_t* data, size_t n) {
  if (!m_state.IsOpen()) return false;
  if (n == 0) return true;
  StateLock lock(m_state);
  m_state.Data()[0] = data[n - 1];
  return true;
}

bool QuasiPort::Read(uint8_t* data, size_t n) {
  if (!m_state.IsOpen()) return false;
  StateLock lock(m_state);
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
