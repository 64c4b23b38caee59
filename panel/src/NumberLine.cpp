// The decimal number line. See NumberLine.h.
#include "panel/NumberLine.h"

#include "panel/FpClient.h"

#include "Str.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace FP {

namespace {

// Edits a decimal number digit by digit, held as text in m_CommittedText and, during an edit, in
// m_PendingText. SetNumItems builds a format of fixed width, so a digit keeps its position while
// the value changes and the cursor index tells its weight. The up and down keys turn the text into
// a number, add or subtract that weight, and format the result within the limits. Values from the
// database are multiplied by m_Scale, and values sent to it are divided by it.
const int kMaxDecimals = 9;
const int kMaxPositions = 40; // more than any row holds

} // namespace

NumberLine::NumberLine(const bool& isSigned, const double& step, const int& decimals, const double& scale)
    : m_DigitCount(0), m_Minimum(0.0), m_Maximum(0.0), m_CommittedText("0.0"), m_PendingText("0.0"),
      m_DecimalPos(0), m_Scale(scale), m_Step(step), m_Decimals(std::max(0, std::min(decimals, kMaxDecimals))),
      m_Signed(isSigned), m_Logger(log4cpp::Category::getInstance("fp.numberline"))
{
    m_HoverNavMask = 6;
    m_EditNavMask = 7;
    m_Cursor.SetCursorType(CURSOR_REVERSE);
    // Reads m_Signed and m_Decimals, so it can run once both are initialised.
    SetNumItems(9);
}

NumberLine::NumberLine(const bool& isSigned) : NumberLine(isSigned, 0.0, 0, 1.0) {}

NumberLine::NumberLine(const double& minimum, const double& maximum) : NumberLine(minimum < 0)
{
    SetMinMax(minimum, maximum);
}

NumberLine::NumberLine() : NumberLine(0.0, 0.0) {}

// Infinity and NaN count as 0, which keeps them out of the arithmetic and the limit checks.
double NumberLine::Number(const std::string& text)
{
    double value = 0.0;
    XP::Str::ToNum(value, text);
    return std::isfinite(value) ? value : 0.0;
}

void NumberLine::SetNumItems(int count)
{
    count = std::max(1, std::min(count, kMaxPositions));
    // The sign takes a position but is put in front by GetFormattedString, so the format is one
    // narrower. With 6 positions, a sign and 2 decimals it is %05.2f, and -3.5 shows as -03.50.
    const int width = std::max(1, m_Signed ? count - 1 : count);
    m_NumberFormat = XP::Str::Format("%%0%d.%df", width, m_Decimals);
    m_DigitCount = count;
    m_Cursor.SetItemCount(count);
}

void NumberLine::SetMinMax(const double& minimum, const double& maximum)
{
    m_Minimum = minimum;
    m_Maximum = maximum;
    // The longer limit sets the width, so every value between them fits.
    SetNumItems(std::max(GetLength(minimum), GetLength(maximum)));
}

int NumberLine::GetOffset() const
{
    return (m_Signed ? 1 : 0) + (m_Decimals > 0 ? 1 : 0);
}

int NumberLine::GetLength(const double& value) const
{
    // Digits of the whole part, counted in floating point: no integer conversion to overflow.
    double whole = std::fabs(std::trunc(value));
    int digits = 1;
    if (!std::isfinite(whole))
        whole = 0.0;
    while (whole >= 10.0 && digits < kMaxPositions) {
        whole /= 10.0;
        ++digits;
    }
    // For -150 with a sign and 2 decimals: 2 for sign and point, 2 decimals and 3 digits make 7,
    // the length of -150.00.
    return GetOffset() + m_Decimals + digits;
}

std::string NumberLine::GetFormattedString(double value) const
{
    const char* format = m_NumberFormat.c_str();
    if (!m_Signed)
        return XP::Str::Format(format, value);
    if (value < 0)
        return "-" + XP::Str::Format(format, -value);
    // Negative zero gets past the test above; replacing it by 0.0 avoids a second sign after the
    // plus.
    return "+" + XP::Str::Format(format, value > 0 ? value : 0.0);
}

