// A date line: year/month/day ("%04i/%02i/%02i"), each field stepped with UP and DOWN
// (year 2010 to 2035, month 1 to 12, day 1 to 31 in any month). Abstract: how a text from
// the server becomes a date is the derived line's. Threads: see BaseLine.
#pragma once

#include "panel/FieldLine.h"

namespace FP {

class DateLine : public FieldLine
{
public:
    DateLine();
    // Taken as given (not range-checked).
    DateLine(int year, int month, int day);

    using BaseLine::SetCurrentValue;
    bool SetCurrentValue(const std::string& value) override = 0;
    // The by-value text setter: does nothing (a text cannot be told apart from the
    // reference form in a call, hence its own name).
    bool SetCurrentValueFromText(std::string value);

    int GetYear() const { return GetField(0); }
    int GetMonth() const { return GetField(1); }
    int GetDay() const { return GetField(2); }
    // The committed value, when inside its range.
    void SetYear(int year) { SetField(0, year, 2010, 2035); }
    void SetMonth(int month) { SetField(1, month, 1, 12); }
    void SetDay(int day) { SetField(2, day, 1, 31); }
};

} // namespace FP
