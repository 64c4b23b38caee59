// Panel link: framing out, unframing in on the read thread "Talon-FpAdapter", requests
// matched with their answers. See FpAdapter.h for threads and locking.
#include "panel/FpAdapter.h"

#include "panel/FpFrame.h"

#include "CMutexLock.h"
#include "CStreamSocket.h"

namespace FP {

namespace {
const unsigned int kBufferSize = FpFrame::MAX_FRAME;
}

FpAdapter::FpAdapter(XP::CStreamSocket& socket)
    : m_Logger(log4cpp::Category::getInstance("fpcontrol")),
      m_Socket(socket),
      m_ReadThread(XP::INTERNAL::GetFunctorFactory(&FpAdapter::ReadThreadLoop).Bind<&FpAdapter::ReadThreadLoop>(this),
                   "Talon-FpAdapter", XP::CThread::GetPriority()),
      m_Handlers(),
      m_Requests(),
      m_Mutex(),
      m_Reader(*this),
      m_Chunk(),
      m_NextId(1),
      m_StopMutex(),
      m_Stopped(false),
      m_Stopping(false),
      m_Reading(true)
{
    m_ReadThread.Run();
}

FpAdapter::~FpAdapter()
{
    Stop();
}

void FpAdapter::Stop()
{
    XP::CMutexLock lock(m_StopMutex);
    if (m_Stopped)
        return;
    m_Stopping = true;
    m_ReadThread.Cancel();
    m_Reading = false;
    m_Stopped = true;
}

bool FpAdapter::IsFrameByte(unsigned char b)
{
    return FpFrame::IsFrameByte(b);
}

void FpAdapter::SetResponseHandler(unsigned char op, const Handler_t& handler)
{
    XP::CMutexLock lock(m_Mutex);
    m_Handlers[op] = handler;
}

void FpAdapter::SendCommand(unsigned char op, const XP::CSlice<unsigned char>& payload)
{
    unsigned char frame[kBufferSize];
    const unsigned int length = FpFrame::Encode(op, payload.GetBegin(), payload.GetSize(), frame, sizeof(frame));
    if (length == 0) {
        m_Logger.error("%s() Frame of op 0x%02x with %u payload bytes passes %u bytes; not sent", "SendCommand", op,
                       payload.GetSize(), kBufferSize);
        return;
    }
    // One write per frame, so frames of several threads never interleave.
    XP::CSlice<unsigned char> out(frame, length);
    m_Socket.Write(out);
}

XP::CSlice<unsigned char> FpAdapter::SendRequest(unsigned char op, const XP::CSlice<unsigned char>& payload)
{
    return DoRequest(op, payload, false, 0);
}

XP::CSlice<unsigned char> FpAdapter::SendRequest(unsigned char op, const XP::CSlice<unsigned char>& payload,
                                                 unsigned int timeoutMs)
{
    return DoRequest(op, payload, true, timeoutMs);
}

XP::CSlice<unsigned char> FpAdapter::DoRequest(unsigned char op, const XP::CSlice<unsigned char>& payload,
                                               bool limited, unsigned int timeoutMs)
{
    // Each request waits on a wake-up of its own, so no caller can take another's answer.
    XP::CSemaphore answered(0);
    unsigned long id = 0;
    if (!SendRequestCommand(op, payload, answered, id))
        return XP::CSlice<unsigned char>();
    if (limited)
        answered.Wait(timeoutMs);
    else
        answered.Wait();
    return ReceiveRequestResponse(op, id);
}

bool FpAdapter::SendRequestCommand(unsigned char op, const XP::CSlice<unsigned char>& payload,
                                   XP::CSemaphore& answered, unsigned long& id)
{
    if (FpFrame::EncodedSize(payload.GetBegin(), payload.GetSize()) > kBufferSize) {
        m_Logger.error("%s() Frame of op 0x%02x with %u payload bytes passes %u bytes; not sent",
                       "SendRequestCommand", op, payload.GetSize(), kBufferSize);
        return false;
    }
    XP::CMutexLock lock(m_Mutex);
    id = m_NextId++;
    Request_t request = {id, op, false, XP::CSlice<unsigned char>(), &answered};
    m_Requests.push_back(request);
    SendCommand(op, payload);
    return true;
}

// Takes the request's own entry out of the queue, wherever it stands, whether the wait
// succeeded or not: an answer that came after the wait ended still counts, and a request
// that got none leaves nothing behind for the next.
XP::CSlice<unsigned char> FpAdapter::ReceiveRequestResponse(unsigned char op, unsigned long id)
{
    XP::CMutexLock lock(m_Mutex);
    for (std::deque<Request_t>::iterator it = m_Requests.begin(); it != m_Requests.end(); ++it) {
        if (it->id != id)
            continue;
        const XP::CSlice<unsigned char> response = it->filled ? it->response : XP::CSlice<unsigned char>();
        m_Requests.erase(it);
        return response;
    }
    m_Logger.error("%s() Request queue empty waiting for 0x%02x", "ReceiveRequestResponse", op);
    return XP::CSlice<unsigned char>();
}

bool FpAdapter::ReadThreadLoop()
{
    XP::CSlice<unsigned char> chunk(m_Chunk);
    const unsigned int n = m_Socket.Read(chunk);
    if (n == 0) {
        if (!m_Stopping)
            m_Logger.error("Read failed. Pausing thread.");
        m_Reader.Reset();
        m_Reading = false;
        return false;
    }
    m_Reader.Feed(m_Chunk, n);
    return true;
}

void FpAdapter::OnFrame(const XP::CSlice<unsigned char>& content)
{
    ProcessResponse(content);
}

void FpAdapter::OnStrayByte(unsigned int index)
{
    m_Logger.error("Expected Frame Start at %u", index);
}

void FpAdapter::OnDroppedFrame(bool tooLong)
{
    if (tooLong)
        m_Logger.error("Incoming frame passes %u bytes; dropped", kBufferSize);
    else
        m_Logger.error("Incoming frame without operation byte; dropped");
}

void FpAdapter::ProcessResponse(const XP::CSlice<unsigned char>& content)
{
    const unsigned char op = content[0];
    const XP::CSlice<unsigned char> payload = content.Subslice(1, content.GetSize() - 1);
    Handler_t handler;
    bool haveHandler = false;
    {
        XP::CMutexLock lock(m_Mutex);
        // An empty payload is never an answer: it is another program's request relayed
        // by the hub. The frame answers the oldest request of its op still waiting, so an
        // unanswered request of another op ahead of it blocks nobody.
        if (payload.GetSize() > 0) {
            for (std::deque<Request_t>::iterator r = m_Requests.begin(); r != m_Requests.end(); ++r) {
                if (r->filled || r->op != op)
                    continue;
                r->response = payload;
                r->filled = true;
                // Under the mutex: the owner cannot leave (and drop its semaphore) before
                // it has taken its entry out under the same mutex.
                r->answered->Signal();
                return;
            }
        }
        std::map<unsigned char, Handler_t>::const_iterator it = m_Handlers.find(op);
        if (it != m_Handlers.end()) {
            handler = it->second;
            haveHandler = true;
        }
    }
    if (haveHandler)
        handler(payload);
}

} // namespace FP
