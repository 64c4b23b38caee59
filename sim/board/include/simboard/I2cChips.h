// Models of the I2C chips of the simulated board, at the level of I2C messages: a chip
// sees each message addressed to it (a write of bytes or a read of n bytes) and may refuse
// it (no acknowledge). State lives in StateFiles so all programs of a run share it.
//
//   RegisterChip: a register-pointer chip (real-time clocks, clock generators, EEPROMs).
//     A write's first byte sets the pointer, further bytes store at the pointer and advance
//     it; a read returns bytes from the pointer onwards. Pointers wrap at the chip's size;
//     an EEPROM's writes wrap inside their page, as the real parts do. Per-register masks
//     model bits that do not exist (they read 0).
//   QuasiPort: the PCA9500's 8-bit quasi-bidirectional port. A write latches its last byte;
//     a read gives the latch ANDed with the levels outside drives onto the pins (all high
//     unless a test pulls some low).
//   Pca9500Eeprom: the PCA9500's 256-byte EEPROM, a RegisterChip with four-byte pages and
//     the part's manners: its write control is pin 7 of its port (writes are taken while
//     the pin is low, or high for the "pca9500-wc-high" model); a refused write sets the
//     pointer and does not acknowledge the data. A write of data starts programming, 3 ms
//     per byte (the driver waits 4): until then the chip acknowledges nothing, not even
//     its address. Its register pointer and the end of programming live in its state file,
//     so every program of a run meets the one chip.
// Threads: each message runs under the chip's state lock; a register pointer belongs to
// the chip object of one process (a bus transaction never spans two processes), except
// where the shape keeps it in the state file.
#pragma once

#include "simboard/StateFile.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace SimBoard {

class I2cChip {
 public:
  virtual ~I2cChip() = default;
  virtual bool Write(const uint8_t* data, size_t n) = 0;
  virtual bool Read(uint8_t* data, size_t n) = 0;
  // False while the chip acknowledges nothing (held in reset).
  virtual bool Present() { return true; }
  // A board GPIO line (Linux number) changed level; an unexported or input line is high.
  virtual void OnLine(unsigned number, bool level) {
    (void)number;
    (void)level;
  }
  // A chip's reset line on an FPGA register was written (see Mxl692Model).
  virtual void OnFpgaWrite(unsigned reg, uint32_t value) {
    (void)reg;
    (void)value;
  }
};

class RegisterChip : public I2cChip {
 public:
  struct Shape {
    size_t size = 256;        // registers the pointer runs over
    size_t base = 0;          // first byte of this chip's registers in the state file
    size_t fileSize = 256;    // bytes of the state file
    uint8_t fill = 0;         // content of a new state file
    size_t page = 0;          // write page (0: writes run on linearly)
    std::vector<uint8_t> masks;  // per register, bits that exist; empty: all
    size_t pointerAt = SIZE_MAX;  // state-file byte holding the pointer; SIZE_MAX: in memory
  };

  RegisterChip(const std::string& statePath, const Shape& shape);
  bool Write(const uint8_t* data, size_t n) override;
  bool Read(uint8_t* data, size_t n) override;

  // Direct access for tests and set-up (no pointer change).
  uint8_t Peek(size_t reg);
  void Poke(size_t reg, uint8_t value);
  bool IsOpen() const { return m_state.IsOpen(); }

 protected:
  // Under the state lock.
  size_t Pointer() const;
  void SetPointer(size_t reg);

  StateFile m_state;
  Shape m_shape;

 private:
  uint8_t Mask(size_t reg) const { return reg < m_shape.masks.size() ? m_shape.masks[reg] : 0xFF; }

  size_t m_pointer = 0;
};

class QuasiPort : public I2cChip {
 public:
  explicit QuasiPort(const std::string& statePath);
  bool Write(const uint8_t* data, size_t n) override;
  bool Read(uint8_t* data, size_t n) override;

  uint8_t Latch();
  // Levels that outside circuits drive onto the pins (1 = left high).
  void SetInputs(uint8_t levels);

 private:
  StateFile m_state;  // byte 0 latch, byte 1 outside levels
};

class Pca9500Eeprom : public RegisterChip {
 public:
  static constexpr unsigned kProgramMsPerByte = 3;
  // Tests: the clock (ms) that programming times are measured on, so a test's pauses can
  // move it; an empty function restores the monotonic clock. Set while no bus is in use.
  static void SetClock(std::function<uint64_t()> clock);

  Pca9500Eeprom(const std::string& statePath, std::shared_ptr<QuasiPort> port, bool writableWhenHigh);
  bool Write(const uint8_t* data, size_t n) override;
  bool Present() override;

 private:
  bool WriteEnabled();

  std::shared_ptr<QuasiPort> m_port;
  bool m_writableWhenHigh;
};

// The state shapes of the modelled parts.
RegisterChip::Shape Bm8563Shape();
RegisterChip::Shape Ds1338Shape();
RegisterChip::Shape ClockGeneratorShape();
RegisterChip::Shape Pca9500EepromShape();
RegisterChip::Shape At24c04Shape(unsigned half);  // half 0 at the base address, 1 above

}  // namespace SimBoard
