// HaivisionSrtTsOutput: the plug-in's SRT sender. Packets handed to SendPacket are gathered
// into messages of a fixed number of packets (7 at first, at most 7: the one 1316-byte
// buffer) and each full message is sent at once on the feeder's thread. The connection
// core's worker "Vireo-HaivSrtOut" connects as caller, listener or rendezvous, checks the
// connection once a second and builds a new socket after every failure.
//
// Threads: the worker; the feeder (SendPacket and the sending); callers of SetTpPerPacket,
// Configure, GetStatus and the destructor. The connection core's mutex guards its members
// (a write is made with it held, connect and accept with it released); m_GatherLock guards
// the stitcher, the buffer and the count, and is taken before the core's mutex.
#pragma once

#include <mutex>

#include "CSlice.h"
#include "CSliceStitcher.h"
#include "HaivisionSrtConnection.h"
#include "HaivisionSrtOutputSocket.h"
#include "vireo/SrtTsOutput.h"

class HaivisionSrtTsOutput : public Vireo::SrtTsOutput,
                             private HaivisionSrtConnection<Vireo::SrtOutputConfig_t, HaivisionSrtOutputSocket>::Owner {
 public:
  static constexpr unsigned int MAX_PACKETS_PER_MESSAGE = 7;
  static constexpr unsigned int OUTPUT_BUFFER_SIZE = MAX_PACKETS_PER_MESSAGE * 188;
  static constexpr unsigned int CONFIG_DELAY_MS = 2000;

  HaivisionSrtTsOutput();
  ~HaivisionSrtTsOutput() override;

  void SendPacket(const Vireo::TsPacket& packet) override;
  void SetBitrate(unsigned int) override {}
  void Pause(bool) override {}
  void Configure(const Vireo::SrtOutputConfig_t& config) override;
  void SetTpPerPacket(unsigned int count) override;
  Vireo::SrtOutputStatus_t GetStatus(bool reset) override;

 private:
  typedef HaivisionSrtConnection<Vireo::SrtOutputConfig_t, HaivisionSrtOutputSocket> Connection_t;
  typedef Connection_t::Lock_t Lock_t;

  // A new TTL, TOS or local address needs the delay.
  static bool NetworkFieldsChanged(const Vireo::SrtOutputConfig_t& current, const Vireo::SrtOutputConfig_t& next);
  // While connected: a lost connection is noticed by a check once a second.
  void ConnectedStep(Lock_t& lock) override;
  XP::CSlice<unsigned char> GetOutputBuffer();
  void SendBuffer(const XP::CSlice<unsigned char>& message, unsigned int missing);
  XP::CFunctor<void(const XP::CSlice<unsigned char>&, unsigned int)> SendBufferFunctor();

  Connection_t m_Connection;
  std::mutex m_GatherLock;
  XP::CSliceStitcher<unsigned char> m_Stitcher;
  XP::CSlice<unsigned char> m_OutputBuffer;
  unsigned int m_PacketsPerMessage = MAX_PACKETS_PER_MESSAGE;
};
