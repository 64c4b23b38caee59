// Framed serial link endpoint: port handling, the receive and processing threads, and the
// transmitter that bounds every sender's wait.
#include "link/CUartAdapter.h"

#include <log4cpp/Category.hh>
#include <signal.h>

#include <chrono>
#include <iostream>

#include "CMutexLock.h"
#include "CThread.h"
#include "link/MultiOpHelper.h"
#include "sysenv/SysPath.h"

namespace {

#ifdef LINK_SOC
const char* const kCategory = "hisiav.uartadapter";
#else
const char* const kCategory = "kestrel.uartadapter";
#endif

// A poll that fails at once (peer gone, port closed) would otherwise spin the reader.
const unsigned int kReadErrorPauseMs = 20;

extern "C" void LinkWakeUp(int) {}

// "UART Tx" is woken out of a blocked write or drain by SIGUSR1 when the adapter stops, as
// the library's threads are. The handler must not restart the call; install the library's
// kind of do-nothing handler unless the process already has one.
void EnsureWakeUpHandler()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        sigaction(SIGUSR1, nullptr, &current);
        if ((current.sa_flags & SA_SIGINFO) == 0 &&
            (current.sa_handler == SIG_DFL || current.sa_handler == SIG_IGN)) {
            struct sigaction action {};
            action.sa_handler = &LinkWakeUp;
            sigemptyset(&action.sa_mask);
            action.sa_flags = 0;
            sigaction(SIGUSR1, &action, nullptr);
        }
    });
}

}  // namespace

CUartAdapter::CUartAdapter(UartPort_e port, BaudRate_e baud)
    : m_portNumber(port), m_baud(baud), m_log(log4cpp::Category::getInstance(kCategory))
{
    Init();
}

#ifndef LINK_SOC
CUartAdapter::CUartAdapter(const std::string& path)
    : m_portNumber(UART_PORT_PATH), m_baud(BAUD_115200), m_devicePath(path),
      m_log(log4cpp::Category::getInstance(kCategory))
{
    Init();
}
#endif

void CUartAdapter::Init()
{
    m_byteQueue.reserve(kReadChunk);
    m_gaps.reserve(16);
    OpenUartPort();
}

CUartAdapter::~CUartAdapter() { TerminateReceiveOps(); }

std::string CUartAdapter::GetPortString() const
{
    switch (static_cast<int>(m_portNumber)) {
#ifdef LINK_SOC
    case 1: return "/dev/ttyAMA0";
    case 2: return "/dev/ttyAMA1";
    case 3: return "/dev/ttyAMA2";
#else
    case 1: return "/dev/ttyPS0";
    case 2: return "/dev/ttyPS1";
    case 3: return "/dev/ttyUL0";
    case 4: return "/dev/ttyUL2";
    case 5: return m_devicePath;
#endif
    default:
        std::cerr << "CUartAdapter::GetPortString() No matching value for UartPort_e enum: " << std::hex
                  << static_cast<int>(m_portNumber) << std::dec << std::endl;
        return "";
    }
}

bool CUartAdapter::OpenUartPort()
{
    if (m_port.IsValid()) return true;
    std::string path = GetPortString();
    if (path.empty() || !m_port.Open(SysEnv::Path(path), m_baud, XP::CRs232::FLOW_SOFTWARE)) {
        m_log.error("Uart receive thread error: ReadPort could not be opened");
        return false;
    }
    return true;
}

bool CUartAdapter::StartReceiveOps()
{
    m_rxRunning = true;
    m_pxRunning = true;
    if (!OpenUartPort()) return false;
    if (!m_rxStarted) m_rxStarted = pthread_create(&m_rxThread, nullptr, &ReceiveOperations, this) == 0;
    if (!m_pxStarted) m_pxStarted = pthread_create(&m_pxThread, nullptr, &ProcessOperations, this) == 0;
    if (!m_rxStarted || !m_pxStarted) m_log.error("StartReceiveOps: cannot start the link threads");
    return true;
}

void CUartAdapter::TerminateReceiveOps()
{
    m_rxRunning = false;
    m_pxRunning = false;
    m_semaphore.Signal();  // "UART Px" need not sit out its wait
    StopTransmitter();
    if (m_rxStarted) pthread_join(m_rxThread, nullptr);
    if (m_pxStarted) pthread_join(m_pxThread, nullptr);
    m_rxStarted = false;
    m_pxStarted = false;
    m_port.Close();
}

