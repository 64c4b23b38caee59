// Link operation record: value encoders, getters and the record's byte layout.
// Problems are reported through XP::MyPrintf and the return value, never by exceptions.
#include "link/SsOp.h"

#include "CIpAddress.h"
#include "CMacAddress.h"
#include "MyPrintf.h"

SsOp::SsOp() : SsOp(Set, 0) {}

SsOp::SsOp(OpType_e type) : SsOp(type, 0) {}

SsOp::SsOp(OpType_e type, unsigned int opId) : m_opType(type), m_opId(opId) {}

// Stores the low n bytes of value, most significant first: 0x1234 with n = 2 becomes 12 34, with n
// = 1 only 34. n must not exceed 4, the width of value.
void SsOp::SetData(unsigned int value, unsigned int n)
{
    m_data.clear();
    for (unsigned int b = n; b > 0; --b) m_data.push_back(static_cast<unsigned char>(value >> (8 * (b - 1))));
}

// Same byte order as SetData, fixed at eight bytes, the least that GetDataU64 and GetData64
// accept.
void SsOp::SetDataU64(unsigned long long value)
{
    m_data.clear();
    for (unsigned int b = 8; b > 0; --b) m_data.push_back(static_cast<unsigned char>(value >> (8 * (b - 1))));
}

void SsOp::SetDataU8(const std::string& bytes) { m_data.assign(bytes.begin(), bytes.end()); }

void SsOp::SetDataU8(const unsigned char* bytes, unsigned int length)
{
    if (bytes == nullptr) length = 0;
    m_data.assign(bytes, bytes + length);
}

#ifdef LINK_SOC
bool SsOp::SetSsOpData(const std::string& value, const DataVarType_e& type)
{
    if (type != VT_STRING) {
        XP::MyPrintf("Unexpected datatype received: %d", static_cast<int>(type));
        return false;
    }
    SetDataU8(value);
    return true;
}
#endif

// Rebuilds a number stored by SetData and insists on exactly n bytes. The 0 returned for a wrong
// size differs from a stored zero only by the printed message.
unsigned int SsOp::GetData(unsigned int n) const
{
    if (m_data.size() != n) {
        XP::MyPrintf("%s wrong size (%zu != %zu)", "GetData", static_cast<size_t>(n), m_data.size());
        return 0;
    }
    unsigned int value = 0;
    for (unsigned char b : m_data) value = (value << 8) | b;
    return value;
}

// Unlike GetData(n), this accepts longer data: index 0 of a four-byte number gives its most
// significant byte.
unsigned char SsOp::GetDataU8(unsigned int i) const
{
    if (i >= m_data.size()) {
        XP::MyPrintf("%s out of bounds (%u >= %u)", "GetDataU8", i, GetDataLength());
        return 0;
    }
    return m_data[i];
}

char SsOp::GetData8(unsigned int i) const
{
    if (i >= m_data.size()) {
        XP::MyPrintf("%s out of bounds (%u >= %u)", "GetData8", i, GetDataLength());
        return 0;
    }
    return static_cast<char>(m_data[i]);
}

unsigned long long SsOp::GetDataU64() const
{
    if (m_data.size() < 8) {
        XP::MyPrintf("%s wrong size (%zu < 8)", "GetDataU64", m_data.size());
        return 0;
    }
    // Every byte is folded in, so with more than 8 bytes the last 8 count.
    unsigned long long value = 0;
    for (unsigned char b : m_data) value = (value << 8) | b;
    return value;
}

long long SsOp::GetData64() const
{
    if (m_data.size() < 8) {
        XP::MyPrintf("%s wrong size (%zu < 8)", "GetData64", m_data.size());
        return 0;
    }
    // Folded as unsigned and converted only at the end, so eight FF bytes give -1 without shifting
    // a negative number.
    unsigned long long value = 0;
    for (unsigned char b : m_data) value = (value << 8) | b;
    return static_cast<long long>(value);
}

