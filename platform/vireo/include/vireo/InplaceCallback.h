// A move-only callable of one signature kept inside the object (no allocation): what the
// precise scheduler stores per event. Anything callable that fits kCapacity bytes and moves
// without throwing is accepted; a larger one is a compile-time error. An empty callback does
// nothing when called. No lock: one object belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace Vireo {

template <typename Signature, std::size_t kCapacity = 48>
class InplaceCallback;

template <typename R, typename... A, std::size_t kCapacity>
class InplaceCallback<R(A...), kCapacity> {
 public:
  InplaceCallback() noexcept : m_Ops(nullptr) {}

  template <typename F, typename = typename std::enable_if<
                            !std::is_same<typename std::decay<F>::type, InplaceCallback>::value>::type>
  InplaceCallback(F&& f) noexcept : m_Ops(&OpsFor<typename std::decay<F>::type>::kOps) {  // NOLINT
    typedef typename std::decay<F>::type Fn;
    static_assert(sizeof(Fn) <= kCapacity, "callable too large for the inline storage");
    static_assert(alignof(Fn) <= alignof(std::max_align_t), "callable over-aligned");
    static_assert(std::is_nothrow_move_constructible<Fn>::value, "callable must move without throwing");
    new (&m_Storage) Fn(std::forward<F>(f));
  }

  InplaceCallback(InplaceCallback&& other) noexcept : m_Ops(other.m_Ops) {
    if (m_Ops) {
      m_Ops->move(&m_Storage, &other.m_Storage);
      other.Reset();
    }
  }

  InplaceCallback& operator=(InplaceCallback&& other) noexcept {
    if (this != &other) {
      Reset();
      m_Ops = other.m_Ops;
      if (m_Ops) {
        m_Ops->move(&m_Storage, &other.m_Storage);
        other.Reset();
      }
    }
    return *this;
  }

  InplaceCallback(const InplaceCallback&) = delete;
  InplaceCallback& operator=(const InplaceCallback&) = delete;

  ~InplaceCallback() { Reset(); }

  explicit operator bool() const { return m_Ops != nullptr; }

  R operator()(A... a) {
    if (!m_Ops) return R();
    return m_Ops->call(&m_Storage, std::forward<A>(a)...);
  }

  void Reset() noexcept {
    if (m_Ops) {
      m_Ops->destroy(&m_Storage);
      m_Ops = nullptr;
    }
  }

 private:
  struct Ops_t {
    R (*call)(void*, A&&...);
    void (*move)(void* to, void* from);
    void (*destroy)(void*);
  };

  template <typename Fn>
  struct OpsFor {
    static R Call(void* p, A&&... a) { return (*static_cast<Fn*>(p))(std::forward<A>(a)...); }
    static void Move(void* to, void* from) { new (to) Fn(std::move(*static_cast<Fn*>(from))); }
    static void Destroy(void* p) { static_cast<Fn*>(p)->~Fn(); }
    static constexpr Ops_t kOps = {&Call, &Move, &Destroy};
  };

  const Ops_t* m_Ops;
  typename std::aligned_storage<kCapacity, alignof(std::max_align_t)>::type m_Storage;
};

template <typename R, typename... A, std::size_t kCapacity>
template <typename Fn>
constexpr typename InplaceCallback<R(A...), kCapacity>::Ops_t InplaceCallback<R(A...), kCapacity>::OpsFor<Fn>::kOps;

}  // namespace Vireo