// Both limits are 0 until SetMinMax or the constructor with limits sets them, and every value then
// becomes 0.
std::string NumberLine::GetValidEntry(double value)
{
    if (value < m_Minimum)
        value = m_Minimum;
    else if (value > m_Maximum)
        value = m_Maximum;
    return GetFormattedString(value);
}

// Without a point the answer is the length of the text, as if a point followed the last digit, so
// GetUnitValue needs no special case.
int NumberLine::GetDecimalPos(const std::string& text) const
{
    if (m_Decimals > 0) {
        const std::string::size_type dot = text.find('.');
        if (dot != std::string::npos)
            return static_cast<int>(dot);
    }
    return static_cast<int>(text.size());
}

double NumberLine::Power(const int& base, const int& exponent) const
{
    double result = 1.0;
    for (int i = 0; i < std::abs(exponent); ++i)
        result *= base;
    return exponent < 0 ? 1.0 / result : result;
}

// The last position changes by m_Step, the others by their decimal weight. In +012.50 the point is
// at 4: index 2 gives d = 2 and 10, index 3 gives d = 1 and 1, index 5 gives d = -1 and 0.1. The d
// - 1 makes up for the point standing between the units and the tenths.
double NumberLine::GetUnitValue(const std::string& text, const int& index) const
{
    if (index == static_cast<int>(text.size()) - 1)
        return m_Step;
    const int d = m_DecimalPos - index;
    return d < 0 ? Power(10, d) : Power(10, d - 1);
}

void NumberLine::NumKeyUp()
{
    const double v = Number(m_PendingText);
    const double u = GetUnitValue(m_PendingText, m_Cursor.GetCursorIndex());
    // When the step crosses zero, the sign flips and the other digits stay: -3 raised by 10
    // becomes 13, not 7. NumKeyDown mirrors this, taking 3 down to -13.
    m_PendingText = GetValidEntry(v < 0 && v + u > 0 ? u - v : v + u);
}

void NumberLine::NumKeyDown()
{
    const double v = Number(m_PendingText);
    const double u = GetUnitValue(m_PendingText, m_Cursor.GetCursorIndex());
    m_PendingText = GetValidEntry(v > 0 && v - u < 0 ? -(v + u) : v - u);
}

bool NumberLine::SetCurrentValue(const std::string&)
{
    return false;
}

bool NumberLine::SetCurrentValue(double value)
{
    // The limits are not applied here but by the edit callbacks in KeyPress. Nor is a plus added;
    // GetCurrentString does that when it formats the value again.
    m_CommittedText = XP::Str::Format(m_NumberFormat.c_str(), value);
    m_PendingText = m_CommittedText;
    return true;
}

bool NumberLine::SetCurrentValueFromText(std::string text)
{
    // std::stof reports a text that is no number, or out of range, by throwing: no
    // exception may leave a line (keys arrive on the keypad's thread).
    try {
        return SetCurrentValue(static_cast<double>(std::stof(text)));
    } catch (const std::invalid_argument&) {
    } catch (const std::out_of_range&) {
    }
    m_Logger.error("%s() not a number: '%s'", "SetCurrentValueFromText", text.c_str());
    return false;
}

std::string NumberLine::GetCurrentString() const
{
    return GetFormattedString(Number(m_Editing ? m_PendingText : m_CommittedText));
}

// A step that lands on a sign or point is repeated, so the cursor rests on a digit.
void NumberLine::StepOverSymbol(Cursor::SetCursorIndex_e step)
{
    m_Cursor.SetCursorPosition(step);
    const int index = CursorIn(m_PendingText);
    if (index >= 0 && SymbolCheck(m_PendingText[static_cast<std::size_t>(index)]))
        m_Cursor.SetCursorPosition(step);
}

