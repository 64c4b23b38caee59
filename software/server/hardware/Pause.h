// The pauses of register and bus sequences go through a replaceable function, so tests
// can record them instead of sleeping.
#pragma once

#include "CThread.h"

#include <functional>

namespace Pause {

typedef std::function<void(unsigned int ms)> Function_t;

inline void Sleep(unsigned int ms) { XP::CThread::Sleep(ms); }

}  // namespace Pause
