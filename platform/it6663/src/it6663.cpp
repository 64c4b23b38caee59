// libit6663 on a PC: the chip simulated from the board's splitter file (It6663SimFile.h).
// The library keeps what the server set (RX hot-plug control, EDID mode) and derives the
// status from what is plugged:
//   RX +5 V while a source is plugged; RX hot-plug high while +5 V, the control is non-zero
//   and a sink is plugged on TX1 or TX2 (the chip offers its EDID only then); the raster
//   is reported only while RX hot-plug is high; TX hot-plug follows its sink; a TX port
//   scales down (mode 3) when its sink takes at most 1080 lines and the raster is taller,
//   else it passes the signal through (mode 0); byte 12 is the EDID mode applied.
// Before it6663_Init, or without the file, the chip answers nothing: all bytes 0.
#include "it6663/it6663.h"
#include "it6663/It6663SimFile.h"

#include "sysenv/SysPath.h"

#include <cstring>
#include <mutex>

namespace {

struct Chip {
  std::mutex lock;
  bool busOpen = false;
  bool running = false;
  uint8_t hpdControl = 1;
  uint8_t edidMode = 1;
};

Chip& TheChip() {
  static Chip chip;
  return chip;
}

const unsigned kScalerLines = 1080;

uint8_t TxMode(const It6663Sim::Sink& sink, unsigned height) {
  return sink.plugged && sink.maxLines != 0 && sink.maxLines <= kScalerLines && height > sink.maxLines ? 3 : 0;
}

}  // namespace

extern "C" {

int it6663I2cInterfaceInit(char* device) {
  Chip& c = TheChip();
  std::lock_guard<std::mutex> guard(c.lock);
  c.busOpen = device != nullptr && std::strcmp(device, "/dev/i2c-0") == 0;
  return c.busOpen ? 0 : -1;
}

int it6663_InitParameter(uint8_t hpd, uint8_t edidMode) {
  Chip& c = TheChip();
  std::lock_guard<std::mutex> guard(c.lock);
  c.hpdControl = hpd;
  c.edidMode = edidMode;
  return 0;
}

int it6663_Init(void) {
  Chip& c = TheChip();
  std::lock_guard<std::mutex> guard(c.lock);
  c.running = c.busOpen;
  return c.running ? 0 : -1;
}

int IT6663_SetRxHpd(uint8_t hpd) {
  Chip& c = TheChip();
  std::lock_guard<std::mutex> guard(c.lock);
  c.hpdControl = hpd;
  return c.running ? 0 : -1;
}

int IT6663_ChangeEdidMode(uint8_t edidMode) {
  Chip& c = TheChip();
  std::lock_guard<std::mutex> guard(c.lock);
  c.edidMode = edidMode;
  return c.running ? 0 : -1;
}

int IT6663_CheckChange(It6663Status_t* status) {
  if (!status) return -1;
  std::memset(status, 0, sizeof *status);
  Chip& c = TheChip();
  std::lock_guard<std::mutex> guard(c.lock);
  It6663Sim::Ports ports;
  if (!c.running || !It6663Sim::Read(SysEnv::Path(It6663Sim::kSystemPath), ports)) return -1;
  status->rx5v = ports.rx.present ? 1 : 0;
  status->rxHpd = ports.rx.present && c.hpdControl != 0 && (ports.tx[0].plugged || ports.tx[1].plugged) ? 1 : 0;
  if (status->rxHpd) {
    status->rxWidth = static_cast<uint16_t>(ports.rx.width);
    status->rxHeight = static_cast<uint16_t>(ports.rx.height);
    status->rxRate = static_cast<uint8_t>(ports.rx.rate);
    status->rxInterlaced = ports.rx.interlaced ? 1 : 0;
  }
  status->tx1Hpd = ports.tx[0].plugged ? 1 : 0;
  status->tx1Mode = TxMode(ports.tx[0], status->rxHeight);
  status->tx2Hpd = ports.tx[1].plugged ? 1 : 0;
  status->tx2Mode = TxMode(ports.tx[1], status->rxHeight);
  status->edidMode = c.edidMode;
  return 0;
}

}  // extern "C"
