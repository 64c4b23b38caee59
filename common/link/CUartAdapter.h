// The framed serial link endpoint of one processor (controller or A/V SoC).
//
// Threads:
//  - "UART Rx" reads the port (500 ms waits) and appends the bytes to the byte queue;
//  - "UART Px" runs the frame machine over the queue, decodes each frame into an SsOp and
//    hands it to every registered handler (handlers run on this thread);
//  - "UART Tx" (started by the first send) writes one frame at a time and drains the output;
//    senders (any thread) hand it their frame and wait at most the send time-out, so a peer
//    holding XOFF or a port that does not drain can never block a sender for longer. Any
//    received byte resumes output held by an XOFF; output still held when a frame's time-out
//    ends is resumed then (the frame's send is reported failed and counted).
// m_queueMutex guards m_byteQueue and m_gaps; m_txLock guards the m_tx* hand-over fields. The handler
// list (CommBus) is not locked. Counters are atomics readable from any thread.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "link/CLinkFrame.h"
#include "CMutex.h"
#include "CRs232.h"
#include "CSemaphore.h"
#include "link/CommBus.h"

namespace log4cpp {
class Category;
}

class CUartAdapter : public CommBus
{
public:
    enum UartPort_e : int {
        UART_PORT_1 = 1,
        UART_PORT_2 = 2,
        UART_PORT_3 = 3,
#ifndef LINK_SOC
        UART_PORT_4 = 4,
        UART_PORT_PATH = 5,  // the device given to the path constructor
#endif
    };

    enum BaudRate_e : int {
        BAUD_9600 = 9600,
        BAUD_19200 = 19200,
        BAUD_38400 = 38400,
        BAUD_57600 = 57600,
        BAUD_115200 = 115200,
        BAUD_230400 = 230400,
        BAUD_460800 = 460800,
        BAUD_921600 = 921600,
        BAUD_1152000 = 1152000,
        BAUD_1500000 = 1500000,
    };

    // Record bytes queued but not yet framed; a longer backlog is dropped and counted.
    static constexpr size_t kMaxQueuedBytes = 64 * 1024;
    static constexpr unsigned int kReadChunk = 8264;
    static constexpr unsigned int kDefaultSendTimeoutMs = 1000;

    // Opens the port at once; a failure is logged and the adapter is still built.
    CUartAdapter(UartPort_e port, BaudRate_e baud);
#ifndef LINK_SOC
    // Port 5 with a device path (resolved under the path root), 115200 baud.
    explicit CUartAdapter(const std::string& path);
#endif
    ~CUartAdapter() override;

    // Starts "UART Rx" and "UART Px" (opening the port first if needed); false, with no
    // thread started, when the port cannot be opened.
    bool StartReceiveOps();
    // Stops both threads (each within one 500 ms wait), lets pending output go within the
    // send time-out, and closes the port, restoring its previous line settings.
    void TerminateReceiveOps();

    // Frames and writes the operation (the controller splits Multi operations into parts);
    // true when every byte was written and drained within the send time-out of each frame.
    bool SendOperation(SsOp& op) override;
    bool IsOpen() const override { return m_port.IsValid(); }

    bool OpenUartPort();
    std::string GetPortString() const;
    bool WriteData(const XP::CSlice<unsigned char>& record);
    static bool IsEscapeChar(unsigned char b) { return CLinkFrame::IsEscapeChar(b); }

    // Bound on how long one frame may wait for the line (flow stopped, no drain).
    void SetSendTimeout(unsigned int ms) { m_sendTimeoutMs = ms; }
    unsigned int GetSendTimeout() const { return m_sendTimeoutMs; }

    // Frames dropped for a body longer than the largest record (no end byte in time).
    uint64_t GetOversizedFrameCount() const { return m_oversizedFrames.load(); }
    // Received bytes dropped because the byte queue was full.
    uint64_t GetDroppedByteCount() const { return m_droppedBytes.load(); }
    // Frames whose record did not decode.
    uint64_t GetDecodeFailureCount() const { return m_decodeFailures.load(); }
    // Frames whose send did not finish within the send time-out.
    uint64_t GetSendTimeoutCount() const { return m_sendTimeouts.load(); }
    // Times output held by flow control past the send time-out was restarted.
    uint64_t GetFlowResumeCount() const { return m_flowResumes.load(); }

private:
    static void* ReceiveOperations(void* self);
    static void* ProcessOperations(void* self);
    static void* TransmitFrames(void* self);
    void ProcessDataIntoOperations();
    void DeliverFrame(const std::vector<unsigned char>& body);
    bool SendFrame(const unsigned char* record, unsigned int length);
    bool StartTransmitter();
    void StopTransmitter();
    void InterruptTransmitterUntilIdle();
    void Init();

    pthread_t m_rxThread{};
    std::atomic<bool> m_rxRunning{false};
    bool m_rxStarted = false;
    pthread_t m_pxThread{};
    std::atomic<bool> m_pxRunning{false};
    bool m_pxStarted = false;
    XP::CRs232 m_port;
    UartPort_e m_portNumber;
    BaudRate_e m_baud;
    std::vector<unsigned char> m_byteQueue;
    // Offsets in m_byteQueue where dropped bytes are missing, ascending: the frame machine
    // starts afresh there, so no frame is spliced from two cut ones.
    std::vector<size_t> m_gaps;
    XP::CSemaphore m_semaphore{0};
    XP::CMutex m_queueMutex{"CUartAdapter"};
    std::string m_devicePath;

    // Frame hand-over to "UART Tx".
    std::mutex m_txLock;
    std::condition_variable m_txCond;
    pthread_t m_txThread{};
    bool m_txStarted = false;
    bool m_txStop = false;
    enum TxState_e { TxIdle, TxPending, TxWriting, TxDone };
    TxState_e m_txState = TxIdle;  // Pending: handed over; Writing: on the line; Done: result ready
    bool m_txAbandoned = false;    // the sender of the frame being written stopped waiting
    bool m_txResult = false;       // result of the frame in state Done
    std::vector<unsigned char> m_txFrame;
    std::atomic<unsigned int> m_sendTimeoutMs{kDefaultSendTimeoutMs};

    std::atomic<uint64_t> m_oversizedFrames{0};
    std::atomic<uint64_t> m_droppedBytes{0};
    std::atomic<uint64_t> m_decodeFailures{0};
    std::atomic<uint64_t> m_sendTimeouts{0};
    std::atomic<uint64_t> m_flowResumes{0};

    log4cpp::Category& m_log;
};
