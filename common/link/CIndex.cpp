// Index values and their wire form (each value most significant byte first, in its type's width).
#include "link/CIndex.h"

#include <cstdarg>
#include <cstddef>

CIndex::CIndex() = default;

CIndex::CIndex(int count, ...)
{
    va_list args;
    va_start(args, count);
    for (int i = 0; i < count; ++i) {
        // Each code gets a zero value beside it, so the type and value lists stay the same length.
        m_types.push_back(static_cast<DataVarType_e>(va_arg(args, int)));
        m_values.push_back(0);
    }
    va_end(args);
}

CIndex::CIndex(DataVarType_e* types, unsigned int count)
{
    SetIndexTypeList(types, count);
    m_values.assign(count, 0);
}

// Delegates to the copy constructor by dereferencing, so the pointer must not be null.
CIndex::CIndex(const CIndex* other) : CIndex(*other) {}

CIndex::CIndex(std::vector<unsigned char> stream, std::vector<DataVarType_e> types)
    : m_stream(std::move(stream)), m_types(std::move(types))
{
}

CIndex::~CIndex() = default;

bool CIndex::SetIndex(unsigned int position, unsigned int value)
{
    // Only existing positions can be set. The stream keeps its old bytes until Serialize() runs.
    if (position >= m_values.size()) return false;
    m_values[position] = value;
    return true;
}

bool CIndex::FillIndexes(const unsigned int* values, unsigned int count)
{
    // The count must match exactly; a refused call leaves the old values in place.
    if (values == nullptr || count != m_values.size()) return false;
    m_values.assign(values, values + count);
    return true;
}

// The argument's type picks the overload and so the wire width: an unsigned short 5 goes out as 00
// 05.
void CIndex::AddIndex(unsigned int value)
{
    m_types.push_back(VT_UINT32);
    m_values.push_back(value);
}

void CIndex::AddIndex(unsigned short value)
{
    m_types.push_back(VT_UINT16);
    m_values.push_back(value);
}

void CIndex::AddIndex(unsigned char value)
{
    m_types.push_back(VT_UINT8);
    m_values.push_back(value);
}

bool CIndex::GetIndex(unsigned int position, unsigned int& value) const
{
    if (position >= m_values.size()) return false;
    value = m_values[position];
    return true;
}

bool CIndex::Serialize()
{
    // An index built from a received stream has no values and keeps that stream.
    if (m_values.empty()) return true;
    m_stream.clear();
    // The lists can differ in length, since PushIndexType() adds a type without a value; the
    // surplus is left out.
    size_t n = m_types.size() < m_values.size() ? m_types.size() : m_values.size();
    for (size_t i = 0; i < n; ++i) {
        unsigned int width = GetIndexSize(m_types[i]);
        // For VT_UINT16, 0x1234 is shifted by 8 and then 0, giving 12 34. Bits above the width are
        // lost: 0x12345 gives 23 45.
        for (unsigned int b = width; b > 0; --b)
            m_stream.push_back(static_cast<unsigned char>(m_values[i] >> (8 * (b - 1))));
    }
    return true;
}

bool CIndex::Deserialize()
{
    // This check keeps the unchecked stream reads below in range; on a mismatch the earlier values
    // survive.
    if (!VerifyTypeListIsFullyLoaded()) return false;
    m_values.clear();
    size_t pos = 0;
    for (DataVarType_e type : m_types) {
        // Types without a width (never used as index types) read as 0.
        unsigned int value = 0;
        for (unsigned int b = GetIndexSize(type); b > 0; --b) value = (value << 8) | m_stream[pos++];
        m_values.push_back(value);
    }
    return true;
}

// Lends the internal buffer without copying; the pointer holds only until the stream is next
// changed or the index destroyed.
bool CIndex::GetIndexStream(unsigned char*& stream, unsigned int& length)
{
    if (m_stream.empty()) return false;
    stream = m_stream.data();
    length = static_cast<unsigned int>(m_stream.size());
    return true;
}

void CIndex::SetIndexStream(const unsigned char* stream, unsigned int length)
{
    if (stream == nullptr) length = 0;
    m_stream.assign(stream, stream + length);
}

void CIndex::SetIndexTypeList(const DataVarType_e* types, unsigned int count)
{
    if (types == nullptr) count = 0;
    m_types.assign(types, types + count);
}

unsigned int CIndex::GetIndexSize(DataVarType_e type)
{
    switch (type) {
    case VT_UINT8: return 1;
    case VT_UINT16: return 2;
    case VT_UINT32: return 4;
    default: return 0;
    }
}

unsigned int CIndex::GetIndexSizeFromTypeList() const
{
    unsigned int sum = 0;
    for (DataVarType_e type : m_types) sum += GetIndexSize(type);
    return sum;
}

// Too long fails as well as too short: VT_UINT8 with VT_UINT32 needs exactly 5 bytes.
bool CIndex::VerifyTypeListIsFullyLoaded() const { return GetIndexSizeFromTypeList() == m_stream.size(); }
