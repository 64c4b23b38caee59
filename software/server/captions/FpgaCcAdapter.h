// FpgaCcAdapter: hands each output frame's caption data to the FPGA's caption inserter
// through the caption driver ("/dev/CcInterrupt", ioctl type 0xAD): the frame's CDP as an
// ancillary packet record and its line-21 pairs, fetched from the two generators at every
// caption interrupt (an event object the driver signals). It programs the constructs per
// frame and a null packet with its placement when the SDI format or the caption line
// changes, and switches the FPGA's insertion on (0xCD0, then 0xCD1 := 1).
//
// Threads: "CCIntrProc" runs SendAncDataToSdi once per interrupt and copies one snapshot of
// counts and placement under m_SettingsLock, which SetVideoFormat and SetEmbedLineNum (the
// framework's threads) change; driver requests from both sides are independent calls on
// one descriptor. Stop wakes the event wait at once and parks the thread; the event object
// and the device close after it has stopped.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <log4cpp/Category.hh>

#include "CSchedule.h"
#include "CThread.h"
#include "CaptionTypes.h"
#include "HwTypes.h"
#include "ICcDevice.h"
#include "IMemAdapter.h"
#include "VbiGenerator.h"
#include "vidformat/BasebandTypes.h"
#include "vireo/AdpContainer.h"
#include "vireo/AncPacket_t.h"

class CcAdpGenerator;
namespace Talon {
class CServerDataEngine;
}

class FpgaCcAdapter {
 public:
  static constexpr const char* DEVICE = "/dev/CcInterrupt";
  static constexpr unsigned int REG_CC_ENABLE = 0xCD0;
  static constexpr unsigned int REG_CC_LOAD = 0xCD1;
  static constexpr unsigned int INTR_PUBLISH_EVERY = 600;

  struct cc_data_st {
    uint32_t type;  // 0 ancillary packet, 1 line-21 data
    uint32_t length;
    uint8_t data[256];
  };
  static_assert(sizeof(cc_data_st) == 264, "the driver takes a 264-byte record");

  // _IOW(0xAD, n, payload size).
  enum Request_e : unsigned long {
    CC_API_CLEAR_BUF = 0x4004AD01,
    CC_API_SET_NULL_CC = 0x4108AD02,
    CC_API_SET_CC_COUNT = 0x4108AD03,
    CC_API_SET_CC = 0x4108AD06,
    CC_API_SET_CAPTURE_EVENT = 0x4008AD07,
  };

  // What a format sets: rate code, counts, horizontal value, HD flag.
  struct Placement_t {
    uint32_t rateCode = 0;
    Captions::CcCount_t counts;
    uint16_t horizontal = 0;
    bool hd = false;
    uint16_t line = 9;
    unsigned char frameRateByte = 0x0F;
  };

  FpgaCcAdapter(Talon::CServerDataEngine& engine, XP::CSchedule& schedule, IMemAdapter& fpga, CcAdpGenerator& cdp,
                VbiGenerator& vbi);
  virtual ~FpgaCcAdapter();
  FpgaCcAdapter(const FpgaCcAdapter&) = delete;
  FpgaCcAdapter& operator=(const FpgaCcAdapter&) = delete;

  // Replaces the board's caption driver (tests); before Initialize.
  void SetDevice(std::unique_ptr<BoardIo::ICcDevice> device) { m_Device = std::move(device); }

  bool Initialize();
  // Stops "CCIntrProc", then closes its event object and the device.
  void Stop();

  void EnableCcAdapter(Enable_e enable);
  void SetVideoFormat(const SdiVideoFormat_e& format);
  void SetEmbedLineNum(unsigned int line);
  void ClearBuf(unsigned int buffer);

  // The thread body: set-up on the first call, then one interrupt (or stop) per call.
  bool HandleFpgaIntrProcees();
  void SendAncDataToSdi();
  // Length and data of a type-0 record from a packet and the current placement; false,
  // record untouched, when the packet does not fit the record.
  bool GeneratorCcData(const Vireo::AncPacket_t& packet, cc_data_st* record);
  void GenerateNullAncPakcet(Vireo::AncPacket_t& packet);
  void GetAdpContainer(const Vireo::AdpContainer& container);

  static void utils_hexDump(XP::CSlice<unsigned char>& data, unsigned short length);
  static bool utils_isPrintable(unsigned char c) { return c >= 0x20 && c <= 0x7E; }

  // The settings of a format (a format outside the table gives all zero).
  static Placement_t FormatPlacement(int format);
  Placement_t GetPlacement();
  uint64_t GetInterruptCount() const { return m_IntrCount; }

 private:
  static bool GeneratorCcData(const Vireo::AncPacket_t& packet, const Placement_t& placement, cc_data_st* record);
  void GenerateNullAncPakcet(Vireo::AncPacket_t& packet, const Placement_t& placement);
  void SendNullPacket(const char* caller);
  bool Request(Request_e request, void* payload);
  bool StartEvents();

  Talon::CServerDataEngine& m_Engine;
  XP::CSchedule& m_Schedule;
  IMemAdapter& m_Fpga;
  XP::CThread m_Thread;
  int m_VideoFormat;
  std::mutex m_SettingsLock;
  Placement_t m_Placement;
  CcAdpGenerator& m_Cdp;
  VbiGenerator& m_Vbi;
  std::unique_ptr<BoardIo::ICcDevice> m_Device;
  int m_DeviceFd;
  int m_Event;
  int m_StopEvent;
  std::atomic<bool> m_Stop;
  bool m_Started;
  bool m_EventsReady;
  std::atomic<uint64_t> m_IntrCount;
  unsigned char m_NullData[Captions::CDP_MAX_LENGTH];
  Vireo::AdpContainer m_Container;
  log4cpp::Category& m_Logger;
};
