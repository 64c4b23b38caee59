// Sole ownership of one object; not copyable. No synchronisation: single owner.
#pragma once

#include "CUncopyable.h"

namespace XP {

template <typename T>
class CScopedPtr : private CUncopyable
{
public:
    explicit CScopedPtr(T* p = nullptr) : m_Ptr(p) {}
    ~CScopedPtr()
    {
        if (m_Ptr) {
            delete m_Ptr;
            m_Ptr = nullptr;
        }
    }

    T* operator->() const { return m_Ptr; }
    T& operator*() const { return *m_Ptr; }
    T* GetRawPtr() const { return m_Ptr; }

private:
    T* m_Ptr;
};

} // namespace XP