bool CUartAdapter::SendOperation(SsOp& op)
{
    unsigned char* record = nullptr;
    unsigned int length = 0;
#ifndef LINK_SOC
    if (op.GetOpType() == Multi) {
        unsigned int parts = MultiOpHelper::GetNumOpsNeeded(op.GetDataLength());
        if (parts > 255) {
            // One-byte part counters cannot number more.
            m_log.error("SendOperation: opId %u too long for a Multi operation (%u bytes)", op.GetOpId(),
                        op.GetDataLength());
            return false;
        }
        std::vector<unsigned char> ownIndex = op.GetIndexList();
        unsigned int offset = 0;
        bool ok = true;
        for (unsigned int part = 1; part <= parts && ok; ++part) {
            op.SetIndexList(MultiOpHelper::CreateIndexU8(parts, part));
            ok = op.GetSerializedOp(record, length, offset) && SendFrame(record, length);
        }
        op.SetIndexList(ownIndex);
        return ok;
    }
#endif
    if (!op.GetSerializedOp(record, length)) return false;
    return SendFrame(record, length);
}

bool CUartAdapter::WriteData(const XP::CSlice<unsigned char>& record)
{
    return SendFrame(record.GetBegin(), record.GetSize());
}

// Hands one frame to "UART Tx" and waits for it within the send time-out. A frame that times
// out while being written still completes when the line frees; the sender is told false.
bool CUartAdapter::SendFrame(const unsigned char* record, unsigned int length)
{
    std::vector<unsigned char> frame(2 + 2 * static_cast<size_t>(length));
    frame.resize(CLinkFrame::Encode(record, length, frame.data()));

    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_sendTimeoutMs.load());
    // A closed port fails at once; "UART Tx" starts with the first frame it has to carry.
    if (!m_port.IsValid() || !StartTransmitter()) return false;
    std::unique_lock<std::mutex> lock(m_txLock);
    if (!m_txStarted || m_txStop) return false;
    if (!m_txCond.wait_until(lock, deadline, [this] { return m_txState == TxIdle || m_txStop; })) {
        ++m_sendTimeouts;
        m_log.warn("SendOperation: line busy, frame not sent within %u ms", m_sendTimeoutMs.load());
        return false;
    }
    if (m_txStop) return false;
    m_txFrame.swap(frame);
    m_txState = TxPending;
    m_txAbandoned = false;
    m_txCond.notify_all();
    if (m_txCond.wait_until(lock, deadline, [this] { return m_txState == TxDone || m_txStop; }) &&
        m_txState == TxDone) {
        bool result = m_txResult;
        m_txState = TxIdle;
        m_txCond.notify_all();
        return result;
    }
    if (m_txState == TxPending) {
        m_txState = TxIdle;  // never started: withdraw it
        m_txCond.notify_all();
    } else if (m_txState == TxWriting) {
        m_txAbandoned = true;
        // A frame this short that has not left in the time-out is held by flow control: an
        // XOFF is honoured that long only, since the peer may never send its XON.
        if (m_port.ResumeOutput()) {
            ++m_flowResumes;
            m_log.warn("SendOperation: output held by the peer's XOFF for %u ms; resumed", m_sendTimeoutMs.load());
        }
    }
    ++m_sendTimeouts;
    m_log.warn("SendOperation: frame not written and drained within %u ms", m_sendTimeoutMs.load());
    return false;
}

bool CUartAdapter::StartTransmitter()
{
    std::lock_guard<std::mutex> lock(m_txLock);
    if (m_txStarted) return true;
    EnsureWakeUpHandler();
    m_txStop = false;
    m_txState = TxIdle;
    m_txStarted = pthread_create(&m_txThread, nullptr, &TransmitFrames, this) == 0;
    if (!m_txStarted) m_log.error("StartTransmitter: cannot start the transmit thread");
    return m_txStarted;
}

void CUartAdapter::StopTransmitter()
{
    {
        std::unique_lock<std::mutex> lock(m_txLock);
        if (!m_txStarted) return;
        // Pending output gets one send time-out to leave before the line is cut.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_sendTimeoutMs.load());
        m_txCond.wait_until(lock, deadline, [this] { return m_txState != TxPending && m_txState != TxWriting; });
        m_txStop = true;
        m_txCond.notify_all();
    }
    InterruptTransmitterUntilIdle();
    pthread_join(m_txThread, nullptr);
    std::lock_guard<std::mutex> lock(m_txLock);
    m_txStarted = false;
    m_txState = TxIdle;
}

// Repeats the wake-up signal until "UART Tx" has left its blocked write or drain: a signal
// that lands between two calls is lost, so one is not enough.
void CUartAdapter::InterruptTransmitterUntilIdle()
{
    unsigned int pauseMs = 1;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_txLock);
            if (m_txState != TxWriting && m_txState != TxPending) return;
            if (m_txCond.wait_for(lock, std::chrono::milliseconds(pauseMs),
                                  [this] { return m_txState != TxWriting && m_txState != TxPending; }))
                return;
        }
        pthread_kill(m_txThread, SIGUSR1);
        if (pauseMs < 100) pauseMs *= 2;
    }
}

