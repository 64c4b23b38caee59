// The panel link as the command set sees it: commands, requests that wait for the panel's
// answer, and one handler per op for the frames the panel sends unasked.
#pragma once

#include "CFunctor.h"
#include "CSlice.h"

namespace FP {

class IFpAdapter
{
public:
    typedef XP::CFunctor<void(XP::CSlice<unsigned char> const&)> Handler_t;

    virtual ~IFpAdapter() {}

    // Replaces the handler of op; handlers run on the link's read thread.
    virtual void SetResponseHandler(unsigned char op, const Handler_t& handler) = 0;
    // One frame out, nothing awaited.
    virtual void SendCommand(unsigned char op, const XP::CSlice<unsigned char>& payload) = 0;
    // The answer's payload, or an empty slice when none came.
    virtual XP::CSlice<unsigned char> SendRequest(unsigned char op, const XP::CSlice<unsigned char>& payload) = 0;
    virtual XP::CSlice<unsigned char> SendRequest(unsigned char op, const XP::CSlice<unsigned char>& payload,
                                                  unsigned int timeoutMs) = 0;
};

} // namespace FP
