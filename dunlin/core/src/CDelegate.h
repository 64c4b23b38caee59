// Multicast list of functors of one signature returning nothing. The newest subscriber is
// at the head; a call copies every entry before calling the first one and then calls them
// from the tail (oldest first), so subscribers may add or remove subscriptions, their own
// included, during a call without disturbing it. No lock: an owner that lets two threads
// reach one delegate guards it itself; changes from inside a subscriber are safe.
#pragma once

#include "CFunctor.h"

#include <list>

namespace XP {

template <typename Signature>
class CDelegate;

template <typename... A>
class CDelegate<void(A...)>
{
public:
    typedef CFunctor<void(A...)> Functor_t;
    typedef std::list<Functor_t> List_t;

    CDelegate() {}
    CDelegate(const Functor_t& functor) { m_List.push_front(functor); }
    CDelegate(const CDelegate&) = default;
    CDelegate(CDelegate&&) = default;
    CDelegate& operator=(const CDelegate&) = default;
    CDelegate& operator=(CDelegate&&) = default;

    // No check for an equal functor already present.
    CDelegate& operator+=(const Functor_t& functor)
    {
        m_List.push_front(functor);
        return *this;
    }

    // All of other's functors, in their order, go to the head.
    CDelegate& operator+=(const CDelegate& other)
    {
        List_t copy(other.m_List);
        m_List.splice(m_List.begin(), copy);
        return *this;
    }

    // Erases the first (most recently added) equal functor, if any.
    CDelegate& operator-=(const Functor_t& functor)
    {
        for (typename List_t::iterator it = m_List.begin(); it != m_List.end(); ++it) {
            if (*it == functor) {
                m_List.erase(it);
                break;
            }
        }
        return *this;
    }

    // For each of other's functors, erases the first equal one; of itself, clears the list.
    CDelegate& operator-=(const CDelegate& other)
    {
        if (&other == this) {
            m_List.clear();
            return *this;
        }
        for (typename List_t::const_iterator it = other.m_List.begin(); it != other.m_List.end(); ++it)
            *this -= *it;
        return *this;
    }

    void operator()(A... a) const { Recurse(m_List.begin(), a...); }

    unsigned int GetSize() const { return static_cast<unsigned int>(m_List.size()); }

    // One step of a call: copy this entry, run the rest of the list, then call the copy.
    // The list is not read again once the first subscriber runs.
    void Recurse(typename List_t::const_iterator position, A... a) const
    {
        if (position == m_List.end())
            return;
        Functor_t local(*position);
        typename List_t::const_iterator next = position;
        ++next;
        Recurse(next, a...);
        local(a...);
    }

private:
    List_t m_List;
};

} // namespace XP
