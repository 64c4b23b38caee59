// Reference-counted shared pointer with a separate reference record (CPtrRef). A pointer
// built with the (p, bool) constructor has no record and never deletes its object. Copies
// may live in several threads; one CSharedPtr object is not safe for concurrent assignment.
#pragma once

#include "CPtrRef.h"

#include <cstddef>
#include <new>
#include <type_traits>

namespace XP {

template <typename T>
class CSharedPtr
{
public:
    typedef typename std::remove_extent<T>::type Element_t;

    CSharedPtr() : m_Ref(nullptr), m_Ptr(nullptr) {}

    // Takes ownership; a record is made even for a null p (its deleter skips null).
    CSharedPtr(Element_t* p) : m_Ref(nullptr), m_Ptr(p)
    {
        try {
            m_Ref = new CPtrRef(const_cast<void*>(static_cast<const volatile void*>(p)),
                                &CPtrRef::Deleter_t<T>::Delete, &CPtrRef::Deleter_t<CPtrRef>::Delete);
        } catch (...) {
            CPtrRef::Deleter_t<T>::Delete(const_cast<void*>(static_cast<const volatile void*>(p)));
            throw;
        }
    }

    // Non-owning: no record; the flag is not used.
    CSharedPtr(Element_t* p, bool) : m_Ref(nullptr), m_Ptr(p) {}

    // Takes over one reference that the caller already counted in ref (a pool's record).
    struct AdoptRef_t
    {
    };
    CSharedPtr(CPtrRef* ref, Element_t* p, AdoptRef_t) : m_Ref(ref), m_Ptr(p) {}

    // Aliasing: shares owner's record but points at p.
    template <typename U>
    CSharedPtr(const CSharedPtr<U>& owner, Element_t* p) : m_Ref(owner.GetRef()), m_Ptr(p)
    {
        if (m_Ref)
            m_Ref->AddRef();
    }

    CSharedPtr(const CSharedPtr& other) : m_Ref(other.m_Ref), m_Ptr(other.m_Ptr)
    {
        if (m_Ref)
            m_Ref->AddRef();
    }

    // Converting copy (derived to base, T to T const).
    template <typename U, typename = typename std::enable_if<std::is_convertible<U*, T*>::value>::type>
    CSharedPtr(const CSharedPtr<U>& other) : m_Ref(other.GetRef()), m_Ptr(other.GetRawPtr())
    {
        if (m_Ref)
            m_Ref->AddRef();
    }

    CSharedPtr(CSharedPtr&& other) noexcept : m_Ref(other.m_Ref), m_Ptr(other.m_Ptr)
    {
        other.m_Ref = nullptr;
        other.m_Ptr = nullptr;
    }

    ~CSharedPtr() noexcept
    {
        if (m_Ref)
            m_Ref->DelRef();
    }

    CSharedPtr& operator=(const CSharedPtr& other)
    {
        if (m_Ref != other.m_Ref) {
            CPtrRef* old = m_Ref;
            m_Ref = other.m_Ref;
            if (m_Ref)
                m_Ref->AddRef();
            if (old)
                old->DelRef();
        }
        m_Ptr = other.m_Ptr;
        return *this;
    }

    CSharedPtr& operator=(CSharedPtr&& other) noexcept
    {
        if (this != &other) {
            if (m_Ref == other.m_Ref) {
                m_Ptr = other.m_Ptr;
                return *this;
            }
            if (m_Ref)
                m_Ref->DelRef();
            m_Ref = other.m_Ref;
            m_Ptr = other.m_Ptr;
            other.m_Ref = nullptr;
            other.m_Ptr = nullptr;
        }
        return *this;
    }

    Element_t* operator->() const { return m_Ptr; }
    typename std::add_lvalue_reference<Element_t>::type operator*() const { return *m_Ptr; }
    Element_t* GetRawPtr() const { return m_Ptr; }
    typename std::add_lvalue_reference<Element_t>::type operator[](int i) const { return m_Ptr[i]; }

    void AddRef()
    {
        if (m_Ref)
            m_Ref->AddRef();
    }
    void DelRef()
    {
        if (m_Ref)
            m_Ref->DelRef();
    }

    CPtrRef* GetRef() const { return m_Ref; }

private:
    CPtrRef* m_Ref;
    Element_t* m_Ptr;
};

// Equal when the raw pointers are equal; ownership does not matter.
template <typename T, typename U>
inline bool operator==(const CSharedPtr<T>& a, const CSharedPtr<U>& b)
{
    return static_cast<const volatile void*>(a.GetRawPtr()) == static_cast<const volatile void*>(b.GetRawPtr());
}

template <typename T, typename U>
inline bool operator!=(const CSharedPtr<T>& a, const CSharedPtr<U>& b)
{
    return !(a == b);
}

} // namespace XP
