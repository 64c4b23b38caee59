// Exported instances of the atomic counter templates: every program uses them.
#include "Atomic.h"

namespace XP {
namespace Atomic {
template bool CompareAndSwap<unsigned int>(volatile unsigned int*, unsigned int, unsigned int);
template unsigned int Increment<unsigned int>(volatile unsigned int*);
template unsigned int Decrement<unsigned int>(volatile unsigned int*);
} // namespace Atomic
} // namespace XP
