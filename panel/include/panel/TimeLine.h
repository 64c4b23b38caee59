// A time line: hour:minute:second ("%02i:%02i:%02i"), each field stepped with UP and DOWN
// (hour 0 to 23, minute and second 0 to 59). Threads: see BaseLine.
#pragma once

#include "panel/FieldLine.h"

namespace FP {

class TimeLine : public FieldLine
{
public:
    TimeLine();
    // Taken as given (not range-checked).
    TimeLine(int hour, int minute, int second);

    using BaseLine::SetCurrentValue;
    // Does nothing; false.
    bool SetCurrentValue(const std::string& value) override;

    int GetHour() const { return GetField(0); }
    int GetMinute() const { return GetField(1); }
    int GetSecond() const { return GetField(2); }
    void SetHour(int hour) { SetField(0, hour, 0, 23); }
    void SetMinute(int minute) { SetField(1, minute, 0, 59); }
    void SetSecond(int second) { SetField(2, second, 0, 59); }
};

} // namespace FP
