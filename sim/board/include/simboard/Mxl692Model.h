// Model of the MxL692 8VSB/QAM demodulator at I2C 0x60 of bus 0 (board file model
// "mxl692"), speaking our framed protocol (mxlware/MxlWire.h): a write is one request, the
// next read returns its answer [status, length, payload] padded with zeros.
//   Reset line: FPGA register 0x17. While it is 0 the chip acknowledges nothing; its rise
//     (SimulatedDevices tells the bus, OnFpgaWrite) returns the chip to power-on state.
//   Firmware: begin (the image header), data chunks, end: the chip checks the length and
//     CRC (7 when wrong) and runs it; the version record answers from the header. Until
//     the firmware runs, the crystal and everything after it are refused with 6.
//   Tuner: the PLLs lock once tuned after the crystal; AGC lock and power with a carrier
//     in the tuned band (centre +- half the bandwidth); raw gain 1023 at -100 dBm falling
//     linearly to 0 at +10 dBm. Without a carrier: no AGC lock, power -100 dBm, gain 1023.
//   8VSB: frame, ATSC and FEC locks come kLockDelayMs after the later of the acquisition
//     and the carrier's appearance, for an 8VSB carrier in the band with SNR >= 15.0 dB;
//     12,894 packets a second, of which the signal's error rate in error; the counters
//     restart at each read. Carrier loss drops the locks.
// Chip state lives in this object (one process drives the chip); the RF signal is read
// from its file (RfSignal.h) at each status request.
// Threads: the bus's mutex serialises messages; OnFpgaWrite takes the model's own lock.
#pragma once

#include "simboard/FpgaWindow.h"
#include "simboard/I2cChips.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace SimBoard {

class Mxl692Model : public I2cChip {
 public:
  static constexpr uint16_t kAddress = 0x60;
  static constexpr unsigned kResetRegister = 0x17;
  static constexpr uint8_t kDeviceType = 3;
  static constexpr unsigned kPacketsPerSecond = 12894;
  static constexpr uint64_t kLockDelayMs = 200;

  Mxl692Model();
  bool Write(const uint8_t* data, size_t n) override;
  bool Read(uint8_t* data, size_t n) override;
  bool Present() override;
  // The FPGA's reset line register was written.
  void OnFpgaWrite(unsigned reg, uint32_t value) override;

  // Tests move time instead of sleeping (0: the real monotonic clock).
  void SetNow(uint64_t ms) { m_FixedNow = ms; }
  bool FirmwareRunning();
  uint32_t TunedHz();

 private:
  struct State_t {
    bool firmwareRunning = false;
    std::vector<uint8_t> header;
    std::vector<uint8_t> image;
    bool xtal = false;
    uint8_t demodType = 0xFF;
    bool tuned = false;
    uint32_t tunedHz = 0;
    uint8_t bandwidthCode = 0;
    bool acquiring = false;
    uint64_t acquiredMs = 0;
    uint64_t countedMs = 0;
    double errorCarry = 0;
    double packetCarry = 0;
  };

  void PowerOn();
  uint64_t Now() const;
  uint32_t ResetLine();
  void Answer(uint8_t status, const void* payload = nullptr, size_t length = 0);
  void Handle(uint8_t command, const uint8_t* payload, size_t length);
  void StatusAnswer(uint8_t command);

  std::mutex m_Lock;  // guards everything below
  State_t m_State;
  std::vector<uint8_t> m_Reply;
  uint32_t m_LastLine = 1;
  uint64_t m_FixedNow = 0;
  FpgaWindow m_Window;
};

}  // namespace SimBoard