bool NumberLine::KeyPress(const KeyState_t& state)
{
    switch (state.key) {
    case KEY_LEFT:
        StepOverSymbol(Cursor::INDEX_PREVIOUS);
        break;
    case KEY_RIGHT:
        StepOverSymbol(Cursor::INDEX_NEXT);
        break;
    case KEY_UP:
        NumKeyUp();
        break;
    case KEY_DOWN:
        NumKeyDown();
        break;
    default:
        EditKey(
            state.key,
            [this] {
                // Parsed and limited once more, so the text stored and sent is in the current
                // format and range even if these changed during the edit.
                m_CommittedText = GetValidEntry(Number(m_PendingText));
                // Its own scaled write, which the send flag does not gate.
                if (!m_ReadOnly && m_DbActive)
                    SendDbData(m_CommittedText);
            },
            [this] {
                m_PendingText = GetValidEntry(Number(m_CommittedText));
                // The digit weights are measured from here; it stays right as long as the text
                // keeps its width.
                m_DecimalPos = GetDecimalPos(m_PendingText);
                // An edit that would begin on the sign or point moves on to a digit.
                const int index = CursorIn(m_PendingText);
                if (index >= 0 && SymbolCheck(m_PendingText[static_cast<std::size_t>(index)]))
                    m_Cursor.SetCursorPosition(Cursor::INDEX_NEXT);
            },
            true);
        break;
    }
    return m_Editing;
}

void NumberLine::SendDbData(std::string text)
{
    if (!HasDbAddress() || !m_Client)
        return;
    // The value in the server's unit, rounded to the nearest whole number (a truncated
    // 1 / scale would send 0 for any scale above 1, and 28 for 0.29 at 0.01).
    const double scaled = Number(text) / m_Scale;
    // A scale of 0 makes the quotient infinite or NaN, so it is refused before the conversion. The
    // bound lies below the largest 64-bit integer, about 9.22e18, so llround cannot overflow.
    if (m_Scale == 0.0 || !std::isfinite(m_Scale) || !std::isfinite(scaled) || std::fabs(scaled) > 9.0e18) {
        m_Logger.error("%s() %s: cannot scale %s by %g", "SendDbData", m_DbName.c_str(), text.c_str(), m_Scale);
        return;
    }
    m_Client->SendData(m_DbName, m_DbInstance, XP::Str::Format("%lld", std::llround(scaled)));
}

std::string NumberLine::GetDbValue()
{
    if (!HasDbAddress() || !m_Client)
        return std::string();
    double v = Number(m_Client->GetData(m_DbName, m_DbInstance)) * m_Scale;
    // A negative step turns the rounding off.
    if (m_Step >= 0) {
        const double p = Power(10, m_Decimals);
        // The step in units of the last decimal. With step 0.25 and 2 decimals q is 25, and 1.40
        // becomes 1.525, then 6.1 steps, cut to 6, which is 1.50.
        const double q = std::trunc(p * m_Step);
        if (q != 0.0) { // a step below the last decimal: no rounding
            // Half a step away from zero, since trunc cuts towards zero on both sides.
            v += v < 0 ? -m_Step / 2 : m_Step / 2;
            v = std::trunc(p * v / q) * q / p;
        }
    }
    return XP::Str::Format(m_NumberFormat.c_str(), v);
}

void NumberLine::DrawLine(int row)
{
    const int column = DrawLabelFrame(row);
    if (column < 0)
        return;
    DrawValue(row, column, GetCurrentString(), m_DigitCount);
}

void NumberLine::DrawCursor(int row)
{
    // Drawn over the shown text, so the cursor's reverse character is the one the line
    // itself shows under the index.
    DrawEditCursor(row, GetValueColumn(), GetCurrentString());
}

void NumberLine::EraseCursor(int row)
{
    EraseEditCursor(row);
}

} // namespace FP