void* CUartAdapter::TransmitFrames(void* self)
{
    CUartAdapter& adapter = *static_cast<CUartAdapter*>(self);
    XP::CThread::SetName("UART Tx");
    // A creator may have blocked the wake-up signal; this thread must receive it.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);

    std::vector<unsigned char> frame;
    std::unique_lock<std::mutex> lock(adapter.m_txLock);
    for (;;) {
        adapter.m_txCond.wait(lock, [&] { return adapter.m_txStop || adapter.m_txState == TxPending; });
        if (adapter.m_txState != TxPending) break;  // stopping with nothing to write
        frame.swap(adapter.m_txFrame);
        adapter.m_txState = TxWriting;
        lock.unlock();

        bool ok = true;
        size_t offset = 0;
        while (offset < frame.size()) {
            XP::CSlice<unsigned char> rest(frame.data() + offset, static_cast<unsigned int>(frame.size() - offset));
            unsigned int written = adapter.m_port.Write(rest);
            if (written == 0) {
                ok = false;  // error or woken for a stop: the frame is abandoned
                break;
            }
            // A short write still completes the frame; the send reports it.
            if (written < rest.GetSize()) ok = false;
            offset += written;
        }
        if (ok && !adapter.m_port.Flush()) ok = false;

        lock.lock();
        adapter.m_txResult = ok;
        adapter.m_txState = adapter.m_txAbandoned ? TxIdle : TxDone;
        adapter.m_txCond.notify_all();
        if (adapter.m_txStop) break;
    }
    return nullptr;
}

void* CUartAdapter::ReceiveOperations(void* self)
{
    CUartAdapter& adapter = *static_cast<CUartAdapter*>(self);
    XP::CThread::SetName("UART Rx");
    adapter.m_log.info("Uart receive thread running");
    XP::CSlice<unsigned char> buffer(kReadChunk);
    while (adapter.m_rxRunning) {
        auto start = std::chrono::steady_clock::now();
        unsigned int n = adapter.m_port.Read(buffer, 500);
        if (n == 0) {
            if (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(kReadErrorPauseMs))
                XP::CThread::Sleep(kReadErrorPauseMs);
            continue;
        }
        size_t dropped = 0;
        {
            XP::CMutexLock lock(adapter.m_queueMutex);
            size_t room = kMaxQueuedBytes - adapter.m_byteQueue.size();
            size_t take = n < room ? n : room;
            adapter.m_byteQueue.insert(adapter.m_byteQueue.end(), buffer.GetBegin(), buffer.GetBegin() + take);
            dropped = n - take;
            const size_t end = adapter.m_byteQueue.size();
            if (dropped != 0 && (adapter.m_gaps.empty() || adapter.m_gaps.back() != end))
                adapter.m_gaps.push_back(end);
        }
        if (dropped != 0) {
            adapter.m_droppedBytes += dropped;
            adapter.m_log.warn("UartRecv: byte queue full, %zu bytes dropped", dropped);
        }
        adapter.m_semaphore.Signal();
    }
    return nullptr;
}

void* CUartAdapter::ProcessOperations(void* self)
{
    CUartAdapter& adapter = *static_cast<CUartAdapter*>(self);
    XP::CThread::SetName("UART Px");
    adapter.m_log.info("Uart processing thread running");
    adapter.ProcessDataIntoOperations();
    return nullptr;
}

void CUartAdapter::ProcessDataIntoOperations()
{
    CLinkFrame machine;
    std::vector<unsigned char> bytes;
    std::vector<size_t> gaps;
    bytes.reserve(kReadChunk);
    gaps.reserve(16);
    while (m_pxRunning) {
        if (!m_semaphore.Wait(500)) continue;
        {
            // Take everything queued at once; the reader appends to the emptied queue.
            XP::CMutexLock lock(m_queueMutex);
            bytes.swap(m_byteQueue);
            gaps.swap(m_gaps);
        }
        size_t gap = 0;
        for (size_t i = 0; i < bytes.size(); ++i) {
            // Bytes are missing before this one: the frame in progress is cut.
            for (; gap < gaps.size() && gaps[gap] <= i; ++gap) machine.Reset();
            uint64_t oversized = machine.GetOversizedCount();
            if (machine.Feed(bytes[i])) DeliverFrame(machine.GetBody());
            if (machine.GetOversizedCount() != oversized) {
                ++m_oversizedFrames;
                m_log.warn("UartRecv: frame longer than %u bytes dropped", CLinkFrame::kMaxRecordBytes);
            }
        }
        if (gap < gaps.size()) machine.Reset();  // the drop came after the last byte taken
        bytes.clear();
        gaps.clear();
    }
}

void CUartAdapter::DeliverFrame(const std::vector<unsigned char>& body)
{
    XP::CSharedPtr<SsOp> op(new SsOp());
    if (op->DeserializeOp(body.data(), static_cast<unsigned int>(body.size())) == 0) {
        ++m_decodeFailures;
        m_log.error("UartRecv: Deserialize Failed");
        return;
    }
    // A throwing handler must not take the link down with it.
    try {
        SendOpToHandlers(op);
    } catch (const std::exception& e) {
        m_log.error("UartRecv: handler failed: %s", e.what());
    } catch (...) {
        m_log.error("UartRecv: handler failed");
    }
}
