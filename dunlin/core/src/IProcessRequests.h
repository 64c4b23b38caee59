// Callback interface of CWakeUpTimer: called on the timer thread, without its lock.
#pragma once

namespace XP {

class IProcessRequests
{
public:
    virtual ~IProcessRequests() {}
    virtual void ProcessRequest(unsigned int eventId) = 0;
};

} // namespace XP
