// Bound functors and XP::Bind: a call packed with its argument values into a functor
// without arguments, for work handed to another thread. Arguments are stored as the
// functor's parameter types: a value parameter is copied at bind time, a reference
// parameter stays a reference to the caller's object (every call sees its current value).
// A reference parameter takes only an lvalue: a temporary would be gone before the call,
// so binding one does not compile.
#pragma once

#include "CFunctor.h"

#include <type_traits>

namespace XP {
namespace INTERNAL {

// The argument of a reference parameter: converts from an lvalue only.
template <typename T>
class LvalueOnly
{
public:
    LvalueOnly(T& object) : m_Object(object) {}
    LvalueOnly(typename std::remove_const<T>::type&&) = delete;
    LvalueOnly(const typename std::remove_const<T>::type&&) = delete;
    operator T&() const { return m_Object; }

private:
    T& m_Object;
};

// How XP::Bind takes the value for a parameter of type P (never deduced from it).
template <typename P>
struct BindArg
{
    typedef P Type_t;
};
template <typename T>
struct BindArg<T&>
{
    typedef LvalueOnly<T> Type_t;
};

template <typename Signature>
class CBoundFunctor1;

template <typename R, typename P1>
class CBoundFunctor1<R(P1)>
{
public:
    CBoundFunctor1(const CFunctor<R(P1)>& functor, P1 p1) : m_Functor(functor), m_Param1(p1) {}
    R operator()() { return m_Functor(m_Param1); }

private:
    CFunctor<R(P1)> m_Functor;
    P1 m_Param1;
};

template <typename Signature>
class CBoundFunctor2;

template <typename R, typename P1, typename P2>
class CBoundFunctor2<R(P1, P2)>
{
public:
    CBoundFunctor2(const CFunctor<R(P1, P2)>& functor, P1 p1, P2 p2)
        : m_Functor(functor), m_Param1(p1), m_Param2(p2)
    {
    }
    R operator()() { return m_Functor(m_Param1, m_Param2); }

private:
    CFunctor<R(P1, P2)> m_Functor;
    P1 m_Param1;
    P2 m_Param2;
};

} // namespace INTERNAL

// Each call allocates a new bound functor, so no two results compare equal.
template <typename R, typename P1>
CFunctor<R()> Bind(const CFunctor<R(P1)>& functor, typename INTERNAL::BindArg<P1>::Type_t p1)
{
    typedef INTERNAL::CBoundFunctor1<R(P1)> Bound_t;
    CSharedPtr<Bound_t> bound(new Bound_t(functor, p1));
    return INTERNAL::GetFunctorFactory(&Bound_t::operator()).template Bind<&Bound_t::operator()>(bound);
}

template <typename R, typename P1, typename P2>
CFunctor<R()> Bind(const CFunctor<R(P1, P2)>& functor, typename INTERNAL::BindArg<P1>::Type_t p1,
                   typename INTERNAL::BindArg<P2>::Type_t p2)
{
    typedef INTERNAL::CBoundFunctor2<R(P1, P2)> Bound_t;
    CSharedPtr<Bound_t> bound(new Bound_t(functor, p1, p2));
    return INTERNAL::GetFunctorFactory(&Bound_t::operator()).template Bind<&Bound_t::operator()>(bound);
}

} // namespace XP
