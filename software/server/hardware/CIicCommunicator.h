// One shared object per I2C adapter (0 and 1) with raw master transfers and the SMBus
// transfer forms of i2c-tools, for the board EEPROM and I/O expander classes. Objects are
// made and released through Instance()/ReleaseInstance() with use counts; any other
// adapter number, and a 256th holder of one adapter, are refused (null, with an error line).
// Threads: any; one class-wide mutex ("Iic") serialises every transfer (address claim
// included) and guards creation and release; RestartIICConnection runs without it.
#pragma once

#include "CMutex.h"
#include "II2cDevice.h"

#include <log4cpp/Category.hh>

class CIicCommunicator {
 public:
  static CIicCommunicator* Instance(unsigned short adapter);
  static int ReleaseInstance(unsigned short adapter);

  virtual ~CIicCommunicator();
  CIicCommunicator(const CIicCommunicator&) = delete;
  CIicCommunicator& operator=(const CIicCommunicator&) = delete;

  int OpenIICConnection(unsigned short adapter) const;
  int RestartIICConnection(unsigned short adapter);
  void Lock();
  void Unlock();

  long IicMasterSend(unsigned char address, const unsigned char* data, long length);
  long IicMasterRecv(unsigned char address, unsigned char* data, long length);

  int IicSmbusReadByte(unsigned char address);
  int IicSmbusWriteByte(unsigned char address, unsigned char value);
  int IicSmbusReadByteData(unsigned char address, unsigned char command);
  int IicSmbusWriteByteData(unsigned char address, unsigned char command, unsigned char value);
  int IicSmbusReadWordData(unsigned char address, unsigned char command);
  int IicSmbusWriteWordData(unsigned char address, unsigned char command, unsigned short value);
  int IicSmbusReadBlockData(unsigned char address, unsigned char command, unsigned char* buffer);
  int IicSmbusWriteBlockData(unsigned char address, unsigned char command, unsigned char length,
                             const unsigned char* data);
  int IicSmbusReadIicBlockData(unsigned char address, unsigned char command, unsigned char length,
                               unsigned char* buffer);
  int IicSmbusWriteIicBlockData(unsigned char address, unsigned char command, unsigned char length,
                                const unsigned char* data);
  int IicSmbusProcessCall(unsigned char address, unsigned char command, unsigned short value) const;

 private:
  explicit CIicCommunicator(unsigned short adapter);
  bool SetAddress(unsigned char address);
  template <typename Transfer>
  int TwoAttempts(unsigned char address, Transfer transfer);

  static XP::CMutex& IicMutex();
  static CIicCommunicator* p_Instance[2];
  static unsigned char instanceCount[2];

  log4cpp::Category& m_Log;
  int m_IicHandle;
  unsigned short m_Adapter;
  BoardIo::II2cDevice& m_Io;
};
