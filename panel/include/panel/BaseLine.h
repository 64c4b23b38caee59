// The interface every menu line shares: label, value text, suffix, layout on its row, the
// editing flag, navigation masks, and the link of the line to one value of the server
// database through the framework client.
//
// A line holds a committed value and, while editing, a pending one: ENTER opens the value
// (unless read-only) and ENTER again commits it, EXIT drops the edit. KeyPress returns the
// editing flag. Lines are drawn and keyed by a menu style and owned by a LineContainer.
// The send flag and the fetch flag start true: nothing else in the library ever sets the
// send flag, and the fetch flag's true is the state the wizard restores.
// Without a client a database read is empty and a write does nothing.
// Threads: none of its own and no locks; the owning screen serialises keys, polls and drawing.
#pragma once

#include "panel/Cursor.h"
#include "panel/Display.h"
#include "panel/Keypad.h"

#include <functional>
#include <string>

namespace FP {

class FpClient;

class BaseLine
{
public:
    BaseLine();
    virtual ~BaseLine();

    BaseLine(const BaseLine&) = delete;
    BaseLine& operator=(const BaseLine&) = delete;

    // LEFT, UP, RIGHT, DOWN and ENTER to their handlers, EXIT ends editing; the editing flag.
    virtual bool KeyPress(const KeyState_t& state);
    virtual void KeyEnter();
    virtual void KeyUp();
    virtual void KeyDown();
    virtual void KeyLeft();
    virtual void KeyRight();
    // The value from its text form; true when taken.
    virtual bool SetCurrentValue(const std::string& value) = 0;
    // The value as shown.
    virtual std::string GetCurrentString() const = 0;
    // Offset, label, value and suffix on the row with the line's alignment.
    virtual void DrawLine(int row);
    virtual void DrawCursor(int row) = 0;
    virtual void EraseCursor(int row) = 0;
    // Writes text to the database value when name, instance and the send flag allow it.
    virtual void SendDbData(const std::string& value);
    // The database value's text; empty without a name, an instance or a client.
    virtual std::string GetDbValue() const;

    void SetVariableName(const std::string& label);
    void SetSuffix(const std::string& suffix);
    void SetOffset(int offset) { m_Offset = offset; }
    void SetAlignment(DisplayLineFormat_e alignment) { m_Alignment = alignment; }
    void SetDisplay(Display* display);
    void SetClient(FpClient* client) { m_Client = client; }
    void SetDbName(const std::string& name);
    void SetDbInstance(const std::string& instance);
    void SetDbInfo(const std::string& name, const std::string& instance);
    void SetDbActive(bool active) { m_DbActive = active; }
    void SetSendDbData(bool send) { m_SendDbData = send; }
    void SetGetDataFromDb(bool fetch) { m_GetDataFromDb = fetch; }
    void SetReadOnly(bool readOnly) { m_ReadOnly = readOnly; }
    void SetSelectable(bool selectable) { m_Selectable = selectable; }
    void SetHoverNavMask(unsigned char mask) { m_HoverNavMask = mask; }
    void SetEditNavMask(unsigned char mask) { m_EditNavMask = mask; }

    bool GetSelectable() const { return m_Selectable; }
    bool GetSendAllKeys() const { return m_SendAllKeys; }
    unsigned char GetHoverNavMask() const { return m_HoverNavMask; }
    unsigned char GetEditNavMask() const { return m_EditNavMask; }
    bool GetLongLine() const { return m_LongLine; }
    int GetCursorPos() const { return m_Cursor.GetCursorIndex(); }
    const std::string& GetVariableName() const { return m_Label; }
    const std::string& GetDbName() const { return m_DbName; }
    const std::string& GetDbInstance() const { return m_DbInstance; }
    bool GetDbActive() const { return m_DbActive; }
    bool GetSendDbData() const { return m_SendDbData; }
    bool GetGetDataFromDb() const { return m_GetDataFromDb; }
    bool GetReadOnly() const { return m_ReadOnly; }
    bool GetEditing() const { return m_Editing; }

    // When database-active: the value reloaded from the database.
    void RefreshData();
    // When name and instance are set (database-active or not): the value loaded.
    void SetCurrentValue();

protected:
    bool HasDbAddress() const { return !m_DbName.empty() && !m_DbInstance.empty(); }
    // offset + label length (the label counted when set): where the value starts.
    int GetValueColumn() const;
    // Display width - value column: the characters of a value the display can show; -1
    // without a display.
    int GetValueRoom() const;
    std::string OffsetSpaces() const;

    // The frame of the kinds drawn field by field: the row cleared, offset and label
    // written; gives the value column (-1 without a display).
    int DrawLabelFrame(int row);
    // Blanks from column up to the line width (the last one lands past the display).
    void PadToLineWidth(int row, int column);
    // Text at (row, column), in reverse video when reverse.
    void WriteText(const std::string& text, int row, int column, bool reverse);
    // The character of text under the edit cursor in reverse video at column + index; a
    // blank when the index lies past the text.
    void ReverseCharAtCursor(const std::string& text, int row, int column);
    // The edit cursor on row, drawn over text from column / erased.
    void DrawEditCursor(int row, int column, const std::string& text);
    void EraseEditCursor(int row);
    // The index of the edit cursor when it lies inside text, else -1.
    int CursorIn(const std::string& text) const;

    // LEFT, UP, RIGHT and DOWN to their slots; true when the key was one of them.
    bool ArrowKey(Key_e key);
    // The editing model's EXIT and ENTER: EXIT ends editing; ENTER while editing ends it and
    // commits, else opens unless read-only and copies the committed value into the pending
    // one through open (also on a read-only line when copyReadOnly). True when the key was
    // EXIT or ENTER.
    bool EditKey(Key_e key, const std::function<void()>& commit, const std::function<void()>& open,
                 bool copyReadOnly);
    // A committed edit goes to the database (through the write slot) unless the line is
    // read-only or not database-active.
    void WriteCommitted(const std::string& value);
    // The value drawn from column: the text, while editing the edit cursor and the
    // character under it in reverse video; then the column moved on by advance, the suffix
    // and blanks up to the line width.
    void DrawValue(int row, int column, const std::string& text, int advance);
    // The suffix (when set) from column, then blanks up to the line width.
    void DrawSuffixAndPad(int row, int column);

    std::string m_Label;
    unsigned char m_HoverNavMask;
    unsigned char m_EditNavMask;
    bool m_ReplaceUnknown;
    DisplayLineFormat_e m_Alignment;
    std::string m_Suffix;
    int m_Offset;
    int m_KindMarker;
    bool m_Editing;
    bool m_HasLabel;
    bool m_HasSuffix;
    bool m_SendAllKeys;
    bool m_Selectable;
    Cursor m_Cursor;
    FpClient* m_Client;   // not owned
    Display* m_Display;   // not owned
    int m_LineWidth;      // display width + 1
    std::string m_DbInstance;
    std::string m_DbName;
    bool m_ReadOnly;
    bool m_DbActive;
    bool m_SendDbData;
    bool m_GetDataFromDb;
    std::string m_NumberFormat;
    bool m_LongLine;
};

} // namespace FP