// Gate for the typed getters below. They return false only on a type mismatch, leaving out
// untouched; data of the wrong length still returns true. message needs exactly one %d, for the
// type.
bool SsOp::CheckType(const DataVarType_e& type, DataVarType_e expected, const char* message) const
{
    if (type == expected) return true;
    XP::MyPrintf(message, static_cast<int>(type));
    return false;
}

bool SsOp::GetData(const DataVarType_e& type, XP::CIpAddress& out) const
{
    if (!CheckType(type, VT_IP, "Expected type VT_IP got type: %d")) return false;
    out.SetIpInt(GetData(4));
    return true;
}

bool SsOp::GetData(const DataVarType_e& type, XP::CMacAddress& out) const
{
    if (!CheckType(type, VT_MAC, "Expected type VT_MAC got type: %d")) return false;
    // Text that is no MAC address leaves out unchanged; the read still counts as done.
    out.Set(GetDataString());
    return true;
}

bool SsOp::GetData(const DataVarType_e& type, unsigned char& out) const
{
    if (!CheckType(type, VT_UINT8, "Expected type VT_UINT8 got type: %d")) return false;
    out = GetDataU8(0);
    return true;
}

bool SsOp::GetData(const DataVarType_e& type, char& out) const
{
    if (!CheckType(type, VT_INT8, "Expected type VT_INT8 got type: %d")) return false;
    out = GetData8(0);
    return true;
}

bool SsOp::GetData(const DataVarType_e& type, unsigned short& out) const
{
    if (!CheckType(type, VT_UINT16, "Expected type VT_UINT16 got type: %d")) return false;
    out = GetDataU16();
    return true;
}

bool SsOp::GetData(const DataVarType_e& type, short& out) const
{
    if (!CheckType(type, VT_INT16, "Expected type VT_INT16 got type: %d")) return false;
    out = GetData16();
    return true;
}

bool SsOp::GetData(const DataVarType_e& type, unsigned int& out) const
{
    if (!CheckType(type, VT_UINT32, "Expected type VT_UINT32 got type: %d")) return false;
    out = GetDataU32();
    return true;
}

bool SsOp::GetData(const DataVarType_e& type, int& out) const
{
    if (!CheckType(type, VT_INT32, "Expected type VT_INT32 got type: %d")) return false;
    out = GetData32();
    return true;
}

bool SsOp::GetData(const DataVarType_e& type, bool& out) const
{
    if (!CheckType(type, VT_BOOL, "Expected type VT_BOOL got type: %d")) return false;
    // Any non-zero first byte counts as true; empty data gives false.
    out = GetDataU8(0) != 0;
    return true;
}

bool SsOp::GetData(const DataVarType_e& type, long long& out) const
{
    if (!CheckType(type, VT_INT64, "Expected type VT_INT64 got type: %d")) return false;
    out = GetData64();
    return true;
}

bool SsOp::GetData(const DataVarType_e& type, unsigned long long& out) const
{
    if (!CheckType(type, VT_UINT64, "Expected type VT_UINT64 got type: %d")) return false;
    out = GetDataU64();
    return true;
}

// Builds one record in m_serialized: type, op id, index length and index, data length and data
// from offset on. offset then moves past the bytes taken, so repeated calls walk through a long
// value: 500 bytes go out as 240, 240 and 20.
unsigned int SsOp::SerializeOp(unsigned int& offset)
{
    m_serialized.clear();
    // An offset equal to the size passes and gives a record with no data, so an operation without
    // a value can be sent. A caller walking a long value must therefore stop when offset reaches
    // the size, not wait for 0.
    if (offset > m_data.size()) return 0;
    unsigned int chunk = static_cast<unsigned int>(m_data.size()) - offset;
    if (chunk > kMaxDataPerRecord) chunk = kMaxDataPerRecord;
    // The length byte cannot say more than 255; no catalogue index comes near it.
    unsigned int indexLength = m_indexList.size() > 255 ? 255 : static_cast<unsigned int>(m_indexList.size());

    m_serialized.reserve(5 + indexLength + chunk);
    m_serialized.push_back(static_cast<unsigned char>(m_opType));
    // The id travels as 16 bits, low byte first, unlike the numbers in the data: 284 (0x011C) goes
    // out as 1C 01.
    m_serialized.push_back(static_cast<unsigned char>(m_opId));
    m_serialized.push_back(static_cast<unsigned char>(m_opId >> 8));
    m_serialized.push_back(static_cast<unsigned char>(indexLength));
    m_serialized.insert(m_serialized.end(), m_indexList.begin(), m_indexList.begin() + indexLength);
    m_serialized.push_back(static_cast<unsigned char>(chunk));
    m_serialized.insert(m_serialized.end(), m_data.begin() + offset, m_data.begin() + offset + chunk);
    offset += chunk;
    return static_cast<unsigned int>(m_serialized.size());
}

