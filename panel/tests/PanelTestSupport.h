// Shared pieces of the panel library's tests: a fake panel link that records what the
// command set sends and delivers panel messages as the read thread would, and a display
// that records what it would send to a panel.
#pragma once

#include "panel/Display.h"
#include "panel/IFpAdapter.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace PanelTest {

using Bytes = std::vector<unsigned char>;
using Frame = std::pair<unsigned char, Bytes>;

inline XP::CSlice<unsigned char> SliceOf(const Bytes& bytes)
{
    return XP::CSlice<unsigned char>::Clone(bytes.data(), static_cast<unsigned int>(bytes.size()));
}

inline Bytes BytesOf(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// Thread-safe: handlers are looked up under a lock and called without it.
class FakeAdapter : public FP::IFpAdapter
{
public:
    void SetResponseHandler(unsigned char op, const Handler_t& handler) override
    {
        std::lock_guard<std::mutex> g(lock);
        handlers[op] = handler;
    }
    void SendCommand(unsigned char op, const XP::CSlice<unsigned char>& payload) override
    {
        std::lock_guard<std::mutex> g(lock);
        sent.push_back(Frame(op, Bytes(payload.GetBegin(), payload.GetEnd())));
    }
    XP::CSlice<unsigned char> SendRequest(unsigned char op, const XP::CSlice<unsigned char>& payload) override
    {
        return SendRequest(op, payload, 0);
    }
    XP::CSlice<unsigned char> SendRequest(unsigned char op, const XP::CSlice<unsigned char>& payload,
                                          unsigned int timeoutMs) override
    {
        std::lock_guard<std::mutex> g(lock);
        requests.push_back(Frame(op, Bytes(payload.GetBegin(), payload.GetEnd())));
        timeouts.push_back(timeoutMs);
        std::map<unsigned char, Bytes>::const_iterator it = answers.find(op);
        return it == answers.end() ? XP::CSlice<unsigned char>() : SliceOf(it->second);
    }
    // Delivers a panel message as the link's read thread would; false without a handler.
    bool Deliver(unsigned char op, const Bytes& payload)
    {
        Handler_t handler;
        {
            std::lock_guard<std::mutex> g(lock);
            std::map<unsigned char, Handler_t>::const_iterator it = handlers.find(op);
            if (it == handlers.end())
                return false;
            handler = it->second;
        }
        handler(SliceOf(payload));
        return true;
    }
    std::vector<Frame> Sent()
    {
        std::lock_guard<std::mutex> g(lock);
        return sent;
    }
    void ClearSent()
    {
        std::lock_guard<std::mutex> g(lock);
        sent.clear();
    }

    std::mutex lock;
    std::vector<Frame> sent;
    std::vector<Frame> requests;
    std::vector<unsigned int> timeouts;
    std::map<unsigned char, Bytes> answers;
    std::map<unsigned char, Handler_t> handlers;
};

// Records every panel output as text: "line <row>:<text>", "rev <row>,<column>:<text>",
// "window:<text>", "blank <row>,<column>:<count>", "lock <flags>", "nav <mask>".
class CaptureDisplay : public FP::Display
{
public:
    CaptureDisplay(unsigned int width, unsigned int height) : FP::Display(width, height) {}

    void SendBlankChars(unsigned int count, unsigned int column, unsigned int row) override
    {
        sent.push_back("blank " + std::to_string(row) + "," + std::to_string(column) + ":" + std::to_string(count));
    }
    void SendLineUpdate(const std::string& text, unsigned int row) override
    {
        sent.push_back("line " + std::to_string(row) + ":" + text);
    }
    void SendReverseWord(const std::string& text, unsigned int column, unsigned int row) override
    {
        sent.push_back("rev " + std::to_string(row) + "," + std::to_string(column) + ":" + text);
    }
    void SendWindowUpdate(const std::string& text) override { sent.push_back("window:" + text); }
    void SendLockDisableSymbols(unsigned char flags) override { sent.push_back("lock " + std::to_string(flags)); }
    void SendNavSymbols(unsigned char mask) override { sent.push_back("nav " + std::to_string(mask)); }

    // One row of the current window's grid.
    std::string Row(unsigned int row) const
    {
        const FP::DisplayWindow* w = GetCurrentWindow();
        if (!w || row >= w->GetHeight())
            return std::string();
        return std::string(w->GetText(row), w->GetWidth());
    }
    // The whole grid, rows joined by '|'.
    std::string Grid() const
    {
        std::string out;
        for (unsigned int r = 0; r < GetDisplayHeight(); ++r)
            out += (r ? "|" : "") + Row(r);
        return out;
    }
    std::vector<std::string> Take()
    {
        std::vector<std::string> out;
        out.swap(sent);
        return out;
    }

    std::vector<std::string> sent;
};

} // namespace PanelTest

