// UserDataAdapter: receives the caption user data that the A/V SoC sends over the internal
// link (UDP port 9595 on eth1), checks each datagram (length, sender, marker) and hands an
// accepted one to its subscribers as a caption packet that views the receive buffer.
//
// Datagram: 0x95, the time stamp (64 bits, least significant byte first), five bytes not
// read, then the caption payload ("GA94", 0x03, cc_data).
//
// Threads: "RecvHisiData" is the only reader of the socket and owns the counters; the
// subscribers run on it and copy what they keep. Subscribe/Unsubscribe before Initialize
// and after Stop. Stop wakes a waiting receive at once (the stop event) and parks the
// thread; the destructor stops it before the socket closes.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include <log4cpp/Category.hh>

#include "CDelegate.h"
#include "CThread.h"
#include "HwTypes.h"
#include "vireo/CcPacket_t.h"

class FpgaCcAdapter;
namespace Talon {
class CServerDataEngine;
}

class UserDataAdapter {
 public:
  static constexpr unsigned int BUFFER_SIZE = 1024;
  static constexpr unsigned char MARKER = 0x95;
  static constexpr unsigned int PAYLOAD_OFFSET = 14;

  // Where and how the socket listens; tests take an ephemeral port and a short time-out.
  struct Config_t {
    std::string device = "eth1";  // resolved through Vireo::NetAdapter
    std::string peer = "192.168.37.98";
    unsigned short port = 9595;  // 0: any free port
    unsigned int timeoutMs = 16000;
  };

  UserDataAdapter(FpgaCcAdapter& fpga, Talon::CServerDataEngine& engine);
  virtual ~UserDataAdapter();
  UserDataAdapter(const UserDataAdapter&) = delete;
  UserDataAdapter& operator=(const UserDataAdapter&) = delete;

  // Before Initialize.
  void SetConfig(const Config_t& config) { m_Config = config; }
  bool Initialize();
  // Stops "RecvHisiData"; no subscriber is called once it returns.
  void Stop();

  void Subscribe(const XP::CFunctor<void(const Vireo::CcPacket_t&)>& functor) { m_Subscribers += functor; }
  void Unsubscribe(const XP::CFunctor<void(const Vireo::CcPacket_t&)>& functor) { m_Subscribers -= functor; }

  // The thread body: one datagram, time-out or stop per call; false once stopped.
  bool RecvDataProcess();

  void Enable(Enable_e state) { m_Enable = state; }
  bool IsUserDataTimeOut() const { return m_TimeOut; }

  static void utils_hexDump(unsigned char* data, int length);
  static bool utils_isPrintable(unsigned char c) { return c >= 0x20 && c <= 0x7E; }

  // The acceptance of a received datagram (length, sender, marker) and its packet, which
  // views the datagram's bytes.
  static bool IsAccepted(const unsigned char* data, unsigned int length, uint32_t sender, uint32_t peer) {
    return length > 9 && sender == peer && data[0] == MARKER;
  }
  static Vireo::CcPacket_t MakePacket(unsigned char* data, unsigned int length);

  int GetSocket() const { return m_Socket; }
  // The bound port (tests that asked for any free one).
  unsigned short GetLocalPort() const;

 private:
  bool SetUpSocket();
  void Accept(unsigned int length);

  XP::CDelegate<void(const Vireo::CcPacket_t&)> m_Subscribers;
  int m_Socket;
  XP::CThread m_Thread;
  uint32_t m_Peer;  // network order
  Enable_e m_Enable;
  bool m_TimeOut;
  FpgaCcAdapter& m_Fpga;
  Talon::CServerDataEngine& m_Engine;
  Config_t m_Config;
  int m_StopEvent;
  std::atomic<bool> m_Stop;
  bool m_Started;
  uint64_t m_TimeoutCount;
  uint64_t m_WrongDataCount;
  bool m_TimeoutShown;  // a non-zero time-out count is published
  unsigned char m_Buffer[BUFFER_SIZE];
  log4cpp::Category& m_Logger;
};