// Starts at 0 and discards the advanced offset, so data past the first 240 bytes is not in the
// record.
unsigned int SsOp::SerializeOp()
{
    unsigned int offset = 0;
    return SerializeOp(offset);
}

bool SsOp::GetSerializedOp(unsigned char*& record, unsigned int& length)
{
    unsigned int offset = 0;
    return GetSerializedOp(record, length, offset);
}

// record points into m_serialized, so it holds only until the next serialize or deserialize call
// on this object, or the object's end.
bool SsOp::GetSerializedOp(unsigned char*& record, unsigned int& length, unsigned int& offset)
{
    length = SerializeOp(offset);
    record = length != 0 ? m_serialized.data() : nullptr;
    return length != 0;
}

// Appends to out instead of replacing it, so several records can be collected in one buffer.
bool SsOp::GetSerializedOp(std::vector<unsigned char>& out)
{
    if (SerializeOp() == 0) return false;
    out.insert(out.end(), m_serialized.begin(), m_serialized.end());
    return true;
}

// Reads a length byte and that many bytes after it. The result counts the length byte too, so an
// empty array gives 1 and 0 can only mean failure, with out unchanged.
unsigned int SsOp::DeserializeArray(const unsigned char* bytes, unsigned int length, unsigned int offset,
                                    std::vector<unsigned char>& out)
{
    if (static_cast<size_t>(offset) + 1 > length) {
        XP::MyPrintf("%s failed! offset=%zu, dataLength=%zu", "DeserializeArray", static_cast<size_t>(offset),
                     static_cast<size_t>(length));
        return 0;
    }
    unsigned int n = bytes[offset];
    if (static_cast<size_t>(offset) + 1 + n > length) {
        XP::MyPrintf("%s failed! offset=%zu, dataLength=%zu; arrayLength=%zu", "DeserializeArray",
                     static_cast<size_t>(offset), static_cast<size_t>(length), static_cast<size_t>(n));
        return 0;
    }
    out.assign(bytes + offset + 1, bytes + offset + 1 + n);
    return n + 1;
}

// Parses one record from the start of bytes and returns its size, or 0 if it is cut short; bytes
// after it are ignored. For example, 01 1C 01 01 05 02 AB CD has op id 284, index 05 and data AB
// CD, and returns 3 + 2 + 3 = 8.
unsigned int SsOp::DeserializeOp(const unsigned char* bytes, unsigned int length)
{
    // Cleared before any check, so a failed parse cannot leave the previous record's index or data
    // behind. The type and id are replaced once three bytes are present, even if the parse then
    // fails.
    m_indexList.clear();
    m_data.clear();
    m_serialized.clear();
    if (bytes == nullptr || length < 3) return 0;
    m_opType = static_cast<OpType_e>(bytes[0]);
    m_opId = bytes[1] + 256u * bytes[2];

    unsigned int indexBytes = DeserializeArray(bytes, length, 3, m_indexList);
    if (indexBytes == 0) return 0;
    unsigned int dataBytes = DeserializeArray(bytes, length, 3 + indexBytes, m_data);
    if (dataBytes == 0) {
        m_indexList.clear();
        return 0;
    }
    unsigned int consumed = 3 + indexBytes + dataBytes;
    m_serialized.assign(bytes, bytes + consumed);
    return consumed;
}

unsigned int SsOp::DeserializeOp(const std::vector<unsigned char>& bytes)
{
    return DeserializeOp(bytes.data(), static_cast<unsigned int>(bytes.size()));
}
