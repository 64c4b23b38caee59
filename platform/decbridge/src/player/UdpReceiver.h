// The player's network input: one UDP socket joined to a multicast group (or bound to a
// local address) on one interface, read on a thread of its own in batches (recvmmsg)
// straight into the receive ring. Datagrams that are not whole packets are dropped and
// counted, as are those that find the ring full.
// Wake-ups, not bytes, are what reception costs: after each read the thread lets the next
// datagrams gather in the socket's buffer for a few milliseconds, and the reader is woken
// once per hand-over (enough datagrams, or the oldest waiting long enough), not per read.
// Threads: Start and Stop on the caller's thread (not concurrently); the receive thread
// produces into the ring under the producer lock the owner gives.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "DatagramRing.h"

namespace DecBridge {

class UdpReceiver {
 public:
  struct Counters {
    std::atomic<uint64_t> datagrams{0};
    std::atomic<uint64_t> badDatagrams{0};
    std::atomic<uint64_t> overflows{0};
  };

  // ring() gives the ring to fill, under producerLock; notify() wakes its reader.
  UdpReceiver(std::function<DatagramRing*()> ring, std::mutex& producerLock, std::function<void()> notify,
              Counters& counters);
  ~UdpReceiver();

  // Opens the socket for address:port on the interface's address (both dotted IPv4) and
  // starts receiving; 0 or a DB_ERR_ code. A running input is stopped first.
  int Start(const std::string& address, uint16_t port, const std::string& interfaceAddress);
  void Stop();
  bool Running() const { return m_Socket >= 0; }

 private:
  void Receive();
  // Reads what the socket holds into the ring; the datagrams committed.
  size_t Drain();
  void Drop(int socket);

  std::function<DatagramRing*()> m_Ring;
  std::mutex& m_ProducerLock;
  std::function<void()> m_Notify;
  Counters& m_Counters;
  int m_Socket;
  int m_Wake;
  std::atomic<bool> m_Stop;
  bool m_HandOverNow;  // receive thread only
  std::thread m_Thread;
};

}  // namespace DecBridge
