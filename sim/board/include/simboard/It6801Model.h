// Model of the IT6801 HDMI receiver at I2C 0x48 of bus 0, with its EDID RAM at 0x54, and of
// the HDMI source on the far end of each input cable. Board file model "it6801".
//
// Receiver (0x48): four banks of 256 registers; register 0x0F (bits 0-1 the bank) is one
// register common to all banks, every other number is per bank. Kinds (bank 0 unless
// noted):
//   identity     0x00-0x03: 54 49 02 68 (Poke sets others); writes ignored
//   port status  0x0A/0x0B (ports 0/1): bit 0 5 V, 1 HDMI, 3 clock stable, 6 MHL, 7 signal;
//                from the cable; writes ignored
//   interrupts   0x05-0x09, 0xD0: raised by events, a write clears the bits written as 1
//   errors       0xB2-0xB6 (port 0), 0xB7-0xBB (port 1): from the cable's error source,
//                cleared by writing 1s; a steady source sets them again before a read
//   measured     0x90-0x93, 0x95, 0x99, 0x9A, 0x9C-0x9F, 0xA3-0xA5, 0xA8, 0xAA, 0xAB, 0xAE;
//                bank 2 0x15-0x19; bank 1 0xD0, 0xD4-0xD8, 0xDC-0xDF: from the cable or the
//                equalisation outcome; writes ignored
//   plain        all others keep what is written
// Events: port status changes raise 0x05 (port 0) / 0x06 (port 1) bit 0 (5 V), bit 1 (clock
// became stable), bit 2 (any clock change), bit 5 (HDMI/DVI); HDCP start/done/off bits 3/4/7,
// ECC errors bit 6. 0x07: signal change of the selected port bit 1 (port 0's MHL change bit
// 0), mute set bit 4, mute left bit 5, audio FIFO error bit 7. 0x09: new AVI InfoFrame bit 0,
// deskew errors bits 5 (port 0) and 6 (port 1). 0xD0: equalisation done/failed bits 4/5
// (port 0), 6/7 (port 1).
// Hot-plug: port 0's line is high exactly when bank 1 0xB0 bits 0-1 are 11. A source on
// port 0 sends only while the line is high (unless told to ignore it); port 1 has no line
// and sends while plugged. Each rise records the EDID the port-0 source read.
// Equalisation: 0x22 (port 0) or 0x3A (port 1) := 0x38 then a pulse on bit 2 runs it; it
// ends at once with the cable's outcome (bank 1 amplitude-valid and amplitude registers,
// then the done or failed interrupt).
// EDID RAM (0x54): 256 plain bytes behind a register pointer. A source on port n reads it
// with byte 127 := 0xC4/0xC8, byte 255 := 0xC5/0xC9 and the two bytes at offset [0xC1]
// (when not 0) := 0xC2 0xC3 / 0xC6 0xC7; readable only after a pulse on 0xC0 bit 5 and not
// while 0xC0 bits 0-1 are set.
// Reset: while GPIO 927 is driven low the chip acknowledges nothing at either address and
// its hot-plug line is low; the rise returns every register to its power-on value (0, apart
// from identity and the cable-driven ones), clears the EDID RAM and leaves the 5 V and
// clock-on interrupts pending for each port that has them. The cable keeps its state.
//
// State lives in "<root>/sim/board/i2c-0-48" and "i2c-0-54", so every program of a run sees
// one chip. Threads and processes: each operation runs under the state file's lock; the
// register pointers are per object. The access trace is per object and records only while
// a test has started it.
#pragma once

#include "simboard/I2cChips.h"
#include "simboard/StateFile.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace SimBoard {

// What the far end of one HDMI cable does. Plain data kept in the chip's state file.
struct HdmiSource {
  enum EqOutcome_e : uint8_t { EQ_DONE = 0, EQ_FAILED = 1 };
  static constexpr uint32_t kSteady = 0xFFFFFFFF;

