// HaivisionSrtSocketBase: one libsrt socket used for one connection: the options both
// directions share, the bind, the connection road per call mode (caller, listener,
// rendezvous) and the translation of libsrt's state, last error and statistics into the
// media framework's status records. The input and output sockets add their options.
//
// A failed option step or bind closes the socket (SrtSocketClosed), so its owner never
// takes a half-configured socket for a good one (a refused payload would otherwise skip the
// pass phrase and connect in the clear).
//
// The option and bind messages are printed (XP::MyPrintf): they answer a configuration.
// Those of connecting, reading and writing, which a peer can make repeat without end, go
// to the plug-in's log at most once a period (HaivisionSrtLog).
//
// Threads: used under its owner's mutex, except Connect and Read, which block and are
// made with that mutex released; Close from another thread ends them. The handle is atomic
// for that hand-over (a listener swaps in the accepted socket while Close may run).
#pragma once

#include <srt/srt.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "CIpAddress.h"
#include "vireo/SrtRecords.h"

// The reduced socket state (GetSocketState): what the socket's owners decide on.
enum SrtSocketState_e : uint32_t {
  SrtSocketOpened = 0,      // opened (INIT, OPENED), not connecting
  SrtSocketConnecting = 1,  // LISTENING, CONNECTING
  SrtSocketConnected = 2,
  SrtSocketBroken = 3,
  SrtSocketClosed = 4,  // closing, closed or no such socket
};

class HaivisionSrtSocketBase {
 public:
  static constexpr int SRT_HEADER_SIZE = 16;
  static constexpr int UDP_HEADER_SIZE = 28;
  static constexpr int SRT_MAX_DISCOVERY_TIMEOUT = 2147483647;
  static constexpr int INVALID_SOCK = -1;
  static constexpr int BUFFER_SIZE = 104857600;  // receive and send buffers, 100 MiB

  explicit HaivisionSrtSocketBase(const Vireo::SrtCommonConfig_t& config);
  virtual ~HaivisionSrtSocketBase();
  HaivisionSrtSocketBase(const HaivisionSrtSocketBase&) = delete;
  HaivisionSrtSocketBase& operator=(const HaivisionSrtSocketBase&) = delete;

  bool ConfigurePreConnectOptions(const Vireo::SrtCommonConfig_t& config);
  bool BindToLocalAddress();
  bool Connect();
  void Close();

  SrtSocketState_e GetSocketState() const;
  // The calling thread's last libsrt error (libsrt keeps it per thread).
  Vireo::SrtConnectionError_e GetLastConnectionError() const;
  static uint32_t TranslateDecryptionState(SRT_KM_STATE state);

  void GetStatus(Vireo::SrtCommonStatus_t& status);
  static void TranslateStats(const CBytePerfMon& stats, Vireo::SrtCommonStatus_t& status);

  SRTSOCKET GetSocket() const { return m_Socket.load(); }
  const XP::CIpAddress& GetRemoteAddress() const { return m_RemoteAddress; }
  uint16_t GetRemotePort() const { return m_RemotePort; }
  uint16_t GetLocalPort() const { return m_LocalPort; }
  const std::string& GetStreamId() const { return m_StreamId; }

  // libsrt's listen hook: admits a caller only with our stream id, byte for byte.
  static int SrtTestListenCallback(void* opaque, SRTSOCKET socket, int hsVersion, const struct sockaddr* peer,
                                   const char* streamId);

 protected:
  // Builds the socket: create, the class's options (pre-connect, then post-connect), bind.
  // Derived constructors call it once their options can be set.
  void Open(const Vireo::SrtCommonConfig_t& config);
  virtual bool ConfigureOptions() = 0;
  virtual bool ConfigurePostConnectOptions() = 0;

  // libsrt's statistics (clear restarts its interval counters); false, logged, on failure.
  bool ReadStats(CBytePerfMon& stats, bool clear);
  // The key-material state read from option (SRTO_RCVKMSTATE, SRTO_SNDKMSTATE), translated;
  // state is left as it was when libsrt cannot tell.
  void ReadKeyState(SRT_SOCKOPT option, Vireo::SrtDecryptionState_e& state) const;

  // One option; on failure prints message with libsrt's text and answers false.
  bool SetFlag(SRT_SOCKOPT option, const void* value, int length, const char* message);
  bool SetInt(SRT_SOCKOPT option, int value, const char* message) {
    return SetFlag(option, &value, sizeof value, message);
  }
  bool SetBool(SRT_SOCKOPT option, bool value, const char* message) {
    return SetFlag(option, &value, sizeof value, message);
  }

  std::atomic<SRTSOCKET> m_Socket{INVALID_SOCK};
  bool m_Blocking = true;
  uint32_t m_CallMode;
  std::string m_StreamId;
  XP::CIpAddress m_RemoteAddress;
  uint16_t m_RemotePort;
  XP::CIpAddress m_LocalAddress;
  uint16_t m_LocalPort;

 private:
  bool AcceptNewClient();
  bool ConnectTo();
};
