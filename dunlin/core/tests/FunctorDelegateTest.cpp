// Functors, XP::Bind and delegates: equality of bindings, call order, and changes made
// from inside a delegate call.
#include "CDelegate.h"
#include "CFunctor.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

// A binding target that leaves a trace of its calls in a shared log or in its own text. The log is
// borrowed and may be null, but Note uses it unchecked, so an object built without a log may be
// bound to Note and compared, not called.
struct Recorder
{
    explicit Recorder(std::vector<std::string>* log = nullptr, const std::string& name = "") : m_Log(log), m_Name(name) {}
    virtual ~Recorder() {}
    void Note(int value) { m_Log->push_back(m_Name + std::to_string(value)); }
    void Other(int) {}
    int Twice(int value) const { return 2 * value; }
    virtual std::string Who() { return "base"; }
    void Append(const std::string& text) { m_Text += text; }
    void Pair(const std::string& text, unsigned int n) { m_Text += text + std::to_string(n); }

    std::vector<std::string>* m_Log;
    std::string m_Name;
    std::string m_Text;
};

struct Special : Recorder
{
    std::string Who() override { return "special"; }
};

// Builds a fresh functor on every call, so the tests compare and unsubscribe by equality instead
// of keeping the first one. It is bound through the plain address of r, which has to outlive it.
XP::CFunctor<void(int)> NoteOf(Recorder& r)
{
    return XP::INTERNAL::GetFunctorFactory(&Recorder::Note).Bind<&Recorder::Note>(&r);
}

// Adds one to an outside counter when destroyed, which lets a test see the moment the last owner
// lets go. The counter must outlive the object.
struct Counted
{
    explicit Counted(int* deaths) : m_Deaths(deaths) {}
    ~Counted() { ++*m_Deaths; }
    void Hit(int) { ++m_Hits; }
    int* m_Deaths;
    int m_Hits = 0;
};

} // namespace

TEST(FunctorTest, DefaultFunctorDoesNothingAndReturnsDefault)
{
    XP::CFunctor<int(int)> f;
    // An empty functor may be called without a check: it ignores its arguments and returns a
    // value-initialised result, 0 for int and "" for a string.
    EXPECT_EQ(0, f(42));
    XP::CFunctor<std::string()> g;
    EXPECT_EQ("", g());
    XP::CFunctor<void(int, int, int)> h;
    h(1, 2, 3);
    EXPECT_TRUE(XP::CFunctor<int(int)>() == f);
}

TEST(FunctorTest, EqualityFollowsStubAndTarget)
{
    Recorder a, b;
    EXPECT_TRUE(NoteOf(a) == NoteOf(a));
    EXPECT_FALSE(NoteOf(a) == NoteOf(b));
    // Same object and same signature, but another method, so the method alone has to make the
    // difference.
    XP::CFunctor<void(int)> other = XP::INTERNAL::GetFunctorFactory(&Recorder::Other).Bind<&Recorder::Other>(&a);
    EXPECT_FALSE(NoteOf(a) == other);

    // Owning and non-owning bindings of one object compare equal.
    XP::CSharedPtr<Recorder> owned(new Recorder);
    XP::CFunctor<void(int)> owning = XP::INTERNAL::GetFunctorFactory(&Recorder::Other).Bind<&Recorder::Other>(owned);
    XP::CFunctor<void(int)> plain =
        XP::INTERNAL::CMemberFunctorFactory1<Recorder, void, int>().Bind<&Recorder::Other>(owned.GetRawPtr());
    EXPECT_TRUE(owning == plain);
}

TEST(FunctorTest, CallsMembersVirtualAndConst)
{
    Special s;
    Recorder& r = s;
    // Binding names the base method through a base pointer, yet the call still dispatches
    // virtually and reaches the override.
    XP::CFunctor<std::string()> who = XP::INTERNAL::GetFunctorFactory(&Recorder::Who).Bind<&Recorder::Who>(&r);
    EXPECT_EQ("special", who());
    const Recorder& cr = r;
    XP::CFunctor<int(int)> twice = XP::INTERNAL::GetFunctorFactory(&Recorder::Twice).Bind<&Recorder::Twice>(&cr);
    EXPECT_EQ(14, twice(7));
}