  uint8_t plugged;        // 5 V present
  uint8_t hasSignal;      // a format is being sent (when hot-plug allows)
  uint8_t hdmi;           // 1 HDMI, 0 DVI
  uint8_t mhl;
  uint8_t ignoreHotPlug;  // port 0: send even while hot-plug is low
  uint8_t interlaced;
  uint16_t width, height;            // active frame
  uint16_t totalWidth, totalHeight;  // frame totals
  uint32_t pixelClockKHz;
  uint32_t rateCentiHz;              // frame (progressive) or field (interlaced) rate, for display
  uint8_t colourDepth;               // 24, 30 or 36 bits per pixel
  uint8_t avi[5];                    // AVI InfoFrame data bytes 1-5
  uint8_t audioA;                    // 0xAA: bit 7 audio present, bits 5-6 kind, low nibble layout
  uint8_t audioB;                    // 0xAB
  uint8_t audioRate;                 // 0xAE low nibble: IEC 60958 sampling-frequency code
  uint8_t encrypted;                 // HDCP status bit 0
  uint8_t avMute;
  uint8_t eqOutcome;
  uint8_t eqValid;                   // amplitude-valid bits after the search
  uint8_t amplitude[3];              // B, G, R
  uint8_t errorValues[5];            // what the error registers read while errors are on
  uint8_t errorsSteady;
  uint8_t syncLost;                  // clock present, but no signal detected
  uint8_t spare;
  uint32_t eccPending;               // ECC interrupts still to come, kSteady for good
  uint32_t deskewPending;
};

struct ChipAccess {
  enum Kind_e : char { READ = 'R', WRITE = 'W', MARK = 'M' };
  Kind_e kind;
  uint16_t address;
  uint8_t bank;
  uint8_t reg;
  uint8_t value;
  std::thread::id thread;
  std::string text;  // markers
};

class It6801Model : public I2cChip {
 public:
  static constexpr uint16_t kReceiverAddress = 0x48;
  static constexpr uint16_t kEdidAddress = 0x54;
  static constexpr unsigned kResetLine = 927;  // GPIO pin 21, type 0

  It6801Model(const std::string& receiverPath, const std::string& edidPath);

  // Receiver side of the bus.
  bool Present() override;
  bool Write(const uint8_t* data, size_t n) override;
  bool Read(uint8_t* data, size_t n) override;
  void OnLine(unsigned number, bool level) override;
  // The EDID RAM's side, fitted at kEdidAddress by the bus.
  std::shared_ptr<I2cChip> EdidChip(const std::shared_ptr<It6801Model>& self);

  // Tests and tools.
  uint8_t Peek(unsigned bank, uint8_t reg);
  void Poke(unsigned bank, uint8_t reg, uint8_t value);
  uint8_t EdidRam(uint8_t offset);
  bool InReset();
  bool HotPlug();
  uint32_t HotPlugRises();
  bool EdidEnabled();
  // What a source on the port reads now; empty when the EDID is not readable.
  std::vector<uint8_t> PresentedEdid(int port);
  // What the port-0 source read at the last hot-plug rise (empty when nothing could be read).
  std::vector<uint8_t> EdidReadAtHotPlug();

  HdmiSource Source(int port);
  // Applies a change to a port's source; status, measured registers and interrupts follow.
  void ChangeSource(int port, const std::function<void(HdmiSource&)>& change);
  // Raises interrupt bits of a bank-0 interrupt register (an event of the source).
  void Raise(uint8_t reg, uint8_t bits);

  void StartTrace();
  void StopTrace();
  void Mark(const std::string& text);
  std::vector<ChipAccess> Trace();
  void ClearTrace();

 private:
  class EdidRamChip;
  struct State;

  State& S() const;
  bool LineLow() const;
  void PowerOn(bool keepIdentity);
  void Refresh();
  uint8_t ReadRegister(uint8_t reg);
  void WriteRegister(uint8_t reg, uint8_t value);
  void StartEqualisation(int port);
  std::vector<uint8_t> PresentedLocked(int port);
  bool EdidWrite(const uint8_t* data, size_t n);
  bool EdidRead(uint8_t* data, size_t n);
  void Record(ChipAccess::Kind_e kind, uint16_t address, uint8_t bank, uint8_t reg, uint8_t value);

  StateFile m_state;  // the receiver, its cable and its hot-plug record
  StateFile m_edid;   // the EDID RAM
  uint8_t m_pointer = 0;
  uint8_t m_edidPointer = 0;
  std::mutex m_traceMutex;  // guards the two below
  bool m_tracing = false;
  std::vector<ChipAccess> m_trace;
};

}  // namespace SimBoard