#include "panel/BaseLine.h"

namespace PanelTest {

// A small editable line: ENTER opens and commits (writing the value when database-active),
// UP appends '+', and every key and cursor call is recorded.
class TestLine : public FP::BaseLine
{
public:
    explicit TestLine(const std::string& value = std::string(), int* destroyed = nullptr)
        : m_Value(value), m_Destroyed(destroyed)
    {
    }
    ~TestLine() override
    {
        if (m_Destroyed)
            ++*m_Destroyed;
    }

    using FP::BaseLine::SetCurrentValue;
    bool SetCurrentValue(const std::string& value) override
    {
        m_Value = value;
        ++loads;
        return true;
    }
    std::string GetCurrentString() const override { return m_Value; }
    void DrawCursor(int row) override { calls.push_back("cursor " + std::to_string(row)); }
    void EraseCursor(int row) override { calls.push_back("erase " + std::to_string(row)); }
    void KeyEnter() override
    {
        calls.push_back("enter");
        if (m_Editing) {
            m_Editing = false;
            if (!m_ReadOnly && m_DbActive)
                SendDbData(m_Value);
        } else if (!m_ReadOnly) {
            m_Editing = true;
        }
    }
    void KeyUp() override
    {
        calls.push_back("up");
        m_Value += "+";
    }
    void KeyDown() override { calls.push_back("down"); }
    void KeyLeft() override { calls.push_back("left"); }
    void KeyRight() override { calls.push_back("right"); }

    void SetSendAllKeys(bool all) { m_SendAllKeys = all; }
    void SetEditCursor(int index)
    {
        m_Cursor.SetItemCount(static_cast<int>(m_Value.size()));
        m_Cursor.SetCursorPosition(index, 0);
    }
    int LineWidth() const { return m_LineWidth; }

    int loads = 0;
    std::vector<std::string> calls;

private:
    std::string m_Value;
    int* m_Destroyed;
};

} // namespace PanelTest

#include "panel/Keypad.h"

#include <sstream>

namespace PanelTest {

// Keys by their keypad names, separated by blanks: "ENTER UP 7 a Z BACKSPACE".
inline std::vector<FP::Key_e> KeysOf(const std::string& names)
{
    std::vector<FP::Key_e> keys;
    std::istringstream in(names);
    std::string name;
    while (in >> name) {
        for (int k = 0; k <= FP::KEY_Z; ++k)
            if (FP::GetKeyString(static_cast<FP::Key_e>(k)) == name) {
                keys.push_back(static_cast<FP::Key_e>(k));
                break;
            }
    }
    return keys;
}

// Presses the keys on the line; the editing flag after the last.
inline bool Press(FP::BaseLine& line, const std::string& names)
{
    bool editing = false;
    for (FP::Key_e key : KeysOf(names))
        editing = line.KeyPress(FP::KeyState_t{key, FP::KEY_STATE_DOWN});
    return editing;
}

} // namespace PanelTest
