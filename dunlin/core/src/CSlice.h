// Counted view of a shared buffer: the unit of every read and write of the library.
// Copies and sub-slices share the buffer (aliasing CSharedPtr), which lives until the last
// view of it is gone. A slice over a caller's array or pointer owns nothing. No lock.
#pragma once

#include "CSharedPtr.h"

#include <cstring>
#include <ostream>
#include <type_traits>

namespace XP {

template <typename T>
class CSlice
{
public:
    CSlice() : m_Buffer(), m_Size(0) {}

    // A new buffer of n elements, not initialised.
    explicit CSlice(unsigned int n) : m_Buffer(new T[n]), m_Size(n) {}

    // Views of caller memory without ownership.
    template <unsigned int N>
    CSlice(T (&array)[N]) : m_Buffer(array, false), m_Size(N)
    {
    }
    CSlice(T* p, unsigned int n) : m_Buffer(p, false), m_Size(n) {}

    // A view of n elements of a buffer already held by a shared pointer (a pool's buffer).
    CSlice(CSharedPtr<T[]>&& buffer, unsigned int n) : m_Buffer(static_cast<CSharedPtr<T[]>&&>(buffer)), m_Size(n) {}

    CSlice(const CSlice& other) = default;
    CSlice(CSlice&& other) = default;
    CSlice& operator=(const CSlice& other) = default;
    CSlice& operator=(CSlice&& other) = default;

    // size elements starting offset elements into other's view; the caller keeps
    // offset + size within other's size.
    CSlice(const CSlice& other, unsigned int offset, unsigned int size)
        : m_Buffer(other.m_Buffer, other.m_Buffer.GetRawPtr() + offset), m_Size(size)
    {
    }

    CSlice Subslice(unsigned int offset, unsigned int size) const { return CSlice(*this, offset, size); }

    CSlice Clone() const
    {
        CSlice copy(m_Size);
        for (unsigned int i = 0; i < m_Size; ++i)
            copy.m_Buffer[i] = m_Buffer[i];
        return copy;
    }

    static CSlice Clone(const T* data, unsigned int n)
    {
        CSlice copy(n);
        for (unsigned int i = 0; i < n; ++i)
            copy.m_Buffer[i] = data[i];
        return copy;
    }

    // Clone<char>(text, length): a copy of n elements of another type of the same size.
    template <typename U>
    static CSlice Clone(const U* data, unsigned int n)
    {
        static_assert(sizeof(U) == sizeof(T), "element sizes differ");
        CSlice copy(n);
        if (n)
            std::memcpy(copy.m_Buffer.GetRawPtr(), data, n * sizeof(T));
        return copy;
    }

    T* GetBegin() { return m_Buffer.GetRawPtr(); }
    const T* GetBegin() const { return m_Buffer.GetRawPtr(); }
    T* GetEnd() { return m_Buffer.GetRawPtr() + m_Size; }
    const T* GetEnd() const { return m_Buffer.GetRawPtr() + m_Size; }
    unsigned int GetSize() const { return m_Size; }
    T& operator[](unsigned int i) { return m_Buffer.GetRawPtr()[i]; }
    const T& operator[](unsigned int i) const { return m_Buffer.GetRawPtr()[i]; }

private:
    CSharedPtr<T[]> m_Buffer;
    unsigned int m_Size;
};

// Every element followed by one blank; bytes as unsigned numbers in the stream's base.
template <typename T>
std::ostream& operator<<(std::ostream& os, const CSlice<T>& slice)
{
    typedef typename std::conditional<sizeof(T) == 1 && std::is_integral<T>::value, unsigned int, const T&>::type
        Out_t;
    for (unsigned int i = 0; i < slice.GetSize(); ++i)
        os << static_cast<Out_t>(slice[i]) << ' ';
    return os;
}

} // namespace XP
