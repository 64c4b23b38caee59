// Linked before the real library, so the key-pair code (and a loaded module) calls these.
#include "BrackenRecorder.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "bracken/bracken.h"

namespace {

std::mutex g_lock;
std::vector<BrackenRecorder::Call_t> g_calls;
int g_users = 0;
bool g_forward = true;

template <class F>
F Real(const char* name) {
  static void* library = dlopen(BRACKEN_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  void* f = library ? dlsym(library, name) : nullptr;
  if (f == nullptr) {
    std::fprintf(stderr, "recorder: no %s in %s\n", name, BRACKEN_LIBRARY);
    std::abort();
  }
  return reinterpret_cast<F>(f);
}

}  // namespace

namespace BrackenRecorder {

std::vector<Call_t> Calls() {
  std::lock_guard<std::mutex> g(g_lock);
  return g_calls;
}
int Users() {
  std::lock_guard<std::mutex> g(g_lock);
  return g_users;
}
void Clear() {
  std::lock_guard<std::mutex> g(g_lock);
  g_calls.clear();
}
void SetForward(bool forward) {
  std::lock_guard<std::mutex> g(g_lock);
  g_forward = forward;
}

}  // namespace BrackenRecorder

extern "C" int bRAND_init(void) {
  {
    std::lock_guard<std::mutex> g(g_lock);
    ++g_users;
  }
  return Real<int (*)()>("bRAND_init")();
}

extern "C" void bRAND_clean(void) {
  {
    std::lock_guard<std::mutex> g(g_lock);
    --g_users;
  }
  Real<void (*)()>("bRAND_clean")();
}

extern "C" EVP_PKEY* bRSA_deduce_privatekey(int bits, const unsigned char* material, size_t length) {
  bool forward;
  {
    std::lock_guard<std::mutex> g(g_lock);
    g_calls.push_back({bits, std::string(reinterpret_cast<const char*>(material), length)});
    forward = g_forward;
  }
  if (!forward) return nullptr;
  return Real<EVP_PKEY* (*)(int, const unsigned char*, size_t)>("bRSA_deduce_privatekey")(bits, material, length);
}
