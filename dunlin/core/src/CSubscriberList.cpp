// Thread-local record of the subscriber lists being called on a thread, and the grace-period
// wait of CSubscriberList.
#include "CSubscriberList.h"

#include <thread>
#include <time.h>

namespace XP {
namespace INTERNAL {

namespace {
// initial-exec: libdunlin is loaded with the program, and a call looks this up every time.
__attribute__((tls_model("initial-exec"))) thread_local CDeliveryFrame* t_Innermost = nullptr;
} // namespace

CDeliveryFrame::CDeliveryFrame(const void* list) : m_List(list), m_Outer(t_Innermost)
{
    t_Innermost = this;
}

CDeliveryFrame::~CDeliveryFrame()
{
    t_Innermost = m_Outer;
}

bool CDeliveryFrame::IsDelivering(const void* list)
{
    for (const CDeliveryFrame* f = t_Innermost; f != nullptr; f = f->m_Outer) {
        if (f->m_List == list)
            return true;
    }
    return false;
}

void WaitForZero(const std::atomic<unsigned int>& counter)
{
    // A call is short: spin a little, then yield, then sleep in 50 us steps.
    for (unsigned int round = 0; counter.load() != 0; ++round) {
        if (round < 64)
            continue;
        if (round < 256) {
            std::this_thread::yield();
            continue;
        }
        timespec pause{0, 50000};
        nanosleep(&pause, nullptr);
    }
}

} // namespace INTERNAL
} // namespace XP