TEST(FunctorTest, OwningFunctorKeepsTargetAlive)
{
    int deaths = 0;
    XP::CFunctor<void(int)> f;
    {
        XP::CSharedPtr<Counted> target(new Counted(&deaths));
        // The local shared pointer ends with this block, which leaves the functor holding the only
        // share.
        f = XP::INTERNAL::GetFunctorFactory(&Counted::Hit).Bind<&Counted::Hit>(target);
    }
    EXPECT_EQ(0, deaths);
    f(1);
    // Assigning an empty functor releases that last share, so the target is destroyed here and not
    // at the end of the test.
    f = XP::CFunctor<void(int)>();
    EXPECT_EQ(1, deaths);
}

TEST(BindTest, PacksArgumentsAndEveryBindIsDistinct)
{
    std::vector<std::string> log;
    Recorder r(&log, "r");
    XP::CFunctor<void()> a = XP::Bind(NoteOf(r), 5);
    XP::CFunctor<void()> b = XP::Bind(NoteOf(r), 5);
    // Equal functors and equal arguments still give different results, and only a copy compares
    // equal. Whoever wants to find a bound functor again by equality must keep it or a copy.
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a == XP::CFunctor<void()>(a));
    a();
    // The packed argument is not used up by a call, so the second run logs "r5" again.
    a();
    EXPECT_EQ((std::vector<std::string>{"r5", "r5"}), log);

    XP::CFunctor<void(const std::string&, unsigned int)> pair =
        XP::INTERNAL::GetFunctorFactory(&Recorder::Pair).Bind<&Recorder::Pair>(&r);
    std::string text = "x";
    XP::CFunctor<void()> two = XP::Bind(pair, text, 7u);
    text = "y";
    two(); // the reference parameter sees the current contents
    EXPECT_EQ("y7", r.m_Text);
}

TEST(BindTest, ReferenceParameterStaysAReference)
{
    Recorder r;
    XP::CFunctor<void(const std::string&)> append =
        XP::INTERNAL::GetFunctorFactory(&Recorder::Append).Bind<&Recorder::Append>(&r);
    std::string text = "a";
    XP::CFunctor<void()> later = XP::Bind(append, text);
    text = "b";
    later();
    EXPECT_EQ("b", r.m_Text);
}

namespace {
// Whether XP::Bind(f, a) compiles for a functor f of type F and an argument of type A.
template <typename F, typename A, typename = void>
struct Bindable : std::false_type
{
};
// Chosen only if the Bind expression inside decltype is well formed; otherwise substitution fails
// silently and the false case above applies. With declval a plain type A stands for a temporary
// and A& for a named object, which is how the assertions below tell the two apart.
template <typename F, typename A>
struct Bindable<F, A, decltype(void(XP::Bind(std::declval<const F&>(), std::declval<A>())))> : std::true_type
{
};
typedef XP::CFunctor<void(const std::string&)> ByReference_t;
typedef XP::CFunctor<void(std::string)> ByValue_t;
} // namespace

// A reference parameter is bound to an object that outlives the bind: a temporary would
// be gone when the work runs, so binding one must not compile. Values are copied.
static_assert(Bindable<ByReference_t, std::string&>::value, "an lvalue binds to a reference parameter");
static_assert(Bindable<ByReference_t, const std::string&>::value, "a const lvalue binds too");
static_assert(!Bindable<ByReference_t, std::string>::value, "a temporary does not");
static_assert(!Bindable<ByReference_t, const std::string&&>::value, "nor a const temporary");
// The pointer would first become a temporary std::string, which is gone before the bound functor
// runs.
static_assert(!Bindable<ByReference_t, const char*>::value, "nor a text converted on the way");
static_assert(!Bindable<XP::CFunctor<void(const unsigned int&)>, unsigned int>::value, "nor a number");
static_assert(Bindable<ByValue_t, std::string>::value, "a value parameter takes a temporary");
static_assert(Bindable<ByValue_t, const char*>::value, "and a conversion");

