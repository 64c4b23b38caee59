#include "platform/MinFilter.h"

namespace zltp {

uint32_t MinFilterReset(MinFilter* filter, uint32_t time, uint32_t value)
{
    for (MinSample& sample : filter->samples)
        sample = MinSample{time, value};
    return value;
}

uint32_t MinFilterUpdate(MinFilter* filter, uint32_t window, uint32_t time, uint32_t value)
{
    MinSample* s = filter->samples;
    const MinSample fresh{time, value};
    if (value <= s[0].value || time - s[2].time > window)
        return MinFilterReset(filter, time, value);

    if (value <= s[1].value)
        s[2] = s[1] = fresh;
    else if (value <= s[2].value)
        s[2] = fresh;

    // Age the choices: a best older than the window gives way to the runners-up, and once a
    // quarter (half) window has passed since the best, a second (third) choice is taken
    // from the newest sample, so the rest of the window is at hand when the best ages out.
    const uint32_t age = time - s[0].time;
    if (age > window) {
        s[0] = s[1];
        s[1] = s[2];
        s[2] = fresh;
        if (time - s[0].time > window) {
            s[0] = s[1];
            s[1] = s[2];
            s[2] = fresh;
        }
    } else if (s[1].time == s[0].time && age > window / 4) {
        s[2] = s[1] = fresh;
    } else if (s[2].time == s[1].time && age > window / 2) {
        s[2] = fresh;
    }
    return s[0].value;
}

} // namespace zltp
