// Recursive pthread mutex in an owned record.
#include "CMutex.h"

#include <pthread.h>

namespace XP {

// Keeps a recursive pthread mutex in a heap record that is set up by the constructor and destroyed
// with the object, by which time no thread may hold it.
struct CMutex::Handle_t
{
    pthread_mutex_t mutex;
};

CMutex::CMutex(const char*) : m_Handle(new Handle_t)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_Handle->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

CMutex::~CMutex()
{
    pthread_mutex_destroy(&m_Handle->mutex);
}

void CMutex::Lock()
{
    pthread_mutex_lock(&m_Handle->mutex);
}

void CMutex::Unlock()
{
    pthread_mutex_unlock(&m_Handle->mutex);
}

bool CMutex::TryLock()
{
    // Does not block; a thread that already owns the mutex succeeds and owes one more Unlock.
    return pthread_mutex_trylock(&m_Handle->mutex) == 0;
}

} // namespace XP