TEST(DelegateTest, CallOrderDuplicatesAndUnsubscribe)
{
    std::vector<std::string> log;
    Recorder a(&log, "A"), b(&log, "B"), c(&log, "C");
    XP::CDelegate<void(int)> d;
    d(0); // no subscribers: nothing happens
    d += NoteOf(a);
    d += NoteOf(b);
    d += NoteOf(c);
    d += NoteOf(a);
    // Duplicates are kept as separate subscriptions, so one functor added twice is called twice,
    // each time in its own place.
    EXPECT_EQ(4u, d.GetSize());
    d(1);
    EXPECT_EQ((std::vector<std::string>{"A1", "B1", "C1", "A1"}), log);

    // A freshly bound, equal functor removes the most recent equal subscription.
    log.clear();
    // From A, B, C, A the last entry goes, leaving A, B, C. Removing the first one instead would
    // log B2, C2, A2.
    d -= NoteOf(a);
    EXPECT_EQ(3u, d.GetSize());
    d(2);
    EXPECT_EQ((std::vector<std::string>{"A2", "B2", "C2"}), log);

    Recorder stranger(&log, "S");
    // Removing a functor that was never subscribed changes nothing.
    d -= NoteOf(stranger);
    EXPECT_EQ(3u, d.GetSize());
}

TEST(DelegateTest, AddAndRemoveWholeDelegates)
{
    std::vector<std::string> log;
    Recorder a(&log, "A"), b(&log, "B"), c(&log, "C");
    XP::CDelegate<void(int)> d(NoteOf(a));
    XP::CDelegate<void(int)> more;
    more += NoteOf(b);
    more += NoteOf(c);
    d += more;
    d(1);
    EXPECT_EQ((std::vector<std::string>{"A1", "B1", "C1"}), log);
    // Takes out the entries of the other delegate and leaves only A.
    d -= more;
    EXPECT_EQ(1u, d.GetSize());
    // The list to remove is the very list being changed, so removal must cope with its argument
    // shrinking as it works.
    d -= d;
    EXPECT_EQ(0u, d.GetSize());
}

namespace {
// A subscriber that changes the delegate it is called from.
struct Meddler
{
    // Borrowed, and used unchecked in Meddle, so it has to be set before the first call.
    XP::CDelegate<void(int)>* m_Delegate = nullptr;
    XP::CFunctor<void(int)> m_Victim;
    XP::CFunctor<void(int)> m_Added;
    int m_Calls = 0;
    void Meddle(int)
    {
        ++m_Calls;
        *m_Delegate -= m_Victim;
        *m_Delegate -= XP::INTERNAL::GetFunctorFactory(&Meddler::Meddle).Bind<&Meddler::Meddle>(this);
        *m_Delegate += m_Added;
    }
};
} // namespace

TEST(DelegateTest, ChangesDuringACallDoNotDisturbIt)
{
    std::vector<std::string> log;
    Recorder victim(&log, "V"), added(&log, "N");
    XP::CDelegate<void(int)> d;
    Meddler m;
    m.m_Delegate = &d;
    m.m_Victim = NoteOf(victim);
    m.m_Added = NoteOf(added);
    d += XP::INTERNAL::GetFunctorFactory(&Meddler::Meddle).Bind<&Meddler::Meddle>(&m);
    d += NoteOf(victim); // called after the meddler, which unsubscribes it

    // This call runs over the list as it stood at the start, meddler then victim. Afterwards only
    // the added functor is subscribed, so the second call logs just N2.
    d(1);
    EXPECT_EQ(1, m.m_Calls);
    EXPECT_EQ((std::vector<std::string>{"V1"}), log); // still called; the new one not yet
    log.clear();
    d(2);
    // Still one call, because the meddler also removed itself.
    EXPECT_EQ(1, m.m_Calls);
    EXPECT_EQ((std::vector<std::string>{"N2"}), log);
}

TEST(DelegateTest, OwnedSubscriberSurvivesItsRemovalDuringTheCall)
{
    int deaths = 0;
    XP::CDelegate<void(int)> d;
    // Called first (oldest); it empties the list before the owned subscriber runs.
    struct Clearer
    {
        // Borrowed pointer to the delegate that is running the call.
        XP::CDelegate<void(int)>* d;
        void Clear(int) { *d -= *d; }
    } clearer{&d};
    d += XP::INTERNAL::GetFunctorFactory(&Clearer::Clear).Bind<&Clearer::Clear>(&clearer);
    {
        XP::CSharedPtr<Counted> target(new Counted(&deaths));
        d += XP::INTERNAL::GetFunctorFactory(&Counted::Hit).Bind<&Counted::Hit>(target);
    }
    // The call's own copy keeps the target alive (ASan reports a use after free otherwise).
    d(1);
    // The test's share ended with the block and Clear dropped the list's share, so the target
    // lived on only through the running call and died once, when that call finished.
    EXPECT_EQ(1, deaths);
    EXPECT_EQ(0u, d.GetSize());
}
