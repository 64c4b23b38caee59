// Gathers slices into buffers of a fixed size taken from a provider; each full (or, when
// the next slice does not fit, partly filled) buffer goes to the delegate with the number
// of bytes still missing. No lock: one thread at a time.
#pragma once

#include "CDelegate.h"
#include "CSlice.h"

#include <cstring>

namespace XP {

template <typename T>
class CSliceStitcher
{
public:
    typedef CFunctor<CSlice<T>()> Provider_t;
    typedef CDelegate<void(const CSlice<T>& buffer, unsigned int missing)> Delegate_t;

    explicit CSliceStitcher(const Provider_t& provider) : m_Provider(provider), m_Buffer(), m_Filled(0) {}

    bool Put(const CSlice<T>& slice)
    {
        for (;;) {
            if (m_Buffer.GetSize() != 0 && slice.GetSize() > m_Buffer.GetSize() - m_Filled) {
                HandOver();
                continue;
            }
            if (m_Buffer.GetSize() == 0) {
                CSlice<T> buffer = m_Provider();
                if (slice.GetSize() > buffer.GetSize())
                    return false;
                m_Buffer = buffer;
                m_Filled = 0;
            }
            for (unsigned int i = 0; i < slice.GetSize(); ++i)
                m_Buffer[m_Filled + i] = slice[i];
            m_Filled += slice.GetSize();
            if (m_Filled == m_Buffer.GetSize())
                HandOver();
            return true;
        }
    }

    void Clear(bool handOver)
    {
        if (handOver && m_Buffer.GetSize() != 0)
            m_Delegate(CSlice<T>(m_Buffer, 0, m_Filled), m_Buffer.GetSize() - m_Filled);
        m_Buffer = CSlice<T>();
        m_Filled = 0;
    }

    // Subscribers receive each handed-over buffer.
    Delegate_t& GetDelegate() { return m_Delegate; }

private:
    // Hands the filled part over with its missing count and releases the buffer.
    void HandOver()
    {
        CSlice<T> filled(m_Buffer, 0, m_Filled);
        unsigned int missing = m_Buffer.GetSize() - m_Filled;
        m_Buffer = CSlice<T>();
        m_Filled = 0;
        m_Delegate(filled, missing);
    }

    Provider_t m_Provider;
    CSlice<T> m_Buffer;
    unsigned int m_Filled;
    Delegate_t m_Delegate;
};

} // namespace XP
