#include "api/Registry.h"

#include <mutex>
#include <unordered_set>

namespace zltp {

namespace {

std::mutex& Lock()
{
    // Never destroyed: a session may be freed by another static's destructor at exit.
    static std::mutex* lock = new std::mutex;
    return *lock;
}

std::unordered_set<const void*>& Sessions()
{
    static auto* sessions = new std::unordered_set<const void*>;
    return *sessions;
}

} // namespace

void RegistryAdd(Session* session)
{
    std::lock_guard<std::mutex> guard(Lock());
    Sessions().insert(session);
}

void RegistryRemove(Session* session)
{
    std::lock_guard<std::mutex> guard(Lock());
    Sessions().erase(session);
}

bool RegistryHas(const void* handle)
{
    if (!handle)
        return false;
    std::lock_guard<std::mutex> guard(Lock());
    return Sessions().count(handle) != 0;
}

} // namespace zltp
