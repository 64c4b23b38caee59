// One link operation: type, 16-bit op id, index stream and up to 240 value bytes per record.
// Wire record: type, op id (least significant byte first), index length and index,
// data length and data; index and data values are most significant byte first.
// No lock: an operation is used by one thread at a time; received ones are shared read-only
// through XP::CSharedPtr<SsOp>.
#pragma once

#include <string>
#include <vector>

#include "link/SsOpTypes.h"

#ifdef LINK_SOC
#include "MyPrintf.h"
#endif

namespace XP {
class CIpAddress;
class CMacAddress;
}  // namespace XP

class SsOp
{
public:
    static constexpr unsigned int kMaxDataPerRecord = 240;
    // type + op id + index length + 255 index bytes + data length + 255 data bytes
    static constexpr unsigned int kMaxRecordLength = 515;

    SsOp();
    explicit SsOp(OpType_e type);
    SsOp(OpType_e type, unsigned int opId);

    void SetOpType(OpType_e type) { m_opType = type; }
    void SetOpId(unsigned int opId) { m_opId = opId; }
    OpType_e GetOpType() const { return m_opType; }
    unsigned int GetOpId() const { return m_opId; }

    // Setters; each replaces the data.
    void SetData(unsigned int value, unsigned int n);
    void SetDataU8(unsigned char value) { SetData(value, 1); }
    void SetDataU16(unsigned short value) { SetData(value, 2); }
    void SetData16(short value) { SetData(static_cast<unsigned short>(value), 2); }
    void SetDataU32(unsigned int value) { SetData(value, 4); }
    void SetData32(int value) { SetData(static_cast<unsigned int>(value), 4); }
    void SetDataU64(unsigned long long value);
    void SetData64(long long value) { SetDataU64(static_cast<unsigned long long>(value)); }
    void SetDataU8(const std::string& bytes);
    void SetDataU8(const unsigned char* bytes, unsigned int length);

#ifdef LINK_SOC
    // The SoC's status senders store a value in the width of the item's value type.
    bool SetSsOpData(const std::string& value, const DataVarType_e& type);
    template <typename T>
    bool SetSsOpData(const T& value, const DataVarType_e& type);
#endif

    std::vector<unsigned char> GetRawData() const { return m_data; }
    std::string GetDataString() const { return std::string(m_data.begin(), m_data.end()); }
    unsigned int GetDataLength() const { return static_cast<unsigned int>(m_data.size()); }

    unsigned int GetData(unsigned int n) const;
    unsigned short GetDataU16() const { return static_cast<unsigned short>(GetData(2)); }
    short GetData16() const { return static_cast<short>(GetData(2)); }
    unsigned int GetDataU32() const { return GetData(4); }
    int GetData32() const { return static_cast<int>(GetData(4)); }
    unsigned char GetDataU8(unsigned int i) const;
    char GetData8(unsigned int i) const;
    long long GetData64() const;
    unsigned long long GetDataU64() const;

    bool GetData(const DataVarType_e& type, XP::CIpAddress& out) const;
    bool GetData(const DataVarType_e& type, XP::CMacAddress& out) const;
    bool GetData(const DataVarType_e& type, unsigned char& out) const;
    bool GetData(const DataVarType_e& type, char& out) const;
    bool GetData(const DataVarType_e& type, unsigned short& out) const;
    bool GetData(const DataVarType_e& type, short& out) const;
    bool GetData(const DataVarType_e& type, unsigned int& out) const;
    bool GetData(const DataVarType_e& type, int& out) const;
    bool GetData(const DataVarType_e& type, bool& out) const;
    bool GetData(const DataVarType_e& type, long long& out) const;
    bool GetData(const DataVarType_e& type, unsigned long long& out) const;

    void SetIndexList(std::vector<unsigned char> index) { m_indexList = std::move(index); }
    std::vector<unsigned char> GetIndexList() const { return m_indexList; }
    unsigned int GetIndexCount() const { return static_cast<unsigned int>(m_indexList.size()); }
    unsigned char GetLastIndex() const { return m_indexList.empty() ? 1 : m_indexList.back(); }

    // Builds the record from data byte offset on (at most 240 data bytes) and advances offset.
    // Returns the record length, 0 when offset lies beyond the data.
    unsigned int SerializeOp(unsigned int& offset);
    unsigned int SerializeOp();
    bool GetSerializedOp(unsigned char*& record, unsigned int& length);
    bool GetSerializedOp(unsigned char*& record, unsigned int& length, unsigned int& offset);
    bool GetSerializedOp(std::vector<unsigned char>& out);

    // Fills the operation from one record; bytes consumed, 0 on failure.
    unsigned int DeserializeOp(const unsigned char* bytes, unsigned int length);
    unsigned int DeserializeOp(const std::vector<unsigned char>& bytes);
    static unsigned int DeserializeArray(const unsigned char* bytes, unsigned int length, unsigned int offset,
                                         std::vector<unsigned char>& out);

private:
    bool CheckType(const DataVarType_e& type, DataVarType_e expected, const char* message) const;

    OpType_e m_opType;
    unsigned int m_opId;
    std::vector<unsigned char> m_serialized;
    std::vector<unsigned char> m_data;
    std::vector<unsigned char> m_indexList;
};

#ifdef LINK_SOC
template <typename T>
bool SsOp::SetSsOpData(const T& value, const DataVarType_e& type)
{
    switch (type) {
    case VT_INT32: SetData32(static_cast<int>(value)); return true;
    case VT_UINT32: SetDataU32(static_cast<unsigned int>(value)); return true;
    case VT_INT8:
    case VT_UINT8:
    case VT_BOOL: SetDataU8(static_cast<unsigned char>(value)); return true;
    case VT_INT16: SetData16(static_cast<short>(value)); return true;
    case VT_UINT16: SetDataU16(static_cast<unsigned short>(value)); return true;
    case VT_INT64: SetData64(static_cast<long long>(value)); return true;
    case VT_UINT64: SetDataU64(static_cast<unsigned long long>(value)); return true;
    default: XP::MyPrintf("Unexpected datatype received: %d", static_cast<int>(type)); return false;
    }
}
#endif
