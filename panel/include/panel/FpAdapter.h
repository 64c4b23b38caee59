// The panel link over a connected stream socket to the serial hub.
//
// Threads: the read thread "Talon-FpAdapter" unframes incoming bytes, hands answers to the
// oldest waiting request of their op and every other frame to the handler of its op (handlers
// run on it). Any number of caller threads send commands and requests.
// m_Mutex guards the request queue and the handler table. Each request owns its entry and
// a wake-up semaphore on its caller's stack; the reader signals it under m_Mutex, and the
// caller takes its own entry out under m_Mutex whether it was answered or not.
// Stop() (and the destructor) cancels and joins the read thread; call it before anything
// a handler reaches is destroyed.
#pragma once

#include "panel/FpFrameReader.h"
#include "panel/IFpAdapter.h"

#include "CMutex.h"
#include "CSemaphore.h"
#include "CThread.h"

#include <atomic>
#include <deque>
#include <log4cpp/Category.hh>
#include <map>

namespace XP {
class CStreamSocket;
}

namespace FP {

class FpAdapter : public IFpAdapter, private FpFrameReader::Listener
{
public:
    // The socket is connected and stays the caller's; it must outlive the link.
    explicit FpAdapter(XP::CStreamSocket& socket);
    ~FpAdapter() override;

    FpAdapter(const FpAdapter&) = delete;
    FpAdapter& operator=(const FpAdapter&) = delete;

    // Cancels and joins the read thread; no handler runs afterwards. Idempotent.
    void Stop();

    void SetResponseHandler(unsigned char op, const Handler_t& handler) override;
    // A payload whose frame would pass 512 bytes is refused with an error line.
    void SendCommand(unsigned char op, const XP::CSlice<unsigned char>& payload) override;
    XP::CSlice<unsigned char> SendRequest(unsigned char op, const XP::CSlice<unsigned char>& payload) override;
    XP::CSlice<unsigned char> SendRequest(unsigned char op, const XP::CSlice<unsigned char>& payload,
                                          unsigned int timeoutMs) override;

    static bool IsFrameByte(unsigned char b);

    // False once the read thread has parked (its socket failed or closed) or was stopped.
    bool IsReading() const { return m_Reading; }

private:
    struct Request_t
    {
        unsigned long id;
        unsigned char op;
        bool filled;
        XP::CSlice<unsigned char> response;
        XP::CSemaphore* answered; // the waiting caller's; valid while the entry is queued
    };

    XP::CSlice<unsigned char> DoRequest(unsigned char op, const XP::CSlice<unsigned char>& payload, bool limited,
                                        unsigned int timeoutMs);
    bool SendRequestCommand(unsigned char op, const XP::CSlice<unsigned char>& payload, XP::CSemaphore& answered,
                            unsigned long& id);
    XP::CSlice<unsigned char> ReceiveRequestResponse(unsigned char op, unsigned long id);
    bool ReadThreadLoop();
    void ProcessResponse(const XP::CSlice<unsigned char>& content);

    // FpFrameReader::Listener, on the read thread.
    void OnFrame(const XP::CSlice<unsigned char>& content) override;
    void OnStrayByte(unsigned int index) override;
    void OnDroppedFrame(bool tooLong) override;

    log4cpp::Category& m_Logger;
    XP::CStreamSocket& m_Socket;
    XP::CThread m_ReadThread;
    std::map<unsigned char, Handler_t> m_Handlers;
    std::deque<Request_t> m_Requests;
    XP::CMutex m_Mutex;
    // Read thread only.
    FpFrameReader m_Reader;
    unsigned char m_Chunk[512];
    // Caller threads, under m_Mutex.
    unsigned long m_NextId;
    XP::CMutex m_StopMutex; // serialises Stop()
    bool m_Stopped;
    // Set by Stop() before the reader is woken, so the read it interrupts is not reported
    // as a failure.
    std::atomic<bool> m_Stopping;
    std::atomic<bool> m_Reading;
};

} // namespace FP
