// A decimal number line: an optional sign, digits, a decimal point and decimals in a
// fixed printf format ("%0<w>.<d>f"); UP and DOWN add or take one unit of the digit under
// the cursor (the step on the last character), clamped to [minimum, maximum]. The server
// value is the shown value divided by the scale, rounded to a whole number; the commit of
// a database-active line sends it (without waiting, whatever the send flag says).
// The virtual text setter does nothing, so the base refresh gives the line no value;
// SetCurrentValueFromText and GetDbValue are there for a program that holds the line.
// Threads: see BaseLine.
#pragma once

#include "panel/BaseLine.h"

#include <log4cpp/Category.hh>

namespace FP {

class NumberLine : public BaseLine
{
public:
    // decimals 0 to 9.
    NumberLine(const bool& isSigned, const double& step, const int& decimals, const double& scale);
    explicit NumberLine(const bool& isSigned);
    NumberLine(const double& minimum, const double& maximum);
    NumberLine();

    using BaseLine::SetCurrentValue;
    bool KeyPress(const KeyState_t& state) override;
    // Does nothing; false.
    bool SetCurrentValue(const std::string& value) override;
    // The value in the number format (not clamped).
    bool SetCurrentValue(double value);
    // The value read from a text (single precision); false, and the value kept, for a text
    // that is not a number or is out of range.
    bool SetCurrentValueFromText(std::string text);
    std::string GetCurrentString() const override;
    void DrawLine(int row) override;
    void DrawCursor(int row) override;
    void EraseCursor(int row) override;

    // count positions: the format's width (count - 1 for a signed line) and the decimals.
    void SetNumItems(int count);
    void SetMinMax(const double& minimum, const double& maximum);
    int GetLength(const double& value) const;
    // The non-digit characters: a sign, a decimal point.
    int GetOffset() const;
    std::string GetFormattedString(double value) const;
    std::string GetValidEntry(double value);
    int GetDecimalPos(const std::string& text) const;
    double GetUnitValue(const std::string& text, const int& index) const;
    double Power(const int& base, const int& exponent) const;
    bool SymbolCheck(const char& c) const { return c == '+' || c == '-' || c == '.'; }
    void NumKeyUp();
    void NumKeyDown();

    // The scaled write and read (they hide the base operations for holders of a NumberLine;
    // through a BaseLine the base operations run).
    void SendDbData(std::string text);
    std::string GetDbValue();

    int GetDigitCount() const { return m_DigitCount; }
    const std::string& GetNumberFormat() const { return m_NumberFormat; }

private:
    static double Number(const std::string& text);
    void StepOverSymbol(Cursor::SetCursorIndex_e step);

    int m_DigitCount;
    double m_Minimum;
    double m_Maximum;
    std::string m_CommittedText;
    std::string m_PendingText;
    int m_DecimalPos;
    double m_Scale;
    double m_Step;
    int m_Decimals;
    bool m_Signed;
    log4cpp::Category& m_Logger;
};

} // namespace FP
