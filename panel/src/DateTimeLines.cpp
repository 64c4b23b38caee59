// The date and time lines: their layouts over the common field line.
#include "panel/DateLine.h"
#include "panel/TimeLine.h"

namespace FP {

namespace {

// Supplies the shared field line with a date and a time layout, each holding the format, cursor
// index limits, value ranges and text spans of three fields. The line classes just pass on their
// layout and start values.
const FieldLine::Layout_t kDate = {"%04i/%02i/%02i", {3, 6}, {5, 8, 10}, {2010, 1, 1}, {2035, 12, 31}, {0, 5, 8}, {4, 2, 2}};
const FieldLine::Layout_t kTime = {"%02i:%02i:%02i", {1, 4}, {3, 6, 8}, {0, 0, 0}, {23, 59, 59}, {0, 3, 6}, {2, 2, 2}};

} // namespace

DateLine::DateLine() : FieldLine(kDate, 0, 0, 0) {}

DateLine::DateLine(int year, int month, int day) : FieldLine(kDate, year, month, day) {}

// The text is ignored, and false reports that nothing was set.
bool DateLine::SetCurrentValueFromText(std::string)
{
    return false;
}

TimeLine::TimeLine() : FieldLine(kTime, 0, 0, 0) {}

TimeLine::TimeLine(int hour, int minute, int second) : FieldLine(kTime, hour, minute, second) {}

bool TimeLine::SetCurrentValue(const std::string&)
{
    return false;
}

} // namespace FP
