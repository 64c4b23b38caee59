// Reference record shared by all copies of one CSharedPtr. The count changes only through
// XP::Atomic, so copies may live in several threads; the last DelRef hands the record to its
// record deleter, which normally destroys the object (through the object deleter) and then
// the record itself. A record owned by a pool (CSlicePool) instead gives its buffer back and
// is armed again with Rearm when the buffer is next taken.
#pragma once

#include "Atomic.h"

#include <cstdlib>
#include <type_traits>

namespace XP {

class CPtrRef
{
public:
    typedef void (*Deleter_f)(void*);

    // Deletes an X (its virtual destructor when it has one), or an array with delete[].
    template <typename X>
    struct Deleter_t
    {
        static void Delete(void* p)
        {
            if (p)
                delete static_cast<X*>(p);
        }
    };
    template <typename X>
    struct Deleter_t<X[]>
    {
        static void Delete(void* p)
        {
            if (p)
                delete[] static_cast<X*>(p);
        }
    };

    CPtrRef(void* object, Deleter_f objectDeleter, Deleter_f recordDeleter)
        : m_Object(object), m_Count(1), m_ObjectDeleter(objectDeleter), m_RecordDeleter(recordDeleter)
    {
    }

    ~CPtrRef() { m_ObjectDeleter(m_Object); }

    CPtrRef(const CPtrRef&) = delete;
    CPtrRef& operator=(const CPtrRef&) = delete;

    unsigned int AddRef() { return Atomic::Increment(&m_Count); }

    unsigned int DelRef()
    {
        unsigned int count = Atomic::Decrement(&m_Count);
        if (count == 0)
            m_RecordDeleter(this);
        return count;
    }

    unsigned int GetCount() const { return m_Count; }

    // One reference again, for a record whose count reached 0 and that its owner reuses.
    void Rearm() { __atomic_store_n(&m_Count, 1u, __ATOMIC_SEQ_CST); }

private:
    void* m_Object;
    volatile unsigned int m_Count;
    Deleter_f m_ObjectDeleter;
    Deleter_f m_RecordDeleter;
};

// Destroying the record runs its destructor, and so the object deleter, then frees it.
template <>
struct CPtrRef::Deleter_t<CPtrRef>
{
    static void Delete(void* p)
    {
        if (p)
            delete static_cast<CPtrRef*>(p);
    }
};

} // namespace XP
