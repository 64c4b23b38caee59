// It6663ControlHal: the thin wrapper around the IT6663 splitter's library (libit6663). It
// keeps the requested and the applied RX hot-plug control and EDID mode, brings the chip in
// line with what was requested at each status poll, and keeps the last status the library
// reported, logging it whenever it changes.
//
// Threads: Set* on the framework's threads (they only store a requested byte, atomically);
// everything that calls the library runs on the start-up thread (Init) and then on the
// shared schedule's thread (CheckChange) only.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include <log4cpp/Category.hh>

#include "it6663/it6663.h"

class It6663ControlHal {
 public:
  It6663ControlHal();
  It6663ControlHal(const It6663ControlHal&) = delete;
  It6663ControlHal& operator=(const It6663ControlHal&) = delete;

  void Init(unsigned char hpd, unsigned char edidMode);
  void I2cInit(char* device);
  void InitParameter(unsigned char hpd, unsigned char edidMode);
  void ChipInit();
  void SetRxHpd(unsigned char hpd);
  void ChangeEdidMode(unsigned char edidMode);
  It6663Status_t CheckChange();

  // The splitter mode's name, "" for a mode outside 0 to 3.
  static std::string SplitterModeName(uint8_t mode);

 private:
  static bool Differs(const It6663Status_t& a, const It6663Status_t& b);
  void LogStatus() const;

  std::atomic<uint8_t> m_requestedRxHpd;
  uint8_t m_appliedRxHpd;
  std::atomic<uint8_t> m_requestedEdidMode;
  uint8_t m_appliedEdidMode;
  const std::string m_i2cName;
  log4cpp::Category& m_logger;
  It6663Status_t m_status;
};
