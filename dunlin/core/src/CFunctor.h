// Copyable, comparable callables of one signature: a call stub plus a target object held
// through CSharedPtr<void const> (non-owning or shared). Member functions are bound in two
// steps, GetFunctorFactory(&C::M).Bind<&C::M>(object), so that the stub (one per member)
// identifies the callee and two bindings of one member on one object compare equal.
// Copies may be called on several threads; a non-owning target must outlive them.
#pragma once

#include "CSharedPtr.h"

#include <tuple>
#include <type_traits>

namespace XP {

template <typename Signature>
class CFunctor;

namespace INTERNAL {

// The stub of a default-constructed functor: ignores target and arguments.
template <typename R, typename... A>
R DoNothing(const void*, A...)
{
    return R();
}

template <typename... A>
struct ParamTypes
{
    typedef void Param1_t;
    typedef void Param2_t;
    typedef void Param3_t;
};
template <typename P1>
struct ParamTypes<P1>
{
    typedef P1 Param1_t;
    typedef void Param2_t;
    typedef void Param3_t;
};
template <typename P1, typename P2>
struct ParamTypes<P1, P2>
{
    typedef P1 Param1_t;
    typedef P2 Param2_t;
    typedef void Param3_t;
};
template <typename P1, typename P2, typename P3>
struct ParamTypes<P1, P2, P3>
{
    typedef P1 Param1_t;
    typedef P2 Param2_t;
    typedef P3 Param3_t;
};

} // namespace INTERNAL

template <typename R, typename... A>
class CFunctor<R(A...)>
{
    static_assert(sizeof...(A) <= 3, "functors take at most three arguments");

public:
    typedef R Return_t;
    typedef typename INTERNAL::ParamTypes<A...>::Param1_t Param1_t;
    typedef typename INTERNAL::ParamTypes<A...>::Param2_t Param2_t;
    typedef typename INTERNAL::ParamTypes<A...>::Param3_t Param3_t;
    typedef R (*Stub_f)(const void*, A...);

    CFunctor() : m_Stub(&INTERNAL::DoNothing<R, A...>), m_Target() {}

    // Target held without ownership.
    CFunctor(Stub_f stub, const void* target) : m_Stub(stub), m_Target(target, false) {}

    // Target held with shared ownership.
    template <typename T>
    CFunctor(Stub_f stub, const CSharedPtr<T>& target)
        : m_Stub(stub), m_Target(target, static_cast<const void*>(target.GetRawPtr()))
    {
    }

    CFunctor(const CFunctor&) = default;
    CFunctor(CFunctor&&) = default;
    CFunctor& operator=(const CFunctor&) = default;
    CFunctor& operator=(CFunctor&&) = default;

    R operator()(A... a) const { return m_Stub(m_Target.GetRawPtr(), a...); }

    bool operator==(const CFunctor& other) const
    {
        return m_Stub == other.m_Stub && m_Target == other.m_Target;
    }
    bool operator!=(const CFunctor& other) const { return !(*this == other); }

private:
    Stub_f m_Stub;
    CSharedPtr<void const> m_Target;
};

namespace INTERNAL {

// Carries the class, return and argument types of a member function; Bind<&C::M> makes
// the functor, Wrapper<&C::M> is its stub.
template <class C, typename R, typename... A>
class CMemberFunctorFactory
{
public:
    typedef CFunctor<R(A...)> Functor_t;

    template <R (C::*M)(A...)>
    static R Wrapper(const void* target, A... a)
    {
        return (static_cast<C*>(const_cast<void*>(target))->*M)(a...);
    }

    template <R (C::*M)(A...) const>
    static R ConstWrapper(const void* target, A... a)
    {
        return (static_cast<const C*>(target)->*M)(a...);
    }

    template <R (C::*M)(A...)>
    Functor_t Bind(C* object) const
    {
        return Functor_t(&Wrapper<M>, static_cast<const void*>(object));
    }

    template <R (C::*M)(A...)>
    Functor_t Bind(const CSharedPtr<C>& object) const
    {
        return Functor_t(&Wrapper<M>, object);
    }

    template <R (C::*M)(A...) const>
    Functor_t Bind(const C* object) const
    {
        return Functor_t(&ConstWrapper<M>, static_cast<const void*>(object));
    }

    template <R (C::*M)(A...) const>
    Functor_t Bind(const CSharedPtr<C>& object) const
    {
        return Functor_t(&ConstWrapper<M>, object);
    }
};

template <class C, typename R>
using CMemberFunctorFactory0 = CMemberFunctorFactory<C, R>;
template <class C, typename R, typename P1>
using CMemberFunctorFactory1 = CMemberFunctorFactory<C, R, P1>;
template <class C, typename R, typename P1, typename P2>
using CMemberFunctorFactory2 = CMemberFunctorFactory<C, R, P1, P2>;
template <class C, typename R, typename P1, typename P2, typename P3>
using CMemberFunctorFactory3 = CMemberFunctorFactory<C, R, P1, P2, P3>;

// The member pointer only deduces the types; the member is named again in Bind<&C::M>.
template <class C, typename R, typename... A>
inline CMemberFunctorFactory<C, R, A...> GetFunctorFactory(R (C::*)(A...))
{
    return CMemberFunctorFactory<C, R, A...>();
}

template <class C, typename R, typename... A>
inline CMemberFunctorFactory<C, R, A...> GetFunctorFactory(R (C::*)(A...) const)
{
    return CMemberFunctorFactory<C, R, A...>();
}

} // namespace INTERNAL
} // namespace XP

#include "CBoundFunctor.h"
