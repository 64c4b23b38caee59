// Instance address of a link item: typed index values and their big-endian byte stream.
// The stream is what travels; the type list comes from the item's catalogue entry at both ends.
// No lock: one thread uses an index at a time.
#pragma once

#include <vector>

#include "link/SsOpTypes.h"

class CIndex
{
public:
    CIndex();
    // count type codes (DataVarType_e, passed as int) follow; values are count zeros.
    explicit CIndex(int count, ...);
    CIndex(DataVarType_e* types, unsigned int count);
    explicit CIndex(const CIndex* other);
    CIndex(const CIndex& other) = default;
    CIndex& operator=(const CIndex& other) = default;
    // A received stream awaiting Deserialize(); no values yet.
    CIndex(std::vector<unsigned char> stream, std::vector<DataVarType_e> types);
    ~CIndex();

    bool SetIndex(unsigned int position, unsigned int value);
    bool FillIndexes(const unsigned int* values, unsigned int count);
    void AddIndex(unsigned int value);
    void AddIndex(unsigned short value);
    void AddIndex(unsigned char value);
    bool GetIndex(unsigned int position, unsigned int& value) const;
    std::vector<unsigned int> GetIndex() const { return m_values; }
    unsigned int GetIndexCount() const { return static_cast<unsigned int>(m_values.size()); }

    bool Serialize();
    bool Deserialize();

    std::vector<unsigned char> GetIndexStream() const { return m_stream; }
    bool GetIndexStream(unsigned char*& stream, unsigned int& length);
    void SetIndexStream(const unsigned char* stream, unsigned int length);
    void SetIndexStream(const std::vector<unsigned char>& stream) { m_stream = stream; }

    std::vector<DataVarType_e> GetIndexTypeList() const { return m_types; }
    void SetIndexTypeList(const std::vector<DataVarType_e>& types) { m_types = types; }
    void SetIndexTypeList(const DataVarType_e* types, unsigned int count);
    void PushIndexType(DataVarType_e type) { m_types.push_back(type); }
    void ClearIndexTypes() { m_types.clear(); }

    static unsigned int GetIndexSize(DataVarType_e type);
    unsigned int GetIndexSizeFromTypeList() const;
    bool VerifyTypeListIsFullyLoaded() const;

private:
    std::vector<unsigned char> m_stream;
    std::vector<DataVarType_e> m_types;
    std::vector<unsigned int> m_values;
};
