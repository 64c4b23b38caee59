// The stream side of the simulated FPGA input stage. It receives both inputs of the stage and
// forwards the side on air to its outputs:
//   primary: the internal feed: on the simulated network eth1's wire, read at layer 2 by
//            the FPGA's internal receive port (InternalRxPort.h, SetInternalRx); without
//            it a local datagram socket "<root>/sim/input/primary.sock" fed by the
//            server's timestamper tap (7 packets a datagram);
//   backup:  the ASI port, UDP on 127.0.0.1 (port 0 takes a free one; the port bound is
//            written to "<root>/sim/input/asi-port").
// The side on air is the register window's 0xA28 (0 primary, 1 backup; the register side,
// simboard/InputSwitch.h, flips it); while 0xAA2 is 1 nothing is forwarded. Each input's
// packets of the last whole second go to the counts file (stream id 0 the primary,
// 0x82 ASI) for the monitor register 0xA78. Each change of the side that is forwarded is
// appended to "<root>/sim/input/onair.journal" as "<ms> on-air <side> gap <ms>" (the time
// from the last packet forwarded of the other side; ms on CLOCK_MONOTONIC).
// With SetNetworkRx, the FPGA's media-over-IP receive ports of connectors 0 and 1
// (NetworkRxPort.h) feeds the primary side too, beside the internal feed.
// Threads: Start/Stop on the owner's thread; one thread of its own receives (recvmmsg
// batches from both sockets), forwards and calls the outputs and the observer.
#pragma once

#include "siminput/InternalRxPort.h"
#include "siminput/NetworkRxPort.h"
#include "siminput/OnAirOutput.h"
#include "simboard/FpgaWindow.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace SimInput {

enum Side_e { PRIMARY = 0, BACKUP = 1 };

constexpr const char* kPrimarySocket = "/sim/input/primary.sock";
constexpr const char* kOnAirSocket = "/sim/input/onair.sock";
constexpr const char* kAsiPortFile = "/sim/input/asi-port";
constexpr const char* kJournal = "/sim/input/onair.journal";

class InputStage {
 public:
  // Called for every batch forwarded (tests): the side and its runs.
  typedef std::function<void(Side_e side, const PacketRun* runs, size_t count)> Observer_t;

  InputStage() = default;
  ~InputStage() { Stop(); }
  InputStage(const InputStage&) = delete;
  InputStage& operator=(const InputStage&) = delete;

  // Before Start.
  void AddOutput(const std::shared_ptr<IOnAirOutput>& output) { m_Outputs.push_back(output); }
  void SetObserver(const Observer_t& observer) { m_Observer = observer; }
  // The primary comes from eth1's wire on this interface instead of the local socket.
  void SetInternalRx(const std::string& interfaceName) { m_InternalRx = interfaceName; }
  // The FPGA's media-over-IP receive ports of connectors 0 and 1 join the primary side: on
  // the unit's eth0 and eth1 with packet sockets (unitAdapters), or through the loopback mapping.
  void SetNetworkRx(bool unitAdapters) {
    m_NetworkRx = true;
    m_NetworkRxOnAdapters = unitAdapters;
  }
  NetworkRxPort* NetworkRx(unsigned connector = 0) { return m_NetworkPorts[connector & 1].get(); }
  // On the unit's adapters: opens both ports' packet sockets now, in the current namespace
  // (the unit's), before Start runs in another; false with why.
  bool OpenNetworkRx(const std::string& root, std::string* why);

  // Opens the register window of the root, both inputs and the counts file, then starts the
  // thread; false with a reason.
  bool Start(const std::string& root, uint16_t asiPort, std::string* error);
  void Stop();
  uint16_t AsiPort() const { return m_AsiPort; }

  uint64_t Received(Side_e side) const { return m_Received[side].load(); }  // whole packets taken in
  uint64_t Forwarded(Side_e side) const { return m_Forwarded[side].load(); }
  uint64_t Held() const { return m_Held.load(); }  // packets not forwarded during a clear

 private:
  bool Fail(std::string* error, const std::string& why);
  void Loop();
  void Receive(int fd, Side_e side);
  void ReceiveNetwork(NetworkRxPort& port, uint64_t now, bool poll);
  void TakeIn(Side_e side, size_t packets, uint64_t now);
  // Adds a datagram's whole packets to m_Runs; the packets added.
  size_t AddDatagram(const uint8_t* data, size_t size);
  void Forward(Side_e side, size_t count, uint64_t now);
  void Roll(uint64_t now);
  void JournalSwitch(Side_e side, uint64_t now, uint64_t gap);

  std::string m_Root;
  std::vector<std::shared_ptr<IOnAirOutput>> m_Outputs;
  Observer_t m_Observer;
  SimBoard::FpgaWindow m_Window, m_Counts;
  std::string m_InternalRx;  // eth1's wire end; empty: the local socket
  InternalRxPort m_Wire;
  bool m_NetworkRx = false;
  bool m_NetworkRxOnAdapters = false;
  std::unique_ptr<NetworkRxPort> m_NetworkPorts[2];
  std::unique_ptr<NetworkRxPort> m_OpenedPorts[2];  // OpenNetworkRx's, taken by Start
  int m_Primary = -1, m_Asi = -1;  // m_Primary is m_Wire's socket when on the wire
  uint16_t m_AsiPort = 0;
  std::thread m_Thread;
  std::atomic<bool> m_Stop{false};
  std::vector<uint8_t> m_Buffers;       // the receive batch's datagrams
  std::vector<PacketRun> m_Runs;        // the batch's runs to forward
  uint64_t m_Count[2] = {0, 0};         // packets in the current second
  uint64_t m_WindowStart = 0;
  int m_LastSide = -1;                  // the side last forwarded
  uint64_t m_LastForwardMs = 0;
  std::atomic<uint64_t> m_Received[2] = {{0}, {0}};
  std::atomic<uint64_t> m_Forwarded[2] = {{0}, {0}};
  std::atomic<uint64_t> m_Held{0};
};

}  // namespace SimInput
